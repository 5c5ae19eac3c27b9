#include "pool_file.h"

#include "../console/console.h"
#include "file_access.h"
#include "io_errors.h"
#include "patch_buffer.h"

namespace {

// The area lines: "14" and the input area, then "16" and the font area on
// the next line, with CR LF (18 bytes apart) or LF (17) between them.
constexpr int MinAreaDistance = 14;
constexpr int MaxAreaDistance = 18;

void FileError() {
    WriteText(Setup.CurrentFileName);
    WriteText(" ");
    Fatal("file error");
}

bool DigitsBefore(uint16_t pos, char tens, char ones) {
    return Setup.PatchBuffer[pos - 2] == tens && Setup.PatchBuffer[pos - 1] == ones;
}

}  // namespace

bool LocatePoolAreas() {
    // A key not found gives 0, and 0 - 1 gives 65,535, which no rule lets pass.
    Setup.InputsPos =
        static_cast<uint16_t>(FindKey(InputsKey, InputsKeyLength, Setup.BytesRead) - 1);
    Setup.FontsPos = static_cast<uint16_t>(FindKey(FontsKey, FontsKeyLength, Setup.BytesRead) - 1);
    uint32_t inputs = Setup.InputsPos;
    uint32_t fonts = Setup.FontsPos;
    if (inputs == 0xFFFF || fonts == 0xFFFF) {
        return false;
    }
    if (inputs < PoolMinDriveOffset || fonts < PoolMinDriveOffset) {
        return false;
    }
    if (fonts < inputs + MinAreaDistance || fonts > inputs + MaxAreaDistance) {
        return false;
    }
    return DigitsBefore(Setup.InputsPos, '1', '4') && DigitsBefore(Setup.FontsPos, '1', '6');
}

int OpenPoolFile(FileSlot* slot) {
    int opened = OpenExisting(slot, Setup.CurrentFileName);
    if (opened == IoFileNotFound) {
        opened = OpenInFormats(slot, Setup.CurrentFileName);
    }
    return opened;
}

PoolCheck InspectPoolFile(FileSlot* slot) {
    if (ReadBlock(slot, PoolReadSize) != 0) {
        return PoolCheck::ReadFailed;
    }
    if (!LocatePoolAreas()) {
        return PoolCheck::Invalid;
    }
    const uint8_t* found = Setup.PatchBuffer + Setup.InputsPos;
    NoteChecked(slot, Setup.InputsPos, found, PoolPatchSize);
    for (int i = 0; i < PoolPatchSize; i++) {
        slot->Checked.Patch[i] = found[i];
    }
    slot->Checked.Patch[0] = Setup.NewDrive;
    slot->Checked.Patch[Setup.FontsPos - Setup.InputsPos] = Setup.NewDrive;
    return PoolCheck::Ok;
}

int StorePoolFile(FileSlot* slot, int* closeResult) {
    int result = Seek(slot, slot->Checked.Offset);
    if (result == 0) {
        result = WriteBlock(slot, slot->Checked.Patch, PoolPatchSize);
    }
    SetStamp(slot, GetStamp(slot));
    *closeResult = Close(slot);
    return result;
}

bool CheckPoolFile(FileSlot* slot) {
    int opened = OpenPoolFile(slot);
    if (opened != 0) {
        ExplainOpenFailure(opened);
        WriteText("Cannot open ");
        WriteText(Setup.CurrentFileName);
        WriteLine(" for writing. (press any key)");
        do {
            ReadKey();
        } while (KeyWaiting());
        return false;
    }
    PoolCheck check = InspectPoolFile(slot);
    if (check == PoolCheck::ReadFailed) {
        FileError();
    }
    if (check == PoolCheck::Invalid) {
        Fatal("invalid pool file");
    }
    return true;
}

void WritePoolFile(FileSlot* slot) {
    if (Seek(slot, slot->Checked.Offset) != 0 ||
        WriteBlock(slot, slot->Checked.Patch, PoolPatchSize) != 0) {
        FileError();
    }
    // The stamp is the one the file had when it was opened, before the write
    // above renewed it.
    Setup.FileStamp = GetStamp(slot);
    SetStamp(slot, Setup.FileStamp);
    if (Close(slot) != 0) {
        FileError();
    }
    Setup.PoolsDone++;
}

void PatchPoolFile(FileSlot* slot) {
    if (!CheckPoolFile(slot)) {
        return;
    }
    EnsureAsChecked(slot);
    WritePoolFile(slot);
}
