// Menu command D, and the pieces P shares with it for the executables.
#pragma once

#include "../engine/change.h"
#include "../setup_state.h"

// ControlKeys: the line holds a control byte (IsControlByte), as cursor,
// editing and function keys put their escape sequences into a line typed on
// a terminal; such a line is no directory.
enum class EntryResult { Empty, ControlKeys, TooLong, Accepted };

// Trims, checks, upper-cases and completes the typed line in `dir`. Empty
// leaves the length 0; ControlKeys and TooLong zero the first 66 bytes.
EntryResult NormaliseEntry(EditString* dir);

// The length of a field's text: its length byte, at most 65.
int TextLength(const uint8_t* dir);

// Zeroes the first 66 bytes: an empty text.
void ZeroField(EditString* dir);
// Writes a field's text as the dialogue shows it (at most 65 characters). A
// file may hold any bytes there; those a terminal would act on are shown as
// "?" (WriteFileBytes). The field itself keeps them.
void WriteDirText(const uint8_t* dir);
// Takes the field that an executable's check left in the patch buffer.
void TakeField(DirString* dir);

void EnterDirectory();
// Menu command D.
void DirectoryCommand();

// Checks tex.exe and then initex.exe as files of `change` and takes their
// fields; both stay open. In the dialogue, ends the program when either
// fails.
void CheckExecutables(Change* change);
// Both executables get the first 66 bytes of NewDir (copied into TexDir).
void GiveExecutablesNewDir(Change* change);
// Puts tex.exe's directory with NewDrive as its drive letter into NewDir;
// false when that directory has no drive letter to replace.
bool PrepareDriveMove();
// Closes both executables unchanged; a failed close ends the program with
// the run-time error report.
void LeaveExecutables(Change* change);
// Says that the executables stay as they are, then waits for a key (an
// extended one whole): the menu clears the screen next.
void TellNoDriveMove();
