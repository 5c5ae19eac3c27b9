// The disk image file on Windows: the plain file layer's calls, on the image
// file and beside it. New files take their folder's owner and permissions,
// and nothing of the folder is held. No disk server serves containers here.
#include "files/file_ops_win32.h"

#include "files/file_layer.h"
#include "files/file_names.h"
#include "image/disk_server.h"
#include "image/image_file_calls.h"
#include "words/io_errors.h"

using namespace system_files;

namespace {

HANDLE Handle(int64_t handle) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle));
}

int OrLastError(BOOL done, Win32Doing doing) {
    return done ? IoOk : LastError(doing);
}

int IdentityOf(HANDLE h, ImageFileIdentity* identity) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) {
        return LastError(Win32Doing::Other);
    }
    *identity = {info.dwVolumeSerialNumber,
                 (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                 SizeOf(info),
                 0,
                 0,
                 0,
                 StampOf(info.ftLastWriteTime),
                 ChangeTimeOf(h)};
    return IoOk;
}

}  // namespace

namespace image_file_calls {

int Open(const char* path, bool write, int64_t* handle) {
    DWORD access = GENERIC_READ | (write ? GENERIC_WRITE : 0);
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
    // A read-only image is refused as a read-only file is, even where the
    // open for writing went through (an administrator's, wine's as root).
    if (write && RefusalOfAttributes(info.dwFileAttributes) != IoOk) {
        CloseHandle(h);
        return IoAccessDenied;
    }
    *handle = HandleValue(h);
    return IoOk;
}

int Lock(int64_t handle, bool exclusive) {
    return LockWhole(Handle(handle), exclusive);
}

// The backups are made by path, as the plain layer makes them.
void HoldFolder(const char*, FileSlot* folder) {
    folder->FolderOpen = false;
}

void ReleaseFolder(FileSlot*) {}

int WriteError(const char* path) {
    DWORD attributes = GetFileAttributesA(path);
    return attributes == INVALID_FILE_ATTRIBUTES ? LastError(Win32Doing::Opening)
                                                 : RefusalOfAttributes(attributes);
}

int Identity(int64_t handle, ImageFileIdentity* identity) {
    return IdentityOf(Handle(handle), identity);
}

int PathIdentity(const char* path, ImageFileIdentity* identity) {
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

int ReadAt(int64_t handle, uint64_t offset, uint8_t* dest, uint32_t count, uint32_t* done) {
    OVERLAPPED where = OverlappedAt(offset);
    DWORD n = 0;
    BOOL read = ReadFile(Handle(handle), dest, count, &n, &where);
    *done = n;
    return read || GetLastError() == ERROR_HANDLE_EOF ? IoOk : LastError(Win32Doing::Reading);
}

int WriteAt(int64_t handle, uint64_t offset, const uint8_t* source, uint32_t count,
            uint32_t* done) {
    OVERLAPPED where = OverlappedAt(offset);
    DWORD n = 0;
    BOOL written = WriteFile(Handle(handle), source, count, &n, &where);
    *done = n;
    return OrLastError(written, Win32Doing::Writing);
}

int Sync(int64_t handle) {
    return OrLastError(FlushFileBuffers(Handle(handle)), Win32Doing::Writing);
}

int CloseImageFile(int64_t handle) {
    return OrLastError(CloseHandle(Handle(handle)), Win32Doing::Other);
}

int CreateCopy(const FileSlot* beside, char* temp, int64_t* handle) {
    return CreateTemporary(beside, beside->Path, temp, handle, CreateNew);
}

int OwnCopy(int64_t, int64_t) {
    return IoOk;
}

int StampCopy(int64_t copy, FileStamp stamp) {
    return PutStamp(Handle(copy), stamp);
}

// A move without MOVEFILE_REPLACE_EXISTING never replaces a file.
int NameCopy(const FileSlot*, const char* temp, const char* path) {
    if (MoveFileExA(temp, path, MOVEFILE_WRITE_THROUGH)) {
        return IoOk;
    }
    DWORD code = GetLastError();
    bool taken = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
    return taken ? IoFileExists : IoErrorFromWin32(code, Win32Doing::Other);
}

void RemoveTemp(const FileSlot*, const char* temp) {
    if (temp[0] != 0) {
        DeleteAnyFile(temp);
    }
}

// The move was written through.
int FlushFolder(const FileSlot*) {
    return IoOk;
}

}  // namespace image_file_calls

// The Windows program serves no disk image container: the raw path refuses
// them with the conversion advice.
const DiskServerPort* SystemDiskServer() {
    return nullptr;
}
