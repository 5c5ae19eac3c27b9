// The part of looking up a file's name that needs no system header, shared by
// both file layers: paths built in fixed buffers, and which of a directory's
// entries a name means. Listing the directory is the system's part.
#pragma once

#include <cstdint>

#include "setup_state.h"

// Room for one entry's name and its terminating NUL.
constexpr int EntryNameSize = 256;

// Appends `part` to `path`, a buffer of FilePathSize bytes; false, with
// `path` left as it was, when the result would not fit.
bool AppendToPath(char* path, const char* part);

// Whether `a` and `b` are the same but for the letter case of A-Z.
bool SameIgnoringCase(const char* a, const char* b);

// Which of a directory's entries stands for a wanted name: the exact name
// when it is listed, else the first (in byte order) of the names that
// differ from it only in letter case.
struct EntryChoice {
    const char* Wanted;
    char Best[EntryNameSize];
    bool Exact;
    bool Any;
};

void StartChoice(EntryChoice* choice, const char* wanted);
// Weighs one listed entry; true once the exact name has been met, when no
// further entry can change the choice.
bool WeighEntry(EntryChoice* choice, const char* entry);
// The name chosen among the entries weighed so far; null when none fits.
const char* ChosenName(const EntryChoice* choice);

// Numbered backups, NAME.~N~ beside NAME, N from 1 up to the largest 32-bit
// number.
constexpr uint32_t BackupNumberMax = 4294967295u;
// N when `entry` is a backup of `name` (N from 1 to BackupNumberMax, its
// first digit not 0), else 0; `ignoreCase` compares NAME as SameIgnoringCase does.
uint32_t BackupNumberOf(const char* entry, const char* name, bool ignoreCase);
// The temporary names a backup is written under where it cannot be written
// without a name: NAME.~t~, then NAME.~t01~ to NAME.~t99~.
constexpr int TemporaryNameCount = 100;
// Which of the temporary names of `name` `entry` is, 0 for NAME.~t~ and NN
// for NAME.~tNN~; -1 when none. `ignoreCase` as for BackupNumberOf.
int TemporaryIndexOf(const char* entry, const char* name, bool ignoreCase);
// Appends the suffix of temporary name `index` (0 to 99) to `path`; false,
// with `path` left as it was, when it would not fit.
bool AppendTemporarySuffix(char* path, int index);
// Appends ".~N~" to `path`; false, with `path` left as it was, when it would
// not fit.
bool AppendBackupSuffix(char* path, uint32_t number);
// Where the last part of `path` begins: after its last '/' (or, with
// `backslash`, '\').
const char* LastPathPart(const char* path, bool backslash);
