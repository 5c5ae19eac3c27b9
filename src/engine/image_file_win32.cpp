// The disk image file on Windows.
#include <windows.h>

#include "file_names.h"
#include "image_file.h"
#include "io_errors.h"
#include "win32_error_map.h"

namespace {

// Backs the ImageFilePort table with Win32 calls, so its callers need no Windows types. An image
// is opened and locked in one step, then read, written, flushed and identified through a HANDLE
// carried as an int64_t. A copy takes a second path: it is created under a temporary name, written
// through the same write call, then either finished and renamed or closed and deleted. Failures
// come back as I/O error numbers, for the most part mapped from the thread's last Win32 error and
// what was being done.
HANDLE Handle(int64_t handle) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle));
}

// Reads the thread's last error, so it must run before another Win32 call can overwrite it.
int LastError(Win32Doing doing) {
    return IoErrorFromWin32(GetLastError(), doing);
}

// The value is a FILETIME joined into 64 bits; EndCopy makes the reverse step with JoinFileTime.
FileStamp StampOf(uint64_t value) {
    FileStamp stamp;
    SplitFileTime(value, &stamp.Seconds, &stamp.Nanoseconds);
    return stamp;
}

// The whole file locked, failing at once when another holds a lock in the
// way; held until the close.
int LockWhole(HANDLE h, bool exclusive) {
    // The zeroed offset and the largest length in both halves make the range run from byte 0 past
    // the end of any real file, so growth stays covered.
    OVERLAPPED at = {};
    DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (LockFileEx(h, flags, 0, MAXDWORD, MAXDWORD, &at)) {
        return IoOk;
    }
    DWORD error = GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION) {
        return IoInUse;
    }
    return IoOk;
}

int IdentityOf(HANDLE h, ImageFileIdentity* identity) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) {
        return LastError(Win32Doing::Other);
    }
    identity->Device = info.dwVolumeSerialNumber;
    // The file index comes in two halves: high 1 and low 2 give 0x100000002. The cast comes before
    // the shift, since a 32-bit value cannot be shifted by 32.
    identity->Inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    identity->Size =
        static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    identity->Modified =
        StampOf((static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                info.ftLastWriteTime.dwLowDateTime);
    FILE_BASIC_INFO basic;
    // Set before the query, so that -1, -1 stands when the change time cannot be had or is not
    // positive; the identity as a whole still succeeds.
    identity->Changed = {-1, -1};
    if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) &&
        basic.ChangeTime.QuadPart > 0) {
        identity->Changed = StampOf(static_cast<uint64_t>(basic.ChangeTime.QuadPart));
    }
    return IoOk;
}

int OpenImageFile(const char* path, bool write, int64_t* handle) {
    DWORD access = GENERIC_READ | (write ? GENERIC_WRITE : 0);
    // Sharing reads and writes lets a second program get as far as the lock, which then answers
    // IoInUse. Delete is not shared, so the image cannot be deleted or renamed while it is open.
    HANDLE h = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // A folder cannot be opened so: it is told as what it is.
        int error = LastError(Win32Doing::Opening);
        DWORD attributes = GetFileAttributesA(path);
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                   ? IoNotRegular
                   : error;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(h);
        return IoNotRegular;
    }
    int locked = LockWhole(h, write);
    if (locked != IoOk) {
        CloseHandle(h);
        return locked;
    }
    *handle = static_cast<int64_t>(reinterpret_cast<intptr_t>(h));
    return IoOk;
}

// Judges by the attributes alone, so no handle is opened and no lock is taken.
int ImageFileWriteError(const char* path) {
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return LastError(Win32Doing::Opening);
    }
    return RefusalOfAttributes(attributes);
}

int ImageFileIdentityOf(int64_t handle, ImageFileIdentity* identity) {
    return IdentityOf(Handle(handle), identity);
}

int ImagePathIdentity(const char* path, ImageFileIdentity* identity) {
    // Asks for attributes only and shares everything, so it works on an image that is already open
    // and locked.
    HANDLE h = CreateFileA(path, FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return LastError(Win32Doing::Opening);
    }
    int result = IdentityOf(h, identity);
    CloseHandle(h);
    return result;
}

// Fills the whole count or fails: a partial read goes on at offset + done. Each call carries its
// own offset, split in two, so 0x100000200 becomes high 1 and low 0x200, and no earlier file
// position matters.
int ReadImageFile(int64_t handle, uint64_t offset, uint8_t* dest, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        OVERLAPPED where = {};
        where.Offset = static_cast<DWORD>(offset + done);
        where.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
        DWORD n = 0;
        if (!ReadFile(Handle(handle), dest + done, count - done, &n, &where)) {
            return LastError(Win32Doing::Reading);
        }
        if (n == 0) {
            return IoReadFault;
        }
        done += n;
    }
    return IoOk;
}

int WriteImageFile(int64_t handle, uint64_t offset, const uint8_t* source, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        OVERLAPPED where = {};
        where.Offset = static_cast<DWORD>(offset + done);
        where.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
        DWORD n = 0;
        if (!WriteFile(Handle(handle), source + done, count - done, &n, &where)) {
            return LastError(Win32Doing::Writing);
        }
        // Success without progress would loop forever, so it ends as a fault.
        if (n == 0) {
            return IoWriteFault;
        }
        done += n;
    }
    return IoOk;
}

// FlushFileBuffers needs write access, so this fails on an image opened for reading only.
int SyncImageFile(int64_t handle) {
    return FlushFileBuffers(Handle(handle)) ? IoOk : LastError(Win32Doing::Writing);
}

int CloseImageFile(int64_t handle) {
    return CloseHandle(Handle(handle)) ? IoOk : LastError(Win32Doing::Other);
}

int BeginCopy(const char* path, int64_t* handle, char* temp) {
    for (int tries = 0; tries < 100; tries++) {
        temp[0] = 0;
        // The first try has no digits and later ones have two: for X the names run X.~t~, X.~t01~
        // up to X.~t99~.
        char digits[3] = {static_cast<char>('0' + tries / 10), static_cast<char>('0' + tries % 10),
                          0};
        if (!AppendToPath(temp, path) || !AppendToPath(temp, ".~t") ||
            !AppendToPath(temp, tries > 0 ? digits : "") || !AppendToPath(temp, "~")) {
            temp[0] = 0;
            return IoPathNotFound;
        }
        // CREATE_NEW never opens a file that exists.
        HANDLE h = CreateFileA(temp, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            *handle = static_cast<int64_t>(reinterpret_cast<intptr_t>(h));
            return IoOk;
        }
        // Only a taken name leads to the next try; another error would most likely meet every name
        // alike.
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
            temp[0] = 0;
            return LastError(Win32Doing::Opening);
        }
    }
    temp[0] = 0;
    return IoFileExists;
}

void DropCopy(int64_t handle, const char* temp) {
    // The copy was opened without sharing, so it must be closed before it can be deleted.
    CloseHandle(Handle(handle));
    DeleteFileA(temp);
}

// The owner and the permissions are the folder's, as for any new file.
int EndCopy(int64_t handle, int64_t, const char* temp, const char* path, FileStamp stamp) {
    HANDLE h = Handle(handle);
    int result = IoOk;
    const uint64_t value = JoinFileTime(stamp.Seconds, stamp.Nanoseconds);
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(value);
    time.dwHighDateTime = static_cast<DWORD>(value >> 32);
    // The null arguments leave the creation and access times alone. The stamp goes on after the
    // last write, which would otherwise renew the modification time, and before the flush.
    if (!SetFileTime(h, nullptr, nullptr, &time)) {
        result = LastError(Win32Doing::Writing);
    }
    if (result == IoOk && !FlushFileBuffers(h)) {
        result = LastError(Win32Doing::Writing);
    }
    // CloseHandle stands first in the condition so that it runs after an earlier failure too; the
    // unshared handle would block both the move and the delete below. The first error is the one
    // kept.
    if (!CloseHandle(h) && result == IoOk) {
        result = LastError(Win32Doing::Other);
    }
    // A move without MOVEFILE_REPLACE_EXISTING never replaces a file.
    if (result == IoOk && !MoveFileExA(temp, path, MOVEFILE_WRITE_THROUGH)) {
        DWORD code = GetLastError();
        result = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS
                     ? IoFileExists
                     : IoErrorFromWin32(code, Win32Doing::Other);
    }
    if (result != IoOk) {
        DeleteFileA(temp);
    }
    return result;
}

int RemoveCopy(const char* path) {
    return DeleteFileA(path) ? IoOk : LastError(Win32Doing::Other);
}

// The order must follow the fields of ImageFilePort. Sync and Close have the same type, as do
// WriteError and Remove, so the compiler would accept them swapped.
const ImageFilePort Port = {
    OpenImageFile,  ImageFileWriteError, ImageFileIdentityOf, ImagePathIdentity, ReadImageFile,
    WriteImageFile, SyncImageFile,       CloseImageFile,      BeginCopy,         EndCopy,
    DropCopy,       RemoveCopy};

}  // namespace

const ImageFilePort* SystemImageFile() {
    return &Port;
}
