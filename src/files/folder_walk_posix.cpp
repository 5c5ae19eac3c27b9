// The folders of a POSIX system: opened with openat inside their parent,
// never through a link unless asked, and listed with readdir.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "files/file_ops_posix.h"
#include "files/folder_walk.h"
#include "words/io_errors.h"

namespace {

DIR* Dir(int64_t handle) {
    return reinterpret_cast<DIR*>(static_cast<intptr_t>(handle));
}

int Open(int64_t parent, const char* name, bool follow, int64_t* handle, FolderKey* key) {
    const int at = parent < 0 ? AT_FDCWD : dirfd(Dir(parent));
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW);
    int fd = openat(at, name, flags);
    if (fd < 0) {
        return errno == ELOOP ? IoNotRegular : ErrorNumber(errno);
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int error = ErrorNumber(errno);
        close(fd);
        return error;
    }
    DIR* d = fdopendir(fd);
    if (d == nullptr) {
        int error = ErrorNumber(errno);
        close(fd);
        return error;
    }
    *key = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    *handle = static_cast<int64_t>(reinterpret_cast<intptr_t>(d));
    return IoOk;
}

FolderEntryKind KindOf(mode_t mode) {
    return S_ISDIR(mode)   ? FolderEntryKind::Folder
           : S_ISREG(mode) ? FolderEntryKind::File
           : S_ISLNK(mode) ? FolderEntryKind::Link
                           : FolderEntryKind::Other;
}

bool Next(int64_t handle, bool sizes, FolderEntry* entry, int* error) {
    DIR* d = Dir(handle);
    *error = IoOk;
    for (;;) {
        errno = 0;
        struct dirent* e = readdir(d);
        if (e == nullptr) {
            *error = errno == 0 ? IoOk : ErrorNumber(errno);
            return false;
        }
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) {
            continue;
        }
        size_t length = strlen(e->d_name);
        if (length >= sizeof entry->Name) {
            continue;
        }
        memcpy(entry->Name, e->d_name, length + 1);
        entry->LinkToFolder = false;
        entry->Size = 0;
        // The entry's type as the listing gives it, where it does; else
        // looked up.
#ifdef DT_DIR
        entry->Kind = e->d_type == DT_DIR   ? FolderEntryKind::Folder
                      : e->d_type == DT_REG ? FolderEntryKind::File
                      : e->d_type == DT_LNK ? FolderEntryKind::Link
                                            : FolderEntryKind::Other;
        const bool unknown = e->d_type == DT_UNKNOWN;
#else
        entry->Kind = FolderEntryKind::Other;
        const bool unknown = true;
#endif
        struct stat st;
        if ((unknown || (sizes && entry->Kind == FolderEntryKind::File)) &&
            fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            entry->Kind = KindOf(st.st_mode);
            entry->Size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
        }
        if (entry->Kind == FolderEntryKind::Link && fstatat(dirfd(d), e->d_name, &st, 0) == 0) {
            entry->LinkToFolder = S_ISDIR(st.st_mode);
        }
        return true;
    }
}

int Enter(int64_t handle) {
    if (fchdir(dirfd(Dir(handle))) != 0) {
        return ErrorNumber(errno);
    }
    system_files::ForgetCurrentFolders();
    return IoOk;
}

void CloseFolder(int64_t handle) {
    closedir(Dir(handle));
}

const FolderPort System = {Open, Next, Enter, CloseFolder};

}  // namespace

const FolderPort* SystemFolders() {
    return &System;
}
