#include "file_kinds/pool_file.h"

#include "file_kinds/patch_buffer.h"
#include "files/file_access.h"

namespace {

// The area lines: "14" and the input area, then "16" and the font area on
// the next line, with CR LF (18 bytes apart) or LF (17) between them.
constexpr int MinAreaDistance = 14;
constexpr int MaxAreaDistance = 18;

bool DigitsBefore(const uint8_t* bytes, uint16_t pos, char tens, char ones) {
    return bytes[pos - 2] == tens && bytes[pos - 1] == ones;
}

}  // namespace

bool LocatePoolAreas(const uint8_t* bytes, FileLayout* layout) {
    // A key not found gives 0, and 0 - 1 gives 65,535, which no rule lets pass.
    layout->InputsPos =
        static_cast<uint16_t>(FindKey(InputsKey, InputsKeyLength, bytes, layout->BytesRead) - 1);
    layout->FontsPos =
        static_cast<uint16_t>(FindKey(FontsKey, FontsKeyLength, bytes, layout->BytesRead) - 1);
    uint32_t inputs = layout->InputsPos;
    uint32_t fonts = layout->FontsPos;
    if (inputs == 0xFFFF || fonts == 0xFFFF) {
        return false;
    }
    if (inputs < PoolMinDriveOffset || fonts < PoolMinDriveOffset) {
        return false;
    }
    if (fonts < inputs + MinAreaDistance || fonts > inputs + MaxAreaDistance) {
        return false;
    }
    return DigitsBefore(bytes, layout->InputsPos, '1', '4') &&
           DigitsBefore(bytes, layout->FontsPos, '1', '6');
}

PoolCheck InspectPoolFile(FileSlot* slot, FileLayout* layout) {
    uint8_t start[PoolReadSize];
    *layout = FileLayout{};
    if (ReadBytes(slot, start, PoolReadSize, &layout->BytesRead) != 0) {
        return PoolCheck::ReadFailed;
    }
    if (!LocatePoolAreas(start, layout)) {
        return PoolCheck::Invalid;
    }
    layout->FieldAt = layout->InputsPos;
    NoteChecked(slot, layout->FieldAt, start + layout->InputsPos, PoolPatchSize);
    return PoolCheck::Ok;
}
