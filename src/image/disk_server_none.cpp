// The program built without libnbd: no container image can be served.
#include "image/disk_server.h"
#include "words/io_errors.h"

namespace {

int Start(const char*, const char*, bool, int64_t*, uint64_t*) {
    return IoNoNbdLibrary;
}

int ReadAt(int64_t, uint64_t, uint8_t*, uint32_t) {
    return IoBadHandle;
}

int WriteAt(int64_t, uint64_t, const uint8_t*, uint32_t) {
    return IoBadHandle;
}

int Flush(int64_t) {
    return IoBadHandle;
}

int Stop(int64_t) {
    return IoBadHandle;
}

const DiskServerPort Port = {Start, ReadAt, WriteAt, Flush, Stop};

}  // namespace

const DiskServerPort* SystemDiskServer() {
    return &Port;
}
