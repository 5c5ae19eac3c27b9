#include "pool_file.h"

#include "file_access.h"
#include "patch_buffer.h"

namespace {

// The area lines: "14" and the input area, then "16" and the font area on
// the next line, with CR LF (18 bytes apart) or LF (17) between them.
constexpr int MinAreaDistance = 14;
constexpr int MaxAreaDistance = 18;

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

PoolCheck InspectPoolFile(FileSlot* slot) {
    if (ReadBlock(slot, PoolReadSize) != 0) {
        return PoolCheck::ReadFailed;
    }
    if (!LocatePoolAreas()) {
        return PoolCheck::Invalid;
    }
    const uint8_t* found = Setup.PatchBuffer + Setup.InputsPos;
    NoteChecked(slot, Setup.InputsPos, found, PoolPatchSize);
    return PoolCheck::Ok;
}
