// What the engine needs from the system's files. The program installs the
// system's table at start-up; tests install one that fails chosen operations
// and records every write. Every operation but the stamp ones returns 0 or an
// I/O error number (see io_errors.h).
#pragma once

#include <cstdint>

#include "../setup_state.h"

struct FileOps {
    // Opens an existing regular file for reading and writing: `name` in the
    // current directory, or in its subdirectory `subdir` when that is not
    // null. Names are matched exactly, else regardless of letter case.
    int (*OpenExisting)(FileSlot* slot, const char* subdir, const char* name);
    uint32_t (*FileSize)(FileSlot* slot);
    int (*Seek)(FileSlot* slot, int64_t offset);
    // Reads up to `count` bytes at the position; fewer at the end of the file.
    int (*ReadBlock)(FileSlot* slot, uint8_t* dest, int count, int* got);
    // Writes exactly `count` bytes at the position; fewer is an error.
    int (*WriteBlock)(FileSlot* slot, const uint8_t* source, int count);
    // Flushes the file to disk and closes it; the slot is closed afterwards
    // whatever the result.
    int (*Close)(FileSlot* slot);
    // The stamp the file had when it was opened.
    FileStamp (*GetStamp)(FileSlot* slot);
    // Sets the file's stamp; it is still the file's stamp after the close.
    void (*SetStamp)(FileSlot* slot, FileStamp stamp);
};

void InstallFileOps(const FileOps* ops);
const FileOps* InstalledFileOps();

// The system's files.
const FileOps* SystemFiles();
