// Whether a file is still what one of its backups holds but for the places
// a change writes, so that writing those places back from the backup gives
// the backup's file again and undoes nothing else.
#pragma once

#include <cstdint>

#include "setup_state.h"

// Bytes of a file that a change may write: [Offset, Offset + Count).
struct ByteSpan {
    uint32_t Offset;
    int Count;
};

enum class BackupMatch : uint8_t {
    Same,        // same size and time, other bytes only inside the spans
    Differs,     // another size, or another byte outside the spans
    OtherTime,   // the bytes match, the modification times do not
    ReadFailed,  // one of them could not be read: *error tells why
};

// Compares the file open in `live` (checked: its patch place noted) with the
// backup open in `backup`, both read whole from the start. On Same, `patch`
// (PatchPlaceMax bytes) gets the backup's bytes at the live file's patch
// place. Positions of either slot are left anywhere.
BackupMatch MatchBackup(FileSlot* live, FileSlot* backup, const ByteSpan* spans, int spanCount,
                        uint8_t* patch, int* error);
