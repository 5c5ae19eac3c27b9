// Menu command D, and its automatic form after P has moved both pool files.
#pragma once

#include "../setup_state.h"

constexpr int MaxEntryLength = 63;

// ControlKeys: the line holds a control byte (below 32, or 127), as cursor,
// editing and function keys put their escape sequences into a line typed on
// a terminal; such a line is no directory.
enum class EntryResult { Empty, ControlKeys, TooLong, Accepted };

// Trims, checks, upper-cases and completes the typed line in `dir`. Empty
// leaves the length 0; ControlKeys and TooLong zero the first 66 bytes.
EntryResult NormaliseEntry(EditString* dir);

// Zeroes the first 66 bytes: an empty text.
void ZeroField(EditString* dir);
// Writes a field's text as the dialogue shows it (at most 65 characters). A
// file may hold any bytes there; those a terminal would act on (below 32,
// and 127) are shown as "?", so that the screen shows only the program's
// text. The field itself keeps them.
void WriteDirText(const uint8_t* dir);
// Takes the field that an executable's check left in the patch buffer.
void TakeField(DirString* dir);

void EnterDirectory();
// Menu command D; after P (PoolsDone 2) the automatic move to NewDrive.
void DirectoryCommand();

// The pieces that P puts together with its pool files, so that nothing is
// written before every file of the change has passed its check.
//
// Checks tex.exe and then initex.exe and takes their fields and stamps; both
// stay open. Ends the program when either fails.
void CheckExecutables();
// Ends the program unless both are still the files checked.
void EnsureExecutablesAsChecked();
// Puts tex.exe's directory with NewDrive as its drive letter into NewDir;
// false when that directory has no drive letter to replace.
bool PrepareDriveMove();
// Writes NewDir into both executables (move), or closes both unchanged with
// a message saying so.
void FinishDriveMove(bool move);
// After that message: the menu clears the screen next, so the message stays
// until a key (an extended one whole) is pressed.
void AwaitKeyAfterNoDrive();
