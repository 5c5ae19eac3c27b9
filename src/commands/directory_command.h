// Menu command D, and its automatic form after P has moved both pool files.
#pragma once

#include "../setup_state.h"

constexpr int MaxEntryLength = 63;

enum class EntryResult { Empty, TooLong, Accepted };

// Trims, length-checks, upper-cases and completes the typed line in `dir`.
// Empty leaves the length 0; TooLong zeroes the first 66 bytes.
EntryResult NormaliseEntry(EditString* dir);

void EnterDirectory();
void DirectoryCommand();
