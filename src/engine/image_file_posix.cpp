// The disk image file on POSIX: the plain file layer's calls, on the image
// file and on the folder it was found in.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "file_layer.h"
#include "file_names.h"
#include "file_ops_posix.h"
#include "image_file_calls.h"
#include "io_errors.h"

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

// Callers pass the stat call itself as the first argument; st is a reference, so it is read here
// after that call has filled it. On failure identity stays untouched, and errno must still be that
// call's own.
int TakeIdentity(int result, const struct stat& st, ImageFileIdentity* identity) {
    if (result == 0) {
        *identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                     static_cast<int64_t>(st.st_size), plain::MTimeOf(st), plain::CTimeOf(st)};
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
    // leaf is the length of the folder part: 7 for images/disk.img, which opens images/, and 0 for
    // a bare disk.img, which leaves the dot. A part too long for dir is not cut short, as that
    // would name another folder.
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
    // A second release then does nothing; the number in Folder may by that time belong to another
    // file.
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
        // pread takes its own offset and leaves the descriptor's position alone. Only an
        // interrupted call is repeated; a short count goes back as success, with the bytes moved
        // in done.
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
int Close(int64_t handle) {
    return ErrorOr(close(Fd(handle)) == 0 || errno == EINTR);
}

int CreateCopy(const FileSlot* beside, char* temp, int64_t* handle) {
    // Empty until a name exists, so that RemoveTemp after a refusal here finds nothing to remove.
    temp[0] = 0;
    return beside->FolderOpen
               ? CreateTemporary(beside, plain::LeafOf(beside), temp, handle, plain::CreateInFolder)
               : IoNotListed;
}

// The image's owner and group as the plain layer gives a file's to its
// backup, and its read and write permission bits only.
int OwnCopy(int64_t copy, int64_t image) {
    struct stat st;
    if (fstat(Fd(image), &st) != 0) {
        return ErrorNumber(errno);
    }
    // 0100755 becomes 0644: the file type, execute and set-id bits are dropped before the mode is
    // passed on.
    st.st_mode &= 0666;
    return plain::TakeOwnerAndMode(Fd(copy), st);
}

int StampCopy(int64_t copy, FileStamp stamp) {
    return plain::PutStamp(Fd(copy), stamp);
}

int NameCopy(const FileSlot* beside, const char* temp, const char* path) {
    // Both names are taken inside the held folder, so only the last part of path is used.
    // FolderOpen is not tested here: CreateCopy, which refuses an unheld folder, has to succeed
    // first.
    return plain::NameCopy(FolderOf(beside), temp, LastPathPart(path, false));
}

void RemoveTemp(const FileSlot* beside, const char* temp) {
    if (beside->FolderOpen && temp[0] != 0) {
        unlinkat(FolderOf(beside), temp, 0);
    }
}

int FlushFolder(const FileSlot* beside) {
    return plain::FlushFolder(FolderOf(beside));
}

}  // namespace image_file_calls
