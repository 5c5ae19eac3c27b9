// Randomised runs of the real program: random key streams against a sample
// distribution, and random damage to its files through D and through P.
// Every run is seeded and made in a fresh directory; a failing run names its
// seed, and ORVEXSET_RANDOM_SEED=<seed> ORVEXSET_RANDOM_RUNS=1 repeats it
// alone (ORVEXSET_RANDOM_RUNS alone changes how many runs each test makes).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "distribution_check.h"
#include "harness.h"
#include "sample_dist.h"
#include "seeded_random.h"
#include "support/screens.h"

namespace {

using namespace e2e;
using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Seeds and run counts.

using Rng = sample::SeededRandom;

uint64_t BaseSeed(uint64_t fallback) {
    const char* s = std::getenv("ORVEXSET_RANDOM_SEED");
    return s != nullptr && *s != 0 ? std::strtoull(s, nullptr, 0) : fallback;
}

int RunCount(int fallback) {
    const char* s = std::getenv("ORVEXSET_RANDOM_RUNS");
    int n = s != nullptr ? std::atoi(s) : 0;
    return n > 0 ? n : fallback;
}

// What one run found wrong, with what it takes to understand it.
struct RunReport {
    uint64_t Seed = 0;
    std::vector<std::string> Problems;
    std::string Context;  // the damage done, the input, the output
};

void Expect(RunReport& r, const ::testing::AssertionResult& result, const std::string& what) {
    if (!result) {
        r.Problems.push_back(what + ": " + result.message());
    }
}

// Runs `count` runs with seeds base, base + 1, ... on a few threads (each run
// has its own directory and program) and reports every failed run under its
// seed. Stops starting runs once a handful have failed.
void RunAll(const char* test, uint64_t base, int count,
            const std::function<RunReport(uint64_t)>& run) {
    constexpr int kEnoughFailures = 5;
    std::vector<RunReport> reports(static_cast<size_t>(count));
    std::atomic<int> next{0};
    std::atomic<int> failures{0};
    unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; t++) {
        pool.emplace_back([&] {
            for (;;) {
                int i = next++;
                if (i >= count || failures.load() >= kEnoughFailures) {
                    return;
                }
                reports[static_cast<size_t>(i)] = run(base + static_cast<uint64_t>(i));
                if (!reports[static_cast<size_t>(i)].Problems.empty()) {
                    failures++;
                }
            }
        });
    }
    for (std::thread& t : pool) {
        t.join();
    }
    for (int i = 0; i < count; i++) {
        const RunReport& r = reports[static_cast<size_t>(i)];
        if (r.Problems.empty()) {
            continue;
        }
        SCOPED_TRACE("run " + std::to_string(i) + ", seed " + std::to_string(r.Seed) +
                     "; repeat it alone with ORVEXSET_RANDOM_SEED=" + std::to_string(r.Seed) +
                     " ORVEXSET_RANDOM_RUNS=1 --gtest_filter=" + test);
        std::string text;
        for (const std::string& p : r.Problems) {
            text += "- " + p + "\n";
        }
        ADD_FAILURE() << text << r.Context;
    }
    if (failures.load() >= kEnoughFailures) {
        ADD_FAILURE() << "stopped after " << kEnoughFailures << " failed runs";
    }
}

// ---------------------------------------------------------------------------
// The layout rules of the files, stated here apart from the program's code.

// An executable's tail window begins at its size modulo 1 MiB, rounded down
// to 512, less 1536 bytes, and holds at most 2048 bytes.
constexpr uint32_t kSizeMask = 0xFFE00;
constexpr int64_t kWindowBelowSize = 1536;
constexpr size_t kWindowSize = 2048;
// The spacing key stands 540 to 570 bytes after the banner key, and it and
// the field after it (64 + 66 bytes) lie inside the window.
constexpr int kSpacingMinDistance = 540;
constexpr int kSpacingMaxDistance = 570;
constexpr int kSpacingAndField = 64 + sample::FieldSize;
// A pool file is read up to 30,000 bytes; both drive letters lie at offset
// 100 or later, the font area's 14 to 18 bytes after the input area's.
constexpr size_t kPoolReadSize = 30000;
constexpr int kPoolMinDriveOffset = 100;
constexpr int kAreaMinDistance = 14;
constexpr int kAreaMaxDistance = 18;

// ---------------------------------------------------------------------------
// The distribution of a run: the sample generator's files with seeded sizes,
// places, directories and names.

sample::DistributionSpec RandomSpec(Rng& rng) {
    static const std::vector<std::string> dirs = {
        "C:\\TEX\\FMT\\", "D:\\FORMATS\\",
        "C:\\",           "E:",
        "X:\\A\\B\\C\\",  "C:\\ORVEX\\TEX\\FORMATS\\" + std::string(30, 'Z') + "\\"};
    sample::DistributionSpec spec;
    auto exe = [&](sample::ExecutableSpec& e) {
        e.Seed = static_cast<uint32_t>(rng.Next());
        e.Size = static_cast<uint32_t>(rng.Between(6000, 70000));
        // The bytes from the window's start to the end of the file.
        int window = static_cast<int>(kWindowBelowSize) + static_cast<int>(e.Size % 512);
        e.SpacingDistance = rng.Between(kSpacingMinDistance, kSpacingMaxDistance);
        e.BannerWindowOffset = rng.Between(1, window - e.SpacingDistance - kSpacingAndField);
        e.Directory = rng.Pick(dirs);
    };
    exe(spec.Tex);
    exe(spec.IniTex);
    if (rng.Percent(60)) {
        spec.IniTex.Directory = spec.Tex.Directory;
    }
    auto pool = [&](sample::PoolSpec& p) {
        p.Seed = static_cast<uint32_t>(rng.Next());
        p.InputsDriveOffset = rng.Between(kPoolMinDriveOffset, 1500);
        p.CrLf = rng.Percent(70);
        p.InputsDrive = p.FontsDrive = static_cast<char>('A' + rng.Below(26));
        p.MinSize = static_cast<size_t>(rng.Between(1000, 4000));
    };
    pool(spec.TexPool);
    pool(spec.NoHelpPool);
    spec.PoolsInFormats = rng.Percent(25);
    spec.UpperCaseNames = rng.Percent(20);
    return spec;
}

// The names the program gives the four files of a snapshot, by index.
const char* const kNames[] = {"tex.exe", "initex.exe", "tex.poo", "nohelp.poo"};

ByteRange RangeOf(const sample::DistributionSpec& spec, int file) {
    switch (file) {
        case sample::TexExe:
            return FieldRange(spec.Tex);
        case sample::IniTexExe:
            return FieldRange(spec.IniTex);
        case sample::TexPool:
            return PoolPatchRange(spec.TexPool);
        default:
            return PoolPatchRange(spec.NoHelpPool);
    }
}

std::string Transcribed(const Session& s, const std::string& input) {
    return "input: \"" + Escape(input) + "\"\nstdout: \"" + Escape(s.Transcript()) +
           "\"\nstderr: \"" + Escape(s.Stderr()) + "\"\n";
}

// What one run of the program through a pipe left behind.
struct Ran {
    bool Started = false;
    ExitStatus Status;
    std::string Transcript;
    Snapshot After;
};

// Runs the program in the distribution with the whole input, ends the input,
// waits (a few seconds at most) for the end and takes the files' snapshot;
// the report's context names `damage`, the input and what the program wrote.
Ran RunInDistribution(const TempDir& dir, const sample::DistributionSpec& spec,
                      const std::string& input, const std::string& damage, RunReport& r) {
    Ran ran;
    Session s(ProgramIn(dir.Path(), Mode::Pipes));
    if (!s.Started()) {
        r.Problems.push_back("could not start: " + s.Error());
        return ran;
    }
    ran.Started = true;
    Expect(r, s.Send(input), "sending the input");
    Expect(r, s.CloseInput(), "closing the input");
    ran.Status = s.WaitExit();
    if (!s.Stderr().empty()) {
        r.Problems.push_back("wrote to stderr");
    }
    ran.After = TakeSnapshot(dir.Path(), spec);
    ran.Transcript = s.Transcript();
    r.Context = damage + Transcribed(s, input);
    return ran;
}

::testing::AssertionResult StartsWith(const std::string& text, const std::string& prefix) {
    return SameBytes(text.substr(0, prefix.size()), prefix);
}

::testing::AssertionResult EndsWith(const std::string& text, const std::string& suffix) {
    size_t n = std::min(text.size(), suffix.size());
    return SameBytes(text.substr(text.size() - n), suffix);
}

// ---------------------------------------------------------------------------
// Random key streams against an intact distribution.

std::string RandomTypedLine(Rng& rng) {
    static const std::string chars = "abcxyzABCXYZ:\\:\\\\ 0123.-_";
    switch (rng.Below(7)) {
        case 0:
            return "";
        case 1:
            return std::string(rng.Below(5) + 1, ' ');
        case 2:  // around the 63-character limit, with trailing blanks at times
            return std::string(static_cast<size_t>(rng.Between(60, 66)), 'a') +
                   std::string(rng.Below(3) * 2, ' ');
        case 3:
            return "c:\\tex\\fmt";
        case 4:
            return std::string(1, static_cast<char>('a' + rng.Below(26))) + ":";
        default: {
            std::string line;
            for (size_t n = rng.Below(20) + 1; n > 0; n--) {
                line += chars[rng.Below(chars.size())];
            }
            return line;
        }
    }
}

// The kinds of key a stream is made of, each with its weight: mostly the
// letters the dialogues react to, and everything else that can arrive.
struct KeyKind {
    int Weight;
    void (*Add)(Rng& rng, std::string& keys);
};

// A letter in either case.
void AddLetter(Rng& rng, std::string& keys, char lower) {
    keys += rng.Percent(50) ? lower : static_cast<char>(lower - 'a' + 'A');
}

const KeyKind kKeyKinds[] = {
    {12, [](Rng& rng, std::string& keys) { AddLetter(rng, keys, 'd'); }},
    {12, [](Rng& rng, std::string& keys) { AddLetter(rng, keys, 'p'); }},
    {8, [](Rng& rng, std::string& keys) { AddLetter(rng, keys, 's'); }},
    {6, [](Rng& rng, std::string& keys) { AddLetter(rng, keys, 'r'); }},
    {2, [](Rng& rng, std::string& keys) { AddLetter(rng, keys, 'q'); }},
    {8, [](Rng& rng, std::string& keys) { AddLetter(rng, keys, 'y'); }},
    {5, [](Rng& rng, std::string& keys) { AddLetter(rng, keys, 'n'); }},
    {8,
     [](Rng& rng, std::string& keys) {
         static const std::string others = "abcefghijklmotuvwxzABCEFGHIJKLMOTUVWXZ";
         keys += others[rng.Below(others.size())];
     }},
    {4, [](Rng& rng, std::string& keys) { keys += static_cast<char>('0' + rng.Below(10)); }},
    {2, [](Rng&, std::string& keys) { keys += '\r'; }},
    {3, [](Rng&, std::string& keys) { keys += '\n'; }},
    {1, [](Rng&, std::string& keys) { keys += "\r\n"; }},
    {4,  // an extended key: 0 and any byte
     [](Rng& rng, std::string& keys) {
         keys += '\0';
         keys += static_cast<char>(rng.Below(256));
     }},
    {5,
     [](Rng& rng, std::string& keys) {
         static const std::vector<std::string> escapes = {
             "\x1b[A",    "\x1b[B", "\x1b[15~", "\x1b[3~", "\x1bOP", "\x1bOS", "\x1b[[A",
             "\x1b[1;5C", "\x1b",   "\x1bq",    "\x1bO",   "\x1b[",  "\x1b[99"};
         keys += rng.Pick(escapes);
     }},
    {1, [](Rng&, std::string& keys) { keys += '\x03'; }},
    {19,  // a typed line and its end
     [](Rng& rng, std::string& keys) {
         static const std::vector<std::string> ends = {"\r", "\r\n", "\n"};
         keys += RandomTypedLine(rng) + rng.Pick(ends);
     }},
};

// A stream of keys as a user (or a script) might send them.
std::string RandomKeyStream(Rng& rng) {
    int total = 0;
    for (const KeyKind& kind : kKeyKinds) {
        total += kind.Weight;
    }
    std::string keys;
    for (size_t n = rng.Below(40) + 1; n > 0; n--) {
        int roll = static_cast<int>(rng.Below(static_cast<size_t>(total)));
        for (const KeyKind& kind : kKeyKinds) {
            if (roll < kind.Weight) {
                kind.Add(rng, keys);
                break;
            }
            roll -= kind.Weight;
        }
    }
    return keys;
}

bool Contains(const std::string& keys, const std::string& any) {
    return keys.find_first_of(any) != std::string::npos;
}

// A field the program wrote: a text of 1 to 64 characters, upper case,
// ending in a colon or backslash, followed by zeros or by the blanks that
// were trimmed from the typed line.
::testing::AssertionResult WrittenFieldWellFormed(const Bytes& field) {
    size_t length = field[0];
    if (length < 1 || length > 64) {
        return ::testing::AssertionFailure() << "length byte " << length;
    }
    for (size_t i = 1; i <= length; i++) {
        if (field[i] >= 'a' && field[i] <= 'z') {
            return ::testing::AssertionFailure() << "lower-case character at " << i;
        }
    }
    if (field[length] != ':' && field[length] != '\\') {
        return ::testing::AssertionFailure() << "text ends in byte " << int{field[length]};
    }
    for (size_t i = length + 1; i < field.size(); i++) {
        if (field[i] != 0 && field[i] != ' ') {
            return ::testing::AssertionFailure()
                   << "byte " << int{field[i]} << " at " << i << " after the text";
        }
    }
    return ::testing::AssertionSuccess();
}

// The steps of a run of random keys: the distribution made, the program
// run, then what must hold of its end, of which files it touched, of the
// field it saved and of the letters it moved.

// Empty, or why the distribution could not be made.
std::string MakeKeyStreamDistribution(Rng& rng, const TempDir& dir,
                                      sample::DistributionSpec& spec) {
    spec = RandomSpec(rng);
    // Now and then without pool files (the P command then only reports them).
    spec.WithPools = !rng.Percent(8);
    if (dir.Path().empty() || !sample::MakeDistribution(dir.Path(), spec)) {
        return "could not make the distribution";
    }
    if (spec.WithPools && rng.Percent(5)) {
        std::remove(sample::PathOf(dir.Path(), spec, sample::TexPool).c_str());
    }
    return "";
}

// The distribution stays intact whatever is typed, so nothing is fatal: the
// run ends by Q (or Return) at the menu, Q on the save screen, byte 3, or
// the end of the input.
void CheckKeyStreamEnd(RunReport& r, const std::string& keys, const Ran& ran) {
    const ExitStatus& status = ran.Status;
    if (status.kind == ExitStatus::Kind::TimedOut) {
        r.Problems.push_back("did not end within a few seconds");
    } else if (status != ExitStatus::Code(0) && status != ExitStatus::Code(255)) {
        r.Problems.push_back("ended with " + status.ToString());
    }
    if (!Contains(keys, std::string("qQ\r")) && status != ExitStatus::Code(255)) {
        r.Problems.push_back("no Q and no Return was sent, yet it ended with " + status.ToString());
    }
    Expect(r, StartsWith(ran.Transcript, StartupScreen()), "start-up screen");
    if (status == ExitStatus::Code(0)) {
        Expect(r, EndsWith(ran.Transcript, ClearScreen()), "the screen cleared at the end");
    }
}

// Only the bytes a command may patch change, and only those of a command
// that was typed.
void CheckTouchedFiles(RunReport& r, const std::string& keys, const sample::DistributionSpec& spec,
                       const Snapshot& before, const Snapshot& after) {
    for (int f = 0; f < 4; f++) {
        Expect(r, ChangedOnlyWithin(before.Files[f], after.Files[f], {RangeOf(spec, f)}),
               kNames[f]);
    }
    if (!Contains(keys, "dDpP")) {
        for (int f = 0; f < 4; f++) {
            Expect(r, Unchanged(before.Files[f], after.Files[f]),
                   std::string(kNames[f]) + " without D or P");
        }
    }
    if (!Contains(keys, "pP")) {
        for (int f : {2, 3}) {
            Expect(r, Unchanged(before.Files[f], after.Files[f]),
                   std::string(kNames[f]) + " without P");
        }
    }
}

// Every save writes the same field into both executables.
void CheckSavedField(RunReport& r, const sample::DistributionSpec& spec, const Snapshot& before,
                     const Snapshot& after) {
    const auto field = [&](const Snapshot& snap, int f) {
        return Slice(snap.Files[f], RangeOf(spec, f).first, sample::FieldSize);
    };
    bool texChanged = field(before, 0) != field(after, 0);
    bool iniChanged = field(before, 1) != field(after, 1);
    if (texChanged || iniChanged) {
        if (field(after, 0) != field(after, 1)) {
            r.Problems.push_back("the executables were written with different fields");
        }
        Expect(r, WrittenFieldWellFormed(field(after, 0)), "the field written");
    }
}

// A P command sets both drive letters of both pool files to the letter it
// was given, and touches no other byte of them.
void CheckMovedPools(RunReport& r, const std::string& keys, const sample::DistributionSpec& spec,
                     const Snapshot& before, const Snapshot& after) {
    std::optional<uint8_t> drive;
    for (int f : {2, 3}) {
        const FileState& b = before.Files[f];
        const FileState& a = after.Files[f];
        if (!a.Present || a.Bytes == b.Bytes) {
            continue;
        }
        const sample::PoolSpec& ps = f == 2 ? spec.TexPool : spec.NoHelpPool;
        size_t inputs = static_cast<size_t>(ps.InputsDriveOffset);
        size_t fonts = static_cast<size_t>(sample::FontsDriveOffset(ps));
        for (size_t i = 0; i < a.Bytes.size(); i++) {
            if (a.Bytes[i] != b.Bytes[i] && i != inputs && i != fonts) {
                r.Problems.push_back(std::string(kNames[f]) + ": byte " + std::to_string(i) +
                                     " is not a drive letter, yet it changed");
                break;
            }
        }
        uint8_t letter = a.Bytes[inputs];
        if (a.Bytes[fonts] != letter || letter < 'A' || letter > 'Z' ||
            !Contains(keys, std::string{static_cast<char>(letter),
                                        static_cast<char>(letter - 'A' + 'a')})) {
            r.Problems.push_back(std::string(kNames[f]) + ": drive letters " +
                                 Escape(std::string(1, static_cast<char>(letter))) + " and " +
                                 Escape(std::string(1, static_cast<char>(a.Bytes[fonts]))));
        }
        if (drive.has_value() && *drive != letter) {
            r.Problems.push_back("the pool files got different drive letters");
        }
        drive = letter;
    }
}

RunReport KeyStreamRun(uint64_t seed) {
    RunReport r;
    r.Seed = seed;
    Rng rng(seed);
    TempDir dir;
    sample::DistributionSpec spec;
    if (std::string why = MakeKeyStreamDistribution(rng, dir, spec); !why.empty()) {
        r.Problems.push_back(why);
        return r;
    }
    const Snapshot before = TakeSnapshot(dir.Path(), spec);
    const std::string keys = RandomKeyStream(rng);
    const Ran ran = RunInDistribution(dir, spec, keys, "", r);
    if (!ran.Started) {
        return r;
    }
    CheckKeyStreamEnd(r, keys, ran);
    CheckTouchedFiles(r, keys, spec, before, ran.After);
    CheckSavedField(r, spec, before, ran.After);
    CheckMovedPools(r, keys, spec, before, ran.After);
    return r;
}

TEST(RandomRuns, KeyStreamsLeaveAnIntactDistributionConsistent) {
    RunAll("RandomRuns.KeyStreamsLeaveAnIntactDistributionConsistent", BaseSeed(1000000),
           RunCount(300), KeyStreamRun);
}

// ---------------------------------------------------------------------------
// Where the program may patch a damaged file. The layout rules are applied
// anew here to the damaged bytes, independently of the program's code: the
// key search (first place; a key at offset 0 counts as absent), the tail
// window and the five rules of an executable, the 30,000 bytes and the
// acceptance rules of a pool file. The test then knows whether each file
// must be refused and, if not, exactly which bytes a run may change.

// The first place of `key` in data[0 .. size-1]; 0 when there is none.
size_t KeyPlace(const Bytes& data, size_t size, const std::string& key) {
    auto end = data.begin() + static_cast<std::ptrdiff_t>(size);
    auto at = std::search(data.begin(), end, key.begin(), key.end());
    return at == end ? 0 : static_cast<size_t>(at - data.begin());
}

struct ExeLayout {
    bool Accepted = false;
    size_t BannerPos = 0, SpacingPos = 0;
    size_t Field = 0;  // file offset of the 66-byte field
};

ExeLayout ExeLayoutOf(const Bytes& file) {
    ExeLayout l;
    int64_t base = static_cast<int64_t>(file.size() & kSizeMask) - kWindowBelowSize;
    Bytes window;
    if (base >= 0) {
        size_t first = static_cast<size_t>(base);
        size_t last = std::min(file.size(), first + kWindowSize);
        window.assign(file.begin() + static_cast<std::ptrdiff_t>(first),
                      file.begin() + static_cast<std::ptrdiff_t>(last));
    }
    l.BannerPos = KeyPlace(window, window.size(), sample::BannerKey);
    l.SpacingPos = KeyPlace(window, window.size(), sample::SpacingKey);
    l.Accepted = l.BannerPos != 0 && l.SpacingPos != 0 &&
                 l.BannerPos + kSpacingMinDistance <= l.SpacingPos &&
                 l.SpacingPos <= l.BannerPos + kSpacingMaxDistance &&
                 l.SpacingPos + kSpacingAndField <= window.size();
    l.Field = static_cast<size_t>(base + static_cast<int64_t>(l.SpacingPos) + 64);
    return l;
}

struct PoolLayout {
    bool Accepted = false;
    size_t Inputs = 0, Fonts = 0;  // file offsets of the two drive letters
};

PoolLayout PoolLayoutOf(const Bytes& file) {
    PoolLayout l;
    size_t size = std::min(file.size(), kPoolReadSize);
    size_t inputsKey = KeyPlace(file, size, sample::InputsKey);
    size_t fontsKey = KeyPlace(file, size, sample::FontsKey);
    if (inputsKey == 0 || fontsKey == 0) {
        return l;
    }
    l.Inputs = inputsKey - 1;
    l.Fonts = fontsKey - 1;
    l.Accepted = l.Inputs >= kPoolMinDriveOffset && l.Fonts >= kPoolMinDriveOffset &&
                 l.Inputs + kAreaMinDistance <= l.Fonts && l.Fonts <= l.Inputs + kAreaMaxDistance &&
                 file[l.Inputs - 2] == '1' && file[l.Inputs - 1] == '4' &&
                 file[l.Fonts - 2] == '1' && file[l.Fonts - 1] == '6';
    return l;
}

// ---------------------------------------------------------------------------
// Damage: bytes flipped in and around the keys, the field, the window's
// edges and the area lines; bytes inserted or removed (which moves the keys);
// files cut short or made longer; keys planted elsewhere.

struct Damage {
    Rng& rng;
    std::string Log;

    uint8_t Value(const std::string& interesting) {
        if (rng.Percent(40)) {
            return static_cast<uint8_t>(rng.Below(256));
        }
        return static_cast<uint8_t>(interesting[rng.Below(interesting.size())]);
    }
    // A position around [at, at + length), inside the file when it has bytes.
    size_t Around(const Bytes& f, int64_t at, int64_t length, int64_t margin) {
        int64_t p =
            at - margin + static_cast<int64_t>(rng.Below(static_cast<size_t>(length + 2 * margin)));
        return static_cast<size_t>(
            std::clamp<int64_t>(p, 0, std::max<int64_t>(0, static_cast<int64_t>(f.size()) - 1)));
    }
    Bytes Filler(size_t n, bool text) {
        Bytes b(n);
        for (uint8_t& c : b) {
            c = text ? static_cast<uint8_t>(' ' + rng.Below(95))
                     : static_cast<uint8_t>(rng.Below(256));
        }
        return b;
    }
    void Flip(Bytes& f, size_t at, uint8_t value) {
        if (at < f.size()) {
            Log += " flip@" + std::to_string(at) + "=" + std::to_string(value);
            f[at] = value;
        }
    }
    void Cut(Bytes& f, size_t size) {
        size = std::min(size, f.size());
        Log += " cut@" + std::to_string(size);
        f.resize(size);
    }
    void Insert(Bytes& f, size_t at, const Bytes& bytes) {
        at = std::min(at, f.size());
        Log += " insert@" + std::to_string(at) + "+" + std::to_string(bytes.size());
        f.insert(f.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
    }
    void Erase(Bytes& f, size_t at, size_t n) {
        at = std::min(at, f.size());
        n = std::min(n, f.size() - at);
        Log += " erase@" + std::to_string(at) + "-" + std::to_string(n);
        f.erase(f.begin() + static_cast<std::ptrdiff_t>(at),
                f.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    void Plant(Bytes& f, size_t at, const std::string& bytes) {
        Log += " plant@" + std::to_string(at) + ":\"" + Escape(bytes.substr(0, 4)) + "...\"";
        for (size_t i = 0; i < bytes.size() && at + i < f.size(); i++) {
            f[at + i] = static_cast<uint8_t>(bytes[i]);
        }
    }
    // Inserts (delta > 0) or removes (delta < 0) bytes at `at`.
    void Shift(Bytes& f, size_t at, int64_t delta, bool text) {
        if (delta > 0) {
            Insert(f, at, Filler(static_cast<size_t>(delta), text));
        } else if (delta < 0) {
            Erase(f, at, static_cast<size_t>(-delta));
        }
    }
    // A key, now and then with one byte changed.
    std::string MaybeSpoiled(std::string key) {
        if (rng.Percent(30)) {
            key[rng.Below(key.size())] = static_cast<char>(rng.Below(256));
        }
        return key;
    }

    // Where in an executable damage is done: its keys, its field, the start
    // of its window and its last byte.
    struct ExeSpots {
        int64_t Base, Banner, Spacing, Field, Size;
    };
    struct Spot {
        int64_t At, Length;
    };

    // One to three bytes near a spot set to values the rules look at.
    void FlipNearASpot(Bytes& f, const Spot& spot) {
        const std::string interesting = std::string(
                                            "\x22"
                                            "0:\\\x00 Cc\xff",
                                            9) +
                                        "T4*";
        for (size_t n = rng.Below(3) + 1; n > 0; n--) {
            Flip(f, Around(f, spot.At, spot.Length, 6), Value(interesting));
        }
    }
    // Half of the time with the file ending at about the field's end.
    void CutShort(Bytes& f, const ExeSpots& at) {
        const std::vector<int64_t> sizes = {
            static_cast<int64_t>(rng.Below(f.size() + 1)), at.Size - 1 - rng.Between(0, 600),
            (at.Size & ~int64_t{511}) - 1 + rng.Between(0, 2), rng.Between(0, 1600)};
        Cut(f, static_cast<size_t>(std::max<int64_t>(
                   0, rng.Percent(50) ? at.Field + 66 + rng.Between(-1, 1) : rng.Pick(sizes))));
    }
    // A banner or spacing key, maybe spoiled, at the window's start or inside it.
    void PlantAKey(Bytes& f, const ExeSpots& at) {
        const std::string& key = rng.Percent(50) ? sample::BannerKey : sample::SpacingKey;
        size_t where = static_cast<size_t>(std::max<int64_t>(
            0, rng.Percent(20) ? at.Base : at.Base + static_cast<int64_t>(rng.Below(kWindowSize))));
        Plant(f, where, MaybeSpoiled(key));
    }
    // A length byte at and past the limits of the field.
    void SetTheLengthByte(Bytes& f, const ExeSpots& at) {
        static const std::string lengths = std::string("\x00\x01\x3f\x40\x41\x42\xc8\xff", 8);
        Flip(f, static_cast<size_t>(at.Field),
             static_cast<uint8_t>(lengths[rng.Below(lengths.size())]));
    }
    // The spacing string moved to about the nearest and farthest distance
    // from the banner that the rules allow.
    void MoveTheSpacing(Bytes& f, const ExeSpots& at, const sample::ExecutableSpec& spec) {
        int target = rng.Pick(std::vector<int>{kSpacingMinDistance - 2, kSpacingMinDistance - 1,
                                               kSpacingMinDistance, kSpacingMinDistance + 1,
                                               kSpacingMaxDistance - 1, kSpacingMaxDistance,
                                               kSpacingMaxDistance + 1, kSpacingMaxDistance + 2});
        Shift(f, static_cast<size_t>(at.Banner + 35), target - spec.SpacingDistance, false);
    }

    void Executable(Bytes& f, const sample::ExecutableSpec& spec) {
        const ExeSpots at = {
            sample::TailBase(spec.Size), sample::BannerOffset(spec), sample::SpacingOffset(spec),
            static_cast<int64_t>(sample::FieldOffset(spec)), static_cast<int64_t>(f.size())};
        const std::vector<Spot> spots = {
            {at.Banner, 35}, {at.Spacing, 64}, {at.Field, 66}, {at.Base, 1}, {at.Size - 1, 1}};
        const Spot& spot = rng.Pick(spots);
        // The moves to the edges of the rules come twice as often.
        switch (rng.Below(11)) {
            case 0:
            case 1:
                FlipNearASpot(f, spot);
                break;
            case 2:
                CutShort(f, at);
                break;
            case 3:
                Insert(f, f.size(), Filler(static_cast<size_t>(rng.Between(1, 3000)), false));
                break;
            case 4:
                Insert(f, Around(f, spot.At, spot.Length, 300),
                       Filler(static_cast<size_t>(rng.Between(1, 700)), false));
                break;
            case 5:
                Erase(f, Around(f, spot.At, spot.Length, 300),
                      static_cast<size_t>(rng.Between(1, 700)));
                break;
            case 6:
                PlantAKey(f, at);
                break;
            case 7:
                SetTheLengthByte(f, at);
                break;
            case 8:
            case 9:
                MoveTheSpacing(f, at, spec);
                break;
            default:
                // A character of the directory text.
                Flip(f, Around(f, at.Field + 1, 65, 0), Value("abcZ\\:"));
                break;
        }
    }

    void Pool(Bytes& f, const sample::PoolSpec& spec) {
        const int64_t inputs = spec.InputsDriveOffset;
        const int64_t fonts = sample::FontsDriveOffset(spec);
        const std::string interesting = std::string("146:\\\r\nCeZ0 ", 12) + std::string(1, '\0');
        // The moves to the edges of the rules come twice as often.
        switch (rng.Below(15)) {
            case 0:
            case 1:
                for (size_t n = rng.Below(3) + 1; n > 0; n--) {
                    Flip(f, Around(f, inputs - 2, fonts + 16 - inputs + 2, 3), Value(interesting));
                }
                break;
            case 2:
                // Often right at the end of the font area key.
                Cut(f, rng.Percent(70) ? static_cast<size_t>(std::max<int64_t>(
                                             0, fonts + (rng.Percent(50) ? rng.Between(15, 17)
                                                                         : rng.Between(-25, 20))))
                                       : rng.Below(f.size() + 1));
                break;
            case 3:
                Insert(f, f.size(), Filler(static_cast<size_t>(rng.Between(1, 3000)), true));
                break;
            case 4:
                Insert(f, rng.Below(static_cast<size_t>(inputs + 30)),
                       Filler(static_cast<size_t>(rng.Between(1, 200)), true));
                break;
            case 5:
                Erase(f, rng.Below(static_cast<size_t>(inputs + 20)),
                      static_cast<size_t>(rng.Between(1, 350)));
                break;
            case 6: {
                static const std::vector<std::string> plants = {
                    "14Q" + sample::InputsKey, "16Q" + sample::FontsKey, sample::InputsKey,
                    sample::FontsKey, "14Q" + sample::InputsKey + "\r\n16Q" + sample::FontsKey};
                Plant(f, rng.Below(f.size() + 1), MaybeSpoiled(rng.Pick(plants)));
                break;
            }
            case 7:
                // The area lines pushed to the end of what the program reads,
                // often with the font area key ending right at it.
                Insert(f, static_cast<size_t>(inputs - 2),
                       Filler(static_cast<size_t>(
                                  static_cast<int64_t>(kPoolReadSize) - fonts -
                                  (rng.Percent(50) ? rng.Between(15, 17) : rng.Between(0, 30))),
                              true));
                break;
            case 8:
            case 11:
                // The font area line moved to about the nearest and farthest
                // distance from the input area that the rules allow.
                Shift(f, static_cast<size_t>(inputs + 1) + sample::InputsKey.size(),
                      rng.Pick(std::vector<int>{kAreaMinDistance - 2, kAreaMinDistance - 1,
                                                kAreaMinDistance, kAreaMinDistance + 1,
                                                kAreaMaxDistance - 1, kAreaMaxDistance,
                                                kAreaMaxDistance + 1, kAreaMaxDistance + 2}) -
                          (fonts - inputs),
                      true);
                break;
            case 9:
            case 12:
                // The input area's drive letter moved to about the lowest
                // offset the rules allow.
                Shift(f, 0, rng.Between(kPoolMinDriveOffset - 2, kPoolMinDriveOffset + 1) - inputs,
                      true);
                break;
            case 10:
            case 13: {
                // One of the length digits of the two area lines.
                const int64_t digits[] = {inputs - 2, inputs - 1, fonts - 2, fonts - 1};
                Flip(f, static_cast<size_t>(digits[rng.Below(4)]), Value("0123456789"));
                break;
            }
            default:
                Flip(f, static_cast<size_t>(rng.Percent(50) ? inputs : fonts), Value("AbZ?1"));
                break;
        }
    }
};

// A distribution with some of its files damaged; empty, or what went wrong.
// The undamaged files must pass the rules where the generator put their
// keys, or the rules above and the generator disagree.
std::string MakeDamaged(const std::string& dir, const sample::DistributionSpec& spec, Rng& rng,
                        const std::vector<int>& candidates, std::string& log) {
    if (dir.empty() || !sample::MakeDistribution(dir, spec)) {
        return "could not make the distribution";
    }
    for (int f = 0; f < 4; f++) {
        auto file = static_cast<sample::DistributionFile>(f);
        Bytes bytes = sample::ReadWholeFile(sample::PathOf(dir, spec, file));
        bool agree;
        if (f < 2) {
            ExeLayout l = ExeLayoutOf(bytes);
            agree = l.Accepted && l.Field == RangeOf(spec, f).first;
        } else {
            PoolLayout l = PoolLayoutOf(bytes);
            agree = l.Accepted && l.Inputs == RangeOf(spec, f).first;
        }
        if (!agree) {
            return std::string("the undamaged ") + kNames[f] + " does not pass the rules";
        }
    }
    Damage damage{rng, {}};
    // Mostly one file, one to three times; now and then two files, or none.
    size_t roll = rng.Below(100);
    std::vector<int> chosen;
    for (size_t n = roll < 5 ? 0 : roll < 75 ? 1 : 2; n > 0; n--) {
        chosen.push_back(rng.Pick(candidates));
    }
    for (int f : chosen) {
        auto file = static_cast<sample::DistributionFile>(f);
        std::string path = sample::PathOf(dir, spec, file);
        Bytes bytes = sample::ReadWholeFile(path);
        damage.Log += std::string(kNames[f]) + ":";
        for (size_t n = rng.Percent(70) ? 1 : rng.Below(2) + 2; n > 0; n--) {
            if (f == sample::TexExe) {
                damage.Executable(bytes, spec.Tex);
            } else if (f == sample::IniTexExe) {
                damage.Executable(bytes, spec.IniTex);
            } else {
                damage.Pool(bytes, f == sample::TexPool ? spec.TexPool : spec.NoHelpPool);
            }
        }
        damage.Log += "\n";
        int64_t sec = 0, nsec = 0;
        sample::FileTimeOf(spec, file, sec, nsec);
        if (!sample::WriteFileWithTime(path, bytes, sec, nsec)) {
            return "could not write the damaged " + std::string(kNames[f]);
        }
    }
    log = "damage:\n" + damage.Log;
    return "";
}

// What the run must have left: each file as it was, or with the bytes that
// the rules say the program writes.
struct Expected {
    FileState Files[4];
    std::vector<ByteRange> Allowed[4];
};

Expected AsBefore(const Snapshot& before) {
    Expected e;
    for (int f = 0; f < 4; f++) {
        e.Files[f] = before.Files[f];
    }
    return e;
}

void ExpectWritten(Expected& e, int f, size_t at, const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(),
              e.Files[f].Bytes.begin() + static_cast<std::ptrdiff_t>(at));
    e.Allowed[f].push_back({at, at + bytes.size()});
}

void CheckFiles(RunReport& r, const Snapshot& after, const Snapshot& before, const Expected& e) {
    for (int f = 0; f < 4; f++) {
        const std::string name = kNames[f];
        if (e.Allowed[f].empty()) {
            Expect(r, Unchanged(before.Files[f], after.Files[f]), name + " must be unchanged");
            continue;
        }
        Expect(r, ChangedOnlyWithin(before.Files[f], after.Files[f], e.Allowed[f]), name);
        Expect(r, Unchanged(e.Files[f], after.Files[f]),
               name + " compared with the bytes the rules give");
    }
}

std::string DiagnosticLineOf(const ExeLayout& l) {
    return DiagnosticLine(static_cast<int>(l.BannerPos), static_cast<int>(l.SpacingPos));
}

std::string RefusedExecutable(const char* name) {
    return std::string(name) + "  ! incorrect version or defective\r\n";
}

// The start of a run that lays out the two executables (D, or P after both
// pool files), up to the first refused one; true when both are accepted.
bool ExecutableChecks(const ExeLayout& tex, const ExeLayout& ini, std::string& out) {
    out += DiagnosticLineOf(tex);
    if (!tex.Accepted) {
        out += RefusedExecutable("tex.exe");
        return false;
    }
    out += DiagnosticLineOf(ini);
    if (!ini.Accepted) {
        out += RefusedExecutable("initex.exe");
        return false;
    }
    return true;
}

struct Entry {
    std::string Typed, Text, Tail;
};

// A damaged distribution of a D run, made from the run's seed, and what the
// rules say of it.
struct DirectoryCase {
    sample::DistributionSpec Spec;
    Entry Typed;
    std::string Damage;
    Snapshot Before;
    ExeLayout Tex, Ini;
    bool Refused() const { return !Tex.Accepted || !Ini.Accepted; }
};

// Empty, or why the case could not be made.
std::string MakeDirectoryCase(uint64_t seed, const TempDir& dir, DirectoryCase& c) {
    Rng rng(seed);
    c.Spec = RandomSpec(rng);
    static const std::vector<Entry> entries = {{"c:\\orvex\\fmt", "C:\\ORVEX\\FMT\\", ""},
                                               {"d:", "D:", ""},
                                               {"e:\\formats\\", "E:\\FORMATS\\", ""},
                                               {"  f:\\x   ", "  F:\\X\\", "  "}};
    c.Typed = rng.Pick(entries);
    // Mostly the executables; the pool files now and then, which D leaves alone.
    std::vector<int> candidates = {0, 1, 0, 1};
    if (rng.Percent(20)) {
        candidates.push_back(rng.Percent(50) ? 2 : 3);
    }
    if (std::string why = MakeDamaged(dir.Path(), c.Spec, rng, candidates, c.Damage);
        !why.empty()) {
        return why;
    }
    c.Before = TakeSnapshot(dir.Path(), c.Spec);
    c.Tex = ExeLayoutOf(c.Before.Files[0].Bytes);
    c.Ini = ExeLayoutOf(c.Before.Files[1].Bytes);
    return "";
}

RunReport DirectoryMutationRun(uint64_t seed) {
    RunReport r;
    r.Seed = seed;
    TempDir dir;
    DirectoryCase c;
    if (std::string why = MakeDirectoryCase(seed, dir, c); !why.empty()) {
        r.Problems.push_back(why);
        return r;
    }
    const sample::DistributionSpec& spec = c.Spec;
    const Entry& entry = c.Typed;
    const std::string& damage = c.Damage;
    const Snapshot& before = c.Before;
    const ExeLayout& tex = c.Tex;
    const ExeLayout& ini = c.Ini;

    const std::string input = "xd" + entry.Typed + "\rsq";
    const Ran ran = RunInDistribution(dir, spec, input, damage, r);
    if (!ran.Started) {
        return r;
    }
    const ExitStatus& status = ran.Status;
    const Snapshot& after = ran.After;

    Expected e = AsBefore(before);
    std::string out = StartupScreen() + MenuScreen();
    if (ExecutableChecks(tex, ini, out)) {
        const Bytes field = FieldBytes(entry.Text, entry.Tail);
        ExpectWritten(e, 0, tex.Field, field);
        ExpectWritten(e, 1, ini.Field, field);
        Expect(r,
               StartsWith(ran.Transcript,
                          out + ClearScreen() + "\n\n  Current Orvex format directory: "),
               "the checks and the directory screen");
        Expect(r,
               EndsWith(ran.Transcript,
                        support::SaveScreen(entry.Text) + MenuScreen() + ClearScreen()),
               "the save screen, the menu and the end");
        if (status != ExitStatus::Code(0)) {
            r.Problems.push_back("both executables pass the rules, yet it ended with " +
                                 status.ToString());
        }
    } else {
        if (status != ExitStatus::Code(9)) {
            r.Problems.push_back("an executable fails the rules, yet it ended with " +
                                 status.ToString());
        }
        Expect(r, SameBytes(ran.Transcript, out), "transcript");
    }
    CheckFiles(r, after, before, e);
    return r;
}

// A damaged distribution of a P run, made from the run's seed, and what the
// rules say of it.
struct DiskCase {
    sample::DistributionSpec Spec;
    char Letter = 'A', Typed = 'a';
    std::string Damage;
    Snapshot Before;
    PoolLayout TexPool, NoHelp;
    ExeLayout Tex, Ini;
    bool Refused() const {
        return !TexPool.Accepted || !NoHelp.Accepted || !Tex.Accepted || !Ini.Accepted;
    }
};

// Empty, or why the case could not be made.
std::string MakeDiskCase(uint64_t seed, const TempDir& dir, DiskCase& c) {
    Rng rng(seed);
    c.Spec = RandomSpec(rng);
    c.Letter = static_cast<char>('A' + rng.Below(26));
    c.Typed = rng.Percent(50) ? c.Letter : static_cast<char>(c.Letter - 'A' + 'a');
    if (std::string why = MakeDamaged(dir.Path(), c.Spec, rng, {0, 1, 2, 3}, c.Damage);
        !why.empty()) {
        return why;
    }
    c.Before = TakeSnapshot(dir.Path(), c.Spec);
    c.TexPool = PoolLayoutOf(c.Before.Files[2].Bytes);
    c.NoHelp = PoolLayoutOf(c.Before.Files[3].Bytes);
    c.Tex = ExeLayoutOf(c.Before.Files[0].Bytes);
    c.Ini = ExeLayoutOf(c.Before.Files[1].Bytes);
    return "";
}

// What a P run of a damaged distribution must leave: the files, the
// transcript and whether the run ends as a failure.
struct DiskOutcome {
    Expected Files;
    std::string Transcript;
    bool Fatal = true;
};

// Both drive letters of an accepted pool file set to the letter.
void MovePool(DiskOutcome& o, const DiskCase& c, int f, const PoolLayout& l) {
    Bytes area = Slice(c.Before.Files[f], l.Inputs, 20);
    area[0] = static_cast<uint8_t>(c.Letter);
    area[l.Fonts - l.Inputs] = static_cast<uint8_t>(c.Letter);
    ExpectWritten(o.Files, f, l.Inputs, area);
}

// Only a directory that begins with a drive ("X:") has a letter to replace;
// any other leaves both executables as they are, and P says so.
void MoveExecutables(DiskOutcome& o, const DiskCase& c) {
    const Bytes texField = Slice(c.Before.Files[0], c.Tex.Field, sample::FieldSize);
    size_t length = texField[0];
    uint8_t first = texField[1] | 0x20;
    bool drive = length >= 2 && first >= 'a' && first <= 'z' && texField[2] == ':';
    if (!drive) {
        o.Transcript += Line(
            "  No drive in the format directory of tex.exe; executables unchanged. (press any "
            "key)");
        return;
    }
    // tex.exe's text alone, its first character the new drive; a length byte
    // beyond the field carries the whole field.
    const size_t kept = std::min<size_t>(length, sample::FieldSize - 1) + 1;
    Bytes field(sample::FieldSize, 0);
    std::copy(texField.begin(), texField.begin() + static_cast<std::ptrdiff_t>(kept),
              field.begin());
    field[1] = static_cast<uint8_t>(c.Letter);
    ExpectWritten(o.Files, 0, c.Tex.Field, field);
    ExpectWritten(o.Files, 1, c.Ini.Field, field);
}

// Nothing is written unless every file passes: both pool files, then both
// executables.
DiskOutcome DiskOutcomeOf(const DiskCase& c) {
    DiskOutcome o{AsBefore(c.Before),
                  StartupScreen() + MenuScreen() + ClearScreen() +
                      "  Enter new disk letter: \r\n   Change to " + c.Letter + "?  Y/N\r\n",
                  true};
    if (!c.TexPool.Accepted || !c.NoHelp.Accepted) {
        o.Transcript += "! invalid pool file\r\n";
        return o;
    }
    if (!ExecutableChecks(c.Tex, c.Ini, o.Transcript)) {
        return o;
    }
    o.Fatal = false;
    MovePool(o, c, 2, c.TexPool);
    MovePool(o, c, 3, c.NoHelp);
    MoveExecutables(o, c);
    o.Transcript += MenuScreen() + ClearScreen();
    return o;
}

RunReport DiskMutationRun(uint64_t seed) {
    RunReport r;
    r.Seed = seed;
    TempDir dir;
    DiskCase c;
    if (std::string why = MakeDiskCase(seed, dir, c); !why.empty()) {
        r.Problems.push_back(why);
        return r;
    }
    // The x after the confirmation is taken by the wait after a message
    // that the executables have no drive to move; elsewhere it is ignored.
    const std::string input = std::string("xp") + c.Typed + "yxq";
    const Ran ran = RunInDistribution(dir, c.Spec, input, c.Damage, r);
    if (!ran.Started) {
        return r;
    }
    const DiskOutcome want = DiskOutcomeOf(c);
    Expect(r, SameBytes(ran.Transcript, want.Transcript), "transcript");
    if (ran.Status != ExitStatus::Code(want.Fatal ? 9 : 0)) {
        r.Problems.push_back(
            std::string(want.Fatal ? "a file fails the rules" : "every file passes the rules") +
            ", yet it ended with " + ran.Status.ToString());
    }
    CheckFiles(r, ran.After, c.Before, want.Files);
    return r;
}

// Both kinds of outcome must occur, or the damage is not doing its work. A
// handful of runs (as under valgrind) may by chance all fall on one side, so
// this looks at the cases of a fixed number of seeds from the base, made and
// judged by the rules without running the program, whatever the run count.
template <typename Case>
void ExpectBothOutcomes(uint64_t base, std::string (*make)(uint64_t, const TempDir&, Case&)) {
    constexpr int kSeeds = 100;
    int refused = 0;
    for (int i = 0; i < kSeeds; i++) {
        TempDir dir;
        Case c;
        std::string why = make(base + static_cast<uint64_t>(i), dir, c);
        ASSERT_EQ(why, "") << "seed " << base + static_cast<uint64_t>(i);
        refused += c.Refused() ? 1 : 0;
    }
    EXPECT_GT(refused, 0) << "the damage of no seed makes a file fail the rules";
    EXPECT_LT(refused, kSeeds) << "the damage of every seed makes a file fail the rules";
}

TEST(RandomRuns, DamagedExecutablesThroughDirectoryAndSave) {
    const uint64_t base = BaseSeed(2000000);
    RunAll("RandomRuns.DamagedExecutablesThroughDirectoryAndSave", base, RunCount(200),
           DirectoryMutationRun);
    ExpectBothOutcomes(base, MakeDirectoryCase);
}

TEST(RandomRuns, DamagedFilesThroughDiskLetter) {
    const uint64_t base = BaseSeed(3000000);
    RunAll("RandomRuns.DamagedFilesThroughDiskLetter", base, RunCount(200), DiskMutationRun);
    ExpectBothOutcomes(base, MakeDiskCase);
}

}  // namespace
