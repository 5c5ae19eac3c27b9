// The disk image file on POSIX.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_ops_posix.h"
#include "image_file.h"
#include "io_errors.h"

namespace {

int Fd(int64_t handle) {
    return static_cast<int>(handle);
}

// The whole file locked as the plain file layer locks a file: an open file
// description's lock where the system has it, else a record lock. QEMU
// locks bytes of its images the same way, so either meets the other.
int LockWhole(int fd, bool exclusive) {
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
    int locked = LockWhole(fd, write);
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

const ImageFilePort Port = {OpenImageFile,     ImageFileWriteError, ImageFileIdentityOf,
                            ImagePathIdentity, ReadImageFile,       WriteImageFile,
                            SyncImageFile,     CloseImageFile};

}  // namespace

const ImageFilePort* SystemImageFile() {
    return &Port;
}
