// Writes the seed corpora of the fuzz targets into DIR/<target>/: windows
// and pool files from the sample distribution generator, and a few typical
// key streams, typed lines and key searches. Usage: fuzz_make_seeds DIR
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sample_dist.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::filesystem::path Root;

void Write(const std::string& target, const std::string& name, const Bytes& bytes) {
    std::filesystem::path dir = Root / target;
    std::filesystem::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", (dir / name).c_str());
        std::exit(1);
    }
}

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// The file size, then the file's bytes from its TailBase on, at most 2048.
Bytes ExecutableSeed(const sample::ExecutableSpec& spec) {
    Bytes file = sample::MakeExecutable(spec);
    Bytes seed;
    for (int shift = 0; shift < 32; shift += 8) {
        seed.push_back(static_cast<uint8_t>(spec.Size >> shift));
    }
    int64_t base = sample::TailBase(spec.Size);
    if (base < 0) {
        base = 0;
    }
    size_t end = std::min(file.size(), static_cast<size_t>(base) + 2048);
    seed.insert(seed.end(), file.begin() + base, file.begin() + static_cast<int64_t>(end));
    return seed;
}

void ExecutableSeeds() {
    using Spec = sample::ExecutableSpec;
    Write("executable", "accepted", ExecutableSeed(Spec{}));
    Write("executable", "distance-540", ExecutableSeed(Spec{.Seed = 2, .SpacingDistance = 540}));
    Write("executable", "distance-570", ExecutableSeed(Spec{.Seed = 3, .SpacingDistance = 570}));
    Write("executable", "distance-571", ExecutableSeed(Spec{.Seed = 4, .SpacingDistance = 571}));
    // Size 40000: a window of 1600 bytes, whose last 130 bytes hold the
    // spacing string and the field.
    Write("executable", "field-at-end",
          ExecutableSeed(Spec{.Seed = 5, .BannerWindowOffset = 1470 - 555}));
    Write("executable", "banner-typo", ExecutableSeed(Spec{.Seed = 6, .BannerTypoAt = 20}));
    Write("executable", "no-spacing", ExecutableSeed(Spec{.Seed = 7, .OmitSpacing = true}));
    Write("executable", "short-file", ExecutableSeed(Spec{.Seed = 8, .Size = 1500}));
    Write("executable", "over-1mib",
          ExecutableSeed(Spec{.Seed = 9, .Size = (1u << 20) + 40000, .Directory = "D:\\"}));
    Write("executable", "size-512k",
          ExecutableSeed(Spec{
              .Seed = 10, .Size = 40960, .Directory = "E:\\TEX\\FMT\\", .SpacingTwice = true}));
}

// The pool file's bytes, then the drive letter to patch with.
Bytes PoolSeed(const sample::PoolSpec& spec, char drive) {
    Bytes seed = sample::MakePool(spec);
    if (seed.size() > 30000) {
        seed.resize(30000);
    }
    seed.push_back(static_cast<uint8_t>(drive - 'A'));
    return seed;
}

void PoolSeeds() {
    using Spec = sample::PoolSpec;
    Write("pool_file", "accepted-crlf", PoolSeed(Spec{.MinSize = 800}, 'E'));
    Write("pool_file", "accepted-lf",
          PoolSeed(Spec{.Seed = 2, .CrLf = false, .MinSize = 800}, 'D'));
    Write("pool_file", "drive-at-100",
          PoolSeed(Spec{.Seed = 3, .InputsDriveOffset = 100, .MinSize = 600}, 'C'));
    Write("pool_file", "drive-at-99",
          PoolSeed(Spec{.Seed = 4, .InputsDriveOffset = 99, .MinSize = 600}, 'C'));
    Write("pool_file", "digits-15",
          PoolSeed(Spec{.Seed = 5, .InputsDigits = "15", .MinSize = 800}, 'F'));
    Write("pool_file", "already-e",
          PoolSeed(Spec{.Seed = 6, .InputsDrive = 'E', .FontsDrive = 'E', .MinSize = 800}, 'E'));
    Write("pool_file", "distance-19",
          PoolSeed(Spec{.Seed = 7, .ExtraDistance = 1, .MinSize = 800}, 'Z'));
    Write("pool_file", "distance-14",
          PoolSeed(Spec{.Seed = 8, .ExtraDistance = -4, .MinSize = 800}, 'A'));
    Write("pool_file", "no-fonts",
          PoolSeed(Spec{.Seed = 9, .OmitFonts = true, .MinSize = 800}, 'C'));
}

// Flags (bit 0: a terminal), the count of pause bytes, the pause bits, then
// the input bytes.
Bytes KeySeed(bool terminal, const Bytes& pauses, const std::string& input) {
    Bytes seed = {static_cast<uint8_t>(terminal ? 1 : 0), static_cast<uint8_t>(pauses.size())};
    seed.insert(seed.end(), pauses.begin(), pauses.end());
    seed.insert(seed.end(), input.begin(), input.end());
    return seed;
}

void KeySeeds() {
    using namespace std::string_literals;
    Write("key_decoder", "typed", KeySeed(true, {}, "dYq\r e"));
    Write("key_decoder", "cursor-keys", KeySeed(true, {}, "\x1b[A\x1b[B\x1bOC\x1b[D\x1b[H\x1bOF"));
    Write("key_decoder", "function-keys",
          KeySeed(true, {}, "\x1bOP\x1b[15~\x1b[24~\x1b[[A\x1b[[E\x1b[2~\x1b[6~"));
    Write("key_decoder", "modified-keys", KeySeed(true, {}, "\x1b[1;5C\x1b[Z\x1b[200~x\x1b[3;2~"));
    Write("key_decoder", "lone-escapes", KeySeed(true, {}, "\x1b\x1bO1\x1bx\x1b"));
    Write("key_decoder", "alt-keys", KeySeed(true, {}, "\033d\033P\x1b\t\x1b\x1b[A\033\033x\033!"));
    Write("key_decoder", "rxvt-keys",
          KeySeed(false, {}, "\x1b[8$N\x1b[7$\x1b[2^\x1b[3@\x1b[a\033Od"));
    Write("key_decoder", "ss3-modifiers", KeySeed(true, {}, "\x1bO2P\x1bO1;2P\x1bO5Sx"));
    Write("key_decoder", "pause-after-esc-esc", KeySeed(true, {0x02}, "\033\033[Ad"));
    // Pauses after the ESC, and inside the numbers of a sequence.
    Write("key_decoder", "pause-after-esc", KeySeed(true, {0x01}, "\x1b[Aq"));
    Write("key_decoder", "pause-in-sequence", KeySeed(true, {0x04, 0x10}, "\x1b[15~\x1bOPs"));
    Write("key_decoder", "pipe-nul", KeySeed(false, {}, "\0H\0;s\0"s));
    Write("key_decoder", "terminal-nul", KeySeed(true, {}, "\0\0r"s));
}

// The length byte, then the characters.
Bytes EntrySeed(const std::string& line, int lengthByte = -1) {
    Bytes seed = {static_cast<uint8_t>(lengthByte < 0 ? line.size() : lengthByte)};
    seed.insert(seed.end(), line.begin(), line.end());
    return seed;
}

void EntrySeeds() {
    std::string long63 = "c:\\" + std::string(60, 'a');
    Write("entry", "path", EntrySeed("c:\\tex\\fmt"));
    Write("entry", "drive", EntrySeed("d:"));
    Write("entry", "trailing-backslash", EntrySeed("c:\\formats\\"));
    Write("entry", "leading-blanks", EntrySeed("  e:\\fmt   "));
    Write("entry", "63-and-blanks", EntrySeed(long63 + "     "));
    Write("entry", "64", EntrySeed(long63 + "b"));
    Write("entry", "blanks", EntrySeed("    "));
    Write("entry", "empty", EntrySeed(""));
    Write("entry", "cursor-key", EntrySeed("c:\\tex\\fmx\x1b[Dt"));
    Write("entry", "tab", EntrySeed("c:\\te\tx   "));
    Write("entry", "length-past-text", EntrySeed("x:\\y", 255));
}

// The key length, the key, then the buffer's bytes.
Bytes FindSeed(const std::string& key, const Bytes& bytes) {
    Bytes seed = {static_cast<uint8_t>(key.size())};
    seed.insert(seed.end(), key.begin(), key.end());
    seed.insert(seed.end(), bytes.begin(), bytes.end());
    return seed;
}

void FindSeeds() {
    using namespace std::string_literals;
    Bytes pool = sample::MakePool({.Seed = 21, .MinSize = 600});
    Write("find_key", "inputs-key", FindSeed(sample::InputsKey, pool));
    Write("find_key", "wildcards", FindSeed(":\\\0EX\\\0\0\0"s, pool));
    Write("find_key", "at-offset-0", FindSeed("abc", Text("abcxxabc")));
    Write("find_key", "twice", FindSeed("k\0y"s, Text("..kay..kzy..")));
    Write("find_key", "tail-past-end", FindSeed("end!", Text("xxxend")));
    Write("find_key", "exact-size", FindSeed("same", Text("same")));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    Root = argv[1];
    // Seeds no longer made here must not linger.
    for (const char* target : {"executable", "pool_file", "key_decoder", "entry", "find_key"}) {
        std::filesystem::remove_all(Root / target);
    }
    ExecutableSeeds();
    PoolSeeds();
    KeySeeds();
    EntrySeeds();
    FindSeeds();
    return 0;
}
