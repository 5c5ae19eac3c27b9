// The input and font area drive letters of tex.poo and nohelp.poo.
#pragma once

#include "../setup_state.h"

constexpr int PoolReadSize = 30000;
constexpr int PoolPatchSize = 20;
constexpr int PoolMinDriveOffset = 100;

// Finds the two area strings in PatchBuffer[0 .. BytesRead-1], sets InputsPos
// and FontsPos, and tells whether the file may be patched.
bool LocatePoolAreas();

// Opens the pool file named by CurrentFileName (in the current directory;
// in formats only when the current directory has no entry of that name),
// reads and checks it, and prepares in the slot its patch: the 20 bytes
// from the input area's drive letter, both drive letters NewDrive. Returns
// true with the file open and unchanged. A file that cannot be opened is
// reported (after a key) and false returned; every other failure ends the
// program.
bool CheckPoolFile(FileSlot* slot);

// Writes the patch that CheckPoolFile prepared, keeps the stamp, closes, and
// adds one to PoolsDone. Every failure ends the program, naming
// CurrentFileName.
void WritePoolFile(FileSlot* slot);

// Both for one file: check it, make sure it is still the file checked, write
// it.
void PatchPoolFile(FileSlot* slot);
