// The executable check over an arbitrary file size and tail window.
// Input: the file size as four little-endian bytes, then the bytes of the
// file from its TailBase on (as many as the input holds).
#include <algorithm>

#include "file_kinds/executable.h"
#include "file_kinds/patch_buffer.h"
#include "fuzz_support.h"
#include "sample_dist.h"

namespace {

// The layout rules, as numbers of their own: the spacing key 540 to 570
// bytes after the banner key, and the 66-byte field right after the 64-byte
// spacing key, inside what was read.
constexpr int64_t MinDistance = 540, MaxDistance = 570;
constexpr int64_t SpacingLength = 64, FieldLength = 66;

constexpr int64_t MiB = 1 << 20;

void CheckTailBase(uint32_t size, int32_t base) {
    int64_t tail = int64_t{size} - base;
    FUZZ_CHECK(base % 512 == 0, "size %u: TailBase %d is not a multiple of 512", size, base);
    FUZZ_CHECK(base >= -1536 && base < MiB - 1536, "size %u: TailBase %d out of range", size, base);
    FUZZ_CHECK(tail >= 1536, "size %u: TailBase %d leaves less than 1536 bytes", size, base);
    FUZZ_CHECK(tail % MiB == 1536 + size % 512,
               "size %u: TailBase %d is not 1536 + (size mod 512) before the size, modulo 1 MiB",
               size, base);
    if (size < MiB) {
        FUZZ_CHECK(tail <= TailWindowSize, "size %u: the tail (%lld bytes) does not fit one read",
                   size, static_cast<long long>(tail));
        FUZZ_CHECK((base >= 0) == (size >= 1536), "size %u: TailBase %d", size, base);
    }
}

// The position the search gave for a key: where the key first stands, 0 when
// it stands nowhere or first at offset 0.
void CheckKeyPosition(const char* name, uint16_t pos, const uint8_t* window, size_t size,
                      const char* key, size_t n) {
    long first = FirstPlace(window, size, key, n);
    if (pos != 0) {
        FUZZ_CHECK(StandsAt(window, size, pos, key, n),
                   "%s reported at %u, where it does not stand", name, pos);
    }
    FUZZ_CHECK(pos == (first < 0 ? 0 : first), "%s reported at %u, first stands at %ld", name, pos,
               first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) {
        return 0;
    }
    uint32_t fileSize = Le32(data);
    const uint8_t* window = data + 4;
    size_t windowBytes = size - 4;

    int32_t base = TailBaseFor(fileSize);
    CheckTailBase(fileSize, base);

    // What CheckExecutable reads: nothing when the window would start before
    // the file, else the file's tail from TailBase, at most 2048 bytes.
    int64_t tail = base < 0 ? 0 : std::min<int64_t>(int64_t{fileSize} - base, TailWindowSize);
    size_t bytesRead = std::min<size_t>(windowBytes, static_cast<size_t>(tail));

    FileLayout layout{};
    layout.BytesRead = static_cast<uint16_t>(bytesRead);
    FindExecutableKeys(LoadReadBuffer(window, bytesRead), &layout);
    bool valid = ExecutableLayoutValid(layout);
    ReleaseReadBuffer();

    FUZZ_CHECK(layout.BytesRead == bytesRead, "BytesRead changed from %zu to %u", bytesRead,
               layout.BytesRead);
    FUZZ_CHECK(std::memcmp(ReadBuffer, window, bytesRead) == 0, "the check changed the window");
    uint16_t banner = layout.BannerPos;
    uint16_t spacing = layout.SpacingPos;

    // The oracle from the keys as the sample distributions spell them: where
    // each first stands (at 0 it counts as nowhere, as the search has it).
    const std::string& bannerKey = sample::BannerKey;
    const std::string& spacingKey = sample::SpacingKey;
    int64_t bannerAt = FirstPlace(window, bytesRead, bannerKey.data(), bannerKey.size());
    int64_t spacingAt = FirstPlace(window, bytesRead, spacingKey.data(), spacingKey.size());
    CheckKeyPosition("the banner key", banner, window, bytesRead, bannerKey.data(),
                     bannerKey.size());
    CheckKeyPosition("the spacing key", spacing, window, bytesRead, spacingKey.data(),
                     spacingKey.size());
    int64_t fieldStart = spacingAt + SpacingLength;
    int64_t fieldEnd = fieldStart + FieldLength;
    bool expected = bannerAt > 0 && spacingAt > 0 && spacingAt - bannerAt >= MinDistance &&
                    spacingAt - bannerAt <= MaxDistance &&
                    fieldEnd <= static_cast<int64_t>(bytesRead);
    FUZZ_CHECK(valid == expected, "banner %u, spacing %u, %zu bytes read: accepted %d, expected %d",
               banner, spacing, bytesRead, valid, expected);
    if (valid) {
        FUZZ_CHECK(base >= 0 && base + fieldEnd <= int64_t{fileSize},
                   "accepted with the field ending at file offset %lld, past the size %u",
                   static_cast<long long>(base + fieldEnd), fileSize);
        FUZZ_CHECK(bannerAt + static_cast<int64_t>(bannerKey.size()) <= spacingAt,
                   "the keys overlap: %lld, %lld", static_cast<long long>(bannerAt),
                   static_cast<long long>(spacingAt));
    }
    return 0;
}
