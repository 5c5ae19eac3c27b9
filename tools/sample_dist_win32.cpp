// The sample files' system calls on Windows: writing a file with a chosen
// last-write time, in the 100 ns unit of Windows file times, and reading that
// time back.
#include <windows.h>

#include "../src/files/win32_error_map.h"
#include "sample_dist.h"

namespace sample {

bool WriteFileWithTime(const std::string& path, const std::vector<uint8_t>& bytes, int64_t sec,
                       int64_t nsec) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD n = 0;
        if (!WriteFile(h, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n,
                       nullptr) ||
            n == 0) {
            CloseHandle(h);
            return false;
        }
        done += n;
    }
    uint64_t value = JoinFileTime(sec, nsec);
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(value);
    time.dwHighDateTime = static_cast<DWORD>(value >> 32);
    bool ok = SetFileTime(h, nullptr, &time, &time) != 0;
    return CloseHandle(h) != 0 && ok;
}

bool GetFileTime(const std::string& path, int64_t& sec, int64_t& nsec) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
        return false;
    }
    uint64_t value = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                     data.ftLastWriteTime.dwLowDateTime;
    SplitFileTime(value, &sec, &nsec);
    return true;
}

}  // namespace sample
