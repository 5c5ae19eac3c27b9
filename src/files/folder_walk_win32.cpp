// The folders of Windows: listed with FindFirstFile by their paths, a
// reparse point (a symbolic link or a junction) entered only when asked.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "files/folder_walk.h"
#include "files/win32_error_map.h"
#include "setup_state.h"
#include "words/io_errors.h"

namespace {

// A folder's path is at most the longest a run names.
constexpr int MaxOpen = 256;

struct OpenFolder {
    bool Used;
    HANDLE Find;
    bool HaveFirst;
    WIN32_FIND_DATAA First;
    char Path[FolderPathSize];
};

OpenFolder Folders[MaxOpen];

int LastError() {
    return IoErrorFromWin32(GetLastError(), Win32Doing::Opening);
}

bool Join(char* out, const char* parent, const char* name, const char* tail) {
    size_t n = 0;
    for (const char* part : {parent, parent[0] != 0 ? "\\" : "", name, tail}) {
        size_t length = strlen(part);
        if (n + length >= FolderPathSize) {
            return false;
        }
        memcpy(out + n, part, length);
        n += length;
    }
    out[n] = 0;
    return true;
}

int KeyOf(const char* path, FolderKey* key) {
    HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return LastError();
    }
    BY_HANDLE_FILE_INFORMATION info;
    bool ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok) {
        return LastError();
    }
    *key = {info.dwVolumeSerialNumber,
            (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    return IoOk;
}

int Open(int64_t parent, const char* name, bool follow, int64_t* handle, FolderKey* key) {
    int slot = 0;
    while (slot < MaxOpen && Folders[slot].Used) {
        slot++;
    }
    if (slot == MaxOpen) {
        return IoHardware;
    }
    OpenFolder* f = &Folders[slot];
    if (!Join(f->Path, parent < 0 ? "" : Folders[parent].Path, name, "")) {
        return IoPathNotFound;
    }
    DWORD attributes = GetFileAttributesA(f->Path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return LastError();
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (!follow && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
        return IoNotRegular;
    }
    int keyed = KeyOf(f->Path, key);
    if (keyed != IoOk) {
        return keyed;
    }
    char pattern[FolderPathSize];
    if (!Join(pattern, f->Path, "*", "")) {
        return IoPathNotFound;
    }
    f->Find = FindFirstFileA(pattern, &f->First);
    if (f->Find == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND) {
            return IoErrorFromWin32(code, Win32Doing::Opening);
        }
    }
    f->HaveFirst = f->Find != INVALID_HANDLE_VALUE;
    f->Used = true;
    *handle = slot;
    return IoOk;
}

bool Next(int64_t handle, bool sizes, FolderEntry* entry, int* error) {
    (void)sizes;
    OpenFolder* f = &Folders[handle];
    *error = IoOk;
    for (;;) {
        WIN32_FIND_DATAA data;
        if (f->HaveFirst) {
            data = f->First;
            f->HaveFirst = false;
        } else if (f->Find == INVALID_HANDLE_VALUE || !FindNextFileA(f->Find, &data)) {
            DWORD code = f->Find == INVALID_HANDLE_VALUE ? ERROR_NO_MORE_FILES : GetLastError();
            *error =
                code == ERROR_NO_MORE_FILES ? IoOk : IoErrorFromWin32(code, Win32Doing::Reading);
            return false;
        }
        if (strcmp(data.cFileName, ".") == 0 || strcmp(data.cFileName, "..") == 0) {
            continue;
        }
        size_t length = strlen(data.cFileName);
        if (length >= sizeof entry->Name) {
            continue;
        }
        memcpy(entry->Name, data.cFileName, length + 1);
        const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const bool reparse = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        const bool device = (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0;
        entry->Kind = reparse  ? FolderEntryKind::Link
                      : folder ? FolderEntryKind::Folder
                      : device ? FolderEntryKind::Other
                               : FolderEntryKind::File;
        entry->LinkToFolder = reparse && folder;
        entry->Size = entry->Kind == FolderEntryKind::File
                          ? (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow
                          : 0;
        return true;
    }
}

int Enter(int64_t handle) {
    return SetCurrentDirectoryA(Folders[handle].Path) ? IoOk : LastError();
}

void CloseFolder(int64_t handle) {
    OpenFolder* f = &Folders[handle];
    if (f->Find != INVALID_HANDLE_VALUE) {
        FindClose(f->Find);
    }
    f->Used = false;
}

const FolderPort System = {Open, Next, Enter, CloseFolder};

}  // namespace

const FolderPort* SystemFolders() {
    return &System;
}
