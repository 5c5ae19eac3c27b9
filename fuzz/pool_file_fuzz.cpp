// Pool file acceptance over arbitrary data. Input: the pool file's first
// bytes as ReadBlock leaves them (at most 30000), then the drive letter to
// patch with, taken from the last byte.
#include <algorithm>

#include "engine/patch_buffer.h"
#include "engine/pool_file.h"
#include "fuzz_support.h"

namespace {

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

    LoadPatchBuffer(bytes, bytesRead);
    bool valid = LocatePoolAreas();
    ReleasePatchBuffer();

    FUZZ_CHECK(std::memcmp(Setup.PatchBuffer, bytes, bytesRead) == 0, "the check changed the data");
    uint32_t inputs = Setup.InputsPos;
    uint32_t fonts = Setup.FontsPos;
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

    // Patched as the change writes it, the file is found and accepted again
    // at the same places, so that it can be moved to another drive later.
    Setup.PatchBuffer[inputs] = drive;
    Setup.PatchBuffer[fonts] = drive;
    for (size_t i = 0; i < bytesRead; i++) {
        bool letter = i == inputs || i == fonts;
        FUZZ_CHECK(letter || Setup.PatchBuffer[i] == bytes[i], "byte %zu changed by the patch", i);
    }
    uint8_t patched[PoolReadSize];
    std::memcpy(patched, Setup.PatchBuffer, bytesRead);
    LoadPatchBuffer(patched, bytesRead);
    bool again = LocatePoolAreas();
    ReleasePatchBuffer();
    FUZZ_CHECK(again && Setup.InputsPos == inputs && Setup.FontsPos == fonts,
               "after patching with %c: accepted %d at %u, %u (before: %u, %u)", drive, again,
               Setup.InputsPos, Setup.FontsPos, inputs, fonts);
    return 0;
}
