#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "file_kinds/patch_buffer.h"
#include "sample_dist.h"
#include "setup_state.h"
#include "support/state_test.h"

namespace {

// The keys are looked for in the bytes a check read: here a buffer larger
// than any read, so that a search past the size given finds bytes to match.
class FindKey : public support::StateTest {};
constexpr size_t BufferSize = 32768;

struct FindCase {
    const char* Name;
    std::string Buffer;  // placed at the buffer's start; the rest of the buffer is 'z'
    std::string Key;
    int Size;  // -1: the buffer's length
    uint16_t Expected;
};

std::string At(int offset, const std::string& bytes, char filler = '.') {
    return std::string(static_cast<size_t>(offset), filler) + bytes;
}

TEST_F(FindKey, FindsTheFirstPlaceWithinSize) {
    using namespace std::string_literals;
    const FindCase cases[] = {
        {"plain hit", At(7, "KEY"), "KEY", -1, 7},
        {"key at offset 0 counts as not found", "KEY....", "KEY", -1, 0},
        {"at 0 and again later: the first place, 0", At(0, "KEY") + At(5, "KEY"), "KEY", -1, 0},
        {"twice: the first place", At(3, "KEY") + At(9, "KEY"), "KEY", -1, 3},
        {"size equal to key length tests offset 0 only", "KEY", "KEY", 3, 0},
        {"size equal to key length, key later in the buffer", At(1, "KEY"), "KEY", 3, 0},
        {"size below key length", At(1, "KEY"), "KEY", 2, 0},
        {"empty read", At(1, "KEY"), "KEY", 0, 0},
        {"last start offset is size - n", At(4, "KEY"), "KEY", 7, 4},
        {"tail running past size", At(4, "KEY"), "KEY", 6, 0},
        {"key in the bytes after size", At(10, "KEY"), "KEY", 10, 0},
        {"restart after a partial match", At(2, "AAAB"), "AAB", -1, 3},
        {"wildcard 0 in a later key byte", At(5, "AxC"), "A\0C"s, -1, 5},
        {"wildcard as the last key byte matches any byte", At(5, "AC") + "\xFF", "AC\0"s, -1, 5},
        {"first key byte is compared even when 0", At(5, "xBC") + At(3, "\0BC"s), "\0BC"s, -1, 11},
        {"bytes above 127 compare as bytes", At(6, "\xE9\x80"), "\xE9\x80", -1, 6},
        {"mismatch in the last byte", At(6, "KEX"), "KEY", -1, 0},
    };
    for (const FindCase& c : cases) {
        std::vector<uint8_t> bytes(BufferSize, 'z');
        std::memcpy(bytes.data(), c.Buffer.data(), c.Buffer.size());
        int size = c.Size < 0 ? static_cast<int>(c.Buffer.size()) : c.Size;
        EXPECT_EQ(::FindKey(c.Key.data(), static_cast<int>(c.Key.size()), bytes.data(), size),
                  c.Expected)
            << c.Name;
    }
}

// The program's keys against the sample generator's spelling of them: each
// found at the very end of the largest window searched, not in one byte less.
TEST_F(FindKey, FindsTheProgramsKeysWhereTheyStand) {
    struct KeyCase {
        const char* Key;
        int Length;
        const std::string& Sample;
        int Offset;
        int Size;
    };
    const KeyCase cases[] = {
        {BannerKey, BannerKeyLength, sample::BannerKey, 2048 - 35, 2048},
        {SpacingKey, SpacingKeyLength, sample::SpacingKey, 2048 - 64, 2048},
        {InputsKey, InputsKeyLength, sample::InputsKey, 30000 - 13, 30000},
        {FontsKey, FontsKeyLength, sample::FontsKey, 30000 - 15, 30000},
    };
    for (const KeyCase& c : cases) {
        ASSERT_EQ(static_cast<size_t>(c.Length), c.Sample.size());
        EXPECT_EQ(std::string(c.Key, static_cast<size_t>(c.Length)), c.Sample);
        std::vector<uint8_t> bytes(BufferSize, 'z');
        std::memcpy(bytes.data() + c.Offset, c.Sample.data(), c.Sample.size());
        EXPECT_EQ(::FindKey(c.Key, c.Length, bytes.data(), c.Size), c.Offset) << c.Sample;
        EXPECT_EQ(::FindKey(c.Key, c.Length, bytes.data(), c.Size - 1), 0) << c.Sample;
    }
}

}  // namespace
