// The engine's files on POSIX. Files are patched in place through the open
// descriptor, so hard links, owner and permissions stay as they were.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// The append-only and immutable attributes, where the system has them.
#if defined(__linux__) && defined(__has_include)
#if __has_include(<linux/fs.h>)
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif
#endif

#include "files/file_layer.h"
#include "files/file_names.h"
#include "files/file_ops.h"
#include "files/file_ops_posix.h"
#include "files/file_slot.h"
#include "files/file_system_calls.h"
#include "words/io_errors.h"

int ErrorNumber(int err) {
    switch (err) {
        case ENOENT:
            return IoFileNotFound;
        case ENOTDIR:
            return IoPathNotFound;
        case EACCES:
        case EPERM:
        case EISDIR:
        case ETXTBSY:
            return IoAccessDenied;
        case EBADF:
            return IoBadHandle;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return IoDiskFull;
        case EROFS:
            return IoWriteProtected;
        case ENXIO:
        case ENODEV:
            return IoNotReady;
        default:
            return IoHardware;
    }
}

int OpenErrorNumber(int err) {
    switch (err) {
        case EPERM:
            return IoNotPermitted;
        case EISDIR:
            return IoNotRegular;
        case ETXTBSY:
            return IoFileBusy;
        default:
            return ErrorNumber(err);
    }
}

int LockWholeFile(int fd, bool exclusive) {
    struct flock lock = {};
    lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
#ifdef F_OFD_SETLK
    const int command = F_OFD_SETLK;
#else
    const int command = F_SETLK;
#endif
    while (fcntl(fd, command, &lock) != 0) {
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EACCES) {
            return IoInUse;
        }
        if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP) {
            return IoOk;
        }
        return ErrorNumber(errno);
    }
    return IoOk;
}

// The system's calls (file_system_calls.h) and what they are made of.
namespace system_files {

constexpr int PathSize = FilePathSize;
static_assert(PathSize >= 2 * EntryNameSize + 2, "a subdirectory, a slash and a name");

// Puts into `found` the entry of `dir` named `name`: the exact name when
// such an entry exists, else the first (in byte order) of the names that
// differ from it only in letter case. Returns IoFileNotFound when there is
// none, and the error of listing `dir` when the exact name is not there and
// the directory cannot be listed: a variant of the name may be there.
int FindEntry(const char* dir, const char* name, char* found) {
    char path[PathSize] = "";
    if (!AppendToPath(path, dir) || !AppendToPath(path, "/") || !AppendToPath(path, name)) {
        return IoFileNotFound;
    }
    struct stat st;
    if (lstat(path, &st) == 0) {
        return AppendToPath(found, name) ? IoOk : IoFileNotFound;
    }
    if (errno != ENOENT) {
        return ErrorNumber(errno);
    }
    DIR* d = opendir(dir);
    if (d == nullptr) {
        return ErrorNumber(errno);
    }
    EntryChoice choice;
    StartChoice(&choice, name);
    while (struct dirent* e = readdir(d)) {
        if (WeighEntry(&choice, e->d_name)) {
            break;
        }
    }
    closedir(d);
    const char* chosen = ChosenName(&choice);
    return chosen != nullptr && AppendToPath(found, chosen) ? IoOk : IoFileNotFound;
}

int Fd(const FileSlot* slot) {
    return static_cast<int>(slot->Handle);
}

FileStamp MTimeOf(const struct stat& st) {
    return {static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

FileStamp CTimeOf(const struct stat& st) {
    return {static_cast<int64_t>(st.st_ctim.tv_sec), static_cast<int64_t>(st.st_ctim.tv_nsec)};
}

int PutStamp(int fd, FileStamp stamp) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(stamp.Seconds);
    times[1].tv_nsec = static_cast<long>(stamp.Nanoseconds);
    return futimens(fd, times) == 0 ? IoOk : ErrorNumber(errno);
}

FileIdentity IdentityOf(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_dev),
            static_cast<uint64_t>(st.st_ino),
            static_cast<int64_t>(st.st_size),
            static_cast<uint64_t>(st.st_uid),
            static_cast<uint64_t>(st.st_gid),
            static_cast<uint32_t>(st.st_mode),
            MTimeOf(st),
            CTimeOf(st)};
}

// An attribute that refuses every open for writing, whoever asks: append
// only, or immutable. 0 when there is none, or the system has no such
// attributes.
int AttributeRefusal(int fd) {
#if defined(FS_IOC_GETFLAGS) && defined(FS_APPEND_FL) && defined(FS_IMMUTABLE_FL)
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
        (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0) {
        return OpenErrorNumber(EPERM);
    }
#else
    (void)fd;
#endif
    return IoOk;
}

// The files this process holds locked, so that a second open of the same
// file in this run (two names linked to one file) is not taken for another
// program's.
struct HeldLock {
    int Fd;
    uint64_t Device;
    uint64_t Inode;
};
constexpr int HeldLockMax = 8;
HeldLock HeldLocks[HeldLockMax] = {{-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0},
                                   {-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}};

bool HeldHere(const struct stat& st) {
    for (const HeldLock& held : HeldLocks) {
        if (held.Fd >= 0 && held.Device == static_cast<uint64_t>(st.st_dev) &&
            held.Inode == static_cast<uint64_t>(st.st_ino)) {
            return true;
        }
    }
    return false;
}

void ForgetLock(int fd) {
    for (HeldLock& held : HeldLocks) {
        if (held.Fd == fd) {
            held.Fd = -1;
        }
    }
}

// Locks the whole file open as `fd` until it is closed (LockWholeFile):
// exclusive for a patch, shared for a look. A record lock belongs to the
// process, which is sound here, since a run opens each file of its change
// once and closes no other descriptor of it meanwhile; a lock in the way
// that this run holds itself, on another name of the same file, is no
// other program's. IoInUse when another holds a lock in the way.
int LockWhole(int fd, const struct stat& st, bool exclusive) {
    int locked = LockWholeFile(fd, exclusive);
    if (locked == IoInUse) {
        return HeldHere(st) ? IoOk : IoInUse;
    }
    if (locked != IoOk) {
        return locked;
    }
    for (HeldLock& held : HeldLocks) {
        if (held.Fd < 0) {
            held = {fd, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
            break;
        }
    }
    return IoOk;
}

// Closes a descriptor of the engine's, forgetting its lock.
int CloseFile(int fd) {
    ForgetLock(fd);
    return close(fd);
}

bool HasWriteBit(const struct stat& st) {
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

// The name of the file in its folder: the last part of its path.
const char* LeafOf(const FileSlot* slot) {
    return LastPathPart(slot->Path, false);
}

// The folders held for the files open in them: one descriptor for every
// file found in the same folder, so that a run opens each folder once, not
// once a file. A folder held from before the current directory changed is
// not given to a file opened after: its name may now lead elsewhere.
namespace {
struct SharedFolder {
    int Fd;
    int Users;
    bool Current;
    char Dir[PathSize];
};
constexpr int SharedFolderMax = 4;
SharedFolder SharedFolders[SharedFolderMax] = {
    {-1, 0, false, ""}, {-1, 0, false, ""}, {-1, 0, false, ""}, {-1, 0, false, ""}};

// The folder `dir` held open (read, so that backups can be listed and
// flushed there): the one already held for this directory, else opened.
// -1 where it cannot be opened.
int HoldFolder(const char* dir) {
    for (SharedFolder& held : SharedFolders) {
        if (held.Users > 0 && held.Current && strcmp(held.Dir, dir) == 0) {
            held.Users++;
            return held.Fd;
        }
    }
    const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    for (SharedFolder& held : SharedFolders) {
        if (held.Users == 0 && strlen(dir) < sizeof held.Dir) {
            held = {fd, 1, true, ""};
            memcpy(held.Dir, dir, strlen(dir) + 1);
            break;
        }
    }
    return fd;
}

}  // namespace

// The current directory changed: folders held until now serve only the
// files already open in them.
void ForgetCurrentFolders() {
    for (SharedFolder& held : SharedFolders) {
        held.Current = false;
    }
}

// Lets go of the slot's folder, closed when no other open file holds it.
void ReleaseFolder(FileSlot* slot) {
    if (slot->FolderOpen) {
        const int fd = static_cast<int>(slot->Folder);
        bool shared = false;
        for (SharedFolder& held : SharedFolders) {
            if (held.Users > 0 && held.Fd == fd) {
                shared = --held.Users > 0;
                held.Fd = shared ? fd : -1;
                break;
            }
        }
        if (!shared) {
            close(fd);
        }
    }
    slot->FolderOpen = false;
}

// The error of an open that failed: a name that leads nowhere (a dangling
// link) is not "no entry", so that the caller does not look for the name
// elsewhere.
int FailedOpen(int err) {
    return err == ENOENT ? IoPathNotFound : OpenErrorNumber(err);
}

// Opens the file found in the slot's Path, in the folder held open when
// there is one, so that the file and its folder are the ones found together.
int OpenFound(const FileSlot* slot, int flags) {
    return slot->FolderOpen ? openat(static_cast<int>(slot->Folder), LeafOf(slot), flags)
                            : open(slot->Path, flags);
}

// The start of every open: a slot that holds nothing, the folder the file
// is looked for in held open where it can be read (a folder that can be
// entered but not read is only passed through: its files are opened by
// path, and no backup is made there), and the file opened with `flags` into
// *fd, in its Path where it is found. The exact name is opened straight
// away, so that the usual case costs no lookup of its own; only when there
// is no such entry (or one that leads nowhere) is the name looked up, as
// FindEntry finds it.
int StartOpen(FileSlot* slot, const char* subdir, const char* name, int flags, int* fd) {
    ClearSlot(slot);
    *fd = -1;
    slot->Path[0] = 0;
    char dir[PathSize] = ".";
    if (subdir != nullptr) {
        int found = FindEntry(".", subdir, slot->Path);
        if (found != IoOk) {
            return found == IoFileNotFound ? IoPathNotFound : found;
        }
        dir[0] = 0;
        AppendToPath(dir, slot->Path);
        if (!AppendToPath(slot->Path, "/")) {
            return IoFileNotFound;
        }
    }
    const int folder = HoldFolder(dir);
    if (folder >= 0) {
        slot->Folder = folder;
        slot->FolderOpen = true;
    }
    char exact[PathSize] = "";
    if (!AppendToPath(exact, slot->Path) || !AppendToPath(exact, name)) {
        return IoFileNotFound;
    }
    *fd = folder >= 0 ? openat(folder, name, flags) : open(exact, flags);
    // Anything but "no such entry" is the exact name's, found there.
    if (*fd >= 0 || errno != ENOENT) {
        const int err = errno;
        slot->Path[0] = 0;
        AppendToPath(slot->Path, exact);
        return *fd >= 0 ? IoOk : FailedOpen(err);
    }
    int found = FindEntry(dir, name, slot->Path);
    if (found != IoOk) {
        return found;
    }
    *fd = OpenFound(slot, flags);
    return *fd >= 0 ? IoOk : FailedOpen(errno);
}

// The beginning every open of a file found by name shares: StartOpen, the
// file opened for reading, and for writing too for a patch, in the folder
// held open when there is one. Opening does not wait on a FIFO or
// make a terminal the controlling one, so the type can be checked on the
// open file: only a regular file is used at all, and for a patch only one
// with a write permission bit, whoever runs the program. An entry that leads
// nowhere (a dangling link) is not "no entry": the caller must not look for
// the name elsewhere. The file is locked whole (exclusive for a patch) and
// held from here to its close; nothing of it is touched before.
int OpenAndLock(FileSlot* slot, const char* subdir, const char* name, bool patch, int* fd,
                struct stat* st) {
    const int access = patch ? O_RDWR : O_RDONLY;
    int found = StartOpen(slot, subdir, name, access | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, fd);
    if (found != IoOk) {
        return found;
    }
    if (fstat(*fd, st) != 0) {
        close(*fd);
        return IoAccessDenied;
    }
    if (!S_ISREG(st->st_mode) || (patch && !HasWriteBit(*st))) {
        close(*fd);
        return S_ISREG(st->st_mode) ? IoAccessDenied : IoNotRegular;
    }
    int locked = LockWhole(*fd, *st, patch);
    if (locked != IoOk) {
        close(*fd);
        return locked;
    }
    return IoOk;
}

// The process's effective user, asked once a run: the program never
// changes it. A run starts by taking the system's files (SystemFiles), which
// forgets it.
namespace {
bool UserKnown = false;
uid_t User = 0;

uid_t EffectiveUser() {
    if (!UserKnown) {
        User = geteuid();
        UserKnown = true;
    }
    return User;
}
}  // namespace

// Whether this process is a member of group `gid`: only then may it set a
// file's set-group-id bit.
bool InGroup(gid_t gid) {
    if (getegid() == gid) {
        return true;
    }
    gid_t groups[1024];
    int n = getgroups(static_cast<int>(sizeof groups / sizeof groups[0]), groups);
    for (int i = 0; i < n; i++) {
        if (groups[i] == gid) {
            return true;
        }
    }
    return false;
}

// What a write would take from the file that this process could not give
// back: a set-group-id bit (which a write by a process without the
// privilege to keep it clears) on a file of a group it is not in, or file
// capabilities (which every write drops) that only root may set. The
// capabilities, when root may keep them, into `kept` (KeptCapabilityMax
// bytes), their size into *keptSize.
int WhatAWriteTakes(int fd, const struct stat& st, uint8_t* kept, int* keptSize) {
    const bool root = EffectiveUser() == 0;
    if (!root && (st.st_mode & S_ISGID) != 0 && (st.st_mode & S_IXGRP) != 0 &&
        !InGroup(st.st_gid)) {
        return IoSetIdNotKept;
    }
    int read = ReadCapability(fd, kept, KeptCapabilityMax, keptSize);
    if (read == IoOk && *keptSize > 0 && !root) {
        return IoCapabilityNotKept;
    }
    return read;
}

int OpenForPatching(FileSlot* slot, const char* subdir, const char* name) {
    int fd = -1;
    struct stat st;
    int opened = OpenAndLock(slot, subdir, name, true, &fd, &st);
    if (opened != IoOk) {
        return opened;
    }
    // Only the owner may set a file's time. For the owner nothing needs
    // finding out; for anyone else (root, or a user whom the permissions let
    // write) it is found out now by setting the time to the value it has,
    // rather than lose the time after the write.
    FileStamp stamp = MTimeOf(st);
    if (EffectiveUser() != st.st_uid) {
        int probe = PutStamp(fd, stamp);
        if (probe != IoOk) {
            CloseFile(fd);
            return probe == IoAccessDenied ? IoStampDenied : probe;
        }
        // The probe renewed the change time: the identity is taken after it.
        if (fstat(fd, &st) != 0) {
            CloseFile(fd);
            return IoAccessDenied;
        }
    }
    int kept = WhatAWriteTakes(fd, st, slot->KeptCapability, &slot->KeptCapabilitySize);
    if (kept != IoOk) {
        CloseFile(fd);
        return kept;
    }
    FileIdentity id = IdentityOf(st);
    id.ModifyTime = stamp;
    TakeOpenFile(slot, fd, false, id);
    return IoOk;
}

// The error an open for patching would meet, found without opening the file
// for writing or changing anything about it: no write permission bit, no
// write access, a read-only file system, or a time that only its owner (or
// root) may set.
int WriteErrorOf(int fd, const char* path, const struct stat& st) {
    if (!HasWriteBit(st)) {
        return IoAccessDenied;
    }
    if (faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0) {
        return OpenErrorNumber(errno);
    }
    int attribute = AttributeRefusal(fd);
    if (attribute != IoOk) {
        return attribute;
    }
    if (EffectiveUser() != 0 && EffectiveUser() != st.st_uid) {
        return IoStampDenied;
    }
    uint8_t kept[KeptCapabilityMax];
    int keptSize = 0;
    return WhatAWriteTakes(fd, st, kept, &keptSize);
}

int OpenForLooking(FileSlot* slot, const char* subdir, const char* name, int* writeError) {
    *writeError = IoOk;
    int fd = -1;
    struct stat st;
    int opened = OpenAndLock(slot, subdir, name, false, &fd, &st);
    if (opened != IoOk) {
        return opened;
    }
    TakeOpenFile(slot, fd, true, IdentityOf(st));
    *writeError = WriteErrorOf(fd, slot->Path, st);
    return IoOk;
}

// The folder held open for a file that could not be opened is let go.
int LetGoUnlessOpen(FileSlot* slot, int opened) {
    if (opened != IoOk) {
        ReleaseFolder(slot);
    }
    return opened;
}

int SystemOpenExisting(FileSlot* slot, const char* subdir, const char* name) {
    return LetGoUnlessOpen(slot, OpenForPatching(slot, subdir, name));
}

int OpenReadOnly(FileSlot* slot, const char* subdir, const char* name, int* writeError) {
    return LetGoUnlessOpen(slot, OpenForLooking(slot, subdir, name, writeError));
}

int ChangeDirectory(const char* path) {
    if (chdir(path) != 0) {
        return ErrorNumber(errno);
    }
    ForgetCurrentFolders();
    return IoOk;
}

// A folder that can be entered but not read is held too, where the system
// can open it only to find things in it.
int HoldCurrentDirectory(int64_t* held) {
#ifdef O_PATH
    const int how = O_PATH;
#else
    const int how = O_RDONLY;
#endif
    int fd = open(".", how | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return ErrorNumber(errno);
    }
    *held = fd;
    return IoOk;
}

int ReturnToHeld(int64_t held) {
    if (fchdir(static_cast<int>(held)) != 0) {
        return ErrorNumber(errno);
    }
    ForgetCurrentFolders();
    return IoOk;
}

int CurrentDirectory(char* path, int size) {
    if (getcwd(path, static_cast<size_t>(size)) == nullptr) {
        path[0] = 0;
        return ErrorNumber(errno);
    }
    return IoOk;
}

// One pread, again when interrupted.
int ReadAt(const FileSlot* slot, uint8_t* dest, int count, uint32_t position, int* done) {
    for (;;) {
        ssize_t n = pread(Fd(slot), dest, static_cast<size_t>(count), static_cast<off_t>(position));
        if (n >= 0) {
            *done = static_cast<int>(n);
            return IoOk;
        }
        if (errno != EINTR && errno != EAGAIN) {
            return ErrorNumber(errno) == IoHardware ? IoReadFault : ErrorNumber(errno);
        }
    }
}

// One pwrite, again when interrupted.
int WriteAt(const FileSlot* slot, const uint8_t* source, int count, uint32_t position, int* done) {
    for (;;) {
        ssize_t n =
            pwrite(Fd(slot), source, static_cast<size_t>(count), static_cast<off_t>(position));
        if (n >= 0) {
            *done = static_cast<int>(n);
            return IoOk;
        }
        if (errno != EINTR && errno != EAGAIN) {
            return ErrorNumber(errno) == IoHardware ? IoWriteFault : ErrorNumber(errno);
        }
    }
}

int PutSlotStamp(const FileSlot* slot, FileStamp stamp) {
    return PutStamp(Fd(slot), stamp);
}

int SyncSlot(const FileSlot* slot) {
    return fsync(Fd(slot)) == 0 ? IoOk : ErrorNumber(errno);
}

// What the open file is like now.
int SlotIdentity(const FileSlot* slot, FileIdentity* now) {
    struct stat st;
    if (fstat(Fd(slot), &st) != 0) {
        return ErrorNumber(errno);
    }
    *now = IdentityOf(st);
    return IoOk;
}

// The set-id bits the write cleared, and the capabilities it dropped, put
// back (the open refused a file whose bits or capabilities this process
// could not put back).
int PutBackKept(const FileSlot* slot) {
    if ((slot->Identity.Mode & 06000) != 0 &&
        fchmod(Fd(slot), static_cast<mode_t>(slot->Identity.Mode & 07777)) != 0) {
        return ErrorNumber(errno);
    }
    return slot->KeptCapabilitySize > 0
               ? WriteCapability(Fd(slot), slot->KeptCapability, slot->KeptCapabilitySize)
               : IoOk;
}

// The time and what the write took are put back right after the write, the
// file noted, then the one fsync, so that a write landing while the flush
// waits shows at the close: it renews the times this program left.
int Flush(FileSlot* slot) {
    static const FlushCalls calls = {PutSlotStamp, PutBackKept, SlotIdentity, SyncSlot};
    return FlushInOrder(slot, calls);
}

bool WrittenOnlyHere(FileSlot* slot) {
    return NoWriteButOurs(slot, SlotIdentity);
}

// An interrupted close has closed the descriptor all the same.
int CloseSlot(const FileSlot* slot) {
    return CloseFile(Fd(slot)) == 0 || errno == EINTR ? IoOk : ErrorNumber(errno);
}

// A file flushed since its write is only compared and closed; else the kept
// stamp is put on it, then data and metadata flushed (what a DOS close
// gives) and the file closed. A stamp that cannot be put, or a failed flush,
// is a failed close.
int Close(FileSlot* slot) {
    static const CloseCalls calls = {ReleaseFolder, WrittenOnlyHere, PutSlotStamp, SyncSlot,
                                     CloseSlot};
    return CloseInOrder(slot, calls);
}

// The name is looked up again: a file replaced under it (a new file renamed
// over the old one) has another inode; one rewritten in place has another
// size or time; one given to another owner or group, or other permissions,
// has those, and every such change renews the change time.
bool Unchanged(FileSlot* slot) {
    struct stat st;
    if (!slot->Open || stat(slot->Path, &st) != 0) {
        return false;
    }
    return ChangedSinceOpen(slot, IdentityOf(st), true) == 0;
}

// The file-size limit of the process: a write that reaches past it fails
// (the signal it would raise is ignored). Asked once a run, as the user is:
// the program never changes it, and a write past a limit lowered meanwhile
// from outside still fails, and is told as such.
namespace {
bool LimitKnown = false;
uint64_t Limit = UINT64_MAX;
}  // namespace

uint64_t WriteLimit() {
    if (!LimitKnown) {
        struct rlimit limit;
        Limit = getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY
                    ? UINT64_MAX
                    : static_cast<uint64_t>(limit.rlim_cur);
        LimitKnown = true;
    }
    return Limit;
}

// NAME.~N~ of the file in the slot into `entry` (PathSize bytes).
bool BackupEntry(const FileSlot* slot, uint32_t number, char* entry) {
    return BackupPathOf(LeafOf(slot), number, entry);
}

int BackupFree(FileSlot* slot, uint32_t number) {
    char entry[PathSize];
    if (!slot->FolderOpen) {
        return IoNotListed;
    }
    if (!BackupEntry(slot, number, entry)) {
        return IoPathNotFound;
    }
    struct stat st;
    if (fstatat(static_cast<int>(slot->Folder), entry, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return IoFileExists;
    }
    return errno == ENOENT ? IoOk : ErrorNumber(errno);
}

namespace {

// A file's copy, made of single calls, each tried again when a signal broke
// it off.
#ifdef SEEK_DATA
int64_t NextData(int64_t from, int64_t at) {
    off_t data = lseek(static_cast<int>(from), static_cast<off_t>(at), SEEK_DATA);
    if (data < 0) {
        return errno == ENXIO ? -1 : at;
    }
    return static_cast<int64_t>(data);
}
#endif

int CopyReadAt(int64_t from, uint8_t* dest, int count, int64_t at, int* got) {
    ssize_t n;
    do {
        n = pread(static_cast<int>(from), dest, static_cast<size_t>(count), static_cast<off_t>(at));
    } while (n < 0 && (errno == EINTR || errno == EAGAIN));
    if (n < 0) {
        return ErrorNumber(errno) != IoHardware ? ErrorNumber(errno) : IoReadFault;
    }
    *got = static_cast<int>(n);
    return IoOk;
}

int CopyWriteAt(int64_t to, const uint8_t* source, int count, int64_t at, int* put) {
    ssize_t n;
    do {
        n = pwrite(static_cast<int>(to), source, static_cast<size_t>(count),
                   static_cast<off_t>(at));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return ErrorNumber(errno) != IoHardware ? ErrorNumber(errno) : IoWriteFault;
    }
    *put = static_cast<int>(n);
    return IoOk;
}

int CopySetSize(int64_t to, int64_t size) {
    return ftruncate(static_cast<int>(to), static_cast<off_t>(size)) == 0 ? IoOk
                                                                          : ErrorNumber(errno);
}

#ifdef SEEK_DATA
const CopyCalls Copying = {NextData, CopyReadAt, CopyWriteAt, CopySetSize};
#else
const CopyCalls Copying = {nullptr, CopyReadAt, CopyWriteAt, CopySetSize};
#endif

}  // namespace

// The copy takes the file's owner, which it must have to be trusted as its
// backup, and its group where the program may give it (root may, and a
// member of the group). In another group the copy gives its group nothing
// and others only what both the file's group and others had; the
// set-user-id and set-group-id bits only with the file's own group, so that
// a copy never runs as anyone the file did not run as. Then the file's ACL
// (or, in another group, the owner's access alone), which also takes away
// what a folder's default ACL gave, and the permission bits, whatever the
// umask took.
int TakeOwnerAndMode(int fd, int from, const struct stat& original) {
    struct stat made;
    if (fstat(fd, &made) != 0) {
        return ErrorNumber(errno);
    }
    if (made.st_uid != original.st_uid || made.st_gid != original.st_gid) {
        bool given = fchown(fd, original.st_uid, original.st_gid) == 0 ||
                     fchown(fd, static_cast<uid_t>(-1), original.st_gid) == 0;
        // What was given, if anything, is what the copy now has.
        (void)given;
        if (fstat(fd, &made) != 0) {
            return ErrorNumber(errno);
        }
    }
    if (made.st_uid != original.st_uid) {
        return IoAccessDenied;
    }
    mode_t mode = original.st_mode & 07777;
    const bool groupKept = made.st_gid == original.st_gid;
    if (!groupKept) {
        const mode_t others = mode & 07 & ((mode >> 3) & 07);
        mode = (mode & 0700) | others;
    }
    int acl = KeepAcl(from, fd, groupKept && from >= 0, mode);
    if (acl != IoOk) {
        return acl;
    }
    return fchmod(fd, mode) == 0 ? IoOk : ErrorNumber(errno);
}

BackupTrust TrustOf(int live, const FileIdentity& id, int backup, const struct stat& st) {
    BackupTrust trust =
        ModeTrust(id, static_cast<uint64_t>(st.st_uid), static_cast<uint64_t>(st.st_gid),
                  static_cast<uint32_t>(st.st_mode));
    return trust == BackupTrust::Trusted ? AclTrust(live, backup, st.st_mode) : trust;
}

BackupTrust TrustBackup(const FileSlot* live, const FileSlot* backup) {
    struct stat st;
    if (!live->Open || !backup->Open || fstat(Fd(backup), &st) != 0) {
        return BackupTrust::WiderAccess;
    }
    return TrustOf(Fd(live), live->Identity, Fd(backup), st);
}

#ifndef ORVEXSET_LINUX_FILES
// Without the system's extras: named temporaries, and the mode alone.
int CreateUnnamed(int, int* fd) {
    *fd = -1;
    return NotSupportedHere;
}

int NameUnnamed(int, int, const char*) {
    return NotSupportedHere;
}

int KeepAcl(int, int, bool, mode_t) {
    return IoOk;
}

BackupTrust AclTrust(int, int, mode_t) {
    return BackupTrust::Trusted;
}
#endif

// A new file of the temporary's name in the slot's folder, never through a
// link.
int CreateInFolder(const FileSlot* slot, const char* name, int64_t* handle) {
    int fd = openat(static_cast<int>(slot->Folder), name,
                    O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errno == EEXIST ? IoFileExists : ErrorNumber(errno);
    }
    *handle = fd;
    return IoOk;
}

// Gives the whole copy its name, never over an existing one: a hard link
// then (by the caller) the temporary's removal, or where the file system
// has no hard links a rename that refuses to replace.
int NameCopy(int folder, const char* temp, const char* entry) {
    if (linkat(folder, temp, folder, entry, 0) == 0) {
        return IoOk;
    }
    if (errno == EEXIST) {
        return IoFileExists;
    }
#if defined(RENAME_NOREPLACE) && defined(_GNU_SOURCE)
    if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK) {
        if (renameat2(folder, temp, folder, entry, RENAME_NOREPLACE) == 0) {
            return IoOk;
        }
        return errno == EEXIST ? IoFileExists : ErrorNumber(errno);
    }
#endif
    return ErrorNumber(errno);
}

// A folder's new entries made lasting. A file system that cannot flush a
// folder (EINVAL) keeps its entries as it keeps them.
int FlushFolder(int folder) {
    return fsync(folder) == 0 || errno == EINVAL ? IoOk : ErrorNumber(errno);
}

bool NameHolds(int folder, const char* name, int fd) {
    struct stat named;
    struct stat held;
    return fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &held) == 0 &&
           named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

namespace {

// A backup's steps over the file's stat (its Facts) and the folder the file
// was found in, held open; the backup's entry is its name in that folder.
const struct stat& StatOf(const BackupWork* work) {
    return *static_cast<const struct stat*>(work->Facts);
}

int FolderOf(const BackupWork* work) {
    return static_cast<int>(work->File->Folder);
}

int CopyFd(const BackupWork* work) {
    return static_cast<int>(work->Copy);
}

// Without a name: no other user can put another file in its place.
// NotSupportedHere where the folder's file system has no such files.
int CreateUnnamedCopy(BackupWork* work) {
    int fd = -1;
    int result = CreateUnnamed(FolderOf(work), &fd);
    work->Copy = fd;
    return result;
}

// Under a temporary name. Another user who may write the folder may put a
// file of theirs under it meanwhile: the backup's name is kept only when it
// holds the file this program wrote, and a temporary's name is removed only
// while it does.
int CreateNamedCopy(BackupWork* work) {
    return CreateTemporary(work->File, LeafOf(work->File), work->Temp, &work->Copy, CreateInFolder);
}

int CopyBytesOf(BackupWork* work) {
    // Read at offsets: the slot's position does not move.
    return CopyInBlocks(Fd(work->File), CopyFd(work), static_cast<int64_t>(StatOf(work).st_size),
                        Copying);
}

int OwnerAndModeOf(BackupWork* work) {
    return TakeOwnerAndMode(CopyFd(work), Fd(work->File), StatOf(work));
}

int TimeOf(BackupWork* work) {
    return PutStamp(CopyFd(work), MTimeOf(StatOf(work)));
}

int FlushCopy(BackupWork* work) {
    return fsync(CopyFd(work)) == 0 ? IoOk : ErrorNumber(errno);
}

// An unnamed copy's close tells nothing that matters: it is named already,
// or gone.
int CloseCopy(BackupWork* work) {
    if (close(CopyFd(work)) != 0 && work->Temp[0] != 0 && errno != EINTR) {
        return ErrorNumber(errno);
    }
    return IoOk;
}

int NameTheCopy(BackupWork* work) {
    const int folder = FolderOf(work);
    if (work->Temp[0] == 0) {
        return NameUnnamed(CopyFd(work), folder, work->Path);
    }
    int result = NameCopy(folder, work->Temp, work->Path);
    if (result == IoOk && !NameHolds(folder, work->Path, CopyFd(work))) {
        // Not the file written: the name is given up, the other's file kept
        // under the temporary's name.
        unlinkat(folder, work->Path, 0);
        result = IoFileExists;
    }
    return result;
}

// After a rename there is no temporary left to remove.
void DropTemporary(BackupWork* work, bool) {
    if (work->Temp[0] != 0 && NameHolds(FolderOf(work), work->Temp, CopyFd(work))) {
        unlinkat(FolderOf(work), work->Temp, 0);
    }
}

int FlushFolderOf(BackupWork* work) {
    return FlushFolder(FolderOf(work));
}

void RemoveName(BackupWork* work) {
    unlinkat(FolderOf(work), work->Path, 0);
}

const BackupCalls UnnamedCopy = {CreateUnnamedCopy, CopyBytesOf,   OwnerAndModeOf, TimeOf,
                                 FlushCopy,         false,         nullptr,        CloseCopy,
                                 NameTheCopy,       DropTemporary, FlushFolderOf,  RemoveName};
const BackupCalls NamedCopy = {CreateNamedCopy, CopyBytesOf,   OwnerAndModeOf, TimeOf,
                               FlushCopy,       false,         nullptr,        CloseCopy,
                               NameTheCopy,     DropTemporary, FlushFolderOf,  RemoveName};

}  // namespace

int MakeBackup(FileSlot* slot, uint32_t number, char* backupPath) {
    backupPath[0] = 0;
    if (!slot->Open || slot->ReadOnly) {
        return IoBadHandle;
    }
    if (!slot->FolderOpen) {
        return IoNotListed;
    }
    struct stat st;
    if (fstat(Fd(slot), &st) != 0) {
        return ErrorNumber(errno);
    }
    char entry[PathSize];
    char path[PathSize];
    if (!BackupEntry(slot, number, entry) || !BackupPathOf(slot->Path, number, path)) {
        return IoPathNotFound;
    }
    // Where a copy without a name cannot be made or named, one under a
    // temporary name from the start.
    BackupWork work = {slot, slot, entry, &st, -1, ""};
    int result = BackupInOrder(&work, UnnamedCopy);
    if (result == NotSupportedHere) {
        work = {slot, slot, entry, &st, -1, ""};
        result = BackupInOrder(&work, NamedCopy);
    }
    if (result != IoOk) {
        return result;
    }
    AppendToPath(backupPath, path);
    return IoOk;
}

int RemoveBackup(FileSlot* slot, const char* backupPath) {
    if (!slot->FolderOpen) {
        return IoBadHandle;
    }
    const int folder = static_cast<int>(slot->Folder);
    if (unlinkat(folder, LastPathPart(backupPath, false), 0) != 0) {
        return ErrorNumber(errno);
    }
    return FlushFolder(folder);
}

int OpenBackup(FileSlot* slot, const char* path) {
    if (!StartWithPath(slot, path)) {
        return IoFileNotFound;
    }
    int fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return errno == ELOOP ? IoNotRegular : OpenErrorNumber(errno);
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return IoNotRegular;
    }
    TakeOpenFile(slot, fd, true, IdentityOf(st));
    return IoOk;
}

// The highest number, at most `atMost`, among the backups NAME.~N~ listed in
// the folder open as `folder`; with `live`, of those only that ModeTrust
// trusts. With `beside` (the file's path), each entry named as a temporary
// of NAME, which a stopped run may have left, is noted in *left (unless it
// is null) and counted in *temporaries.
int HighestListed(int folder, const char* name, const FileIdentity* live, uint32_t atMost,
                  uint32_t* highest, const char* beside = nullptr, int* temporaries = nullptr,
                  LeftTemporaries* left = nullptr) {
    *highest = 0;
    // A description of its own, so that every listing starts at the top.
    int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno == EACCES ? IoNotListed : ErrorNumber(errno);
    }
    DIR* d = fdopendir(fd);
    if (d == nullptr) {
        close(fd);
        return IoNotListed;
    }
    bool taken[TemporaryNameCount] = {};
    errno = 0;
    while (struct dirent* e = readdir(d)) {
        const int temporary = TemporaryIndexOf(e->d_name, name, false);
        if (temporary >= 0) {
            taken[temporary] = true;
        }
        uint32_t n = BackupNumberOf(e->d_name, name, false);
        n = n <= atMost ? n : 0;
        struct stat st;
        if (n > *highest && live != nullptr &&
            (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
             ModeTrust(*live, static_cast<uint64_t>(st.st_uid), static_cast<uint64_t>(st.st_gid),
                       static_cast<uint32_t>(st.st_mode)) != BackupTrust::Trusted)) {
            n = 0;
        }
        *highest = n > *highest ? n : *highest;
        errno = 0;
    }
    const int listed = errno == 0 ? IoOk : ErrorNumber(errno);
    closedir(d);
    if (beside != nullptr) {
        const int told = NoteLeftTemporaries(left, beside, taken);
        if (temporaries != nullptr) {
            *temporaries = told;
        }
    }
    return listed;
}

int HighestBackup(FileSlot* slot, uint32_t* highest, LeftTemporaries* left) {
    *highest = 0;
    if (!slot->FolderOpen) {
        return IoNotListed;
    }
    const int folder = static_cast<int>(slot->Folder);
    int temporaries = 0;
    int listed = HighestListed(folder, LeafOf(slot), nullptr, BackupNumberMax, highest, slot->Path,
                               &temporaries, left);
    if (listed != IoOk || temporaries < TemporaryNameCount) {
        return listed;
    }
    // Every temporary name is taken: the backup can still be written where
    // the folder takes files without a name.
    int fd = -1;
    if (CreateUnnamed(folder, &fd) == IoOk) {
        close(fd);
        return IoOk;
    }
    return IoNoTemporaryName;
}

// The highest backup number beside the file at `path`, counted as a change
// counts them, through the folder the path names.
int LatestBackup(const char* path, const FileIdentity* live, uint32_t atMost, uint32_t* highest,
                 LeftTemporaries* left) {
    *highest = 0;
    char folder[PathSize] = "";
    const size_t leaf = static_cast<size_t>(LastPathPart(path, false) - path);
    if (leaf == 0) {
        AppendToPath(folder, ".");
    } else if (leaf < sizeof folder) {
        memcpy(folder, path, leaf);
        folder[leaf] = 0;
    } else {
        return IoPathNotFound;
    }
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno == EACCES ? IoNotListed : ErrorNumber(errno);
    }
    int listed = HighestListed(fd, LastPathPart(path, false), live, atMost, highest,
                               left != nullptr ? path : nullptr, nullptr, left);
    close(fd);
    return listed;
}

// A run starts: the user and the file-size limit are asked again when
// first needed.
void PrepareSystemFiles() {
    UserKnown = false;
    LimitKnown = false;
}

}  // namespace system_files
