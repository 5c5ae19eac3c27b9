// The engine's files on Windows. Files are patched in place through the open
// handle; while a file is held no other program may write to it. Critical
// errors (drive not ready, write-protected disk) come back as failed
// operations, never as a system dialog.
#include <windows.h>
#include <winioctl.h>

#include "files/file_layer.h"
#include "files/file_names.h"
#include "files/file_ops.h"
#include "files/file_ops_win32.h"
#include "files/file_slot.h"
#include "files/file_system_calls.h"
#include "files/win32_error_map.h"
#include "words/io_errors.h"

// The system's calls (file_system_calls.h) and what they are made of.
namespace system_files {

constexpr int PathSize = FilePathSize;
static_assert(PathSize >= 2 * EntryNameSize + 2, "a subdirectory, a backslash and a name");

int LastError(Win32Doing doing) {
    return IoErrorFromWin32(GetLastError(), doing);
}

// Puts into `found` the entry of `dir` named `name`: the exact name when
// such an entry exists, else the first (in byte order) of the names that
// differ from it only in letter case. A directory is seldom case-sensitive
// on Windows, but may be. IoFileNotFound when there is none.
int FindEntry(const char* dir, const char* name, char* found) {
    char path[PathSize] = "";
    if (!AppendToPath(path, dir) || !AppendToPath(path, "\\") || !AppendToPath(path, name)) {
        return IoFileNotFound;
    }
    char pattern[PathSize] = "";
    if (!AppendToPath(pattern, dir) || !AppendToPath(pattern, "\\*")) {
        return IoFileNotFound;
    }
    EntryChoice choice;
    StartChoice(&choice, name);
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA(pattern, &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (WeighEntry(&choice, entry.cFileName)) {
                break;
            }
        } while (FindNextFileA(search, &entry));
        FindClose(search);
    }
    const char* chosen = ChosenName(&choice);
    if (chosen != nullptr) {
        return AppendToPath(found, chosen) ? IoOk : IoFileNotFound;
    }
    // Not listed (a directory that cannot be listed): the system's own
    // lookup, which ignores letter case, decides.
    if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES && AppendToPath(found, name)) {
        return IoOk;
    }
    return IoFileNotFound;
}

HANDLE Handle(const FileSlot* slot) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(slot->Handle));
}

FileStamp StampOf(const FILETIME& time) {
    uint64_t value = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    FileStamp stamp;
    SplitFileTime(value, &stamp.Seconds, &stamp.Nanoseconds);
    return stamp;
}

FILETIME FileTimeOf(FileStamp stamp) {
    uint64_t value = JoinFileTime(stamp.Seconds, stamp.Nanoseconds);
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(value);
    time.dwHighDateTime = static_cast<DWORD>(value >> 32);
    return time;
}

int PutStamp(HANDLE h, FileStamp stamp) {
    FILETIME time = FileTimeOf(stamp);
    return SetFileTime(h, nullptr, nullptr, &time) ? IoOk : LastError(Win32Doing::Other);
}

// The change time where the file system gives one (a change of the data or
// of the attributes renews it); {-1, -1} where it does not.
FileStamp ChangeTimeOf(HANDLE h) {
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
        basic.ChangeTime.QuadPart <= 0) {
        return {-1, -1};
    }
    FileStamp stamp;
    SplitFileTime(static_cast<uint64_t>(basic.ChangeTime.QuadPart), &stamp.Seconds,
                  &stamp.Nanoseconds);
    return stamp;
}

int64_t SizeOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) |
                                info.nFileSizeLow);
}

// What a file is, with `changed` its change time; Windows has no owner or
// group to keep.
FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info, FileStamp changed) {
    return {info.dwVolumeSerialNumber,
            (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
            SizeOf(info),
            0,
            0,
            info.dwFileAttributes,
            StampOf(info.ftLastWriteTime),
            changed};
}

int64_t HandleValue(HANDLE h) {
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(h));
}

// The attributes of an entry that was found, or the error; an entry that
// leads nowhere (a dangling link) is not "no entry", so that the caller
// does not look for the name elsewhere.
int AttributesOf(const char* path, DWORD* attributes) {
    *attributes = GetFileAttributesA(path);
    if (*attributes == INVALID_FILE_ATTRIBUTES) {
        int error = LastError(Win32Doing::Opening);
        return error == IoFileNotFound ? IoPathNotFound : error;
    }
    return IoOk;
}

// Locks the whole file open as `h`, failing at once when another holds a
// lock in the way. A patch holds its exclusive lock until the close; Windows
// keeps other programs' reads and writes out of a locked range. A look only
// finds out whether another holds the file so: its shared lock is let go at
// once, so that looking stands in no one's way.
int LockWhole(HANDLE h, bool exclusive) {
    OVERLAPPED at = {};
    DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (LockFileEx(h, flags, 0, MAXDWORD, MAXDWORD, &at)) {
        if (!exclusive) {
            OVERLAPPED from = {};
            UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &from);
        }
        return IoOk;
    }
    DWORD error = GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION) {
        return IoInUse;
    }
    // A file system that keeps no locks is used as before.
    return IoOk;
}

// The start of every open: a slot that holds nothing, and in its Path where
// the name is found.
int StartOpen(FileSlot* slot, const char* subdir, const char* name) {
    ClearSlot(slot);
    return ResolveName(subdir, name, slot->Path, "\\", FindEntry);
}

// Whether the attributes the open file's handle gives refuse it: any
// refusal for a patch, a directory for a look.
bool RefusedOnHandle(DWORD attributes, bool patch) {
    return patch ? RefusalOfAttributes(attributes) != IoOk
                 : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The beginning every open of a file found by name shares: StartOpen, then
// the file refused by its attributes before it is opened (a patch refuses
// the read-only attribute too, whoever runs the program; both refuse
// directories and devices), opened, checked on its handle and locked whole.
// A patch shares only reading: others may open the file for reading while it
// is held, but not change, rename or delete it between its check and its
// write, and its lock keeps them from its bytes too. A look shares in every
// way: it must not stand in anyone's way.
int OpenAndLock(FileSlot* slot, const char* subdir, const char* name, bool patch, HANDLE* h,
                BY_HANDLE_FILE_INFORMATION* info) {
    int found = StartOpen(slot, subdir, name);
    if (found != IoOk) {
        return found;
    }
    const char* path = slot->Path;
    DWORD attributes = 0;
    int error = AttributesOf(path, &attributes);
    if (error != IoOk) {
        return error;
    }
    // A look tells of the read-only attribute as the write error it meets.
    const DWORD notRefused = patch ? 0 : FILE_ATTRIBUTE_READONLY;
    int refused = RefusalOfAttributes(attributes & ~notRefused);
    if (refused != IoOk) {
        return refused;
    }
    const DWORD access = patch ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    const DWORD share =
        patch ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    *h = CreateFileA(path, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (*h == INVALID_HANDLE_VALUE) {
        error = LastError(Win32Doing::Opening);
        return error == IoFileNotFound ? IoPathNotFound : error;
    }
    if (GetFileType(*h) != FILE_TYPE_DISK) {
        CloseHandle(*h);
        return IoNotRegular;
    }
    if (!GetFileInformationByHandle(*h, info) || RefusedOnHandle(info->dwFileAttributes, patch)) {
        CloseHandle(*h);
        return IoAccessDenied;
    }
    int locked = LockWhole(*h, patch);
    if (locked != IoOk) {
        CloseHandle(*h);
        return locked;
    }
    return IoOk;
}

int SystemOpenExisting(FileSlot* slot, const char* subdir, const char* name) {
    HANDLE h = INVALID_HANDLE_VALUE;
    BY_HANDLE_FILE_INFORMATION info;
    int opened = OpenAndLock(slot, subdir, name, true, &h, &info);
    if (opened != IoOk) {
        return opened;
    }
    // Find out now, changing nothing, whether the file's time can be put
    // back, rather than lose the time after the write.
    FileStamp stamp = StampOf(info.ftLastWriteTime);
    int probe = PutStamp(h, stamp);
    if (probe != IoOk) {
        CloseHandle(h);
        return probe == IoAccessDenied ? IoStampDenied : probe;
    }
    // What the file is like after the probe, which may have renewed its
    // change time.
    if (!GetFileInformationByHandle(h, &info)) {
        CloseHandle(h);
        return IoAccessDenied;
    }
    FileIdentity id = IdentityOf(info, ChangeTimeOf(h));
    id.ModifyTime = stamp;
    TakeOpenFile(slot, HandleValue(h), false, id);
    return IoOk;
}

// Whether the security of `path` (where it has any: FAT has none) grants
// the program the access a patch needs, asked of the system without
// opening the file for it.
bool WriteAllowed(const char* path) {
    alignas(8) uint8_t descriptor[8192];
    DWORD needed = 0;
    if (!GetFileSecurityA(
            path,
            OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
            descriptor, sizeof descriptor, &needed)) {
        return true;
    }
    HANDLE process = nullptr;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &process)) {
        return true;
    }
    bool allowed = true;
    if (DuplicateToken(process, SecurityImpersonation, &token)) {
        GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                                   FILE_ALL_ACCESS};
        DWORD desired = GENERIC_READ | GENERIC_WRITE;
        MapGenericMask(&desired, &mapping);
        PRIVILEGE_SET privileges;
        DWORD privilegesSize = sizeof privileges;
        DWORD granted = 0;
        BOOL status = FALSE;
        if (AccessCheck(descriptor, token, desired, &mapping, &privileges, &privilegesSize,
                        &granted, &status)) {
            allowed = status != FALSE;
        }
        CloseHandle(token);
    }
    CloseHandle(process);
    return allowed;
}

// The error an open for patching would meet, found through the file opened
// for reading, without opening it for writing or changing anything: the
// read-only attribute, a read-only volume, or a file whose security denies
// writing.
int WriteErrorOf(HANDLE h, const char* path, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return IoAccessDenied;
    }
    DWORD flags = 0;
    if (GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
        (flags & FILE_READ_ONLY_VOLUME) != 0) {
        return IoWriteProtected;
    }
    return WriteAllowed(path) ? IoOk : IoAccessDenied;
}

int OpenReadOnly(FileSlot* slot, const char* subdir, const char* name, int* writeError) {
    *writeError = IoOk;
    HANDLE h = INVALID_HANDLE_VALUE;
    BY_HANDLE_FILE_INFORMATION info;
    int opened = OpenAndLock(slot, subdir, name, false, &h, &info);
    if (opened != IoOk) {
        return opened;
    }
    TakeOpenFile(slot, HandleValue(h), true, IdentityOf(info, ChangeTimeOf(h)));
    *writeError = WriteErrorOf(h, slot->Path, info.dwFileAttributes);
    return IoOk;
}

int ChangeDirectory(const char* path) {
    return SetCurrentDirectoryA(path) ? IoOk : LastError(Win32Doing::Opening);
}

// Windows keeps a process's current directory from being renamed or
// removed: its path is held.
char HeldPath[FolderPathSize];

int HoldCurrentDirectory(int64_t* held) {
    *held = 0;
    return CurrentDirectory(HeldPath, FolderPathSize);
}

int ReturnToHeld(int64_t) {
    return ChangeDirectory(HeldPath);
}

int CurrentDirectory(char* path, int size) {
    DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(size), path);
    if (n == 0 || n >= static_cast<DWORD>(size)) {
        path[0] = 0;
        return n == 0 ? LastError(Win32Doing::Opening) : IoHardware;
    }
    return IoOk;
}

OVERLAPPED OverlappedAt(uint64_t position) {
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(position);
    where.OffsetHigh = static_cast<DWORD>(position >> 32);
    return where;
}

int ReadAt(const FileSlot* slot, uint8_t* dest, int count, uint32_t position, int* done) {
    OVERLAPPED where = OverlappedAt(position);
    DWORD n = 0;
    if (!ReadFile(Handle(slot), dest, static_cast<DWORD>(count), &n, &where)) {
        if (GetLastError() == ERROR_HANDLE_EOF) {
            *done = 0;
            return IoOk;
        }
        return LastError(Win32Doing::Reading);
    }
    *done = static_cast<int>(n);
    return IoOk;
}

int WriteAt(const FileSlot* slot, const uint8_t* source, int count, uint32_t position, int* done) {
    OVERLAPPED where = OverlappedAt(position);
    DWORD n = 0;
    if (!WriteFile(Handle(slot), source, static_cast<DWORD>(count), &n, &where)) {
        return LastError(Win32Doing::Writing);
    }
    *done = static_cast<int>(n);
    return IoOk;
}

int PutSlotStamp(const FileSlot* slot, FileStamp stamp) {
    return PutStamp(Handle(slot), stamp);
}

int FlushSlot(const FileSlot* slot) {
    return FlushFileBuffers(Handle(slot)) ? IoOk : LastError(Win32Doing::Writing);
}

int CloseSlot(const FileSlot* slot) {
    return CloseHandle(Handle(slot)) ? IoOk : LastError(Win32Doing::Other);
}

// The file is opened for patching sharing only reading, and locked: no other
// program can have written to it.
bool WrittenOnlyHere(FileSlot*) {
    return true;
}

// A file flushed since its write is only closed; else the kept stamp is put
// on it, then data and metadata flushed to disk and the file closed. A stamp
// that cannot be put, or a failed flush, is a failed close.
int Close(FileSlot* slot) {
    static const CloseCalls calls = {nullptr, WrittenOnlyHere, PutSlotStamp, FlushSlot, CloseSlot};
    return CloseInOrder(slot, calls);
}

// The kept time put back, then data and metadata flushed at once; nothing
// to compare, since no other program can write the held file.
int Flush(FileSlot* slot) {
    static const FlushCalls calls = {PutSlotStamp, nullptr, nullptr, FlushSlot};
    return FlushInOrder(slot, calls);
}

// The name is looked up again, without any access that the held file's
// sharing would refuse: another file under the name (one renamed over it)
// has another volume or file index; one rewritten in place another size or
// time; one given other attributes, or other security, other attributes or
// a newer change time (where the file system keeps one). While the file is
// held, Windows lets none of it happen to the data; this makes sure.
bool Unchanged(FileSlot* slot) {
    if (!slot->Open) {
        return false;
    }
    HANDLE h = CreateFileA(slot->Path, FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    bool got = GetFileInformationByHandle(h, &info) != 0;
    FileStamp changed = ChangeTimeOf(h);
    CloseHandle(h);
    if (!got) {
        return false;
    }
    return ChangedSinceOpen(slot, IdentityOf(info, changed),
                            slot->Identity.ChangeTime.Seconds >= 0) == 0;
}

// The highest N of the backups NAME.~N~ of the file in the slot; 0 when
// none. Names on Windows seldom differ by letter case alone, so case is
// ignored.
// At most `atMost`. With `tell`, each temporary's name listed is told as one
// a stopped run may have left, and a folder holding every one of them
// refuses the backup.
namespace {

int HighestListed(FileSlot* slot, uint32_t atMost, uint32_t* highest, bool tell,
                  LeftTemporaries* left) {
    *highest = 0;
    char pattern[PathSize] = "";
    if (!AppendToPath(pattern, slot->Path) || !AppendToPath(pattern, ".~*~")) {
        return IoPathNotFound;
    }
    const char* name = LastPathPart(slot->Path, true);
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA(pattern, &entry);
    if (search == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES ? IoOk : IoNotListed;
    }
    bool taken[TemporaryNameCount] = {};
    do {
        const int temporary = TemporaryIndexOf(entry.cFileName, name, true);
        if (temporary >= 0) {
            taken[temporary] = true;
        }
        uint32_t n = BackupNumberOf(entry.cFileName, name, true);
        *highest = n > *highest && n <= atMost ? n : *highest;
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    if (!tell) {
        return IoOk;
    }
    return NoteLeftTemporaries(left, slot->Path, taken) < TemporaryNameCount ? IoOk
                                                                             : IoNoTemporaryName;
}

}  // namespace

int HighestBackup(FileSlot* slot, uint32_t* highest, LeftTemporaries* left) {
    return HighestListed(slot, BackupNumberMax, highest, true, left);
}

int BackupFree(FileSlot* slot, uint32_t number) {
    char path[PathSize];
    if (!BackupPathOf(slot->Path, number, path)) {
        return IoPathNotFound;
    }
    if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) {
        return IoFileExists;
    }
    DWORD code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND ? IoOk : IoErrorFromWin32(code, Win32Doing::Other);
}

namespace {

// A file's copy, made of single calls.
int CopyReadAt(int64_t from, uint8_t* dest, int count, int64_t at, int* got) {
    OVERLAPPED where = OverlappedAt(static_cast<uint64_t>(at));
    DWORD n = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(static_cast<intptr_t>(from)), dest,
                  static_cast<DWORD>(count), &n, &where)) {
        return GetLastError() == ERROR_HANDLE_EOF ? IoReadFault : LastError(Win32Doing::Reading);
    }
    *got = static_cast<int>(n);
    return IoOk;
}

// A write that puts less than asked is the disk full.
int CopyWriteAt(int64_t to, const uint8_t* source, int count, int64_t at, int* put) {
    OVERLAPPED where = OverlappedAt(static_cast<uint64_t>(at));
    DWORD n = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(static_cast<intptr_t>(to)), source,
                   static_cast<DWORD>(count), &n, &where)) {
        return LastError(Win32Doing::Writing);
    }
    if (n != static_cast<DWORD>(count)) {
        return IoDiskFull;
    }
    *put = static_cast<int>(n);
    return IoOk;
}

int CopySetSize(int64_t to, int64_t size) {
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<intptr_t>(to));
    LARGE_INTEGER end;
    end.QuadPart = size;
    if (!SetFilePointerEx(h, end, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) {
        return LastError(Win32Doing::Writing);
    }
    return IoOk;
}

const CopyCalls Copying = {nullptr, CopyReadAt, CopyWriteAt, CopySetSize};

}  // namespace

// A file that may carry the read-only attribute, removed.
void DeleteAnyFile(const char* path) {
    SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path);
}

// CREATE_NEW never opens a file that exists.
int CreateNew(const FileSlot*, const char* name, int64_t* handle) {
    HANDLE h =
        CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS
                   ? IoFileExists
                   : IoErrorFromWin32(code, Win32Doing::Opening);
    }
    *handle = HandleValue(h);
    return IoOk;
}

namespace {

// A backup's steps over the file's information (its Facts): the copy made
// whole under a name of its own beside the file, and only then given its
// name.
const BY_HANDLE_FILE_INFORMATION& InfoOf(const BackupWork* work) {
    return *static_cast<const BY_HANDLE_FILE_INFORMATION*>(work->Facts);
}

HANDLE CopyHandle(const BackupWork* work) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(work->Copy));
}

int CreateCopy(BackupWork* work) {
    return CreateTemporary(work->File, work->File->Path, work->Temp, &work->Copy, CreateNew);
}

// A sparse file's copy is sparse too; where the volume keeps no sparse
// files the copy is whole all the same.
int CopyBytesOf(BackupWork* work) {
    if ((InfoOf(work).dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) != 0) {
        DWORD returned = 0;
        DeviceIoControl(CopyHandle(work), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned,
                        nullptr);
    }
    // Read at offsets: the slot's position does not move. A block of zeros
    // is not written (in a sparse copy it stays a hole).
    return CopyInBlocks(work->File->Handle, work->Copy, SizeOf(InfoOf(work)), Copying);
}

int TimeOf(BackupWork* work) {
    return SetFileTime(CopyHandle(work), nullptr, nullptr, &InfoOf(work).ftLastWriteTime)
               ? IoOk
               : LastError(Win32Doing::Writing);
}

int FlushCopy(BackupWork* work) {
    return FlushFileBuffers(CopyHandle(work)) ? IoOk : LastError(Win32Doing::Writing);
}

int CloseCopy(BackupWork* work) {
    return CloseHandle(CopyHandle(work)) ? IoOk : LastError(Win32Doing::Other);
}

// The attributes that say what the file is for the user, once the copy is
// whole; setting them changes no time.
int KeepAttributes(BackupWork* work) {
    const DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                       FILE_ATTRIBUTE_ARCHIVE;
    DWORD attributes = InfoOf(work).dwFileAttributes & kept;
    if (attributes != 0 && !SetFileAttributesA(work->Temp, attributes)) {
        return LastError(Win32Doing::Other);
    }
    return IoOk;
}

// A move without MOVEFILE_REPLACE_EXISTING never replaces a file.
int NameCopy(BackupWork* work) {
    if (MoveFileExA(work->Temp, work->Path, MOVEFILE_WRITE_THROUGH)) {
        return IoOk;
    }
    DWORD code = GetLastError();
    return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS
               ? IoFileExists
               : IoErrorFromWin32(code, Win32Doing::Other);
}

// A copy that was moved has no temporary name left.
void DropTemporary(BackupWork* work, bool named) {
    if (!named) {
        DeleteAnyFile(work->Temp);
    }
}

const BackupCalls Copy = {CreateCopy,     CopyBytesOf, nullptr,  TimeOf,        FlushCopy, true,
                          KeepAttributes, CloseCopy,   NameCopy, DropTemporary, nullptr,   nullptr};

}  // namespace

int MakeBackup(FileSlot* slot, uint32_t number, char* backupPath) {
    backupPath[0] = 0;
    if (!slot->Open || slot->ReadOnly) {
        return IoBadHandle;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(Handle(slot), &info)) {
        return LastError(Win32Doing::Other);
    }
    char path[PathSize];
    if (!BackupPathOf(slot->Path, number, path)) {
        return IoPathNotFound;
    }
    BackupWork work = {slot, slot, path, &info, 0, ""};
    int result = BackupInOrder(&work, Copy);
    if (result != IoOk) {
        return result;
    }
    AppendToPath(backupPath, path);
    return IoOk;
}

// A backup keeps the file's read-only attribute, which DeleteFile refuses.
int RemoveBackup(FileSlot* slot, const char* backupPath) {
    (void)slot;
    SetFileAttributesA(backupPath, FILE_ATTRIBUTE_NORMAL);
    return DeleteFileA(backupPath) ? IoOk : LastError(Win32Doing::Other);
}

int OpenBackup(FileSlot* slot, const char* path) {
    if (!StartWithPath(slot, path)) {
        return IoFileNotFound;
    }
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return LastError(Win32Doing::Opening);
    }
    const DWORD notRegular =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT;
    if ((attributes & notRegular) != 0) {
        return IoNotRegular;
    }
    HANDLE h =
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return LastError(Win32Doing::Opening);
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & notRegular) != 0) {
        CloseHandle(h);
        return IoNotRegular;
    }
    TakeOpenFile(slot, HandleValue(h), true, IdentityOf(info, ChangeTimeOf(h)));
    return IoOk;
}

// The highest backup number beside the file at `path`, counted as a change
// counts them, at most `atMost`. Windows files here have no owner to weigh:
// every backup counts.
int LatestBackup(const char* path, const FileIdentity*, uint32_t atMost, uint32_t* highest,
                 LeftTemporaries* left) {
    FileSlot look = {};
    *highest = 0;
    if (!StartWithPath(&look, path)) {
        return IoPathNotFound;
    }
    const int listed = HighestListed(&look, atMost, highest, left != nullptr, left);
    return listed == IoNoTemporaryName ? IoOk : listed;
}

BackupTrust TrustBackup(const FileSlot*, const FileSlot*) {
    return BackupTrust::Trusted;
}

// A drive that is not ready or a write-protected disk fails the operation
// instead of asking the user through a system dialog.
void PrepareSystemFiles() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

// Windows sets no file-size limit of a process.
uint64_t WriteLimit() {
    return UINT64_MAX;
}

}  // namespace system_files
