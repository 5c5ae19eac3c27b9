// Menu command D, and the pieces P shares with it for the executables.
#pragma once

#include "../engine/change.h"
#include "../engine/dir_field.h"
#include "../setup_state.h"
#include "dialogue_teller.h"

// Writes a field's text as the dialogue shows it (at most 65 characters). A
// file may hold any bytes there; those a terminal would act on are shown as
// "?" (WriteFileBytes). The field itself keeps them.
void WriteDirText(const uint8_t* dir);

// Shows both executables' directories and reads the new one into `dir`,
// normalised (NormaliseEntry), telling an entry that cannot be taken.
void EnterDirectory(EditString* dir);
// Menu command D. Returns GoOn (back to the menu) or the code the dialogue
// ends with.
int DirectoryCommand();

// Checks tex.exe and then initex.exe as files of `change`, telling each
// check; both stay open, their fields as their checks found them
// (FoundBytes). Returns GoOn, or the dialogue's end when either fails.
int CheckExecutables(Change* change);
// Closes both executables unchanged; a failed close ends the dialogue with
// the run-time error report (its end returned; else GoOn).
int LeaveExecutables(Change* change);
// Says that the executables stay as they are, then waits for a key (an
// extended one whole): the menu clears the screen next.
void TellNoDriveMove();
