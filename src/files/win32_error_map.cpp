#include "files/win32_error_map.h"

#include "words/io_errors.h"

namespace {

// Codes of winerror.h, by value, so that this file needs no Windows header.
constexpr uint32_t ErrorFileNotFound = 2;
constexpr uint32_t ErrorPathNotFound = 3;
constexpr uint32_t ErrorAccessDenied = 5;
constexpr uint32_t ErrorInvalidHandle = 6;
constexpr uint32_t ErrorInvalidDrive = 15;
constexpr uint32_t ErrorWriteProtect = 19;
constexpr uint32_t ErrorBadUnit = 20;
constexpr uint32_t ErrorNotReady = 21;
constexpr uint32_t ErrorSeek = 25;
constexpr uint32_t ErrorWriteFault = 29;
constexpr uint32_t ErrorReadFault = 30;
constexpr uint32_t ErrorSharingViolation = 32;
constexpr uint32_t ErrorLockViolation = 33;
constexpr uint32_t ErrorWrongDisk = 34;
constexpr uint32_t ErrorHandleDiskFull = 39;
constexpr uint32_t ErrorBadNetPath = 53;
constexpr uint32_t ErrorDevNotExist = 55;
constexpr uint32_t ErrorNetworkAccessDenied = 65;
constexpr uint32_t ErrorBadNetName = 67;
constexpr uint32_t ErrorDiskFull = 112;
constexpr uint32_t ErrorInvalidName = 123;
constexpr uint32_t ErrorNegativeSeek = 131;
constexpr uint32_t ErrorDirectory = 267;
constexpr uint32_t ErrorFileTooLarge = 223;
constexpr uint32_t ErrorMediaChanged = 1110;
constexpr uint32_t ErrorNoMediaInDrive = 1112;
constexpr uint32_t ErrorDeviceNotConnected = 1167;
constexpr uint32_t ErrorDiskQuotaExceeded = 1295;
constexpr uint32_t ErrorFileReadOnly = 6009;

constexpr uint32_t AttributeReadOnly = 0x1;
constexpr uint32_t AttributeDirectory = 0x10;
constexpr uint32_t AttributeDevice = 0x40;

// 100 ns steps from 1601-01-01 to 1970-01-01.
constexpr uint64_t EpochDifference = 116444736000000000ULL;
constexpr int64_t StepsPerSecond = 10000000;

}  // namespace

int IoErrorFromWin32(uint32_t code, Win32Doing doing) {
    switch (code) {
        case ErrorFileNotFound:
            return IoFileNotFound;
        case ErrorPathNotFound:
        case ErrorInvalidDrive:
        case ErrorBadNetPath:
        case ErrorBadNetName:
        case ErrorInvalidName:
            return IoPathNotFound;
        case ErrorAccessDenied:
        case ErrorNetworkAccessDenied:
        case ErrorFileReadOnly:
            return IoAccessDenied;
        // An open tells these apart, as the POSIX layer does; any other
        // operation meets them as access denied.
        case ErrorSharingViolation:
        case ErrorLockViolation:
            return doing == Win32Doing::Opening ? IoFileBusy : IoAccessDenied;
        case ErrorDirectory:
            return doing == Win32Doing::Opening ? IoNotRegular : IoAccessDenied;
        case ErrorInvalidHandle:
            return IoBadHandle;
        case ErrorSeek:
        case ErrorNegativeSeek:
            return IoSeekError;
        case ErrorWriteFault:
            return IoWriteFault;
        case ErrorReadFault:
            return IoReadFault;
        case ErrorHandleDiskFull:
        case ErrorDiskFull:
        case ErrorFileTooLarge:
        case ErrorDiskQuotaExceeded:
            return IoDiskFull;
        case ErrorWriteProtect:
            return IoWriteProtected;
        case ErrorNotReady:
        case ErrorBadUnit:
        case ErrorWrongDisk:
        case ErrorDevNotExist:
        case ErrorMediaChanged:
        case ErrorNoMediaInDrive:
        case ErrorDeviceNotConnected:
            return IoNotReady;
        default:
            break;
    }
    switch (doing) {
        case Win32Doing::Reading:
            return IoReadFault;
        case Win32Doing::Writing:
            return IoWriteFault;
        default:
            return IoHardware;
    }
}

int RefusalOfAttributes(uint32_t attributes) {
    if ((attributes & (AttributeDirectory | AttributeDevice)) != 0) {
        return IoNotRegular;
    }
    return (attributes & AttributeReadOnly) != 0 ? IoAccessDenied : IoOk;
}

void SplitFileTime(uint64_t fileTime, int64_t* seconds, int64_t* nanoseconds) {
    // Signed, so that a time before 1970 splits into a negative second and a
    // non-negative fraction.
    int64_t steps = static_cast<int64_t>(fileTime - EpochDifference);
    int64_t whole = steps / StepsPerSecond;
    int64_t rest = steps % StepsPerSecond;
    if (rest < 0) {
        whole -= 1;
        rest += StepsPerSecond;
    }
    *seconds = whole;
    *nanoseconds = rest * 100;
}

uint64_t JoinFileTime(int64_t seconds, int64_t nanoseconds) {
    int64_t steps = seconds * StepsPerSecond + nanoseconds / 100;
    return static_cast<uint64_t>(steps) + EpochDifference;
}
