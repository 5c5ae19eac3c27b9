// One change of the distribution's files, the only way anything is written:
// each file is checked (opened, read, its patch place found), every file is
// checked again right before the first write, the terminating signals are
// held, each file is written and closed with its time kept, and the signals
// are released. Whole or not at all: nothing is written before every file
// of the change has passed both checks.
//
// The dialogue and the command line tell what happens differently: the
// dialogue stops at the first refusal with its own screens (as a fatal end,
// or for a pool file that cannot be opened, a message and a key); the
// command line gets a record for every file and tells every problem itself.
#pragma once

#include <cstdint>

#include "../setup_state.h"

// The four files of a distribution, in the order a change checks and
// writes them.
enum FileId : uint8_t { FileTexExe, FileIniTexExe, FileTexPool, FileNoHelpPool, FileCount };

enum class FileKind : uint8_t { Executable, PoolFile };

struct KnownFile {
    const char* Name;
    FileKind Kind;
    // Looked up in the subdirectory formats when the current directory has
    // no entry of that name; else in the current directory only.
    bool AlsoInFormats;
    FileSlot SetupState::*Slot;
};

extern const KnownFile KnownFiles[FileCount];

FileSlot* SlotOf(FileId file);

// Why a file is not (or not wholly) changed.
enum class Reason : uint8_t {
    None,
    CannotOpen,   // not there, or cannot be opened for patching
    FileError,    // cannot be read
    Invalid,      // not of the expected form
    TooLarge,     // its patch lies past the process's file-size limit
    Changed,      // no longer the file its check saw
    WriteFailed,  // the write (or its seek) failed
    CloseFailed,  // the close (the kept time, the flush) failed
};

// A reason's words for a file of `kind`: Before, then the file's name when
// NamesFile, then After.
struct ReasonWords {
    Reason Which;
    FileKind Kind;
    bool AnyKind;
    const char* Before;
    bool NamesFile;
    const char* After;
};

const ReasonWords& WordsFor(Reason reason, FileKind kind);

// Words that tell more about a system error number, where the program has
// any; null otherwise.
const char* ErrorWords(int error);

enum class Teller : uint8_t { Dialogue, CommandLine };

enum class Outcome : uint8_t {
    Refused,     // a check failed: Why and Error tell which
    Checked,     // passed its check; open
    Left,        // passed, then closed unchanged (not part of the write)
    Written,     // written and closed with its time kept
    WouldWrite,  // a dry run: checked, then closed unchanged
    Failed,      // the write or the close failed: Why and Error tell which
};

// What happened to one file of a change.
struct ChangeEntry {
    FileId File;
    Outcome Result;
    Reason Why;
    int Error;  // the system's error number (io_errors.h), 0 when none
    // Whether the file takes part in the write: the pool files at once, the
    // executables once their new bytes are given.
    bool Wanted;
    // Whether the new bytes are the ones the file holds already.
    bool SameBytes;
};

struct Change {
    Teller Tell;
    // Only tell what would be written: the files are opened for looking only
    // and nothing of them is changed.
    bool DryRun;
    int Count;
    ChangeEntry Files[FileCount];
};

void StartChange(Change* change, Teller tell, bool dryRun);

// The entry of `file`, once it was checked; null before.
ChangeEntry* EntryOf(Change* change, FileId file);

// Opens and checks `file` and adds it to the change; true when it passed
// and is open. In the dialogue every refusal ends the program with its
// screen, except a pool file that cannot be opened, which is told (after a
// key) and returns false. An executable's check writes its diagnostic line
// in the dialogue. A pool file's patch (both drive letters NewDrive) is
// prepared by its check.
bool CheckFile(Change* change, FileId file);

// Gives a checked executable its new field.
void SetNewBytes(Change* change, FileId file, const uint8_t* bytes, int count);

// Closes a checked file unchanged and leaves it out of the write; returns
// the close's error number (0 when none).
int LeaveFile(Change* change, FileId file);

// Whether every file added so far passed its check.
bool AllChecked(const Change& change);

// Closes, unchanged, every file of the change that is still open.
void CloseChange(Change* change);

// Makes the change: every wanted file is checked again, and only when all
// are still the files checked is any written; each is then written, its
// time kept, and closed, with the terminating signals held from the first
// write until the last close. A dry run writes nothing and closes them.
// True when every wanted file was written (or would be). The dialogue ends
// the program on a file changed since its check and on a failed write of a
// pool file; it tells a failed write or close of an executable and goes on.
bool CommitChange(Change* change);
