// The engine's files on POSIX. Files are patched in place through the open
// descriptor, so hard links, owner and permissions stay as they were.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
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

#include "file_names.h"
#include "file_ops.h"
#include "file_ops_posix.h"
#include "file_slot.h"
#include "io_errors.h"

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

namespace {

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

bool SameStamp(FileStamp a, FileStamp b) {
    return a.Seconds == b.Seconds && a.Nanoseconds == b.Nanoseconds;
}

int PutStamp(int fd, FileStamp stamp) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(stamp.Seconds);
    times[1].tv_nsec = static_cast<long>(stamp.Nanoseconds);
    return futimens(fd, times) == 0 ? IoOk : ErrorNumber(errno);
}

// Puts into `path` where `name` (in `subdir` when that is not null) is
// found: IoFileNotFound when there is no such entry, IoPathNotFound when
// there is no such subdirectory.
int Resolve(const char* subdir, const char* name, char* path) {
    path[0] = 0;
    if (subdir != nullptr) {
        int found = FindEntry(".", subdir, path);
        if (found != IoOk) {
            return found == IoFileNotFound ? IoPathNotFound : found;
        }
        char dir[PathSize] = "";
        AppendToPath(dir, path);
        if (!AppendToPath(path, "/")) {
            return IoFileNotFound;
        }
        return FindEntry(dir, name, path);
    }
    return FindEntry(".", name, path);
}

void TakeIdentity(FileSlot* slot, const struct stat& st) {
    slot->Device = static_cast<uint64_t>(st.st_dev);
    slot->Inode = static_cast<uint64_t>(st.st_ino);
    slot->Size = static_cast<int64_t>(st.st_size);
    slot->Owner = static_cast<uint64_t>(st.st_uid);
    slot->Group = static_cast<uint64_t>(st.st_gid);
    slot->Mode = static_cast<uint32_t>(st.st_mode);
    slot->ChangeTime = CTimeOf(st);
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

bool HasWriteBit(const struct stat& st) {
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

// The start of every open: a slot that holds nothing, and in its Path where
// the name is found.
int StartOpen(FileSlot* slot, const char* subdir, const char* name) {
    ClearSlot(slot);
    return Resolve(subdir, name, slot->Path);
}

int PosixOpenExisting(FileSlot* slot, const char* subdir, const char* name) {
    int found = StartOpen(slot, subdir, name);
    if (found != IoOk) {
        return found;
    }
    const char* path = slot->Path;
    // Opening does not wait on a FIFO or make a terminal the controlling one,
    // so the type can be checked on the open file: only a regular file is
    // used at all. A file without any write permission bit is read-only,
    // whoever runs the program. An entry that leads nowhere (a dangling link)
    // is not "no entry": the caller must not look for the name elsewhere.
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT ? IoPathNotFound : OpenErrorNumber(errno);
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return IoAccessDenied;
    }
    if (!S_ISREG(st.st_mode) || !HasWriteBit(st)) {
        close(fd);
        return S_ISREG(st.st_mode) ? IoAccessDenied : IoNotRegular;
    }
    // Only the owner may set a file's time. For the owner nothing needs
    // finding out; for anyone else (root, or a user whom the permissions let
    // write) it is found out now by setting the time to the value it has,
    // rather than lose the time after the write.
    FileStamp stamp = MTimeOf(st);
    if (geteuid() != st.st_uid) {
        int probe = PutStamp(fd, stamp);
        if (probe != IoOk) {
            close(fd);
            return probe == IoAccessDenied ? IoStampDenied : probe;
        }
        // The probe renewed the change time: the identity is taken after it.
        if (fstat(fd, &st) != 0) {
            close(fd);
            return IoAccessDenied;
        }
    }
    slot->Handle = fd;
    slot->Open = true;
    slot->OpenStamp = stamp;
    TakeIdentity(slot, st);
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
    if (geteuid() != 0 && geteuid() != st.st_uid) {
        return IoStampDenied;
    }
    return IoOk;
}

int PosixOpenReadOnly(FileSlot* slot, const char* subdir, const char* name, int* writeError) {
    *writeError = IoOk;
    int found = StartOpen(slot, subdir, name);
    if (found != IoOk) {
        return found;
    }
    const char* path = slot->Path;
    int fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT ? IoPathNotFound : OpenErrorNumber(errno);
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return IoAccessDenied;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return IoNotRegular;
    }
    slot->Handle = fd;
    slot->Open = true;
    slot->ReadOnly = true;
    slot->OpenStamp = MTimeOf(st);
    TakeIdentity(slot, st);
    *writeError = WriteErrorOf(fd, path, st);
    return IoOk;
}

int PosixChangeDirectory(const char* path) {
    return chdir(path) == 0 ? IoOk : ErrorNumber(errno);
}

int PosixCurrentDirectory(char* path, int size) {
    if (getcwd(path, static_cast<size_t>(size)) == nullptr) {
        path[0] = 0;
        return ErrorNumber(errno);
    }
    return IoOk;
}

int PosixReadBlock(FileSlot* slot, uint8_t* dest, int count, int* got) {
    *got = 0;
    if (!slot->Open) {
        return IoBadHandle;
    }
    while (*got < count) {
        ssize_t n = pread(Fd(slot), dest + *got, static_cast<size_t>(count - *got),
                          static_cast<off_t>(slot->Position));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return ErrorNumber(errno) == IoHardware ? IoReadFault : ErrorNumber(errno);
        }
        if (n == 0) {
            break;
        }
        *got += static_cast<int>(n);
        slot->Position += static_cast<uint32_t>(n);
        // Past the size known from the open: no further call just to find
        // the end.
        if (slot->Position >= slot->Size) {
            break;
        }
    }
    return IoOk;
}

int PosixWriteBlock(FileSlot* slot, const uint8_t* source, int count) {
    if (!slot->Open) {
        return IoBadHandle;
    }
    int done = 0;
    while (done < count) {
        ssize_t n = pwrite(Fd(slot), source + done, static_cast<size_t>(count - done),
                           static_cast<off_t>(slot->Position));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return ErrorNumber(errno) == IoHardware ? IoWriteFault : ErrorNumber(errno);
        }
        if (n == 0) {
            return IoDiskFull;
        }
        done += static_cast<int>(n);
        slot->Position += static_cast<uint32_t>(n);
    }
    return IoOk;
}

// Puts the kept stamp on the file, then flushes data and metadata (what a
// DOS close gives) and closes. A stamp that cannot be put, or a failed
// flush, is a failed close.
int PosixClose(FileSlot* slot) {
    if (!slot->Open) {
        return IoBadHandle;
    }
    // A file only looked at has nothing to put back or flush.
    if (slot->ReadOnly) {
        close(Fd(slot));
        slot->Open = false;
        slot->ReadOnly = false;
        return IoOk;
    }
    int result = IoOk;
    if (slot->StampSet) {
        result = PutStamp(Fd(slot), slot->KeptStamp);
    }
    if (fsync(Fd(slot)) != 0 && result == IoOk) {
        result = ErrorNumber(errno);
    }
    if (close(Fd(slot)) != 0 && result == IoOk && errno != EINTR) {
        result = ErrorNumber(errno);
    }
    slot->Open = false;
    return result;
}

// The name is looked up again: a file replaced under it (a new file renamed
// over the old one) has another inode; one rewritten in place has another
// size or time; one given to another owner or group, or other permissions,
// has those, and every such change renews the change time.
bool PosixUnchanged(FileSlot* slot) {
    struct stat st;
    if (!slot->Open || stat(slot->Path, &st) != 0) {
        return false;
    }
    FileStamp now = MTimeOf(st);
    return static_cast<uint64_t>(st.st_dev) == slot->Device &&
           static_cast<uint64_t>(st.st_ino) == slot->Inode &&
           static_cast<int64_t>(st.st_size) == slot->Size && SameStamp(now, slot->OpenStamp) &&
           static_cast<uint64_t>(st.st_uid) == slot->Owner &&
           static_cast<uint64_t>(st.st_gid) == slot->Group &&
           static_cast<uint32_t>(st.st_mode) == slot->Mode &&
           SameStamp(CTimeOf(st), slot->ChangeTime);
}

// The file-size limit of the process: a write that reaches past it fails
// (the signal it would raise is ignored).
uint64_t PosixWriteLimit() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return UINT64_MAX;
    }
    return static_cast<uint64_t>(limit.rlim_cur);
}

// The highest N of the backups NAME.~N~ of `name` in `dir`; 0 when none.
// A directory that cannot be listed has none as far as the count goes; the
// exclusive create still never takes an existing name.
uint32_t HighestBackup(const char* dir, const char* name) {
    uint32_t highest = 0;
    DIR* d = opendir(dir);
    if (d == nullptr) {
        return 0;
    }
    while (struct dirent* e = readdir(d)) {
        uint32_t n = BackupNumberOf(e->d_name, name, false);
        highest = n > highest ? n : highest;
    }
    closedir(d);
    return highest;
}

// The bytes of the file open as `from` into the new file `to`, from the start
// to `size`, without moving the slot's position.
int CopyBytes(int from, int to, int64_t size) {
    uint8_t buffer[8192];
    int64_t done = 0;
    while (done < size) {
        size_t want = size - done < static_cast<int64_t>(sizeof buffer)
                          ? static_cast<size_t>(size - done)
                          : sizeof buffer;
        ssize_t got = pread(from, buffer, want, static_cast<off_t>(done));
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (got <= 0) {
            // A file shorter than it was: not the file checked.
            return got < 0 && ErrorNumber(errno) != IoHardware ? ErrorNumber(errno) : IoReadFault;
        }
        for (ssize_t put = 0; put < got;) {
            ssize_t n = write(to, buffer + put, static_cast<size_t>(got - put));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return n < 0 && ErrorNumber(errno) != IoHardware
                           ? ErrorNumber(errno)
                           : (n == 0 ? IoDiskFull : IoWriteFault);
            }
            put += n;
        }
        done += got;
    }
    return IoOk;
}

// The new directory entry is made lasting too. A file system that cannot
// flush a directory (EINVAL) keeps its entries as it keeps them.
int FlushDirectory(const char* dir) {
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return ErrorNumber(errno);
    }
    int result = fsync(fd) == 0 || errno == EINVAL ? IoOk : ErrorNumber(errno);
    close(fd);
    return result;
}

// The directory part of `path` ("." when it has none) into `dir`; returns
// where its last part begins.
const char* SplitPath(const char* path, char* dir) {
    const char* name = LastPathPart(path, false);
    dir[0] = '.';
    dir[1] = 0;
    if (name != path) {
        size_t length = static_cast<size_t>(name - path);
        for (size_t i = 0; i < length; i++) {
            dir[i] = path[i];
        }
        dir[length] = 0;
    }
    return name;
}

int PosixPlanBackup(const char* path, char* backupPath) {
    backupPath[0] = 0;
    char dir[PathSize];
    const char* name = SplitPath(path, dir);
    uint32_t number = HighestBackup(dir, name);
    if (number >= BackupNumberMax) {
        return IoAccessDenied;
    }
    if (!AppendToPath(backupPath, path) || !AppendBackupSuffix(backupPath, number + 1)) {
        backupPath[0] = 0;
        return IoPathNotFound;
    }
    return IoOk;
}

int PosixMakeBackup(FileSlot* slot, char* backupPath) {
    backupPath[0] = 0;
    if (!slot->Open || slot->ReadOnly) {
        return IoBadHandle;
    }
    struct stat st;
    if (fstat(Fd(slot), &st) != 0) {
        return ErrorNumber(errno);
    }
    char dir[PathSize];
    const char* name = SplitPath(slot->Path, dir);
    uint32_t number = HighestBackup(dir, name);
    int fd = -1;
    char path[PathSize];
    for (int tries = 0; fd < 0; tries++) {
        if (number >= BackupNumberMax || tries == 100) {
            return IoAccessDenied;
        }
        number++;
        path[0] = 0;
        if (!AppendToPath(path, slot->Path) || !AppendBackupSuffix(path, number)) {
            return IoPathNotFound;
        }
        fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) {
            return ErrorNumber(errno);
        }
    }
    int result = CopyBytes(Fd(slot), fd, static_cast<int64_t>(st.st_size));
    // The mode is set after the create, whatever the umask took from it.
    if (result == IoOk && fchmod(fd, st.st_mode & 07777) != 0) {
        result = ErrorNumber(errno);
    }
    if (result == IoOk) {
        result = PutStamp(fd, MTimeOf(st));
    }
    if (result == IoOk && fsync(fd) != 0) {
        result = ErrorNumber(errno);
    }
    if (close(fd) != 0 && result == IoOk && errno != EINTR) {
        result = ErrorNumber(errno);
    }
    if (result == IoOk) {
        result = FlushDirectory(dir);
    }
    if (result != IoOk) {
        unlink(path);
        return result;
    }
    AppendToPath(backupPath, path);
    return IoOk;
}

int PosixRemoveFile(const char* path) {
    return unlink(path) == 0 ? IoOk : ErrorNumber(errno);
}

const FileOps Posix = {
    PosixOpenExisting,    SlotFileSize,    SlotSeek,        PosixReadBlock,  PosixWriteBlock,
    PosixClose,           SlotGetStamp,    SlotSetStamp,    PosixUnchanged,  PosixOpenReadOnly,
    PosixChangeDirectory, PosixWriteLimit, PosixMakeBackup, PosixRemoveFile, PosixPlanBackup,
    PosixCurrentDirectory};

}  // namespace

const FileOps* SystemFiles() {
    return &Posix;
}
