// The properties of the sample generator that the program's tests rely on.
#include "sample_dist.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

using sample::ExecutableSpec;
using sample::PoolSpec;

// Every file offset at which key stands in data.
std::vector<int64_t> Occurrences(const std::vector<uint8_t>& data, const std::string& key) {
    std::vector<int64_t> at;
    // Adding the key length to i, rather than subtracting it from the data size, avoids unsigned
    // wrap-around, so a key longer than the data simply gives no match. Moving on by one byte also
    // finds overlapping copies.
    for (size_t i = 0; i + key.size() <= data.size(); i++) {
        if (std::equal(key.begin(), key.end(), data.begin() + static_cast<std::ptrdiff_t>(i))) {
            at.push_back(static_cast<int64_t>(i));
        }
    }
    return at;
}

// Does no bounds check: the caller must make sure that from is not negative and that from + count
// stays within data.
std::string Text(const std::vector<uint8_t>& data, int64_t from, size_t count) {
    return std::string(data.begin() + from, data.begin() + from + static_cast<int64_t>(count));
}

TEST(SampleKeys, HaveTheirLengths) {
    EXPECT_EQ(sample::BannerKey.size(), 35u);
    // The first byte is the length of the text after it: 1 + 34 gives the 35 bytes checked above.
    EXPECT_EQ(sample::BannerKey[0], 34);
    EXPECT_EQ(sample::SpacingKey.size(), 64u);
    EXPECT_EQ(sample::InputsKey.size(), 13u);
    EXPECT_EQ(sample::FontsKey.size(), 15u);
}

// The mask clears the low nine bits and everything above bit 19. For 1535 that leaves 1024, and
// 1024 - 1536 = -512, so a short file gets a negative base.
TEST(SampleExecutable, TailBaseUsesATwentyBitMask) {
    EXPECT_EQ(sample::TailBase(40000), 38400);          // 39936 - 1536
    EXPECT_EQ(sample::TailBase(0x100000 + 2048), 512);  // bit 20 cleared
    EXPECT_EQ(sample::TailBase(1535), -512);
    EXPECT_EQ(sample::TailBase(511), -1536);
    EXPECT_EQ(sample::TailBase(2047), 0);
}

// Banner counts from the start of the tail window, Distance from the start of the banner key to
// the start of the spacing key.
struct ExeCase {
    uint32_t Size;
    int Banner, Distance;
};

TEST(SampleExecutable, KeysAndFieldLandWhereAskedAndNowhereElse) {
    const ExeCase cases[] = {
        {40000, 300, 555},          {40448, 1, 540},  // exact multiple of 512: window 1536 bytes
        {40959, 100, 570},                            // 512k + 511
        {40000, 1470 - 570, 570},  // field ends exactly at the window's end (1600)
        {0x100000 + 3000, 50, 560},
    };
    // The last case shows the wrap of the mask: 0x100000 + 3000 masks to 2560, so the base is 1024
    // and the banner stands at 1074, far from the end of the file.
    for (const ExeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.Size << " banner " << c.Banner);
        ExecutableSpec spec{.Size = c.Size,
                            .BannerWindowOffset = c.Banner,
                            .SpacingDistance = c.Distance,
                            .Directory = "D:\\FORMATS\\"};
        std::vector<uint8_t> exe = sample::MakeExecutable(spec);
        ASSERT_EQ(exe.size(), c.Size);
        const int64_t base = sample::TailBase(c.Size);
        // Comparing the whole list of matches checks two things at once: the key is at the wanted
        // offset, and chance filler made no second copy.
        EXPECT_EQ(Occurrences(exe, sample::BannerKey), std::vector<int64_t>{base + c.Banner});
        EXPECT_EQ(Occurrences(exe, sample::SpacingKey),
                  std::vector<int64_t>{base + c.Banner + c.Distance});
        // The 64 is the length of SpacingKey, which the field follows directly. In the first case
        // this is 38400 + 300 + 555 + 64 = 39319.
        EXPECT_EQ(sample::FieldOffset(spec),
                  static_cast<size_t>(base + c.Banner + c.Distance + 64));
        EXPECT_EQ(sample::ReadFieldText(exe, sample::FieldOffset(spec)), "D:\\FORMATS\\");
        EXPECT_TRUE(Occurrences(exe, sample::InputsKey).empty());
        EXPECT_TRUE(Occurrences(exe, sample::FontsKey).empty());
    }
}

TEST(SampleExecutable, VariantsChangeOnlyWhatTheyName) {
    ExecutableSpec plain;
    const std::vector<uint8_t> base = sample::MakeExecutable(plain);
    const int64_t banner = sample::BannerOffset(plain);

    ExecutableSpec typo = plain;
    // Index 34 is the last byte of the banner text; index 0 would hit the length byte instead.
    typo.BannerTypoAt = 34;
    std::vector<uint8_t> withTypo = sample::MakeExecutable(typo);
    EXPECT_TRUE(Occurrences(withTypo, sample::BannerKey).empty());
    // Only the one changed byte is copied into the plain file. Equality then proves that no other
    // byte moved or changed, without the test knowing which replacement byte was chosen.
    std::vector<uint8_t> expected = base;
    expected[static_cast<size_t>(banner + 34)] = withTypo[static_cast<size_t>(banner + 34)];
    EXPECT_NE(withTypo, base);
    EXPECT_EQ(withTypo, expected);

    ExecutableSpec noKeys = plain;
    noKeys.OmitBanner = noKeys.OmitSpacing = true;
    std::vector<uint8_t> bare = sample::MakeExecutable(noKeys);
    EXPECT_TRUE(Occurrences(bare, sample::BannerKey).empty());
    EXPECT_TRUE(Occurrences(bare, sample::SpacingKey).empty());

    ExecutableSpec twice = plain;
    twice.SpacingTwice = true;
    // The second copy starts after the first key (64 bytes) and the field (66 bytes): 39255 + 130
    // = 39385, which still fits in 40000 bytes.
    EXPECT_EQ(Occurrences(sample::MakeExecutable(twice), sample::SpacingKey),
              (std::vector<int64_t>{sample::SpacingOffset(plain),
                                    sample::SpacingOffset(plain) + 64 + 66}));

    ExecutableSpec length = plain;
    length.LengthByte = 200;
    std::vector<uint8_t> longField = sample::MakeExecutable(length);
    // The raw byte keeps the impossible length 200, while the reader below caps the text at the 65
    // bytes the field can hold.
    EXPECT_EQ(longField[sample::FieldOffset(plain)], 200);
    EXPECT_EQ(sample::ReadFieldText(longField, sample::FieldOffset(plain)).size(), 65u);
}

TEST(SampleExecutable, PlacementsOutsideTheFileAreCut) {
    // The field runs one byte past the end of the file.
    ExecutableSpec pastEnd{.Size = 40000, .BannerWindowOffset = 1471 - 570, .SpacingDistance = 570};
    std::vector<uint8_t> exe = sample::MakeExecutable(pastEnd);
    EXPECT_EQ(exe.size(), 40000u);
    // 38400 + 901 + 570 + 64 = 39935 is the field's start, so SpacingKey is still whole and just
    // the field's last byte is dropped.
    EXPECT_EQ(sample::FieldOffset(pastEnd) + 66, 40001u);
    EXPECT_EQ(Occurrences(exe, sample::SpacingKey).size(), 1u);

    // A file too short for a window: TailBase is negative, the banner's
    // first bytes lie before the file.
    ExecutableSpec tiny{.Size = 1000, .BannerWindowOffset = 1018, .SpacingDistance = 540};
    std::vector<uint8_t> small = sample::MakeExecutable(tiny);
    EXPECT_EQ(small.size(), 1000u);
    EXPECT_TRUE(Occurrences(small, sample::BannerKey).empty());
    // The base is 512 - 1536 = -1024, so the banner starts at -1024 + 1018 = -6. Its first six
    // bytes are lost and the other 29 open the file.
    EXPECT_EQ(Text(small, 0, 29), sample::BannerKey.substr(6));
}

TEST(SampleExecutable, SameSeedSameBytes) {
    ExecutableSpec a{.Seed = 7};
    ExecutableSpec b{.Seed = 8};
    EXPECT_EQ(sample::MakeExecutable(a), sample::MakeExecutable(a));
    EXPECT_NE(sample::MakeExecutable(a), sample::MakeExecutable(b));
    PoolSpec p{.Seed = 7};
    PoolSpec q{.Seed = 8};
    EXPECT_EQ(sample::MakePool(p), sample::MakePool(p));
    EXPECT_NE(sample::MakePool(p), sample::MakePool(q));
}

TEST(SamplePool, DriveLettersLandExactly) {
    for (bool crLf : {true, false}) {
        // Two digits precede the drive letter, so 2 is the smallest offset and leaves no filler.
        // The next few leave gaps of 1 to 4 bytes, too short for ordinary filler lines.
        for (int offset : {2, 3, 4, 5, 6, 99, 100, 101, 250, 30001}) {
            const int natural = crLf ? 18 : 17;
            // The natural 18 is drive letter 1 + key 13 + CR LF 2 + digits 2. At 16 no line end is
            // left; at 14 and 13 the font area line overlaps the input area key.
            for (int distance : {13, 14, 16, natural, 19}) {
                SCOPED_TRACE(testing::Message() << (crLf ? "CR LF" : "LF") << " offset " << offset
                                                << " distance " << distance);
                const int extra = distance - natural;
                PoolSpec spec{.InputsDriveOffset = offset,
                              .CrLf = crLf,
                              .ExtraDistance = extra,
                              .InputsDrive = 'E',
                              .FontsDrive = 'F'};
                std::vector<uint8_t> pool = sample::MakePool(spec);
                const int64_t fonts = offset + distance;
                EXPECT_EQ(sample::FontsDriveOffset(spec), fonts);
                EXPECT_EQ(Occurrences(pool, sample::InputsKey), std::vector<int64_t>{offset + 1});
                EXPECT_EQ(Occurrences(pool, sample::FontsKey), std::vector<int64_t>{fonts + 1});
                EXPECT_EQ(Text(pool, offset - 2, 3), "14E");
                // Below 16 the digits' places belong to the input area key, whose bytes win, so
                // there are no digits to check.
                if (distance >= 16) {  // the font area digits follow the input area key
                    EXPECT_EQ(Text(pool, fonts - 2, 3), "16F");
                }
                EXPECT_GE(pool.size(), spec.MinSize);
            }
        }
    }
}

// The filler before the area lines is made of well-formed pool lines.
TEST(SamplePool, FillerIsPoolLinesWithoutColons) {
    for (bool crLf : {true, false}) {
        PoolSpec spec{.InputsDriveOffset = 777, .CrLf = crLf, .MinSize = 5000};
        std::vector<uint8_t> pool = sample::MakePool(spec);
        const std::string eol = crLf ? "\r\n" : "\n";
        size_t at = 0;
        int lines = 0;
        // The drive letter at 777 has two digits before it, so the filler must fill exactly 0 to
        // 774. Here at is always the start of a line.
        while (at < 775) {
            // This must stop the test on failure, since the count and the next step are computed
            // from these two digits. With "14" and CR LF, at moves on by 2 + 14 + 2 = 18.
            ASSERT_TRUE(isdigit(pool[at]) && isdigit(pool[at + 1])) << "at " << at;
            size_t count = (pool[at] - '0') * 10 + (pool[at + 1] - '0');
            std::string text = Text(pool, static_cast<int64_t>(at) + 2, count);
            EXPECT_EQ(text.find_first_of(":\r\n"), std::string::npos) << "at " << at;
            ASSERT_EQ(Text(pool, static_cast<int64_t>(at + 2 + count), eol.size()), eol);
            at += 2 + count + eol.size();
            lines++;
        }
        // The loop also ends when a line runs past 775, so this check is what proves that the last
        // filler line ends exactly there.
        EXPECT_EQ(at, 775u);
        EXPECT_GT(lines, 1);
        // The digits count the drive letter and the key: 1 + 13 = 14 and 1 + 15 = 16.
        const std::string areas = "14C:\\TEX\\INPUTS\\" + eol + "16C:\\TEX\\FONTTFMS\\" + eol;
        EXPECT_EQ(Text(pool, 775, areas.size()), areas);
        std::string rest =
            Text(pool, static_cast<int64_t>(775 + areas.size()), pool.size() - 775 - areas.size());
        EXPECT_EQ(rest.find(':'), std::string::npos);
    }
}

TEST(SamplePool, OmittedAreaKeepsTheOtherInPlace) {
    PoolSpec spec{.OmitInputs = true};
    std::vector<uint8_t> pool = sample::MakePool(spec);
    EXPECT_TRUE(Occurrences(pool, sample::InputsKey).empty());
    // The omitted line keeps its length, so the font area's drive letter stays at 400 + 18 and its
    // key one byte later.
    EXPECT_EQ(Occurrences(pool, sample::FontsKey), std::vector<int64_t>{400 + 18 + 1});
    // Assigning a new spec also resets OmitInputs, so just the font area is missing now.
    spec = PoolSpec{.OmitFonts = true};
    pool = sample::MakePool(spec);
    EXPECT_EQ(Occurrences(pool, sample::InputsKey), std::vector<int64_t>{401});
    EXPECT_TRUE(Occurrences(pool, sample::FontsKey).empty());
}

// Gives each test its own new directory and deletes it with all its contents afterwards.
class SampleDistribution : public testing::Test {
  protected:
    void SetUp() override {
        // Under $TMPDIR, as every other test's files.
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") +
                              "/orvex-sample-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr) << pattern;
        // mkdtemp replaces the X's inside pattern itself, so the name can be copied only after the
        // call.
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

TEST_F(SampleDistribution, FilesCarryDistinctTimesWithNanoseconds) {
    for (bool inFormats : {false, true}) {
        SCOPED_TRACE(inFormats ? "pools in formats" : "pools beside the executables");
        sample::DistributionSpec spec;
        spec.PoolsInFormats = inFormats;
        // The second pass writes into the same directory, with upper-case names and the pools in
        // their own subdirectory.
        spec.UpperCaseNames = inFormats;
        ASSERT_TRUE(sample::MakeDistribution(dir_, spec));
        std::set<int64_t> seen;
        for (int f = sample::TexExe; f <= sample::NoHelpPool; f++) {
            auto file = static_cast<sample::DistributionFile>(f);
            std::string path = sample::PathOf(dir_, spec, file);
            int64_t wantSec = 0, wantNsec = 0, sec = 0, nsec = 0;
            sample::FileTimeOf(spec, file, wantSec, wantNsec);
            ASSERT_TRUE(sample::GetFileTime(path, sec, nsec)) << path;
            EXPECT_EQ(sec, wantSec);
            EXPECT_EQ(nsec, wantNsec);
            EXPECT_NE(nsec, 0);
            // Seconds and nanoseconds are joined into one number, about 10^18, which fits in
            // int64_t. Equal times would collapse in the set and make its size less than four.
            seen.insert(sec * 1000000000 + nsec);
        }
        EXPECT_EQ(seen.size(), 4u);
        EXPECT_EQ(sample::ReadWholeFile(sample::PathOf(dir_, spec, sample::TexExe)),
                  sample::MakeExecutable(spec.Tex));
        EXPECT_EQ(sample::ReadWholeFile(sample::PathOf(dir_, spec, sample::NoHelpPool)),
                  sample::MakePool(spec.NoHelpPool));
    }
    // The path is spelled out here, so the upper-case names are checked without relying on PathOf.
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/FORMATS/TEX.POO"));
}

TEST_F(SampleDistribution, WritingIntoAMissingDirectoryFails) {
    // The parent directory does not exist, and opening a file for writing does not create it.
    EXPECT_FALSE(sample::WriteFileWithTime(dir_ + "/none/x", {1, 2}, 1000, 1));
    EXPECT_FALSE(sample::MakeDistribution(dir_ + "/none", {}));
    EXPECT_TRUE(sample::ReadWholeFile(dir_ + "/none/x").empty());
}

}  // namespace
