// Writes the seed corpora of the fuzz targets into DIR/<target>/: windows
// and pool files from the sample distribution generator, and a few typical
// key streams, typed lines, key searches and small FAT images. Usage:
// fuzz_make_seeds DIR
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sample_dist.h"
#include "sparse_image.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Set by main before a seed function runs; Write puts each target's folder under it.
std::filesystem::path Root;

// Creates the target's folder on demand and truncates an existing file, so a second seed of the
// same name would silently replace the first. Names must differ within a target.
void Write(const std::string& target, const std::string& name, const Bytes& bytes) {
    std::filesystem::path dir = Root / target;
    std::filesystem::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream failed as well, so this one test covers it too. The exit
    // stops the run with the seeds written so far left in place.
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
    // The size goes in as four bytes, lowest first: 40000 is 0x9C40 and gives 40 9C 00 00. It is
    // the size of the whole file, not of the bytes that follow.
    for (int shift = 0; shift < 32; shift += 8) {
        seed.push_back(static_cast<uint8_t>(spec.Size >> shift));
    }
    int64_t base = sample::TailBase(spec.Size);
    // A negative base means the tail would start before the file does; without the clamp the
    // iterator below would point before begin().
    if (base < 0) {
        base = 0;
    }
    // A file that ends less than 2048 bytes after the base gives what it has.
    size_t end = std::min(file.size(), static_cast<size_t>(base) + 2048);
    seed.insert(seed.end(), file.begin() + base, file.begin() + static_cast<int64_t>(end));
    return seed;
}

// Each Spec names just the fields that depart from the generator's defaults; "accepted" is the
// defaults alone.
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
    // The size is 1088576, or 0x109C40, so the third size byte is in use (40 9C 10 00), while the
    // seed still carries at most 2048 bytes of the file.
    Write("executable", "over-1mib",
          ExecutableSeed(Spec{.Seed = 9, .Size = (1u << 20) + 40000, .Directory = "D:\\"}));
    // 40960 is 80 times 512, a size with no remainder by 512.
    Write("executable", "size-512k",
          ExecutableSeed(Spec{
              .Seed = 10, .Size = 40960, .Directory = "E:\\TEX\\FMT\\", .SpacingTwice = true}));
}

// The pool file's bytes, then the drive letter to patch with.
Bytes PoolSeed(const sample::PoolSpec& spec, char drive) {
    Bytes seed = sample::MakePool(spec);
    // The cut comes before the drive is appended, so the drive is the last byte of the seed
    // however long the pool is.
    if (seed.size() > 30000) {
        seed.resize(30000);
    }
    // Stored as a number counted from A: 'A' gives 0, 'E' gives 4, 'Z' gives 25.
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
    // Both drives in the file are E already and the drive to patch with is E too, so old and new
    // letters are the same.
    Write("pool_file", "already-e",
          PoolSeed(Spec{.Seed = 6, .InputsDrive = 'E', .FontsDrive = 'E', .MinSize = 800}, 'E'));
    // The name and the extra agree on an ordinary distance of 18: 18 + 1 = 19 here, and 18 - 4 =
    // 14 in the next seed.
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
    // The count is a single byte, so at most 255 pause bytes can be told. The target takes their
    // bits lowest first, one for each read that has a time limit.
    Bytes seed = {static_cast<uint8_t>(terminal ? 1 : 0), static_cast<uint8_t>(pauses.size())};
    seed.insert(seed.end(), pauses.begin(), pauses.end());
    seed.insert(seed.end(), input.begin(), input.end());
    return seed;
}

// Where a letter that is also a hex digit follows ESC, the escape must be the octal \033: "\x1bd"
// would be read as one hex number, while an octal escape ends after three digits.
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
    // 0x02 sets bit 1, so the first read with a time limit gets its byte and the second one times
    // out.
    Write("key_decoder", "pause-after-esc-esc", KeySeed(true, {0x02}, "\033\033[Ad"));
    // Pauses after the ESC, and inside the numbers of a sequence.
    Write("key_decoder", "pause-after-esc", KeySeed(true, {0x01}, "\x1b[Aq"));
    // Two pause bytes, 0x04 and 0x10, set bits 2 and 8 + 4 = 12: the third and the thirteenth read
    // with a time limit time out.
    Write("key_decoder", "pause-in-sequence", KeySeed(true, {0x04, 0x10}, "\x1b[15~\x1bOPs"));
    // The s suffix keeps the NULs; as a plain literal the string would end at the first one. From
    // a pipe a NUL and the byte after it make one key, so this is extended 72 ('H'), extended 59
    // (';'), a plain s, and a last NUL with nothing after it.
    Write("key_decoder", "pipe-nul", KeySeed(false, {}, "\0H\0;s\0"s));
    // On a terminal a NUL is a key by itself, so the same byte pairs up with nothing here: two NUL
    // keys, then r.
    Write("key_decoder", "terminal-nul", KeySeed(true, {}, "\0\0r"s));
}

// The length byte, then the characters.
Bytes EntrySeed(const std::string& line, int lengthByte = -1) {
    // A negative lengthByte, the default, stands for the line's true length; another value is
    // written as given, so that the length and the text can disagree.
    Bytes seed = {static_cast<uint8_t>(lengthByte < 0 ? line.size() : lengthByte)};
    seed.insert(seed.end(), line.begin(), line.end());
    return seed;
}

void EntrySeeds() {
    // Three characters of drive and backslash plus 60 letters make 63. The seeds below add five
    // blanks (68 in all) or one more letter (64).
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
    // Claims 255 characters where four follow.
    Write("entry", "length-past-text", EntrySeed("x:\\y", 255));
}

// The key length, the key, then the buffer's bytes.
Bytes FindSeed(const std::string& key, const Bytes& bytes) {
    // The length is one byte, so a key of more than 255 bytes would be cut in the count but not in
    // the text, and its rest would be read as buffer.
    Bytes seed = {static_cast<uint8_t>(key.size())};
    seed.insert(seed.end(), key.begin(), key.end());
    seed.insert(seed.end(), bytes.begin(), bytes.end());
    return seed;
}

void FindSeeds() {
    using namespace std::string_literals;
    Bytes pool = sample::MakePool({.Seed = 21, .MinSize = 600});
    Write("find_key", "inputs-key", FindSeed(sample::InputsKey, pool));
    // The key has nine bytes, four of them 0. A 0 after the first byte matches any byte, so it
    // fits ":\TEX\" followed by any three bytes.
    Write("find_key", "wildcards", FindSeed(":\\\0EX\\\0\0\0"s, pool));
    // The key stands at 0 and at 5. FindKey's result of 0 also means "not found", and the target
    // demands 0 here, not the later place.
    Write("find_key", "at-offset-0", FindSeed("abc", Text("abcxxabc")));
    // The 0 matches both the a and the z, so the key stands at 2 and at 7; the target demands 2.
    Write("find_key", "twice", FindSeed("k\0y"s, Text("..kay..kzy..")));
    // Three of the key's four bytes match at offset 3, where the buffer's six bytes end. A search
    // that compared the fourth would touch the poisoned byte after them.
    Write("find_key", "tail-past-end", FindSeed("end!", Text("xxxend")));
    // Key and buffer are both four bytes, so offset 0 is the one place where the key fits.
    Write("find_key", "exact-size", FindSeed("same", Text("same")));
}

// A small FAT12 file system as the reader's seeds: 64 sectors of 512 bytes,
// one reserved, two FATs of one sector, 16 root entries, then 60 clusters of
// one sector. The root holds a label, \TEX\BIN, a deleted entry and a file
// with a long name; \TEX\BIN holds TEX.EXE fragmented (clusters 4, 5, 7),
// B.DAT, a long-named file and a read-only one.
constexpr size_t FatSector = 512;
constexpr size_t FatSectors = 64;

// Lowest byte first; bits above the sixteenth are dropped. The buffer is not grown, so at + 1 must
// already lie within it.
void Put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(Bytes& b, size_t at, uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

// Two FAT12 entries share three bytes, so entry n starts at byte n + n / 2 of the FAT, and `fat`
// is that FAT's byte offset. Linking 4 to 5 and 5 to 7 gives bytes 6 to 8 as 05 70 00: the middle
// byte holds half of each. The masks keep the neighbour's half, so entries may be set in any order
// and set again later.
void SetFat12(Bytes& b, size_t fat, uint32_t cluster, uint32_t value) {
    uint8_t* p = &b[fat + cluster + cluster / 2];
    if (cluster & 1) {
        p[0] = static_cast<uint8_t>((p[0] & 0x0F) | ((value & 0x0F) << 4));
        p[1] = static_cast<uint8_t>(value >> 4);
    } else {
        p[0] = static_cast<uint8_t>(value);
        p[1] = static_cast<uint8_t>((p[1] & 0xF0) | ((value >> 8) & 0x0F));
    }
}

// A short entry at `at`: an 11-byte name, attributes, first cluster, size.
void ShortEntry(Bytes& b, size_t at, const char* name, uint8_t attributes, uint32_t cluster,
                uint32_t size) {
    // Takes exactly 11 bytes with no terminator, so the name must be padded with blanks to eight
    // characters plus three and written without a dot.
    std::memcpy(&b[at], name, 11);
    b[at + 11] = attributes;
    // Hour, minute and seconds halved, packed as 5, 6 and 5 bits: 12:34:56. Time and date are
    // constants, so the bytes do not change from run to run.
    Put16(b, at + 22, (12 << 11) | (34 << 5) | 28);
    Put16(b, at + 24, (14 << 9) | (3 << 5) | 5);
    // Just the low 16 bits of the cluster fit here. That is enough for FAT12; Fat32::Entry adds
    // the high word.
    Put16(b, at + 26, cluster);
    Put32(b, at + 28, size);
}

// The one long name entry (at most 13 characters) for the short `name` at `at`.
void LongEntry(Bytes& b, size_t at, const char* longName, const char* name) {
    // The checksum of the short name: rotate the sum right by one bit, then add the next byte. It
    // ties the long entry to its short one, so `name` must be the same 11 bytes as in the short
    // entry, which must come directly after this one.
    uint8_t sum = 0;
    for (int i = 0; i < 11; i++) {
        sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<uint8_t>(name[i]));
    }
    static const int places[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    // Sequence number 1 with the 0x40 bit that marks the last piece: the whole long name is in
    // this one entry.
    b[at] = 0x41;
    b[at + 11] = 0x0F;
    b[at + 13] = sum;
    size_t n = std::strlen(longName);
    for (size_t i = 0; i < 13; i++) {
        // After the name comes one 0 and then 0xFFFF as padding. "ReadMe.txt" fills units 0 to 9,
        // has its 0 in unit 10 and padding in 11 and 12; "Long Name.poo" fills all 13 and has no
        // 0.
        uint32_t unit = i < n ? static_cast<uint8_t>(longName[i]) : i == n ? 0 : 0xFFFF;
        Put16(b, at + places[i], unit);
    }
}

Bytes FatVolume() {
    Bytes b(FatSectors * FatSector, 0);
    const uint8_t jump[] = {0xEB, 0x3C, 0x90};
    std::memcpy(b.data(), jump, 3);
    std::memcpy(&b[3], "SEEDFAT ", 8);
    // The fields from here on must agree with the offsets used below: 1 reserved sector, 2 FATs of
    // 1 sector and 16 root entries of 32 bytes (1 sector) put the first data cluster at sector 4.
    Put16(b, 11, FatSector);
    b[13] = 1;
    Put16(b, 14, 1);
    b[16] = 2;
    Put16(b, 17, 16);
    Put16(b, 19, FatSectors);
    b[21] = 0xF0;
    Put16(b, 22, 1);
    b[38] = 0x29;
    std::memcpy(&b[43], "SEED       FAT12   ", 19);
    b[510] = 0x55;
    b[511] = 0xAA;
    // Clusters are numbered from 2, so cluster 2 is sector 4, byte 2048, and cluster 61 is sector
    // 63, the last.
    auto cluster = [](uint32_t n) { return (4 + n - 2) * FatSector; };
    size_t root = 3 * FatSector;
    ShortEntry(b, root, "SEED       ", 0x08, 0, 0);
    ShortEntry(b, root + 32, "TEX        ", 0x10, 2, 0);
    // A first byte of 0xE5 marks the entry deleted. Its cluster 11 gets no link below and so stays
    // free in both FATs.
    ShortEntry(b, root + 64, "\xe5LD     TXT", 0x20, 11, 5);
    LongEntry(b, root + 96, "ReadMe.txt", "README  TXT");
    ShortEntry(b, root + 128, "README  TXT", 0x20, 9, 100);
    ShortEntry(b, cluster(2), ".          ", 0x10, 2, 0);
    // A parent that is the root is written as cluster 0; BIN's ".." below names TEX's cluster 2.
    ShortEntry(b, cluster(2) + 32, "..         ", 0x10, 0, 0);
    ShortEntry(b, cluster(2) + 64, "BIN        ", 0x10, 3, 0);
    size_t bin = cluster(3);
    ShortEntry(b, bin, ".          ", 0x10, 3, 0);
    ShortEntry(b, bin + 32, "..         ", 0x10, 2, 0);
    LongEntry(b, bin + 64, "Long Name.poo", "LONGNA~1POO");
    ShortEntry(b, bin + 96, "LONGNA~1POO", 0x20, 8, 300);
    // 1400 bytes take three clusters. The chain 4, 5, 7 steps over cluster 6, which belongs to
    // B.DAT.
    ShortEntry(b, bin + 128, "TEX     EXE", 0x20, 4, 1400);
    ShortEntry(b, bin + 160, "B       DAT", 0x20, 6, 200);
    ShortEntry(b, bin + 192, "RO      POO", 0x21, 10, 10);
    // The pattern starts at another value in each cluster (124 in cluster 4, 155 in cluster 5), so
    // the contents show which cluster was read.
    for (uint32_t n = 4; n <= 10; n++) {
        for (size_t i = 0; i < FatSector; i++) {
            b[cluster(n) + i] = static_cast<uint8_t>(n * 31 + i);
        }
    }
    for (size_t fat : {FatSector, 2 * FatSector}) {
        // Entry 0 repeats the media byte 0xF0 of the boot sector in its low eight bits; entries 0
        // and 1 stand for no cluster.
        SetFat12(b, fat, 0, 0xFF0);
        SetFat12(b, fat, 1, 0xFFF);
        const uint32_t links[][2] = {{2, 0xFFF}, {3, 0xFFF}, {4, 5},     {5, 7},     {6, 0xFFF},
                                     {7, 0xFFF}, {8, 0xFFF}, {9, 0xFFF}, {10, 0xFFF}};
        for (const auto& link : links) {
            SetFat12(b, fat, link[0], link[1]);
        }
    }
    return b;
}

// The volume as partition 1 at sector 1 and, in an extended partition after
// it, as logical partition 5.
Bytes FatDisk() {
    Bytes volume = FatVolume();
    Bytes disk(FatSector, 0);
    // Writes one 16-byte slot of a partition table, with sector numbers alone: the cylinder and
    // head fields stay 0.
    auto entry = [](Bytes& b, int slot, uint8_t type, uint32_t first, uint32_t count) {
        size_t at = 446 + 16 * static_cast<size_t>(slot);
        b[at + 4] = type;
        Put32(b, at + 8, first);
        Put32(b, at + 12, count);
        b[510] = 0x55;
        b[511] = 0xAA;
    };
    entry(disk, 0, 0x01, 1, FatSectors);
    // The extended partition starts at sector 1 + 64 = 65 and spans 65 sectors: its own record and
    // the volume after it.
    entry(disk, 1, 0x05, 1 + FatSectors, 1 + FatSectors);
    disk.insert(disk.end(), volume.begin(), volume.end());
    Bytes record(FatSector, 0);
    // A logical partition's start counts from its record, so 1 means sector 65 + 1 = 66. The whole
    // disk is 130 sectors.
    entry(record, 0, 0x11, 1, FatSectors);
    disk.insert(disk.end(), record.begin(), record.end());
    disk.insert(disk.end(), volume.begin(), volume.end());
    return disk;
}

void FatSeeds() {
    Write("fat_image", "bare-fat12", FatVolume());
    Write("fat_image", "primary-and-logical", FatDisk());
    Bytes loop = FatVolume();
    // TEX.EXE's last cluster now leads back to its first: 4, 5, 7, 4 and so on. Both FATs are
    // changed, so that the loop is the one oddity.
    SetFat12(loop, FatSector, 7, 4);
    SetFat12(loop, 2 * FatSector, 7, 4);
    Write("fat_image", "chain-loops", loop);
    Bytes disagree = FatVolume();
    // Changed in the second FAT alone: after cluster 5 the first FAT says 7, the second 6.
    SetFat12(disagree, 2 * FatSector, 5, 6);
    Write("fat_image", "fats-disagree", disagree);
    Bytes vhd = FatVolume();
    Bytes footer(FatSector, 0);
    std::memcpy(footer.data(), "conectix", 8);
    // The low byte of the footer's big-endian disk type; 2 is a fixed disk, whose data lies
    // plainly before the footer.
    footer[63] = 2;
    vhd.insert(vhd.end(), footer.begin(), footer.end());
    Write("fat_image", "fixed-vhd", vhd);
    Bytes qcow = FatVolume();
    // Overwrites the jump and the first letter of the system name with the qcow2 signature; the
    // rest is still the FAT volume.
    std::memcpy(qcow.data(), "QFI\xfb", 4);
    Write("fat_image", "qcow2", qcow);
}

// A FAT32 file system of 512-byte sectors and one-sector clusters, a few
// clusters more than the fewest FAT32 has: 32 reserved sectors, two FATs
// (or one in use, mirroring off), the root at cluster 2. Built whole in
// memory (33 MiB), then described sparsely. \TEX\BIN holds TEX.EXE
// fragmented, INITEX.EXE, NOHELP.POO past cluster 65535 (the entry's high
// word in use), BACK.DAT whose chain runs backwards, and FORMATS\TEX.POO.
struct Fat32 {
    static constexpr uint32_t Clusters = 66000;
    static constexpr uint32_t Reserved = 32;
    // Four bytes for each cluster and for the two reserved entries, rounded up to whole sectors:
    // 66002 * 4 = 264008 bytes take 516 sectors. The data then starts at sector 32 + 2 * 516 =
    // 1064.
    static constexpr uint32_t FatSectors = ((Clusters + 2) * 4 + 511) / 512;
    static constexpr uint32_t DataStart = Reserved + 2 * FatSectors;
    static constexpr uint32_t TotalSectors = DataStart + Clusters;
    Bytes B = Bytes(uint64_t{TotalSectors} * FatSector, 0);
    // Must be set before the first Link, which reads it; the constructor does so in its
    // initializer. When it is false the second FAT stays all zeros.
    bool Mirrored = true;

    // The byte offset of a cluster's sector; n must be 2 or more.
    static size_t Cluster(uint32_t n) { return (DataStart + n - 2) * FatSector; }
    void Link(uint32_t cluster, uint32_t next) {
        for (uint32_t fat = 0; fat < (Mirrored ? 2u : 1u); fat++) {
            Put32(B, (Reserved + fat * FatSectors) * FatSector + cluster * 4, next);
        }
    }
    // A chain through `clusters`, in their order, ending there.
    void Chain(const std::vector<uint32_t>& clusters) {
        // {5, 6, 8} links 5 to 6, 6 to 8, and 8 to the end mark. Earlier links of these clusters
        // are overwritten.
        for (size_t i = 0; i < clusters.size(); i++) {
            Link(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : 0x0FFFFFFF);
        }
    }
    void Entry(size_t at, const char* name, uint8_t attributes, uint32_t cluster, uint32_t size) {
        // Cluster 65900 is 0x1016C: the low word here is 364 and the high word, 1, goes to offset
        // 20. Leaving out the high word would lead to cluster 364.
        ShortEntry(B, at, name, attributes, cluster & 0xFFFF, size);
        Put16(B, at + 20, cluster >> 16);
    }
    void Fill(uint32_t cluster) {
        for (size_t i = 0; i < FatSector; i++) {
            B[Cluster(cluster) + i] = static_cast<uint8_t>(cluster * 13 + i + 1);
        }
    }

    explicit Fat32(bool mirrored = true) : Mirrored(mirrored) {
        const uint8_t jump[] = {0xEB, 0x58, 0x90};
        std::memcpy(B.data(), jump, 3);
        std::memcpy(&B[3], "SEEDFAT ", 8);
        Put16(B, 11, FatSector);
        B[13] = 1;
        Put16(B, 14, Reserved);
        // Two FATs are declared even with mirroring off, so the data starts at the same sector
        // either way. The 16-bit counts of root entries, sectors and FAT sectors stay 0, as FAT32
        // requires.
        B[16] = 2;
        B[21] = 0xF8;
        Put32(B, 32, TotalSectors);
        Put32(B, 36, FatSectors);
        // Bit 7 turns mirroring off, and the low bits, 0, name the first FAT as the one in use,
        // which is the one Link then writes.
        Put16(B, 40, mirrored ? 0 : 0x80);
        Put32(B, 44, 2);
        Put16(B, 48, 1);
        B[66] = 0x29;
        std::memcpy(&B[71], "SEED32     FAT32   ", 19);
        B[510] = 0x55;
        B[511] = 0xAA;
        Link(0, 0x0FFFFFF8);
        Link(1, 0x0FFFFFFF);
        Chain({2});
        Entry(Cluster(2), "SEED32     ", 0x08, 0, 0);
        Entry(Cluster(2) + 32, "TEX        ", 0x10, 3, 0);
        Chain({3});
        Entry(Cluster(3), ".          ", 0x10, 3, 0);
        Entry(Cluster(3) + 32, "..         ", 0x10, 0, 0);
        Entry(Cluster(3) + 64, "BIN        ", 0x10, 4, 0);
        Chain({4});
        const size_t bin = Cluster(4);
        Entry(bin, ".          ", 0x10, 4, 0);
        Entry(bin + 32, "..         ", 0x10, 3, 0);
        Entry(bin + 64, "TEX     EXE", 0x20, 5, 1400);
        // Cluster 7 is left free, and the looping seed takes it for a second cluster of BIN.
        Chain({5, 6, 8});
        Entry(bin + 96, "INITEX  EXE", 0x20, 9, 1400);
        Chain({9, 10, 11});
        Entry(bin + 128, "NOHELP  POO", 0x20, 65900, 900);
        Chain({65900, 65901});
        Entry(bin + 160, "BACK    DAT", 0x20, 60010, 10 * 512);
        std::vector<uint32_t> back;
        // Ten clusters, 60010 down to 60001, matching the entry's size of 10 * 512. Each next
        // piece of the file lies before the last on the disk.
        for (uint32_t c = 60010; c > 60000; c--) {
            back.push_back(c);
        }
        Chain(back);
        Entry(bin + 192, "FORMATS    ", 0x10, 12, 0);
        Chain({12});
        Entry(Cluster(12), ".          ", 0x10, 12, 0);
        Entry(Cluster(12) + 32, "..         ", 0x10, 4, 0);
        Entry(Cluster(12) + 64, "TEX     POO", 0x20, 13, 300);
        Chain({13});
        // File clusters only: filling a folder's cluster would overwrite its entries.
        for (uint32_t c : {5u, 6u, 8u, 9u, 10u, 11u, 13u, 65900u, 65901u}) {
            Fill(c);
        }
        for (uint32_t c : back) {
            Fill(c);
        }
    }
};

void Fat32Seeds() {
    // Kept unchanged to the end, since the large disk below holds the same volume.
    Fat32 plain;
    Write("fat_image", "fat32", sparse::Describe(sparse::OfBytes(plain.B, plain.B.size())));

    // A chain of 59,980 clusters in the root (zeros, and no sector of them
    // described), with mirroring off: only the first FAT holds it.
    Fat32 unmirrored(false);
    // The third slot of the root, after the label and TEX. The clusters 20 to 59999 lie between
    // those of the small files and BACK.DAT's, which start at 60001.
    unmirrored.Entry(Fat32::Cluster(2) + 64, "LONG    DAT", 0x20, 20, 59980 * 512);
    std::vector<uint32_t> along;
    for (uint32_t c = 20; c < 20 + 59980; c++) {
        along.push_back(c);
    }
    unmirrored.Chain(along);
    Write("fat_image", "fat32-long-chain",
          sparse::Describe(sparse::OfBytes(unmirrored.B, unmirrored.B.size())));

    // Folders that loop: \TEX\BIN's chain runs 4, 7, 4, ... (both clusters full
    // of entries), and FORMATS leads back to \TEX.
    Fat32 looping;
    looping.Chain({4, 7});
    // Must follow Chain, which has just marked 7 as the end.
    looping.Link(7, 4);
    // All 16 slots are filled because an entry starting with 0 ends a folder: with a gap the
    // listing would stop there and never come round to the loop.
    for (size_t at = 0; at < FatSector; at += 32) {
        // Four letters, four digits and DAT are the 11 characters of a short name, plus the
        // terminator.
        char name[12];
        std::snprintf(name, sizeof name, "LOOP%04zuDAT", at / 32);
        looping.Entry(Fat32::Cluster(7) + at, name, 0x20, 0, 0);
    }
    // Replaces the entry the constructor made in this slot: FORMATS now names cluster 3, which is
    // \TEX, instead of 12.
    looping.Entry(Fat32::Cluster(4) + 192, "FORMATS    ", 0x10, 3, 0);
    // Slots 0 to 6 are in use, so the filling starts at slot 7, byte 224.
    for (size_t at = 224; at < FatSector; at += 32) {
        char name[12];
        std::snprintf(name, sizeof name, "FILL%04zuDAT", at / 32);
        looping.Entry(Fat32::Cluster(4) + at, name, 0x20, 0, 0);
    }
    Write("fat_image", "fat32-directory-loop",
          sparse::Describe(sparse::OfBytes(looping.B, looping.B.size())));

    // The volume as the one partition of a disk of more than a terabyte,
    // starting at sector 2^31.
    constexpr uint32_t First = 0x80000000u;
    Bytes mbr(FatSector, 0);
    mbr[446 + 4] = 0x0C;
    Put32(mbr, 446 + 8, First);
    Put32(mbr, 446 + 12, Fat32::TotalSectors);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    // 2^31 sectors of 512 bytes are 2^40 bytes, so sizes and offsets here need 64 bits. The disk
    // runs 2048 sectors past the end of the partition.
    const uint64_t diskSize = (uint64_t{First} + Fat32::TotalSectors + 2048) * FatSector;
    sparse::Image disk = sparse::OfBytes(plain.B, diskSize, uint64_t{First} * FatSector);
    // OfBytes was given just the volume's bytes, so the partition table is added as a chunk of its
    // own at offset 0.
    disk.Chunks.push_back({0, mbr});
    Write("fat_image", "large-disk-fat32", sparse::Describe(disk));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    Root = argv[1];
    // Seeds no longer made here must not linger.
    for (const char* target :
         {"executable", "pool_file", "key_decoder", "entry", "find_key", "fat_image"}) {
        // Removes the whole folder, files put there by hand included, and passes over one that
        // does not exist. It must come before the seeds are written, and a new target has to be
        // added to the list. FatSeeds and Fat32Seeds share a folder, so neither could clear it for
        // itself.
        std::filesystem::remove_all(Root / target);
    }
    ExecutableSeeds();
    PoolSeeds();
    KeySeeds();
    EntrySeeds();
    FindSeeds();
    FatSeeds();
    Fat32Seeds();
    return 0;
}
