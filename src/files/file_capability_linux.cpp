// A file's capabilities on Linux: the security.capability attribute, which
// the system drops at every write to the file.
#include <errno.h>
#include <sys/xattr.h>

#include "files/file_ops_posix.h"
#include "words/io_errors.h"

namespace {

const char CapabilityName[] = "security.capability";

}  // namespace

int ReadCapability(int fd, uint8_t* value, int size, int* got) {
    *got = 0;
    ssize_t n = fgetxattr(fd, CapabilityName, value, static_cast<size_t>(size));
    if (n >= 0) {
        *got = static_cast<int>(n);
        return IoOk;
    }
    // None, or a file system that keeps no such attributes.
    if (errno == ENODATA || errno == ENOTSUP) {
        return IoOk;
    }
    // Longer than any record the system writes: not one to put back.
    return errno == ERANGE ? IoCapabilityNotKept : ErrorNumber(errno);
}

int WriteCapability(int fd, const uint8_t* value, int size) {
    return fsetxattr(fd, CapabilityName, value, static_cast<size_t>(size), 0) == 0
               ? IoOk
               : ErrorNumber(errno);
}
