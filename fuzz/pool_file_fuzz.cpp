// Pool file acceptance over arbitrary data. Input: the pool file's first
// bytes as ReadBlock leaves them (at most 30000), then the drive letter to
// patch with, taken from the last byte.
#include <algorithm>

#include "change/change.h"
#include "file_kinds/patch_buffer.h"
#include "file_kinds/pool_file.h"
#include "files/file_access.h"
#include "files/file_ops.h"
#include "files/file_slot.h"
#include "fuzz_support.h"

namespace {

// A file in memory, for the program's own check and write of a pool file.
uint8_t MemoryFile[PoolReadSize];
uint32_t MemorySize = 0;

int MemoryOpen(FileSlot* slot, const char*, const char*) {
    ClearSlot(slot);
    slot->Open = true;
    slot->Identity.Size = MemorySize;
    return 0;
}

int MemoryRead(FileSlot* slot, uint8_t* dest, int count, int* got) {
    uint32_t left = slot->Position < MemorySize ? MemorySize - slot->Position : 0;
    *got = static_cast<int>(std::min<uint32_t>(left, static_cast<uint32_t>(count)));
    std::memcpy(dest, MemoryFile + slot->Position, static_cast<size_t>(*got));
    slot->Position += static_cast<uint32_t>(*got);
    return 0;
}

int MemoryWrite(FileSlot*, const uint8_t*, int) {
    FUZZ_CHECK(false, "the check wrote into the file");
    return 0;
}

int MemoryClose(FileSlot* slot) {
    slot->Open = false;
    return 0;
}

bool MemoryUnchanged(FileSlot*) {
    return true;
}

int MemoryOpenReadOnly(FileSlot* slot, const char* subdir, const char* name, int* writeError) {
    *writeError = 0;
    return MemoryOpen(slot, subdir, name);
}

int MemoryChangeDirectory(const char*) {
    return 0;
}

uint64_t MemoryWriteLimit() {
    return UINT64_MAX;
}

int MemoryHighestBackup(FileSlot*, uint32_t*, LeftTemporaries*) {
    FUZZ_CHECK(false, "the check numbered a backup");
    return 0;
}

int MemoryBackupFree(FileSlot*, uint32_t) {
    FUZZ_CHECK(false, "the check looked for a backup");
    return 0;
}

int MemoryMakeBackup(FileSlot*, uint32_t, char*) {
    FUZZ_CHECK(false, "the check made a backup");
    return 0;
}

int MemoryRemoveBackup(FileSlot*, const char*) {
    FUZZ_CHECK(false, "the check removed a file");
    return 0;
}

int MemoryOpenBackup(FileSlot*, const char*) {
    FUZZ_CHECK(false, "the check opened a backup");
    return 0;
}

int MemoryLatestBackup(const char*, const FileIdentity*, uint32_t, uint32_t*, LeftTemporaries*) {
    FUZZ_CHECK(false, "the check looked for backups");
    return 0;
}

const FileOps Memory = {MemoryOpen,
                        SlotFileSize,
                        SlotSeek,
                        MemoryRead,
                        MemoryWrite,
                        MemoryClose,
                        SlotGetStamp,
                        SlotSetStamp,
                        MemoryUnchanged,
                        MemoryOpenReadOnly,
                        MemoryChangeDirectory,
                        MemoryWriteLimit,
                        nullptr,
                        MemoryHighestBackup,
                        MemoryBackupFree,
                        MemoryMakeBackup,
                        MemoryRemoveBackup,
                        nullptr,
                        nullptr,
                        MemoryOpenBackup,
                        MemoryLatestBackup,
                        nullptr,
                        nullptr,
                        nullptr,
                        nullptr,
                        nullptr};

// The drive letter's position for a key: one before where the key first
// stands; 65535 when it stands nowhere or first at offset 0.
uint16_t ExpectedDrivePos(const uint8_t* bytes, size_t size, const char* key, size_t n) {
    long first = FirstPlace(bytes, size, key, n);
    return static_cast<uint16_t>((first <= 0 ? 0 : first) - 1);
}

bool DigitsBefore(const uint8_t* bytes, uint32_t pos, const char* digits) {
    return pos >= 2 && bytes[pos - 2] == digits[0] && bytes[pos - 1] == digits[1];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    uint8_t drive = static_cast<uint8_t>('A' + data[size - 1] % 26);
    size_t bytesRead = std::min<size_t>(size - 1, PoolReadSize);
    const uint8_t* bytes = data;

    FileLayout layout{};
    layout.BytesRead = static_cast<uint16_t>(bytesRead);
    bool valid = LocatePoolAreas(LoadReadBuffer(bytes, bytesRead), &layout);
    ReleaseReadBuffer();

    FUZZ_CHECK(std::memcmp(ReadBuffer, bytes, bytesRead) == 0, "the check changed the data");
    uint32_t inputs = layout.InputsPos;
    uint32_t fonts = layout.FontsPos;
    uint16_t wantInputs = ExpectedDrivePos(bytes, bytesRead, InputsKey, InputsKeyLength);
    uint16_t wantFonts = ExpectedDrivePos(bytes, bytesRead, FontsKey, FontsKeyLength);
    FUZZ_CHECK(inputs == wantInputs, "InputsPos %u, but the key first stands after %u", inputs,
               wantInputs);
    FUZZ_CHECK(fonts == wantFonts, "FontsPos %u, but the key first stands after %u", fonts,
               wantFonts);

    bool expected = inputs != 0xFFFF && fonts != 0xFFFF && inputs >= 100 && fonts >= 100 &&
                    fonts >= inputs + 14 && fonts <= inputs + 18 &&
                    DigitsBefore(bytes, inputs, "14") && DigitsBefore(bytes, fonts, "16");
    FUZZ_CHECK(valid == expected, "inputs %u, fonts %u: accepted %d, expected %d", inputs, fonts,
               valid, expected);
    if (!valid) {
        return 0;
    }

    // The 20 bytes written lie inside the data and cover both drive letters,
    // each followed by its key.
    FUZZ_CHECK(inputs + PoolPatchSize <= bytesRead, "written bytes [%u, %u) past the %zu read",
               inputs, inputs + PoolPatchSize, bytesRead);
    FUZZ_CHECK(fonts > inputs && fonts < inputs + PoolPatchSize,
               "font area letter %u outside the bytes written from %u", fonts, inputs);
    FUZZ_CHECK(StandsAt(bytes, bytesRead, inputs + 1, InputsKey, InputsKeyLength) &&
                   StandsAt(bytes, bytesRead, fonts + 1, FontsKey, FontsKeyLength),
               "a key does not follow its drive letter (%u, %u)", inputs, fonts);

    // Checked by the program's own code, in a file in memory, given the new
    // drive and written as the change writes it (the patch given, at the
    // place the check noted): the two drive letters are the new drive, every
    // other byte as it was.
    std::memcpy(MemoryFile, bytes, bytesRead);
    MemorySize = static_cast<uint32_t>(bytesRead);
    InstallFileOps(&Memory);
    Change change;
    StartChange(&change, true, false);
    FUZZ_CHECK(CheckFile(&change, FileTexPool),
               "accepted by the search, refused by the check (reason %d, error %d)",
               static_cast<int>(change.Files[0].Why), change.Files[0].Error);
    GiveDrive(&change, FileTexPool, drive);
    const PatchPlace& place = change.Files[0].Slot.Checked;
    FUZZ_CHECK(place.Count >= 0 && place.Offset + static_cast<uint32_t>(place.Count) <= bytesRead,
               "the patch [%u, +%d) lies outside the %zu bytes read", place.Offset, place.Count,
               bytesRead);
    std::memcpy(MemoryFile + place.Offset, place.Patch, static_cast<size_t>(place.Count));
    for (size_t i = 0; i < bytesRead; i++) {
        uint8_t want = i == inputs || i == fonts ? drive : bytes[i];
        FUZZ_CHECK(MemoryFile[i] == want, "byte %zu is %u after the write, expected %u", i,
                   MemoryFile[i], want);
    }
    CloseChange(&change);

    // So patched, the file is found and accepted again at the same places,
    // so that it can be moved to another drive later.
    uint8_t patched[PoolReadSize];
    std::memcpy(patched, MemoryFile, bytesRead);
    FileLayout again{};
    again.BytesRead = static_cast<uint16_t>(bytesRead);
    bool acceptedAgain = LocatePoolAreas(LoadReadBuffer(patched, bytesRead), &again);
    ReleaseReadBuffer();
    FUZZ_CHECK(acceptedAgain && again.InputsPos == inputs && again.FontsPos == fonts,
               "after patching with %c: accepted %d at %u, %u (before: %u, %u)", drive,
               acceptedAgain, again.InputsPos, again.FontsPos, inputs, fonts);
    return 0;
}
