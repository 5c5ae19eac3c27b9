// The disk image file that the image file layer works in: opened once for
// the run, locked against every other program that locks it the same way,
// read and written at offsets; and the folder it was found in, held from
// its open, where the backups of its files are made. Each call is one or
// two of the system's; what they are put together into is portable
// (file_ops_image.cpp). 0 or an I/O error number (io_errors.h).
#pragma once

#include <cstdint>

#include "setup_state.h"

// What tells that the image file is still the one opened and as this
// program last left it, and who may read and write it (POSIX; no owner,
// group or mode on Windows): what a backup beside the image must not give
// more of. Compared as a plain file's identity is (IdentityChanges).
using ImageFileIdentity = FileIdentity;

// The system's side, one table as the console's port: main installs the
// system's (ImageFileOps in file_ops_image.h); tests may install another.
// `beside` is a slot that stands for a backup's stem beside the image: its
// Path the stem's path, and the image's folder in it as HoldFolder held it.
struct ImageFilePort {
    // Opens the regular file `path` for reading and writing, or for reading
    // only; IoNotRegular for a directory or a device.
    int (*Open)(const char* path, bool write, int64_t* handle);
    // Locks the whole open file, exclusive or shared, as the plain file layer
    // locks a file, until the close: IoInUse when another program holds a
    // lock in the way (QEMU's included).
    int (*Lock)(int64_t handle, bool exclusive);
    // Holds open the folder `path` is found in, into the slot's Folder,
    // where it can be read; a folder that cannot be read is not held.
    void (*HoldFolder)(const char* path, FileSlot* folder);
    void (*ReleaseFolder)(FileSlot* folder);
    // Whether an open of `path` for writing would be allowed, without one:
    // 0 or the error it would meet.
    int (*WriteError)(const char* path);
    int (*Identity)(int64_t handle, ImageFileIdentity* identity);
    // The identity of what `path` names now (device and file number only
    // are compared).
    int (*PathIdentity)(const char* path, ImageFileIdentity* identity);
    // One read or write of up to `count` bytes at `offset`: *done the bytes
    // moved, 0 at the end of the file.
    int (*ReadAt)(int64_t handle, uint64_t offset, uint8_t* dest, uint32_t count, uint32_t* done);
    int (*WriteAt)(int64_t handle, uint64_t offset, const uint8_t* source, uint32_t count,
                   uint32_t* done);
    int (*Sync)(int64_t handle);
    int (*CloseImageFile)(int64_t handle);
    // A new file beside the stem, that no one but this user can read, for
    // writing through WriteAt: without a name where the system has such
    // files (`temp` empty), else under a temporary name of its own (into
    // `temp`, FilePathSize bytes, as the other calls name it). The system
    // may hold the copy past the close of `handle` until RemoveTemp.
    int (*CreateCopy)(const FileSlot* beside, char* temp, int64_t* handle);
    // Gives the copy the owner, group, ACL and read and write permission
    // bits of the image file open as `image`, as a plain file's backup gets
    // its file's; nothing where new files take their folder's.
    int (*OwnCopy)(int64_t copy, int64_t image);
    int (*StampCopy)(int64_t copy, FileStamp stamp);
    // Gives the closed copy the name `path` (the stem's backup) without ever
    // replacing a file, and only when the name then leads to the copy:
    // IoFileExists when the name is taken.
    int (*NameCopy)(const FileSlot* beside, const char* temp, const char* path);
    // Removes the temporary name, if it is still there and still the
    // copy's, and lets go of the copy.
    void (*RemoveTemp)(const FileSlot* beside, const char* temp);
    // Makes the folder's new entries lasting.
    int (*FlushFolder)(const FileSlot* beside);
};

// The system's image file.
const ImageFilePort* SystemImageFile();
