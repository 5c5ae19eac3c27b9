// What every file layer does with a slot alone, without the system: the
// position, the size and stamps taken at the open, and the stamp a written
// file keeps.
#pragma once

#include <cstdint>

#include "setup_state.h"

// A slot that holds nothing, before an open fills it.
void ClearSlot(FileSlot* slot);
// The size the open found; 0 for a closed slot.
uint32_t SlotFileSize(FileSlot* slot);
// Sets the position for the next read or write: IoBadHandle for a closed
// slot, IoSeekError for an offset outside 0 .. 2^32-1.
int SlotSeek(FileSlot* slot, int64_t offset);
// The stamp the file had when it was opened.
FileStamp SlotGetStamp(FileSlot* slot);
// Notes the stamp that the close puts on the file in place of the one it
// had when opened; nothing for a closed or read-only slot.
void SlotSetStamp(FileSlot* slot, FileStamp stamp);
// Notes, as a write through the slot begins, that its close puts back the
// stamp the file had when opened (the write renews it), unless one was
// given; nothing for a closed or read-only slot.
void SlotWriting(FileSlot* slot);
