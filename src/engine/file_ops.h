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
    // IoFileNotFound only when there is no entry of that name at all;
    // IoStampDenied when the file could be written but its time could not be
    // put back afterwards: where the system cannot tell that without trying
    // (the user does not own the file), tried by setting it to the value it
    // has. A name that may stand in a directory that cannot be listed is
    // refused with that error, not taken as missing.
    int (*OpenExisting)(FileSlot* slot, const char* subdir, const char* name);
    // The size the file had when it was opened.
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
    // Keeps `stamp` as the file's stamp: the close puts it on the file, and a
    // failure to do so is a failure of the close.
    void (*SetStamp)(FileSlot* slot, FileStamp stamp);
    // Whether the file's name still leads to the file opened in the slot, with
    // the owner, group, permissions (attributes), size, modification time and
    // change time it had when opened.
    bool (*Unchanged)(FileSlot* slot);
    // Opens an existing regular file, found as OpenExisting finds it, for
    // reading only: nothing of it can be changed through the slot, and its
    // close puts back and flushes nothing. *writeError is then 0 when
    // OpenExisting could open the file for patching, else the error number
    // it would meet; found out without changing anything.
    int (*OpenReadOnly)(FileSlot* slot, const char* subdir, const char* name, int* writeError);
    // Makes `path` the current directory.
    int (*ChangeDirectory)(const char* path);
    // The furthest byte offset a write of this process may reach (the
    // system's file-size limit); may be null where there is no such limit.
    uint64_t (*WriteLimit)();
    // Copies the file open in the slot for patching (checked, not yet
    // written) beside itself as a numbered backup, PATH.~N~ with N one more
    // than the highest N of the backups of that name there, 1 when there is
    // none: always a new file, made by an exclusive create (a name taken
    // meanwhile moves on to the next N), never over an existing one. The copy
    // has the file's bytes, its permission bits (on Windows its attributes)
    // and its modification time, and is flushed to disk. `backupPath`
    // (FilePathSize bytes) gets the copy's path, written as slot->Path is.
    // Returns 0, or an I/O error number with no copy left behind (and
    // `backupPath` empty). Nothing of the file or its slot changes.
    int (*MakeBackup)(FileSlot* slot, char* backupPath);
    // Removes the file at `path` (a backup MakeBackup made).
    int (*RemoveFile)(const char* path);
    // The path MakeBackup would now give the backup of the file at `path` (a
    // slot's Path), into `backupPath`; changes nothing. 0, or an I/O error
    // number with `backupPath` empty.
    int (*PlanBackup)(const char* path, char* backupPath);
    // The current directory's absolute path into `path` (`size` bytes,
    // NUL-ended); an I/O error number when it does not fit or is unknown.
    int (*CurrentDirectory)(char* path, int size);
};

void InstallFileOps(const FileOps* ops);
const FileOps* InstalledFileOps();

// The system's files.
const FileOps* SystemFiles();
