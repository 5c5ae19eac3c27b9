// The format directory field of tex.exe and initex.exe.
#pragma once

#include <cstdint>

#include "file_kinds/file_layout.h"
#include "setup_state.h"

constexpr int TailWindowSize = 2048;
constexpr int SpacingMinDistance = 540;
constexpr int SpacingMaxDistance = 570;

// Start of the tail window for a file of `size` bytes; negative for a file
// whose window would start before the file.
int32_t TailBaseFor(uint32_t size);

// Finds the keys in the window (window[0 .. layout->BytesRead-1]) and sets
// the layout's BannerPos and SpacingPos.
void FindExecutableKeys(const uint8_t* window, FileLayout* layout);

// Whether the keys found make a patchable layout, the whole field inside the
// bytes read.
bool ExecutableLayoutValid(const FileLayout& layout);

enum class ExeCheck { Ok, ReadFailed, FieldSeekFailed, Invalid };

// Reads the window of the file open in `slot`, finds the keys, positions the
// file at its field and checks the layout, in that order, and tells the
// first step that failed; `layout` tells what was found as far as the check
// came. On Ok the field is noted in the slot as checked.
ExeCheck InspectExecutable(FileSlot* slot, FileLayout* layout);
