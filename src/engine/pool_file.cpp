#include "pool_file.h"

#include "../console/console.h"
#include "file_access.h"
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

void PatchPoolFile(FileSlot* slot) {
    if (OpenExisting(slot, Setup.CurrentFileName) != 0 &&
        OpenInFormats(slot, Setup.CurrentFileName) != 0) {
        WriteText("Cannot open ");
        WriteText(Setup.CurrentFileName);
        WriteLine(" for writing. (press any key)");
        do {
            ReadKey();
        } while (KeyWaiting());
        return;
    }
    if (ReadBlock(slot, PoolReadSize) != 0) {
        FileError();
    }
    if (!LocatePoolAreas()) {
        Fatal("invalid pool file");
    }
    // The stamp was taken when the file was opened, before the write below
    // could renew it.
    Setup.FileStamp = GetStamp(slot);
    Setup.PatchBuffer[Setup.InputsPos] = Setup.NewDrive;
    Setup.PatchBuffer[Setup.FontsPos] = Setup.NewDrive;
    if (Seek(slot, Setup.InputsPos) != 0 ||
        WriteBlock(slot, Setup.PatchBuffer + Setup.InputsPos, PoolPatchSize) != 0) {
        FileError();
    }
    SetStamp(slot, Setup.FileStamp);
    if (Close(slot) != 0) {
        FileError();
    }
    Setup.PoolsDone++;
}
