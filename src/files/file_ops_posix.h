// What the POSIX file layer shares beyond its table: how it turns a system
// error into an I/O error number, so that the mapping can be checked whole,
// and how it locks a whole file, which the image file is locked by too.
#pragma once

#include <cstdint>

// The I/O error number (io_errors.h) for an errno value.
int ErrorNumber(int err);
// The same for a refused open, where the program tells the reason: an
// operation not permitted (append-only, immutable), a directory, a program
// running from the file each have their own number.
int OpenErrorNumber(int err);
// Locks the whole file open as `fd` until it is closed: exclusive or shared.
// Where the system has them, an open file description's lock (F_OFD_SETLK),
// which belongs to this open alone; otherwise a POSIX record lock (F_SETLK),
// which belongs to the process. Both meet every other program's fcntl locks
// on the file, whatever bytes these cover (QEMU locks bytes of its images).
// 0; IoInUse when another holds a lock in the way; 0 too on a file system
// that keeps no locks; else an I/O error number.
int LockWholeFile(int fd, bool exclusive);

// The file's capabilities (file_capability_linux.cpp; elsewhere
// file_capability_posix.cpp, where there are none): read into `value`
// (`size` bytes), *got 0 when it has none; written back after a write
// dropped them. 0 or an I/O error number.
int ReadCapability(int fd, uint8_t* value, int size, int* got);
int WriteCapability(int fd, const uint8_t* value, int size);

// The plain layer's system calls that the image file's open and backups are
// made of too (file_ops_posix.cpp, where each is described).
#include <sys/types.h>

#include "files/file_ops.h"
#include "setup_state.h"

struct stat;

namespace system_files {

// What a call below returns where the system cannot do it, so that the
// portable way is taken instead; never an I/O error number.
constexpr int NotSupportedHere = -1;

FileStamp MTimeOf(const struct stat& st);
FileStamp CTimeOf(const struct stat& st);
FileIdentity IdentityOf(const struct stat& st);
int PutStamp(int fd, FileStamp stamp);
const char* LeafOf(const FileSlot* slot);
// The copy open as `fd` takes the owner, group, mode and ACL of `original`
// (open as `from`, or -1 when its ACL is not to be copied) as far as they
// give no one more than the original gives: see file_ops_posix.cpp.
int TakeOwnerAndMode(int fd, int from, const struct stat& original);
int CreateInFolder(const FileSlot* slot, const char* name, int64_t* handle);
int NameCopy(int folder, const char* temp, const char* entry);
int FlushFolder(int folder);
// Whether `name` in `folder` is the file open as `fd`, never through a link.
bool NameHolds(int folder, const char* name, int fd);
// Whether the backup open as `backup` (its stat `st`) is this program's
// backup of the file open as `live` (its identity `id`).
BackupTrust TrustOf(int live, const FileIdentity& id, int backup, const struct stat& st);

// Where the system has them (file_ops_linux.cpp), else NotSupportedHere or
// nothing done: a new file of the folder with no name, open as *fd; its
// name given to it, never over another (IoFileExists); the original's ACL
// copied to the copy, or with `groupKept` false (or `original` -1) the one
// `mode` makes; and how the two files' ACLs weigh against each other.
int CreateUnnamed(int folder, int* fd);
int NameUnnamed(int fd, int folder, const char* entry);
int KeepAcl(int original, int copy, bool groupKept, mode_t mode);
BackupTrust AclTrust(int live, int backup, mode_t backupMode);

// The current directory changed (a folder walk entered another folder): the
// folders held for the files open now are given to no file opened after.
void ForgetCurrentFolders();

}  // namespace system_files
