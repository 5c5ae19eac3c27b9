// The input and font area drive letters of tex.poo and nohelp.poo.
#pragma once

#include "file_kinds/file_layout.h"
#include "setup_state.h"

constexpr int PoolReadSize = 30000;
constexpr int PoolPatchSize = 20;
constexpr int PoolMinDriveOffset = 100;

// Finds the two area strings in bytes[0 .. layout->BytesRead-1], sets the
// layout's InputsPos and FontsPos, and tells whether the file may be
// patched.
bool LocatePoolAreas(const uint8_t* bytes, FileLayout* layout);

enum class PoolCheck { Ok, ReadFailed, Invalid };

// Reads the start of the pool file open in `slot` and locates its area
// strings; `layout` tells what was found as far as the check came. On Ok
// the 20 bytes from the input area's drive letter are noted in the slot as
// checked.
PoolCheck InspectPoolFile(FileSlot* slot, FileLayout* layout);
