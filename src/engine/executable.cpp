/*
 * Locates the directory field near the end of an executable by finding two keys in a tail window
 * and checking their distance. Results pass through the shared Setup, so TailBase and BytesRead
 * must be set before the keys are searched and the layout judged.
 */
#include "executable.h"

#include "file_access.h"
#include "patch_buffer.h"

namespace {

// The directory field follows the spacing string directly.
constexpr int FieldAfterSpacing = SpacingKeyLength;

}  // namespace

// A size of 100000 rounds down to 99840 and gives 98304, so the 2048-byte window covers the file's
// end.
int32_t TailBaseFor(uint32_t size) {
    // A 20-bit mask: sizes are taken modulo 1 MiB, rounded down to 512.
    return static_cast<int32_t>(size & 0xFFE00u) - 1536;
}

void FindExecutableKeys() {
    Setup.BannerPos = FindKey(BannerKey, BannerKeyLength, Setup.BytesRead);
    Setup.SpacingPos = FindKey(SpacingKey, SpacingKeyLength, Setup.BytesRead);
}

bool ExecutableLayoutValid() {
    uint32_t banner = Setup.BannerPos;
    uint32_t spacing = Setup.SpacingPos;
    return banner != 0 && spacing != 0 && banner + SpacingMinDistance <= spacing &&
           spacing <= banner + SpacingMaxDistance &&
           spacing + FieldAfterSpacing + DirFieldSize <= Setup.BytesRead;
}

ExeCheck InspectExecutable(FileSlot* slot) {
    Setup.TailBase = TailBaseFor(FileSize(slot));
    bool window = Setup.TailBase >= 0;
    // Zero makes ExecutableLayoutValid fail when the window would start before the file and
    // nothing is read.
    Setup.BytesRead = 0;
    if (window && (Seek(slot, Setup.TailBase) != 0 || ReadBlock(slot, TailWindowSize) != 0)) {
        return ExeCheck::ReadFailed;
    }
    FindExecutableKeys();
    if (window && Seek(slot, int64_t{Setup.TailBase} + Setup.SpacingPos + FieldAfterSpacing) != 0) {
        return ExeCheck::FieldSeekFailed;
    }
    if (!ExecutableLayoutValid()) {
        return ExeCheck::Invalid;
    }
    NoteChecked(slot, static_cast<uint32_t>(Setup.TailBase + Setup.SpacingPos + FieldAfterSpacing),
                Setup.PatchBuffer + Setup.SpacingPos + FieldAfterSpacing, DirFieldSize);
    return ExeCheck::Ok;
}
