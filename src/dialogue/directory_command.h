// Menu command D, and the pieces P shares with it for the executables.
#pragma once

#include "change/change.h"
#include "dialogue/dialogue_teller.h"
#include "file_kinds/dir_field.h"
#include "setup_state.h"

// Shows both executables' directories, as the checks of `checked` found
// them, and reads the new one into `dir`, normalised (NormaliseEntry),
// telling an entry that cannot be taken. Returns GoOn, or the console's end.
int EnterDirectory(const Change& checked, EditString* dir);
// Menu command D; with `backup` (-b) each file written is backed up first.
// Returns GoOn (back to the menu) or the code the dialogue ends with.
int DirectoryCommand(bool backup = false);

// Says that the executables stay as they are, then waits for a key (an
// extended one whole): the menu clears the screen next. Returns GoOn, or
// the console's end.
int TellNoDriveMove();
