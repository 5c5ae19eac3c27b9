#include "files/file_slot.h"

#include "words/io_errors.h"

void ClearSlot(FileSlot* slot) {
    slot->Methods = nullptr;
    slot->Open = false;
    slot->ReadOnly = false;
    slot->StampSet = false;
    slot->Flushed = false;
    slot->WriteNoted = false;
    slot->OtherWrite = false;
    slot->KeptCapabilitySize = 0;
    slot->FolderOpen = false;
    slot->Position = 0;
}

uint32_t SlotFileSize(FileSlot* slot) {
    return slot->Open ? static_cast<uint32_t>(slot->Identity.Size) : 0;
}

int SlotSeek(FileSlot* slot, int64_t offset) {
    if (!slot->Open) {
        return IoBadHandle;
    }
    if (offset < 0 || offset > 0xFFFFFFFFLL) {
        return IoSeekError;
    }
    slot->Position = static_cast<uint32_t>(offset);
    return IoOk;
}

FileStamp SlotGetStamp(FileSlot* slot) {
    return slot->Identity.ModifyTime;
}

void SlotSetStamp(FileSlot* slot, FileStamp stamp) {
    if (!slot->Open || slot->ReadOnly) {
        return;
    }
    slot->KeptStamp = stamp;
    slot->StampSet = true;
}

void SlotWriting(FileSlot* slot) {
    if (!slot->Open || slot->ReadOnly || slot->StampSet) {
        return;
    }
    slot->KeptStamp = slot->Identity.ModifyTime;
    slot->StampSet = true;
}
