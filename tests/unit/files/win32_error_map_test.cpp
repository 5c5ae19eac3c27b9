// The Windows file layer's translations: system error codes into the
// program's I/O error numbers, the attributes that refuse a file, and file
// times into the stamp's seconds and nanoseconds.
#include <gtest/gtest.h>

#include <vector>

#include "files/win32_error_map.h"
#include "words/io_errors.h"

namespace {

struct ErrorCase {
    uint32_t Code;
    const char* Name;
    int Expected;
};

// The system error codes that name a cause, with the number each one means
// here, from the system's list of error codes.
const ErrorCase kNamedErrors[] = {
    {2, "ERROR_FILE_NOT_FOUND", IoFileNotFound},
    {3, "ERROR_PATH_NOT_FOUND", IoPathNotFound},
    {15, "ERROR_INVALID_DRIVE", IoPathNotFound},
    {53, "ERROR_BAD_NETPATH", IoPathNotFound},
    {123, "ERROR_INVALID_NAME", IoPathNotFound},
    {5, "ERROR_ACCESS_DENIED", IoAccessDenied},
    {6009, "ERROR_FILE_READ_ONLY", IoAccessDenied},
    {6, "ERROR_INVALID_HANDLE", IoBadHandle},
    {25, "ERROR_SEEK", IoSeekError},
    {131, "ERROR_NEGATIVE_SEEK", IoSeekError},
    {29, "ERROR_WRITE_FAULT", IoWriteFault},
    {30, "ERROR_READ_FAULT", IoReadFault},
    {39, "ERROR_HANDLE_DISK_FULL", IoDiskFull},
    {112, "ERROR_DISK_FULL", IoDiskFull},
    {1295, "ERROR_DISK_QUOTA_EXCEEDED", IoDiskFull},
    {19, "ERROR_WRITE_PROTECT", IoWriteProtected},
    {21, "ERROR_NOT_READY", IoNotReady},
    {1112, "ERROR_NO_MEDIA_IN_DRIVE", IoNotReady},
    {1167, "ERROR_DEVICE_NOT_CONNECTED", IoNotReady},
    {55, "ERROR_DEV_NOT_EXIST", IoNotReady},
    {20, "ERROR_BAD_UNIT", IoNotReady},
    {34, "ERROR_WRONG_DISK", IoNotReady},
    {1110, "ERROR_MEDIA_CHANGED", IoNotReady},
    {65, "ERROR_NETWORK_ACCESS_DENIED", IoAccessDenied},
    {67, "ERROR_BAD_NET_NAME", IoPathNotFound},
    {223, "ERROR_FILE_TOO_LARGE", IoDiskFull},
};

// Codes that a refused open tells apart as the POSIX layer does (a running
// program, a directory), with the number each one means there; anything
// else meets them as access denied.
const ErrorCase kOpenErrors[] = {
    {32, "ERROR_SHARING_VIOLATION", IoFileBusy},
    {33, "ERROR_LOCK_VIOLATION", IoFileBusy},
    {267, "ERROR_DIRECTORY", IoNotRegular},
};

TEST(Win32ErrorMap, SystemErrorsGiveTheSameNumbersAsOnPosix) {
    for (const ErrorCase& c : kNamedErrors) {
        for (Win32Doing doing :
             {Win32Doing::Opening, Win32Doing::Reading, Win32Doing::Writing, Win32Doing::Other}) {
            EXPECT_EQ(IoErrorFromWin32(c.Code, doing), c.Expected)
                << c.Name << " while doing " << static_cast<int>(doing);
        }
    }
    for (const ErrorCase& c : kOpenErrors) {
        EXPECT_EQ(IoErrorFromWin32(c.Code, Win32Doing::Opening), c.Expected) << c.Name;
        for (Win32Doing doing : {Win32Doing::Reading, Win32Doing::Writing, Win32Doing::Other}) {
            EXPECT_EQ(IoErrorFromWin32(c.Code, doing), IoAccessDenied) << c.Name;
        }
    }
}

// Every other code up to the end of the system's list (and beyond: 15999
// and a few above) names no cause of its own: what failed decides.
TEST(Win32ErrorMap, NoOtherCodeNamesACause) {
    auto named = [](uint32_t code) {
        for (const ErrorCase& c : kNamedErrors) {
            if (c.Code == code) {
                return true;
            }
        }
        for (const ErrorCase& c : kOpenErrors) {
            if (c.Code == code) {
                return true;
            }
        }
        return false;
    };
    std::vector<uint32_t> codes;
    for (uint32_t code = 0; code < 16000; code++) {
        codes.push_back(code);
    }
    for (uint32_t code : {0x10000u, 0x80070005u, 0xFFFFFFFFu}) {
        codes.push_back(code);
    }
    for (uint32_t code : codes) {
        if (named(code)) {
            continue;
        }
        ASSERT_EQ(IoErrorFromWin32(code, Win32Doing::Reading), IoReadFault) << code;
        ASSERT_EQ(IoErrorFromWin32(code, Win32Doing::Writing), IoWriteFault) << code;
        ASSERT_EQ(IoErrorFromWin32(code, Win32Doing::Opening), IoHardware) << code;
        ASSERT_EQ(IoErrorFromWin32(code, Win32Doing::Other), IoHardware) << code;
    }
}

TEST(Win32ErrorMap, AnyOtherFailureIsAReadOrWriteFaultOrADeviceFailure) {
    for (uint32_t code : {0u, 1u, 23u /* CRC */, 27u /* sector not found */, 31u, 998u}) {
        EXPECT_EQ(IoErrorFromWin32(code, Win32Doing::Reading), IoReadFault) << code;
        EXPECT_EQ(IoErrorFromWin32(code, Win32Doing::Writing), IoWriteFault) << code;
        EXPECT_EQ(IoErrorFromWin32(code, Win32Doing::Opening), IoHardware) << code;
        EXPECT_EQ(IoErrorFromWin32(code, Win32Doing::Other), IoHardware) << code;
    }
}

TEST(Win32ErrorMap, ReadOnlyDirectoriesAndDevicesAreRefused) {
    const struct {
        uint32_t Attributes;
        const char* Name;
        int Expected;
    } cases[] = {
        {0x80, "FILE_ATTRIBUTE_NORMAL", IoOk},
        {0x20, "archive", IoOk},
        {0x20 | 0x2 | 0x4, "archive, hidden, system", IoOk},
        {0x400, "reparse point (a link to a file)", IoOk},
        {0x1, "read-only", IoAccessDenied},
        {0x21, "read-only and archive", IoAccessDenied},
        {0x10, "directory", IoNotRegular},
        {0x40, "device", IoNotRegular},
        {0x11, "read-only directory", IoNotRegular},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RefusalOfAttributes(c.Attributes), c.Expected) << c.Name;
    }
}

TEST(Win32ErrorMap, FileTimesSplitIntoUnixSecondsAndWholeHundredNanoseconds) {
    const struct {
        uint64_t FileTime;
        int64_t Seconds, Nanoseconds;
    } cases[] = {
        {116444736000000000ULL, 0, 0},                     // 1970-01-01
        {116444736000000001ULL, 0, 100},                   // 100 ns later
        {116444735999999999ULL, -1, 999999900},            // 100 ns before 1970
        {0, -11644473600LL, 0},                            // 1601-01-01
        {126444736001234567ULL, 1000000000LL, 123456700},  // 2001-09-09
        {133000000000000000ULL, 1655526400LL, 0},          // 2022-06-18
    };
    for (const auto& c : cases) {
        int64_t s = -7, ns = -7;
        SplitFileTime(c.FileTime, &s, &ns);
        EXPECT_EQ(s, c.Seconds) << c.FileTime;
        EXPECT_EQ(ns, c.Nanoseconds) << c.FileTime;
        EXPECT_EQ(JoinFileTime(c.Seconds, c.Nanoseconds), c.FileTime) << c.FileTime;
    }
    // Nanoseconds below the unit are dropped, not rounded up.
    EXPECT_EQ(JoinFileTime(0, 199), 116444736000000001ULL);
}

}  // namespace
