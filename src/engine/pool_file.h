// The input and font area drive letters of tex.poo and nohelp.poo.
#pragma once

#include "../setup_state.h"

constexpr int PoolReadSize = 30000;
constexpr int PoolPatchSize = 20;
constexpr int PoolMinDriveOffset = 100;

// Finds the two area strings in PatchBuffer[0 .. BytesRead-1], sets InputsPos
// and FontsPos, and tells whether the file may be patched.
bool LocatePoolAreas();

// Opens the pool file named by CurrentFileName for patching: in the current
// directory; in formats only when the current directory has no entry of
// that name. Returns 0 or the error of the last open tried.
int OpenPoolFile(FileSlot* slot);

enum class PoolCheck { Ok, ReadFailed, Invalid };

// Reads the start of the pool file open in `slot` and locates its area
// strings (InputsPos, FontsPos). On Ok the 20 bytes from the input area's
// drive letter are noted in the slot as checked, and its patch, both drive
// letters NewDrive, is prepared.
PoolCheck InspectPoolFile(FileSlot* slot);

// Writes the prepared patch at its place, keeps the stamp, closes. Returns
// the error of the seek or write (0 when none) and in *closeResult that of
// the close; the stamp is set and the file closed in every case.
int StorePoolFile(FileSlot* slot, int* closeResult);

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
