#include "file_kinds/executable.h"

#include "file_kinds/patch_buffer.h"
#include "files/file_access.h"

namespace {

// The directory field follows the spacing string directly.
constexpr int FieldAfterSpacing = SpacingKeyLength;

}  // namespace

int32_t TailBaseFor(uint32_t size) {
    // A 20-bit mask: sizes are taken modulo 1 MiB, rounded down to 512.
    return static_cast<int32_t>(size & 0xFFE00u) - 1536;
}

void FindExecutableKeys(const uint8_t* window, FileLayout* layout) {
    layout->BannerPos = FindKey(BannerKey, BannerKeyLength, window, layout->BytesRead);
    layout->SpacingPos = FindKey(SpacingKey, SpacingKeyLength, window, layout->BytesRead);
}

bool ExecutableLayoutValid(const FileLayout& layout) {
    uint32_t banner = layout.BannerPos;
    uint32_t spacing = layout.SpacingPos;
    return banner != 0 && spacing != 0 && banner + SpacingMinDistance <= spacing &&
           spacing <= banner + SpacingMaxDistance &&
           spacing + FieldAfterSpacing + DirFieldSize <= layout.BytesRead;
}

ExeCheck InspectExecutable(FileSlot* slot, FileLayout* layout) {
    uint8_t window[TailWindowSize];
    *layout = FileLayout{};
    layout->TailBase = TailBaseFor(FileSize(slot));
    bool read = layout->TailBase >= 0;
    if (read && (Seek(slot, layout->TailBase) != 0 ||
                 ReadBytes(slot, window, TailWindowSize, &layout->BytesRead) != 0)) {
        return ExeCheck::ReadFailed;
    }
    FindExecutableKeys(window, layout);
    layout->FieldAt =
        static_cast<uint32_t>(layout->TailBase + layout->SpacingPos + FieldAfterSpacing);
    if (read && Seek(slot, layout->FieldAt) != 0) {
        return ExeCheck::FieldSeekFailed;
    }
    if (!ExecutableLayoutValid(*layout)) {
        return ExeCheck::Invalid;
    }
    NoteChecked(slot, layout->FieldAt, window + layout->SpacingPos + FieldAfterSpacing,
                DirFieldSize);
    return ExeCheck::Ok;
}
