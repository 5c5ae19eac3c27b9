// Synthesized sample distribution files; see sample_dist.h.
#include "sample_dist.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "seeded_random.h"

namespace sample {

const std::string BannerKey = std::string(1, '\x22') + "This is TeX, Version 3.1415(c)qm47";
// These are 64 characters; the directory field begins right after them.
const std::string SpacingKey = "0234000122*4000133**3**344*0400400*000000234000111*1111112341011";
const std::string InputsKey = ":\\TEX\\INPUTS\\";
const std::string FontsKey = ":\\TEX\\FONTTFMS\\";

namespace {

// No key can start in executable filler: its first bytes never occur there.
uint8_t ExecutableFillerByte(SeededRandom& rng) {
    for (;;) {
        uint8_t b = static_cast<uint8_t>(rng.Next());
        // These are the first bytes of BannerKey, SpacingKey and the two pool keys.
        if (b != 34 && b != '0' && b != ':') {
            return b;
        }
    }
}

// Pool filler text: printable, never ':' (the first byte of both pool keys).
const std::string PoolFillerChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .,;!?()-'=+*#";

char PoolFillerChar(SeededRandom& rng) {
    return PoolFillerChars[rng.Below(PoolFillerChars.size())];
}

// Writes bytes at a file offset, dropping what falls outside the file.
void Place(std::vector<uint8_t>& file, int64_t offset, const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); i++) {
        // Signed arithmetic lets a key hang over either end: at offset -2 its first two bytes are
        // dropped and the third lands at 0.
        int64_t at = offset + static_cast<int64_t>(i);
        if (at >= 0 && at < static_cast<int64_t>(file.size())) {
            file[static_cast<size_t>(at)] = static_cast<uint8_t>(bytes[i]);
        }
    }
}

std::string LineEnd(bool crLf) {
    return crLf ? "\r\n" : "\n";
}

// One filler line of exactly `length` bytes (digits, text, line end).
std::string FillerLine(SeededRandom& rng, size_t length, const std::string& eol) {
    // The two digits count the characters after them: a length of 50 with CR LF leaves 46. The
    // length must be at least 2 + eol.size(), or the unsigned subtraction wraps, and the count at
    // most 99 to fit two digits.
    size_t count = length - 2 - eol.size();
    std::string line;
    line += static_cast<char>('0' + count / 10);
    line += static_cast<char>('0' + count % 10);
    for (size_t i = 0; i < count; i++) {
        line += PoolFillerChar(rng);
    }
    return line + eol;
}

// Filler of exactly `total` bytes: whole lines of random length; a total
// shorter than the shortest line is a bare run of filler characters.
std::string FillerExactly(SeededRandom& rng, size_t total, const std::string& eol) {
    const size_t shortest = 2 + eol.size();
    const size_t longest = 2 + 99 + eol.size();
    std::string out;
    size_t left = total;
    if (left > 0 && left < shortest) {
        for (; left > 0; left--) {
            out += PoolFillerChar(rng);
        }
    }
    while (left > 0) {
        size_t length;
        if (left <= longest) {
            length = left;
        } else {
            // Leave either nothing or at least one whole line.
            size_t most = std::min(longest, left - shortest);
            // With CR LF, shortest is 4 and longest 103. When 104 bytes are left, most is 100, so
            // at least 4 remain for another line.
            length = static_cast<size_t>(
                rng.Between(static_cast<int>(shortest), static_cast<int>(most)));
        }
        out += FillerLine(rng, length, eol);
        left -= length;
    }
    return out;
}

// The area lines laid out around the input area's drive letter: offsets
// relative to it, bytes at each; unset positions are -1.
struct AreaLayout {
    int64_t First = 0;  // relative offset of the first byte
    std::vector<int> Bytes;
    int64_t FontsRel = 0;  // relative offset of the font area's drive letter
};

// Writes over whatever stands there. The range must lie inside Bytes, which LayOutAreas sizes to
// hold both area lines.
void Put(AreaLayout& area, int64_t rel, const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); i++) {
        area.Bytes[static_cast<size_t>(rel - area.First) + i] = static_cast<uint8_t>(bytes[i]);
    }
}

AreaLayout LayOutAreas(const PoolSpec& spec, SeededRandom& rng) {
    const std::string eol = LineEnd(spec.CrLf);
    const int64_t inputsEnd = 1 + static_cast<int64_t>(InputsKey.size());  // after the key
    // Where the font drive letter stands when the lines follow each other directly. InputsKey has
    // 13 characters, so it ends at 14; with CR LF and two font digits the letter is at 18. A
    // negative ExtraDistance cuts into the line end, then into the input line.
    const int64_t natural = inputsEnd + static_cast<int64_t>(eol.size() + spec.FontsDigits.size());
    AreaLayout area;
    area.FontsRel = natural + spec.ExtraDistance;
    const int64_t fontsStart = area.FontsRel - static_cast<int64_t>(spec.FontsDigits.size());
    const int64_t fontsEnd = area.FontsRel + 1 + static_cast<int64_t>(FontsKey.size());
    // A strongly negative ExtraDistance puts the font line in front, so either line may hold the
    // first byte.
    area.First = std::min(-static_cast<int64_t>(spec.InputsDigits.size()), fontsStart);
    const int64_t last = std::max(inputsEnd, fontsEnd + static_cast<int64_t>(eol.size()));
    area.Bytes.assign(static_cast<size_t>(last - area.First), -1);

    // Between the input area key and the font area digits: inserted filler,
    // then as much of the line end as fits.
    int64_t gap = fontsStart - inputsEnd;
    if (gap > 0) {
        // With CR LF, an ExtraDistance of 5 makes a gap of 7: five filler characters and the line
        // end. One of -1 leaves a gap of 1, which takes the LF alone.
        int64_t eolKept = std::min<int64_t>(gap, static_cast<int64_t>(eol.size()));
        std::string between;
        for (int64_t i = 0; i < gap - eolKept; i++) {
            between += PoolFillerChar(rng);
        }
        between += eol.substr(eol.size() - static_cast<size_t>(eolKept));
        Put(area, inputsEnd, between);
    }

    auto areaLine = [&](const std::string& digits, char drive, const std::string& key, bool omit) {
        std::string text = digits + drive + key;
        // An omitted line becomes filler of the same length, so everything else keeps its place.
        if (omit) {
            for (char& c : text) {
                c = PoolFillerChar(rng);
            }
        }
        return text;
    };
    // The font area line first, so that where the two overlap the input
    // area line stays whole.
    Put(area, fontsStart, areaLine(spec.FontsDigits, spec.FontsDrive, FontsKey, spec.OmitFonts));
    Put(area, fontsEnd, eol);
    Put(area, -static_cast<int64_t>(spec.InputsDigits.size()),
        areaLine(spec.InputsDigits, spec.InputsDrive, InputsKey, spec.OmitInputs));
    // Bytes still at -1 belong to neither line, as when the font line ends well before the input
    // line.
    for (int& b : area.Bytes) {
        if (b < 0) {
            b = static_cast<uint8_t>(PoolFillerChar(rng));
        }
    }
    return area;
}

}  // namespace

// Rounds the size down to a multiple of 512 and steps back 1536 bytes: 5000 gives 4608 - 1536 =
// 3072. The mask keeps bits 9 to 19, so 1 MiB counts as 0 and gives -1536; sizes below 1536 come
// out negative too.
int32_t TailBase(uint32_t size) {
    return static_cast<int32_t>(size & 0xFFE00u) - 1536;
}

int64_t BannerOffset(const ExecutableSpec& spec) {
    return static_cast<int64_t>(TailBase(spec.Size)) + spec.BannerWindowOffset;
}

int64_t SpacingOffset(const ExecutableSpec& spec) {
    return BannerOffset(spec) + spec.SpacingDistance;
}

size_t FieldOffset(const ExecutableSpec& spec) {
    return static_cast<size_t>(SpacingOffset(spec) + static_cast<int64_t>(SpacingKey.size()));
}

// Where places overlap the later write wins, in the order filler, MZ, banner, spacing key, field,
// second spacing key.
std::vector<uint8_t> MakeExecutable(const ExecutableSpec& spec) {
    SeededRandom rng(spec.Seed);
    std::vector<uint8_t> file(spec.Size);
    for (uint8_t& b : file) {
        b = ExecutableFillerByte(rng);
    }
    Place(file, 0, "MZ");

    if (!spec.OmitBanner) {
        std::string banner = BannerKey;
        if (spec.BannerTypoAt >= 0 && spec.BannerTypoAt < static_cast<int>(banner.size())) {
            char& c = banner[static_cast<size_t>(spec.BannerTypoAt)];
            // A byte that is already x becomes y, so the typo always changes the key.
            c = (c == 'x') ? 'y' : 'x';
        }
        Place(file, BannerOffset(spec), banner);
    }
    if (!spec.OmitSpacing) {
        Place(file, SpacingOffset(spec), SpacingKey);
    }

    std::string field(FieldSize, '\0');
    std::string text = spec.Directory.substr(0, FieldSize - 1);
    // A negative LengthByte stores the real length, 6 for C:\TEX. Another value is stored as given
    // and may disagree with the text.
    field[0] = static_cast<char>(spec.LengthByte < 0 ? text.size() : spec.LengthByte);
    std::copy(text.begin(), text.end(), field.begin() + 1);
    // Counted from where the spacing key would stand, so the field is written even when
    // OmitSpacing leaves the key out.
    const int64_t fieldAt = SpacingOffset(spec) + static_cast<int64_t>(SpacingKey.size());
    Place(file, fieldAt, field);

    if (spec.SpacingTwice) {
        const int64_t again = fieldAt + FieldSize;
        // The second key goes in whole or not at all, whereas Place would cut it at the end of the
        // file.
        if (again >= 0 &&
            again + static_cast<int64_t>(SpacingKey.size()) <= static_cast<int64_t>(file.size())) {
            Place(file, again, SpacingKey);
        }
    }
    return file;
}

// Repeats the layout just for FontsRel, which follows from the spec's lengths and ExtraDistance;
// the random draws affect only filler.
int64_t FontsDriveOffset(const PoolSpec& spec) {
    SeededRandom rng(spec.Seed);
    return spec.InputsDriveOffset + LayOutAreas(spec, rng).FontsRel;
}

std::vector<uint8_t> MakePool(const PoolSpec& spec) {
    SeededRandom rng(spec.Seed);
    const std::string eol = LineEnd(spec.CrLf);
    // Drawn before the filler that precedes it in the file; another order would give other bytes
    // for the same seed.
    AreaLayout area = LayOutAreas(spec, rng);

    // The filler before the areas ends where the areas' first byte must go.
    const int64_t areaStart = spec.InputsDriveOffset + area.First;
    // With the input letter wanted at 1000, three digits before it and the font line after it,
    // First is -3 and 997 filler bytes come first. With the letter wanted at 1, areaStart is -2:
    // the loop drops two bytes and the letter still lands at 1.
    std::string out = FillerExactly(rng, static_cast<size_t>(std::max<int64_t>(areaStart, 0)), eol);
    for (size_t i = 0; i < area.Bytes.size(); i++) {
        if (areaStart + static_cast<int64_t>(i) >= 0) {
            out += static_cast<char>(area.Bytes[i]);
        }
    }
    while (out.size() < spec.MinSize) {
        out += FillerLine(rng,
                          static_cast<size_t>(rng.Between(static_cast<int>(2 + eol.size()),
                                                          static_cast<int>(101 + eol.size()))),
                          eol);
    }
    return std::vector<uint8_t>(out.begin(), out.end());
}

std::string ReadFieldText(const std::vector<uint8_t>& exe, size_t fieldOffset) {
    if (fieldOffset >= exe.size()) {
        return "";
    }
    // The stored length is held to the field, then to the bytes left in the file, since LengthByte
    // can make it larger than the text.
    size_t length = std::min<size_t>(exe[fieldOffset], FieldSize - 1);
    length = std::min(length, exe.size() - fieldOffset - 1);
    return std::string(exe.begin() + static_cast<std::ptrdiff_t>(fieldOffset + 1),
                       exe.begin() + static_cast<std::ptrdiff_t>(fieldOffset + 1 + length));
}

// An empty result stands alike for a directory, a file that can't be opened and an empty file.
std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    // A directory opens as a stream but cannot be read.
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        return {};
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {};
    }
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

std::string FileName(DistributionFile file, bool upperCase) {
    // Indexed by the enum's value, so the order must match DistributionFile.
    static const char* const names[] = {"tex.exe", "initex.exe", "tex.poo", "nohelp.poo"};
    std::string name = names[file];
    if (upperCase) {
        for (char& c : name) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    return name;
}

void FileTimeOf(const DistributionSpec& spec, DistributionFile file, int64_t& sec, int64_t& nsec) {
    // A day and a few odd seconds apart, so that a mixed-up stamp shows.
    sec = spec.BaseSeconds + static_cast<int64_t>(file) * (86400 + 3661);
    nsec = 123456789 + static_cast<int64_t>(file) * 111111111;
    // Cut to a multiple of the stamp unit, so that a time kept in that unit can hold it: with a
    // unit of 100, 123456789 becomes 123456700.
    nsec -= nsec % StampUnitNs();
}

int64_t StampUnitNs() {
#ifdef _WIN32
    return 100;
#else
    // Read once and kept, so later changes to the environment have no effect. Values outside 1 to
    // 1000000000 fall back to 1, as does text without a number, for which atoll gives 0.
    static const int64_t unit = [] {
        const char* value = std::getenv("ORVEXSET_STAMP_UNIT_NS");
        long long n = value != nullptr ? std::atoll(value) : 1;
        return static_cast<int64_t>(n >= 1 && n <= 1000000000 ? n : 1);
    }();
    return unit;
#endif
}

std::string PathOf(const std::string& dir, const DistributionSpec& spec, DistributionFile file) {
    std::string path = dir + "/";
    // Only the pools move; the executables stay in dir. The name must match the directory that
    // MakeDistribution creates.
    if (spec.PoolsInFormats && (file == TexPool || file == NoHelpPool)) {
        path += spec.UpperCaseNames ? "FORMATS/" : "formats/";
    }
    return path + FileName(file, spec.UpperCaseNames);
}

bool MakeDistribution(const std::string& dir, const DistributionSpec& spec) {
    if (spec.WithPools && spec.PoolsInFormats) {
        std::string formats = dir + (spec.UpperCaseNames ? "/FORMATS" : "/formats");
        std::error_code error;
        // A directory that exists already is no error, but dir itself must exist, since this
        // creates a single level.
        std::filesystem::create_directory(formats, error);
        if (error) {
            return false;
        }
    }
    struct Item {
        DistributionFile File;
        std::vector<uint8_t> Bytes;
    };
    std::vector<Item> items;
    items.push_back({TexExe, MakeExecutable(spec.Tex)});
    items.push_back({IniTexExe, MakeExecutable(spec.IniTex)});
    if (spec.WithPools) {
        items.push_back({TexPool, MakePool(spec.TexPool)});
        items.push_back({NoHelpPool, MakePool(spec.NoHelpPool)});
    }
    // The first failed write ends the run with false; files written before it stay.
    for (const Item& item : items) {
        int64_t sec = 0, nsec = 0;
        FileTimeOf(spec, item.File, sec, nsec);
        if (!WriteFileWithTime(PathOf(dir, spec, item.File), item.Bytes, sec, nsec)) {
            return false;
        }
    }
    return true;
}

}  // namespace sample
