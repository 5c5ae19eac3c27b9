// Synthesizes the files of a sample Orvex distribution (the two TeX
// executables and the two pool files) for tests and the demo: seeded filler
// around the landmark keys, each key placed where the caller asks, so that
// both accepted files and every kind of refused file can be built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sample {

// The landmark keys, spelled here independently of the program's own table.
extern const std::string BannerKey;   // 35 bytes: the byte 34 and the banner text
extern const std::string SpacingKey;  // 64 bytes
extern const std::string InputsKey;   // 13 bytes
extern const std::string FontsKey;    // 15 bytes

constexpr int FieldSize = 66;  // the format directory field: length byte + 65

struct ExecutableSpec {
    uint32_t Seed = 1;
    uint32_t Size = 40000;  // total file size in bytes
    // BannerKey's offset inside the tail window, which starts at TailBase(Size).
    int BannerWindowOffset = 300;
    int SpacingDistance = 555;  // SpacingKey offset minus BannerKey offset
    // Text of the 66-byte field right after SpacingKey; at most 65 characters
    // are written, the rest of the field is zero.
    std::string Directory = "C:\\TEX\\FMT\\";
    int LengthByte = -1;    // -1: the text's length; else written as the length byte
    int BannerTypoAt = -1;  // >= 0: that byte of BannerKey (1..34: the text) is changed
    bool OmitBanner = false, OmitSpacing = false;
    // A second copy of SpacingKey directly after the field, when it fits.
    bool SpacingTwice = false;
};

// (size AND 0xFFE00) - 1536, the file offset at which the tail window starts;
// negative for files whose window would begin before the file.
int32_t TailBase(uint32_t size);

// An executable of Size bytes with the keys and the field placed relative to
// TailBase(Size). Bytes of a placement that fall outside the file are dropped.
// Filler never holds byte 34, '0' or ':', so no key stands anywhere by chance.
std::vector<uint8_t> MakeExecutable(const ExecutableSpec&);

// File offsets of what MakeExecutable places (may lie outside the file).
int64_t BannerOffset(const ExecutableSpec&);
int64_t SpacingOffset(const ExecutableSpec&);
// File offset of the 66-byte field.
size_t FieldOffset(const ExecutableSpec&);

struct PoolSpec {
    uint32_t Seed = 1;
    int InputsDriveOffset = 400;  // file offset of the input area's drive letter
    bool CrLf = true;             // line ends CR LF (distance 18) or LF (17)
    // Added to the natural distance between the two drive letters: positive
    // values insert filler characters before the input area line's end;
    // negative ones shorten that line end and then overlap the font area
    // line with the input area line (whose bytes stay intact).
    int ExtraDistance = 0;
    std::string InputsDigits = "14", FontsDigits = "16";
    char InputsDrive = 'C', FontsDrive = 'C';
    // An omitted area line keeps its length but holds only filler text.
    bool OmitInputs = false, OmitFonts = false;
    size_t MinSize = 2000;  // filler lines after the area lines until at least this size
};

// A pool file: filler lines ("two digits, then that many characters", never
// a ':'), the input area line, the font area line, more filler lines. The
// filler before the area lines is cut so that the input area's drive letter
// lands exactly at InputsDriveOffset; a gap shorter than one line is a bare
// run of filler characters at the start of the file.
std::vector<uint8_t> MakePool(const PoolSpec&);
// File offset of the font area's drive letter in MakePool's file.
int64_t FontsDriveOffset(const PoolSpec&);

// Text of a 66-byte DirString at fieldOffset (length byte capped at 65 and at
// the end of the data); empty when the offset lies outside.
std::string ReadFieldText(const std::vector<uint8_t>& exe, size_t fieldOffset);

// The unit in which the sample files' times are given, in nanoseconds: 1,
// or 100 (the unit of Windows file times) on Windows and where the
// environment variable ORVEXSET_STAMP_UNIT_NS says 100, for runs of the
// Windows program under wine.
int64_t StampUnitNs();

// Writes a file and sets its modification time (with nanoseconds) to the
// given one; returns false on failure.
bool WriteFileWithTime(const std::string& path, const std::vector<uint8_t>& bytes, int64_t sec,
                       int64_t nsec);
// The file's modification time; false when it cannot be read.
bool GetFileTime(const std::string& path, int64_t& sec, int64_t& nsec);
// The whole file; empty when it cannot be read.
std::vector<uint8_t> ReadWholeFile(const std::string& path);

// The four files of a distribution, in the order of their index below.
enum DistributionFile { TexExe = 0, IniTexExe = 1, TexPool = 2, NoHelpPool = 3 };

struct DistributionSpec {
    ExecutableSpec Tex = {.Seed = 11, .Size = 40000};
    ExecutableSpec IniTex = {
        .Seed = 12, .Size = 45313, .BannerWindowOffset = 700, .SpacingDistance = 562};
    PoolSpec TexPool = {.Seed = 13, .InputsDriveOffset = 400, .MinSize = 2400};
    PoolSpec NoHelpPool = {.Seed = 14, .InputsDriveOffset = 251, .MinSize = 1500};
    bool PoolsInFormats = false;  // the pool files in DIR/formats
    bool WithPools = true;
    bool UpperCaseNames = false;       // TEX.EXE, ..., and FORMATS
    int64_t BaseSeconds = 1000000000;  // see FileTimeOf
};

// Name of a file of the distribution ("tex.exe", ...), upper-cased on request.
std::string FileName(DistributionFile file, bool upperCase);
// The modification time that MakeDistribution gives a file: distinct for each
// file, long past, with a non-zero nanosecond part in whole StampUnitNs().
void FileTimeOf(const DistributionSpec&, DistributionFile file, int64_t& sec, int64_t& nsec);
// Path of a file as MakeDistribution writes it below dir.
std::string PathOf(const std::string& dir, const DistributionSpec&, DistributionFile file);

// Writes tex.exe, initex.exe, tex.poo and nohelp.poo into dir (the pools into
// dir/formats when PoolsInFormats, which is created), each with its time from
// FileTimeOf. Returns false on failure.
bool MakeDistribution(const std::string& dir, const DistributionSpec&);

}  // namespace sample
