// The format directory field of tex.exe and initex.exe.
#pragma once

#include <cstdint>

#include "../setup_state.h"

constexpr int TailWindowSize = 2048;
constexpr int SpacingMinDistance = 540;
constexpr int SpacingMaxDistance = 570;

// Start of the tail window for a file of `size` bytes; negative for a file
// whose window would start before the file.
int32_t TailBaseFor(uint32_t size);

// Finds the keys in the window (PatchBuffer[0 .. BytesRead-1]) and sets
// BannerPos and SpacingPos.
void FindExecutableKeys();

// Whether the keys found make a patchable layout, the whole field inside the
// bytes read.
bool ExecutableLayoutValid();

enum class ExeCheck { Ok, ReadFailed, FieldSeekFailed, Invalid };

// Reads the window of the file open in `slot`, finds the keys (BannerPos,
// SpacingPos), positions the file at its field and checks the layout, in
// that order, and tells the first step that failed. On Ok the field is in
// PatchBuffer at SpacingPos + 64 and noted in the slot as checked.
ExeCheck InspectExecutable(FileSlot* slot);
