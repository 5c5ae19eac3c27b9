// One change of the distribution's files, the only way anything is written:
// each file is checked (opened, read, its patch place found), the
// terminating signals are held, each file is checked again right before its
// own write, written, given its time back and flushed, every file is closed
// with its time kept, and the signals are released. Whole or not at all:
// nothing is written before every file of the change has passed its check,
// and a file that fails its re-check or its write has every file written
// before it put back.
//
// The change decides and returns: it tells nobody anything and never ends
// the program. Each file's entry says what happened to it, and the change
// where it stopped; each front end tells that in its own way afterwards.
#pragma once

#include <cstdint>

#include "file_kinds/file_layout.h"
#include "files/file_ops.h"
#include "setup_state.h"
#include "words/words.h"

// The four files of a distribution, in the order a change checks and
// writes them.
enum FileId : uint8_t { FileTexExe, FileIniTexExe, FileTexPool, FileNoHelpPool, FileCount };

struct KnownFile {
    const char* Name;
    FileKind Kind;
    // Looked up in the subdirectory formats when the current directory has
    // no entry of that name; else in the current directory only.
    bool AlsoInFormats;
};

extern const KnownFile KnownFiles[FileCount];

// The two executables, tex.exe first.
constexpr FileId Executables[2] = {FileTexExe, FileIniTexExe};

enum class Outcome : uint8_t {
    Refused,     // a check failed: Why and Error tell which
    Checked,     // passed its check; open
    Left,        // passed, then closed unchanged (not part of the write)
    Written,     // written and closed with its time kept
    WouldWrite,  // a dry run: checked, then closed unchanged
    Unchanged,   // the command line: it holds the new bytes already; closed, not written
    Failed,      // the write or the close failed: Why and Error tell which
    PutBack,     // written, then put back as it was, since the change could not be made whole
};

// What happened to one file of a change.
struct ChangeEntry {
    FileId File;
    Outcome Result;
    Reason Why;
    int Error;  // the system's error number (io_errors.h), 0 when none
    // Whether the file takes part in the write: once its new bytes are
    // given.
    bool Wanted;
    // Whether the new bytes are the ones the file holds already.
    bool SameBytes;
    // Whether the file was looked for in formats too (it was not in the
    // directory itself).
    bool LookedInFormats;
    // The backup made of it before its write (a restore: the backup it is
    // restored from); empty when none.
    char BackupPath[FilePathSize];
    // The time its close keeps when GiveStamp gave one; else the time it had
    // when opened.
    bool StampGiven;
    FileStamp Stamp;
    // A pool file's: where in its patch place the font area's drive letter
    // stands (the input area's is first), as its check found.
    int FontLetterAt;
    // Whether its check read it and found its patch place (Checked.Found
    // holds what it held there), whatever refused it after.
    bool Inspected;
    // An executable's: its window was read, so its check looked for its
    // banner and spacing keys, whatever its verdict.
    bool KeysRead;
    // The index in the change of the file checked before it that is the
    // same file under another name (a hard link), else -1: written once,
    // through that one's slot, and told as that one is.
    int SameFileAs;
    // What its check found, as far as it came: an executable's keys in its
    // window, a pool file's area letters, the patch place.
    FileLayout Layout;
    // The file as this change opened it: each change opens its files afresh.
    // Where it was found (Path) and what its check read there (Checked) stay
    // after its close, and go with every copy of the entry.
    FileSlot Slot;
};

// The command line's words for why a file is not (or not wholly) changed:
// the reason's words, where the dialogue says a file cannot be written the
// system's reason ("cannot be written: Permission denied"), and for a file
// that is not there where it was looked for. At most ReasonTextSize bytes
// with the NUL.
constexpr int ReasonTextSize = 160;
void ReasonText(const ChangeEntry& entry, char* text);

// Where a change stopped, when it did: the file that stopped it, before
// anything was written (refused by a check of the commit) or in the writes
// (its re-check, write or close failed), and how, as it happened (its entry
// may say after that putting it back failed too).
struct ChangeStop {
    int Index;  // in Files; -1 when the change did not stop
    bool InWrites;
    Reason Why;
    int Error;
    // In the writes: the close's error of the file that stopped the change.
    int CloseError;
};

struct Change {
    // A file that holds its new bytes already is checked but neither checked
    // again, backed up nor written: it is closed with nothing written.
    bool SkipSame;
    // Only tell what would be written: the files are opened for looking only
    // and nothing of them is changed.
    bool DryRun;
    // Only look at the files (StartLook): each is opened for looking only
    // and checked as a change checks it, read even when it could not be
    // opened for patching (then refused so); not for CommitChange.
    bool LookOnly;
    // Each file that will be written is first copied beside it as a numbered
    // backup (the command line's --backup).
    bool Backup;
    // The caller releases the terminating signals that the commit holds for
    // its writes (ReleaseSignals), once it has told what they did: the
    // dialogue, whose failure screens and end come before a signal held
    // meanwhile acts.
    bool CallerReleases;
    int Count;
    ChangeEntry Files[FileCount];
    // Set by CommitChange.
    ChangeStop Stop;
    // Set by CommitChange with CallerReleases: it came to the writes and left
    // the signals held.
    bool SignalsHeld;
    // Set by CommitChange with Backup (and by a restore's listing of the
    // backups, StartRestore): the temporaries that its listings of the
    // files' backups found beside them, in the order found, for the caller
    // to tell.
    int LeftCount;
    LeftTemporaries Left[FileCount];
};

void StartChange(Change* change, bool skipSame, bool dryRun, bool backup = false);

// A change that only looks at its files (LookOnly).
void StartLook(Change* change);

// The entry of `file`, once it was checked; null before.
ChangeEntry* EntryOf(Change* change, FileId file);

// What the check of `file` found: an executable's keys in its window, a pool
// file's area letters, its patch place; null before its check.
const FileLayout* LayoutOf(const Change& change, FileId file);

// Opens and checks `file` and adds it to the change; true when it passed
// and is open, else its entry says why it was refused. What the file holds
// at its patch place is noted in its slot (Checked.Found); what is to be
// written there is given after.
bool CheckFile(Change* change, FileId file);

// Whether the patch place that a file's check noted reaches past the
// process's file-size limit, so that its write would fail half done.
bool PastFileSizeLimit(const FileSlot* slot);

// Gives a checked file the bytes to write at its patch place: an
// executable its new field, a pool file its 20 bytes.
void SetNewBytes(Change* change, FileId file, const uint8_t* bytes, int count);
// Gives a checked executable the 66 bytes of its new directory field.
void GiveField(Change* change, FileId file, const uint8_t* field);
// Gives a checked pool file `letter` as the drive of both its areas, the
// rest of its patch place as its check found it.
void GiveDrive(Change* change, FileId file, uint8_t letter);

// The one plan of a move to drive `letter`, for each front end: every pool
// file of the change that passed its check gets the letter; when both
// executables are checked files of the change and tex.exe's directory (as
// its check found it) begins with a drive, both get that directory with
// `letter` in place of its drive, also in `moved`. NoDrive: they are checked
// and get nothing (the caller leaves them); NoExecutables: they are no
// checked files of the change.
enum class DriveMove { Moved, NoDrive, NoExecutables };
DriveMove GiveDriveMove(Change* change, uint8_t letter, DirString* moved);

// What a checked file of the change held at its patch place, as its check
// found it; zeros for a file the change has not checked.
const uint8_t* FoundBytes(const Change& change, FileId file);

// Gives a checked file the modification time its write keeps, in place of
// the one it had when opened.
void GiveStamp(Change* change, FileId file, FileStamp stamp);

// Refuses a checked file for a reason found after its check (a restore's
// comparison with the backup): it is closed unchanged, and the change then
// refuses as for a file refused at its check.
void RefuseFile(Change* change, FileId file, Reason why, int error);

// Closes a checked file unchanged and leaves it out of the write; returns
// the close's error number (0 when none).
int LeaveFile(Change* change, FileId file);

// Whether the file was found at all (whatever refused it after): its slot's
// Path tells where.
bool FoundAtAll(const ChangeEntry& entry);

// Whether every file added so far passed its check.
bool AllChecked(const Change& change);

// Closes, unchanged, every file of the change that is still open.
void CloseChange(Change* change);

// The highest number of any backup beside the file at `path`, trusted or
// not (LatestBackup), the temporaries found beside it kept in the change's
// Left.
int HighestListedBeside(Change* change, const char* path, uint32_t* highest);

// Makes the change. With the terminating signals held from the first backup
// (or re-check) until the last close, each file is checked again right
// before its own write, written, given its time back and flushed; once all
// are, each is closed, a file another program wrote since this one did
// failing its close. With Backup every file is first checked again, before
// the backups copy them. When a file fails its check or
// its write after others were written, those are put back as they were
// checked (their bytes and times, flushed), the files after it are not
// written, and the change fails; a file that another program wrote to after
// this one keeps the time that write gave it. A dry run writes nothing and
// closes them.
// With SkipSame a file that holds its new bytes already is checked but
// neither checked again, backed up nor written: it is closed with nothing
// written, stamped or flushed. With Backup, every file to be written
// is backed up, all under one number, once all are checked again and the
// signals are held; a copy past the file-size limit, or a backup that cannot
// be numbered or made, refuses the whole change (a dry run too), and the
// backups made before it are removed.
// With CallerReleases the signals stay held when it returns from the
// writes (SignalsHeld), for the caller to release.
// True when every wanted file was written (or would be); else the entries
// and Stop say what happened.
bool CommitChange(Change* change);
