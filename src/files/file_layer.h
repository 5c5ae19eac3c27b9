// The part of the system's file layer that is the same on every system: the
// order in which a name is looked up, the read and write loops, the order of
// a close, the naming of a backup and its temporary, and the comparison of
// what a file is like now with what it was like at its open. Each system's
// file gives the calls these are made of.
#pragma once

#include <cstdint>

#include "files/file_ops.h"
#include "setup_state.h"

// Two stamps that are the same to the nanosecond.
bool SameStamp(FileStamp a, FileStamp b);

// Fills a slot for the file open as `handle`: for patching, or for looking
// only when `readOnly`.
void TakeOpenFile(FileSlot* slot, int64_t handle, bool readOnly, const FileIdentity& id);
// What may differ between a file as it was seen once and as it is now, one
// bit each, so that a caller can tell which; 0 when nothing does.
enum IdentityChange : uint32_t {
    PlaceChanged = 1,  // another device or file number: the name leads elsewhere
    OwnerChanged = 2,
    GroupChanged = 4,
    ModeChanged = 8,
    SizeChanged = 16,
    ModifyTimeChanged = 32,
    ChangeTimeChanged = 64,
};
// What differs between `then` and `now`, as IdentityChange bits.
uint32_t IdentityChanges(const FileIdentity& then, const FileIdentity& now);
// What differs between `now` and the file the slot opened, as it was then;
// the change time only when `changeTimeKept`.
uint32_t ChangedSinceOpen(const FileSlot* slot, const FileIdentity& now, bool changeTimeKept);

// Whether a file of `owner` and `group` with the POSIX `mode` may be the
// backup of the file `live`: its owner's, and giving no one access the
// file does not give. In another group than the file's, its group gets
// nothing, and others no more than both the file's group and its others.
BackupTrust ModeTrust(const FileIdentity& live, uint64_t owner, uint64_t group, uint32_t mode);

// Finds `name` in `dir` into `found` (appended): IoOk, IoFileNotFound when
// there is no such entry, or the error of looking.
using FindEntryCall = int (*)(const char* dir, const char* name, char* found);
// Puts into `path` where `name` (in `subdir` when that is not null) is
// found, `separator` between them: IoFileNotFound when there is no such
// entry, IoPathNotFound when there is no such subdirectory.
int ResolveName(const char* subdir, const char* name, char* path, const char* separator,
                FindEntryCall find);

// One system read or write at `position` of up to `count` bytes: IoOk with
// *done the bytes moved (0 at the end of the file, for a read), or the error.
using ReadAtCall = int (*)(const FileSlot* slot, uint8_t* dest, int count, uint32_t position,
                           int* done);
using WriteAtCall = int (*)(const FileSlot* slot, const uint8_t* source, int count,
                            uint32_t position, int* done);
// Reads up to `count` bytes at the slot's position, moving it on; fewer at
// the end of the file, and no call past the size known from the open.
int ReadLoop(FileSlot* slot, uint8_t* dest, int count, int* got, ReadAtCall readAt);
// Writes exactly `count` bytes at the slot's position, moving it on; a
// write that moves nothing is IoDiskFull. From the first write on, the
// slot's close puts back the time the file had when opened (SlotWriting).
int WriteLoop(FileSlot* slot, const uint8_t* source, int count, WriteAtCall writeAt);

// What the file open in the slot is like now: IoOk with *now, or the error.
using IdentityCall = int (*)(const FileSlot* slot, FileIdentity* now);

// The calls a flush is made of, in the order it makes them.
struct FlushCalls {
    int (*PutStamp)(const FileSlot* slot, FileStamp stamp);
    // Gives the file back what a write took from it: the set-id bits of its
    // mode at the open, its capabilities; null where the system takes
    // nothing.
    int (*PutBackKept)(const FileSlot* slot);
    // What the file is like once its time and mode are back; null where the
    // system keeps nothing to compare (then nothing is).
    IdentityCall Identity;
    int (*FlushFile)(const FileSlot* slot);
};
// Flushes a written file, the file staying open: puts back its kept time
// and what the write took (the set-id bits, capabilities), notes the file
// (another program's write since the open, seen in its size, owner, group,
// mode or place, is IoWrittenByOther), then flushes data and metadata at
// once. The slot is then Flushed, and its close only compares and closes.
int FlushInOrder(FileSlot* slot, const FlushCalls& calls);
// Whether the file shows no write but this program's since the flush noted
// it: the same place, owner, group, size, mode, time and change time. True
// when nothing was noted (a write that failed part way), false when the
// flush found another program's write already.
bool NoWriteButOurs(const FileSlot* slot, IdentityCall identity);

// The calls a close is made of, in the order it makes them.
struct CloseCalls {
    // Lets go of what the open held beside the file (its folder); may be null.
    void (*Release)(FileSlot* slot);
    // Whether the file shows no write but this program's since its flush.
    bool (*WrittenOnlyHere)(FileSlot* slot);
    int (*PutStamp)(const FileSlot* slot, FileStamp stamp);
    int (*FlushFile)(const FileSlot* slot);
    int (*CloseFile)(const FileSlot* slot);
};
// Closes the slot: a file only looked at is just closed; one open for
// patching gets its kept stamp when it was written or given one (never over
// another program's write: IoWrittenByOther), is flushed and closed; one
// that FlushInOrder flushed since its last write is only compared and
// closed. The first error is the result; the slot is closed whatever it is.
int CloseInOrder(FileSlot* slot, const CloseCalls& calls);

// `base`.~N~ into `path` (FilePathSize bytes); false when it does not fit.
bool BackupPathOf(const char* base, uint32_t number, char* path);
// Creates `name` exclusively: IoOk with *handle, IoFileExists when the name
// is taken, or the error.
using CreateExclusiveCall = int (*)(const FileSlot* slot, const char* name, int64_t* handle);
// Creates a temporary file beside a backup, `base`.~t~ or, when that is
// taken, `base`.~tNN~ for NN from 01 to 99, its name into `temp`
// (FilePathSize bytes): IoFileExists when every name is taken.
int CreateTemporary(const FileSlot* slot, const char* base, char* temp, int64_t* handle,
                    CreateExclusiveCall create);

// The calls a copy of a file's bytes into a new file is made of.
struct CopyCalls {
    // Where the next bytes that are not a hole start, at `at` or after it,
    // in the file `from`: -1 when a hole runs to the end; `at` where the
    // system does not tell. Null where no system call tells.
    int64_t (*NextData)(int64_t from, int64_t at);
    // One read of up to `count` bytes at `at`: IoOk with *got the bytes
    // read (0 at the end), or the error.
    int (*ReadAt)(int64_t from, uint8_t* dest, int count, int64_t at, int* got);
    // One write of up to `count` bytes at `at`: IoOk with *put the bytes
    // written, or the error.
    int (*WriteAt)(int64_t to, const uint8_t* source, int count, int64_t at, int* put);
    // Makes the new file `size` bytes long.
    int (*SetSize)(int64_t to, int64_t size);
};
// The bytes of the file `from` from the start to `size` into the new file
// `to`. Holes stay holes: a hole the system tells of is skipped, and so is a
// block of zeros, the size set at the end. A file that ends before `size`
// is not the file checked: IoReadFault; a write that puts nothing is
// IoDiskFull.
int CopyInBlocks(int64_t from, int64_t to, int64_t size, const CopyCalls& calls);

// A backup being made: the file's slot, the slot of the folder the copy is
// made in (the file's own, or one that stands for a place beside it), the
// backup's name as the layer's calls take it, what the layer learnt of the
// file before the backup began, and the copy: its handle, and its temporary
// name (empty for a copy without a name).
struct BackupWork {
    FileSlot* File;
    FileSlot* Beside;
    const char* Path;
    const void* Facts;
    int64_t Copy;
    char Temp[FilePathSize];
};

// The calls a backup is made of, in the order it makes them; a null one is
// not made.
struct BackupCalls {
    // Creates the copy beside the file: without a name where the system has
    // such files, else under a temporary name of its own (into Temp).
    int (*CreateCopy)(BackupWork* work);
    int (*CopyBytes)(BackupWork* work);
    // The file's owner, group, ACL and permission bits.
    int (*OwnerAndMode)(BackupWork* work);
    int (*PutTime)(BackupWork* work);
    int (*FlushCopy)(BackupWork* work);
    // Where the copy is closed before it is named, and what the closed copy
    // is then given that it could not be given while open (Windows'
    // attributes).
    bool CloseBeforeNaming;
    int (*AfterClose)(BackupWork* work);
    int (*CloseCopy)(BackupWork* work);
    // Gives the copy the backup's name without ever replacing a file, and
    // keeps it only when it then leads to the copy: IoFileExists else.
    int (*NameCopy)(BackupWork* work);
    // Lets go of the temporary name where it still leads to the copy;
    // `named` when the copy has the backup's name.
    void (*DropTemporary)(BackupWork* work, bool named);
    int (*FlushFolder)(BackupWork* work);
    // Takes the backup's name away again (its folder not flushed, or the
    // copy not closed whole).
    void (*RemoveName)(BackupWork* work);
};
// Makes a backup, each step only when those before it succeeded: the copy
// created, filled (bytes, owner and mode, time) and flushed, closed (before
// or after it is named), named without replacing anything, its temporary
// name dropped, and the folder flushed. On a failure nothing is left under
// either name, and the result is the first error.
int BackupInOrder(BackupWork* work, const BackupCalls& calls);

// A slot that holds nothing but `path` in its Path, as a backup's open or a
// count of the backups beside a file starts (a slot used before keeps no
// earlier path): false when it does not fit.
bool StartWithPath(FileSlot* slot, const char* path);
