// The disk image file on POSIX.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "file_names.h"
#include "file_ops_posix.h"
#include "image_file.h"
#include "io_errors.h"

namespace {

int Fd(int64_t handle) {
    return static_cast<int>(handle);
}

void TakeIdentity(const struct stat& st, ImageFileIdentity* identity) {
    identity->Device = static_cast<uint64_t>(st.st_dev);
    identity->Inode = static_cast<uint64_t>(st.st_ino);
    identity->Size = static_cast<int64_t>(st.st_size);
    identity->Modified = {static_cast<int64_t>(st.st_mtim.tv_sec),
                          static_cast<int64_t>(st.st_mtim.tv_nsec)};
    identity->Changed = {static_cast<int64_t>(st.st_ctim.tv_sec),
                         static_cast<int64_t>(st.st_ctim.tv_nsec)};
}

int OpenImageFile(const char* path, bool write, int64_t* handle) {
    int flags = (write ? O_RDWR : O_RDONLY) | O_NOCTTY | O_NONBLOCK;
#ifdef O_CLOEXEC
    flags |= O_CLOEXEC;
#endif
    int fd = open(path, flags);
    if (fd < 0) {
        return OpenErrorNumber(errno);
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int error = ErrorNumber(errno);
        close(fd);
        return error;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return IoNotRegular;
    }
    int locked = LockWholeFile(fd, write);
    if (locked != IoOk) {
        close(fd);
        return locked;
    }
    *handle = fd;
    return IoOk;
}

int ImageFileWriteError(const char* path) {
    return access(path, W_OK) == 0 ? IoOk : ErrorNumber(errno);
}

int ImageFileIdentityOf(int64_t handle, ImageFileIdentity* identity) {
    struct stat st;
    if (fstat(Fd(handle), &st) != 0) {
        return ErrorNumber(errno);
    }
    TakeIdentity(st, identity);
    return IoOk;
}

int ImagePathIdentity(const char* path, ImageFileIdentity* identity) {
    struct stat st;
    if (stat(path, &st) != 0) {
        return ErrorNumber(errno);
    }
    TakeIdentity(st, identity);
    return IoOk;
}

int ReadImageFile(int64_t handle, uint64_t offset, uint8_t* dest, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = pread(Fd(handle), dest + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n < 0 ? ErrorNumber(errno) : IoReadFault;
        }
        done += static_cast<uint32_t>(n);
    }
    return IoOk;
}

int WriteImageFile(int64_t handle, uint64_t offset, const uint8_t* source, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        ssize_t n =
            pwrite(Fd(handle), source + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n < 0 ? ErrorNumber(errno) : IoWriteFault;
        }
        done += static_cast<uint32_t>(n);
    }
    return IoOk;
}

int SyncImageFile(int64_t handle) {
    return fsync(Fd(handle)) == 0 ? IoOk : ErrorNumber(errno);
}

int CloseImageFile(int64_t handle) {
    return close(Fd(handle)) == 0 ? IoOk : ErrorNumber(errno);
}

// The folder part of `path` ("." when it has none), into `folder`.
bool FolderOf(const char* path, char* folder) {
    const size_t leaf = static_cast<size_t>(LastPathPart(path, false) - path);
    folder[0] = 0;
    if (leaf == 0) {
        return AppendToPath(folder, ".");
    }
    if (leaf >= FilePathSize) {
        return false;
    }
    memcpy(folder, path, leaf);
    folder[leaf] = 0;
    return true;
}

// A folder's new entries made lasting, where the file system can.
void FlushFolderOf(const char* path) {
    char folder[FilePathSize];
    if (!FolderOf(path, folder)) {
        return;
    }
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

int BeginCopy(const char* path, int64_t* handle, char* temp) {
    for (int tries = 0; tries < 100; tries++) {
        temp[0] = 0;
        char digits[3] = {static_cast<char>('0' + tries / 10), static_cast<char>('0' + tries % 10),
                          0};
        if (!AppendToPath(temp, path) || !AppendToPath(temp, ".~t") ||
            !AppendToPath(temp, tries > 0 ? digits : "") || !AppendToPath(temp, "~")) {
            temp[0] = 0;
            return IoPathNotFound;
        }
        int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            *handle = fd;
            return IoOk;
        }
        if (errno != EEXIST) {
            temp[0] = 0;
            return ErrorNumber(errno);
        }
    }
    temp[0] = 0;
    return IoFileExists;
}

void DropCopy(int64_t handle, const char* temp) {
    close(Fd(handle));
    unlink(temp);
}

int EndCopy(int64_t handle, int64_t image, const char* temp, const char* path, FileStamp stamp) {
    const int fd = Fd(handle);
    int result = IoOk;
    struct stat st;
    if (fstat(Fd(image), &st) != 0) {
        result = ErrorNumber(errno);
    }
    // As root the copy takes the image's owner and group; no one else may
    // give a file away, and then it stays the user's own.
    if (result == IoOk && geteuid() == 0 && fchown(fd, st.st_uid, st.st_gid) != 0) {
        result = ErrorNumber(errno);
    }
    if (result == IoOk && fchmod(fd, st.st_mode & 0666) != 0) {
        result = ErrorNumber(errno);
    }
    const struct timespec times[2] = {
        {0, UTIME_OMIT},
        {static_cast<time_t>(stamp.Seconds), static_cast<long>(stamp.Nanoseconds)}};
    if (result == IoOk && futimens(fd, times) != 0) {
        result = ErrorNumber(errno);
    }
    if (result == IoOk && fsync(fd) != 0) {
        result = ErrorNumber(errno);
    }
    if (close(fd) != 0 && result == IoOk && errno != EINTR) {
        result = ErrorNumber(errno);
    }
    bool named = false;
    if (result == IoOk) {
        // A hard link never replaces a file; where the file system has none,
        // a rename that refuses to.
        if (link(temp, path) == 0) {
            named = true;
        } else if (errno == EEXIST) {
            result = IoFileExists;
#if defined(RENAME_NOREPLACE) && defined(_GNU_SOURCE)
        } else if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK) {
            if (renameat2(AT_FDCWD, temp, AT_FDCWD, path, RENAME_NOREPLACE) == 0) {
                named = true;
            } else {
                result = errno == EEXIST ? IoFileExists : ErrorNumber(errno);
            }
#endif
        } else {
            result = ErrorNumber(errno);
        }
    }
    // After a rename there is no temporary left to remove.
    unlink(temp);
    if (named) {
        FlushFolderOf(path);
    }
    return result;
}

int RemoveCopy(const char* path) {
    if (unlink(path) != 0) {
        return ErrorNumber(errno);
    }
    FlushFolderOf(path);
    return IoOk;
}

const ImageFilePort Port = {
    OpenImageFile,  ImageFileWriteError, ImageFileIdentityOf, ImagePathIdentity, ReadImageFile,
    WriteImageFile, SyncImageFile,       CloseImageFile,      BeginCopy,         EndCopy,
    DropCopy,       RemoveCopy};

}  // namespace

const ImageFilePort* SystemImageFile() {
    return &Port;
}
