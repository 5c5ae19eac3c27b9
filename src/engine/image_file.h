// The disk image file that the image file layer works in: opened once for
// the run, locked against every other program that locks it the same way,
// read and written at offsets. 0 or an I/O error number (io_errors.h).
#pragma once

#include <cstdint>

#include "../setup_state.h"

// What tells that the image file is still the one opened and as this
// program last left it.
struct ImageFileIdentity {
    uint64_t Device;
    uint64_t Inode;
    int64_t Size;
    FileStamp Modified;
    FileStamp Changed;
};

// The system's side, one table as the console's port: main installs the
// system's (ImageFileOps in file_ops_image.h); tests may install another.
struct ImageFilePort {
    // Opens the regular file `path`, for reading and writing with an
    // exclusive lock, or for reading only with a shared one, held until the
    // close. IoInUse when another program holds a lock in the way (QEMU's
    // included); IoNotRegular for a directory or a device.
    int (*Open)(const char* path, bool write, int64_t* handle);
    // Whether an open of `path` for writing would be allowed, without one:
    // 0 or the error it would meet.
    int (*WriteError)(const char* path);
    int (*Identity)(int64_t handle, ImageFileIdentity* identity);
    // The identity of what `path` names now (device and file number only
    // are compared).
    int (*PathIdentity)(const char* path, ImageFileIdentity* identity);
    int (*Read)(int64_t handle, uint64_t offset, uint8_t* dest, uint32_t count);
    int (*Write)(int64_t handle, uint64_t offset, const uint8_t* source, uint32_t count);
    int (*Sync)(int64_t handle);
    int (*Close)(int64_t handle);
    // A new file for writing beside `path`, under a temporary name of its
    // own (into `temp`, FilePathSize bytes) that no one but this user can
    // read; written through Write.
    int (*BeginCopy)(const char* path, int64_t* handle, char* temp);
    // Flushes the copy, gives it the owner and group of the image file open
    // at `image` where the program may set them, its permission bits for
    // reading and writing only, and `stamp` as its modification time, then
    // closes it and gives it the name `path` without replacing anything.
    // On any failure nothing is left, under either name. IoFileExists when
    // the name is taken.
    int (*EndCopy)(int64_t handle, int64_t image, const char* temp, const char* path,
                   FileStamp stamp);
    // Closes and removes a copy that is not to be finished.
    void (*DropCopy)(int64_t handle, const char* temp);
    // Removes the file `path` (a finished copy).
    int (*Remove)(const char* path);
};

// The system's image file.
const ImageFilePort* SystemImageFile();
