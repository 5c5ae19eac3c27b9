// Each command's plan, one for every front end: which files it checks and
// in which order, and what each checked file is given to write. A front end
// takes the checks one at a time (CheckNext), so that it can tell each as it
// comes and stop where it stops, then gives the new setting and commits the
// change (CommitChange); the entries say what happened to each file, its
// setting as found (FoundBytes) and as it will be (its slot's patch).
#pragma once

#include <cstdint>

#include "change/change.h"
#include "file_kinds/dir_field.h"

enum class PlanKind : uint8_t {
    Look,       // the four files, each looked at on its own and closed again
    Directory,  // tex.exe, initex.exe: both get one new field
    Drive,      // both pool files, then both executables: a new drive letter
};

struct Plan {
    PlanKind Kind;
    // Every file is checked, whatever refused the files before it (the
    // command line tells every problem). Else the drive's executables are
    // checked only once both pool files have passed: a drive move that
    // leaves a pool file out leaves the executables too (the dialogue).
    bool CheckAll;
    int Next;
    Change Files;
};

// A change of `kind` (not Look), as StartChange starts one.
void StartPlan(Plan* plan, PlanKind kind, bool checkAll, bool skipSame, bool dryRun, bool backup);
// A look at the four files (LookOnly, one at a time).
void StartLookPlan(Plan* plan);

// Checks the plan's next file and returns its entry (a look's: until the
// next check), or null when none is left to check.
const ChangeEntry* CheckNext(Plan* plan);

// A look's one file: `look` started afresh (StartLook), the file opened for
// looking only, checked and closed again; its entry.
const ChangeEntry* LookAtFile(Change* look, FileId file);

// The directory's setting: both executables get the 66 bytes of `field`.
void PlanDirectory(Plan* plan, const uint8_t* field);

// The drive's setting (GiveDriveMove). When tex.exe's directory has no
// drive, both executables are left, closed unchanged; the first close that
// failed has its error in *closeError and its file in *closeFailed (else
// *closeError is IoOk).
DriveMove PlanDrive(Plan* plan, uint8_t letter, DirString* moved, int* closeError,
                    FileId* closeFailed);

// A restore of one run's backups, in two steps: StartRestore looks at the
// four files (where each is, and the backups beside it), then the front end
// takes the checks one at a time (CheckNextForRestore): each file found is
// checked against its backup of the number restored, and given the
// backup's bytes at its patch places and the backup's time.
struct RestorePlan {
    Change Files;
    // The number restored: the one given, else the latest of the backups
    // trusted as the files' own (0: none).
    uint32_t Number;
    // Some folder could not be listed, so which backup is the latest is not
    // known.
    bool LatestUnknown;
    // What the look at each file found (its slot: where, and as what).
    ChangeEntry Looked[FileCount];
    bool Found[FileCount];
    char Paths[FileCount][FilePathSize];
    // Each file's listing of its folder (IoOk when listed or not needed).
    int Listed[FileCount];
    // The highest number of any backup beside each file, trusted or not, and
    // the latest trusted one among all four (both 0 when a number is given).
    uint32_t HighestAny[FileCount];
    uint32_t Latest;
    int Next;
};

// `number` 0: the latest backups. A dry run writes nothing.
void StartRestore(RestorePlan* plan, uint32_t number, bool dryRun);

// One file's step of a restore.
struct RestoreStep {
    FileId File;
    // Found, but no backup of the number restored: no part of the restore.
    bool NotInRun;
    // Passed its own check (its setting as found is known), whatever its
    // backup said after.
    bool Passed;
};

// The restore's next file: false when none is left. A file whose folder
// could not be listed is checked and refused so; one whose backup cannot
// be trusted, read, or differs from it but for its patch places (or in its
// time) is refused with the reason.
bool CheckNextForRestore(RestorePlan* plan, RestoreStep* step);
