// The disk image file on POSIX: the plain file layer's calls, on the image
// file and on the folder it was found in.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "files/file_layer.h"
#include "files/file_names.h"
#include "files/file_ops_posix.h"
#include "image/image_file_calls.h"
#include "words/io_errors.h"

namespace {

namespace plain = system_files;

int Fd(int64_t handle) {
    return static_cast<int>(handle);
}

int FolderOf(const FileSlot* beside) {
    return static_cast<int>(beside->Folder);
}

int ErrorOr(bool done) {
    return done ? IoOk : ErrorNumber(errno);
}

// As the plain layer judges a file for a patch: some write permission bit.
bool HasWriteBit(const struct stat& st) {
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

int TakeIdentity(int result, const struct stat& st, ImageFileIdentity* identity) {
    if (result == 0) {
        *identity = plain::IdentityOf(st);
    }
    return ErrorOr(result == 0);
}

}  // namespace

namespace image_file_calls {

int Open(const char* path, bool write, int64_t* handle) {
    int fd = open(path, (write ? O_RDWR : O_RDONLY) | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return OpenErrorNumber(errno);
    }
    // A write-protected image is refused as a write-protected file is,
    // whoever runs the program: root's open would succeed.
    struct stat st;
    int result = fstat(fd, &st) != 0         ? ErrorNumber(errno)
                 : !S_ISREG(st.st_mode)      ? IoNotRegular
                 : write && !HasWriteBit(st) ? IoAccessDenied
                                             : IoOk;
    if (result != IoOk) {
        close(fd);
        return result;
    }
    *handle = fd;
    return IoOk;
}

int Lock(int64_t handle, bool exclusive) {
    return LockWholeFile(Fd(handle), exclusive);
}

// As the plain layer holds a file's folder: opened as a folder, where it
// can be read.
void HoldFolder(const char* path, FileSlot* folder) {
    char dir[FilePathSize] = ".";
    const size_t leaf = static_cast<size_t>(LastPathPart(path, false) - path);
    if (leaf > 0 && leaf < sizeof dir) {
        memcpy(dir, path, leaf);
        dir[leaf] = 0;
    }
    int fd = leaf < sizeof dir ? open(dir, O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC) : -1;
    folder->Folder = fd;
    folder->FolderOpen = fd >= 0;
}

void ReleaseFolder(FileSlot* folder) {
    if (folder->FolderOpen) {
        close(FolderOf(folder));
    }
    folder->FolderOpen = false;
}

int WriteError(const char* path) {
    struct stat st;
    if (stat(path, &st) == 0 && S_ISREG(st.st_mode) && !HasWriteBit(st)) {
        return IoAccessDenied;
    }
    return ErrorOr(access(path, W_OK) == 0);
}

int Identity(int64_t handle, ImageFileIdentity* identity) {
    struct stat st;
    return TakeIdentity(fstat(Fd(handle), &st), st, identity);
}

int PathIdentity(const char* path, ImageFileIdentity* identity) {
    struct stat st;
    return TakeIdentity(stat(path, &st), st, identity);
}

int ReadAt(int64_t handle, uint64_t offset, uint8_t* dest, uint32_t count, uint32_t* done) {
    ssize_t n;
    do {
        n = pread(Fd(handle), dest, count, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    *done = n > 0 ? static_cast<uint32_t>(n) : 0;
    return ErrorOr(n >= 0);
}

int WriteAt(int64_t handle, uint64_t offset, const uint8_t* source, uint32_t count,
            uint32_t* done) {
    ssize_t n;
    do {
        n = pwrite(Fd(handle), source, count, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    *done = n > 0 ? static_cast<uint32_t>(n) : 0;
    return ErrorOr(n >= 0);
}

int Sync(int64_t handle) {
    return ErrorOr(fsync(Fd(handle)) == 0);
}

// An interrupted close has closed the descriptor all the same.
int CloseImageFile(int64_t handle) {
    return ErrorOr(close(Fd(handle)) == 0 || errno == EINTR);
}

// The copy as this program wrote it, held past the close of its handle
// until it is named: a file with no name where the system has them, named
// by linking it itself; else under a temporary name, whose link is kept
// only when it leads to this very file (another user who may write the
// folder may have put a file of theirs under the temporary's name).
int KeptCopy = -1;

void LetGoOfCopy() {
    if (KeptCopy >= 0) {
        close(KeptCopy);
    }
    KeptCopy = -1;
}

int CreateCopy(const FileSlot* beside, char* temp, int64_t* handle) {
    temp[0] = 0;
    LetGoOfCopy();
    if (!beside->FolderOpen) {
        return IoNotListed;
    }
    int fd = -1;
    int made = plain::CreateUnnamed(FolderOf(beside), &fd);
    if (made == plain::NotSupportedHere) {
        int64_t named = -1;
        made = CreateTemporary(beside, plain::LeafOf(beside), temp, &named, plain::CreateInFolder);
        fd = made == IoOk ? static_cast<int>(named) : -1;
    }
    if (made != IoOk) {
        return made;
    }
    KeptCopy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (KeptCopy < 0) {
        made = ErrorNumber(errno);
        close(fd);
        if (temp[0] != 0) {
            unlinkat(FolderOf(beside), temp, 0);
            temp[0] = 0;
        }
        return made;
    }
    *handle = fd;
    return IoOk;
}

// The image's owner and group as the plain layer gives a file's to its
// backup, and its read and write permission bits only.
int OwnCopy(int64_t copy, int64_t image) {
    struct stat st;
    if (fstat(Fd(image), &st) != 0) {
        return ErrorNumber(errno);
    }
    st.st_mode &= 0666;
    return plain::TakeOwnerAndMode(Fd(copy), Fd(image), st);
}

int StampCopy(int64_t copy, FileStamp stamp) {
    return plain::PutStamp(Fd(copy), stamp);
}

int NameCopy(const FileSlot* beside, const char* temp, const char* path) {
    const int folder = FolderOf(beside);
    const char* entry = LastPathPart(path, false);
    if (KeptCopy < 0) {
        return IoBadHandle;
    }
    if (temp[0] == 0) {
        return plain::NameUnnamed(KeptCopy, folder, entry);
    }
    int named = plain::NameCopy(folder, temp, entry);
    if (named == IoOk && !plain::NameHolds(folder, entry, KeptCopy)) {
        unlinkat(folder, entry, 0);
        named = IoFileExists;
    }
    return named;
}

// The temporary's name goes only while it still leads to the copy.
void RemoveTemp(const FileSlot* beside, const char* temp) {
    if (beside->FolderOpen && temp[0] != 0 && KeptCopy >= 0 &&
        plain::NameHolds(FolderOf(beside), temp, KeptCopy)) {
        unlinkat(FolderOf(beside), temp, 0);
    }
    LetGoOfCopy();
}

int FlushFolder(const FileSlot* beside) {
    return plain::FlushFolder(FolderOf(beside));
}

}  // namespace image_file_calls
