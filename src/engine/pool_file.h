// The input and font area drive letters of tex.poo and nohelp.poo.
#pragma once

#include "../setup_state.h"

constexpr int PoolReadSize = 30000;
constexpr int PoolPatchSize = 20;
constexpr int PoolMinDriveOffset = 100;

// Finds the two area strings in PatchBuffer[0 .. BytesRead-1], sets InputsPos
// and FontsPos, and tells whether the file may be patched.
bool LocatePoolAreas();

// Replaces both drive letters of the pool file named by CurrentFileName
// (current directory, else formats) by NewDrive, keeping its stamp. Adds one
// to PoolsDone on success; a file that cannot be opened is reported and
// skipped; every other failure ends the program.
void PatchPoolFile(FileSlot* slot);
