// A disk image container's bytes served by QEMU's block layer: qemu-nbd
// started on the image for this run alone, on a private socket, and the
// disk's bytes read and written at offsets through it. One port, as the
// image file's; disk_server_posix.cpp talks to qemu-nbd through libnbd, and
// disk_server_none.cpp stands where the program is built without libnbd.
// 0 or an I/O error number (io_errors.h).
#pragma once

#include <cstdint>

struct DiskServerPort {
    // Starts a server on the image file `path` in the format `driver`
    // (qemu-nbd's -f), for reading only or for writing too: IoNoImageServer
    // without qemu-nbd, IoNoNbdLibrary without libnbd, IoInUse when QEMU's
    // lock on the image is held by another program, IoServerFailed when
    // the server cannot open it. *size the disk's size in bytes.
    int (*Start)(const char* path, const char* driver, bool write, int64_t* server, uint64_t* size);
    // Exactly `count` bytes at `offset`.
    int (*ReadAt)(int64_t server, uint64_t offset, uint8_t* dest, uint32_t count);
    int (*WriteAt)(int64_t server, uint64_t offset, const uint8_t* source, uint32_t count);
    // Puts what was written in the image file, on the disk.
    int (*Flush)(int64_t server);
    // Ends the connection and the server.
    int (*Stop)(int64_t server);
};

const DiskServerPort* SystemDiskServer();
