// What the engine needs from the system's files. The program installs the
// system's table at start-up; tests install one that fails chosen operations
// and records every write. Every operation but the stamp ones returns 0 or an
// I/O error number (see io_errors.h).
#pragma once

#include <cstdint>

#include "files/file_names.h"
#include "setup_state.h"

// Whether a file with a backup's name is this program's backup of the live
// file: a regular file of the live file's owner that gives no one access the
// live file does not give. Anything else may have been put there by another.
enum class BackupTrust : uint8_t {
    Trusted,
    OtherOwner,   // owned by another user
    WiderAccess,  // its permissions (or ACL) give someone access the file does not
};

// The entries beside a file named as this program's temporaries, which a
// stopped run may have left, as a listing of its backups found them:
// `Beside` is the file's path (as a slot's Path is written), `Taken` each
// temporary name found (TemporaryIndexOf's index). The listing returns
// them; the front end tells them.
struct LeftTemporaries {
    char Beside[FilePathSize];
    bool Taken[TemporaryNameCount];
    int Count;
};

struct FileOps {
    // Every open marks the slot with the layer that opened it (its Methods).
    //
    // Opens an existing regular file for reading and writing: `name` in the
    // current directory, or in its subdirectory `subdir` when that is not
    // null. Names are matched exactly, else regardless of letter case.
    // IoFileNotFound only when there is no entry of that name at all;
    // IoStampDenied when the file could be written but its time could not be
    // put back afterwards: where the system cannot tell that without trying
    // (the user does not own the file), tried by setting it to the value it
    // has. A name that may stand in a directory that cannot be listed is
    // refused with that error, not taken as missing.
    // The file is held, from the open to its close, by a lock that every
    // other run of this program (and any program that locks files the same
    // way) meets: exclusive for an open for patching, shared for an open for
    // looking only. IoInUse when another holds a lock that stands in the way.
    int (*OpenExisting)(FileSlot* slot, const char* subdir, const char* name);
    // The size the file had when it was opened.
    uint32_t (*FileSize)(FileSlot* slot);
    int (*Seek)(FileSlot* slot, int64_t offset);
    // Reads up to `count` bytes at the position; fewer at the end of the file.
    int (*ReadBlock)(FileSlot* slot, uint8_t* dest, int count, int* got);
    // Writes exactly `count` bytes at the position; fewer is an error.
    int (*WriteBlock)(FileSlot* slot, const uint8_t* source, int count);
    // Flushes the file to disk, unless Flush did since its last write, and
    // closes it; the slot is closed afterwards whatever the result.
    int (*Close)(FileSlot* slot);
    // The stamp the file had when it was opened.
    FileStamp (*GetStamp)(FileSlot* slot);
    // A file written through the slot keeps its time: its flush (or, when
    // it was not flushed since, its close) puts back the stamp it had when
    // opened (the write renewed it), and a failure to do so is a failure of
    // the flush or the close. SetStamp gives them `stamp` to put on the file
    // instead (a restore gives the backup's time), before the flush; only
    // where a time other than the open-time one is wanted.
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
    // One past the furthest byte, in the file this process writes, that a
    // write of `count` bytes at `offset` of the file open in the slot
    // reaches: what WriteLimit is weighed against. Null where that is the
    // offset in the file itself (offset + count).
    uint64_t (*WriteEnd)(const FileSlot* slot, uint32_t offset, int count);
    // The highest N among the numbered backups NAME.~N~ of the file open in
    // the slot, in the folder it was found in at its open (held open since):
    // names in the file's exact letters on POSIX, in any letter case on
    // Windows; 0 when there is none. IoNotListed when the folder cannot be
    // listed. The entries named as its temporaries are noted in *left
    // (unless it is null).
    int (*HighestBackup)(FileSlot* slot, uint32_t* highest, LeftTemporaries* left);
    // Whether the name of backup `number` of the file is free there: 0, else
    // IoFileExists or the error of looking.
    int (*BackupFree)(FileSlot* slot, uint32_t number);
    // Copies the file open in the slot for patching (checked, not yet
    // written) beside itself as backup `number`, PATH.~N~: written in the
    // same folder as a file without a name where the system has them (else
    // under a temporary name, the backup's name kept only when it leads to
    // the file written), flushed, given the file's owner (which it must
    // have), its group where the system lets the program set it (else
    // nothing for its group, and for others only what both the file's group
    // and others had), its ACL, its permission bits (the set-id bits only
    // with the file's group; on Windows its attributes) and its modification
    // time, then given its name without replacing anything, the folder
    // flushed. `backupPath` (FilePathSize
    // bytes) gets the copy's path, written as slot->Path is. Returns 0, or
    // an I/O error number (IoFileExists when the name is taken) with no copy
    // and no temporary file left behind (and `backupPath` empty). Nothing of
    // the file or its slot changes.
    int (*MakeBackup)(FileSlot* slot, uint32_t number, char* backupPath);
    // Removes the backup that MakeBackup made of the file open in the slot.
    int (*RemoveBackup)(FileSlot* slot, const char* backupPath);
    // Notes what the file is like right after this program's write through
    // the slot, puts back its kept stamp (and the set-id bits the write
    // cleared), then flushes data and metadata to disk at once, the file
    // staying open; IoWrittenByOther, nothing put back, when the note shows
    // another program's write since the open. WrittenOnlyHere and the close
    // then tell another program's write since the note, one during the flush
    // too.
    int (*Flush)(FileSlot* slot);
    // Whether the file shows no write but this program's since Flush noted
    // it (its size, mode and time as the flush left them). A close of a file
    // for which this is false puts no time back (another program's write
    // would be hidden) and fails with IoWrittenByOther.
    bool (*WrittenOnlyHere)(FileSlot* slot);
    // Opens the backup at `path` (named as MakeBackup names one) for reading
    // only: a regular file, never through a symbolic link; nothing of it can
    // change through the slot, and its close flushes nothing.
    // IoFileNotFound when there is no such entry.
    int (*OpenBackup)(FileSlot* slot, const char* path);
    // The highest N, at most `atMost`, of the backups PATH.~N~ beside the
    // file at `path` (a slot's Path), as MakeBackup counts them, into
    // *highest; 0 when there is none (asked again below each N found, it
    // lists them all). With `live` (the file's identity as its open found
    // it), only the backups TrustBackup would trust count: regular files,
    // never through a link, of the file's owner, giving no more access than
    // it. IoNotListed when the folder can be entered but not listed. With
    // `left`, the entries named as the file's temporaries are noted there.
    int (*LatestBackup)(const char* path, const FileIdentity* live, uint32_t atMost,
                        uint32_t* highest, LeftTemporaries* left);
    // The current directory's absolute path into `path` (`size` bytes,
    // NUL-ended); an I/O error number when it does not fit or is unknown.
    int (*CurrentDirectory)(char* path, int size);
    // Whether the backup open in `backup` (OpenBackup) is this program's
    // backup of the file open in `live`. Null where every backup that opens
    // is taken (a system without owners, a test's files).
    BackupTrust (*TrustBackup)(const FileSlot* live, const FileSlot* backup);
    // Holds the current directory open into *held, so that it can be made
    // current again whatever becomes of its name or however long its path
    // (ReturnToHeld). Null where the layer cannot: the caller enters it by
    // its path.
    int (*HoldCurrentDirectory)(int64_t* held);
    int (*ReturnToHeld)(int64_t held);
    // The path of backup `number` of the file at `filePath` (a slot's Path)
    // into `path` (FilePathSize bytes), false when it does not fit; null
    // where it is PATH.~N~ beside the file.
    bool (*NameBackup)(const char* filePath, uint32_t number, char* path);
};

// Notes in `left`, unless it is null, the temporaries of the file at
// `beside` marked in `taken` (TemporaryNameCount of them); the number of
// them.
int NoteLeftTemporaries(LeftTemporaries* left, const char* beside, const bool* taken);
// The path of the temporary `index` (0 to TemporaryNameCount - 1) noted in
// `left` into `path` (FilePathSize bytes); false when it is not taken or
// its path does not fit.
bool LeftTemporaryPath(const LeftTemporaries& left, int index, char* path);

void InstallFileOps(const FileOps* ops);
const FileOps* InstalledFileOps();

// The system's files.
const FileOps* SystemFiles();
