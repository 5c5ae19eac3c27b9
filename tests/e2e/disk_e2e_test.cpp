// The disk letter command P from the menu, run on generated distributions:
// the letter and confirmation dialogue, the pool files and executables it
// moves to the new drive, and pool files that cannot be opened or are not of
// the expected form. Every run compares the whole transcript and all four
// files, bytes and modification times.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "distribution_check.h"
#include "harness.h"
#include "sample_dist.h"
#include "support/dialogue.h"
#include "support/screens.h"

namespace {

using namespace e2e;
using sample::DistributionFile;
using ::testing::AssertionFailure;
using ::testing::AssertionResult;
using ::testing::AssertionSuccess;

// ---------------------------------------------------------------------------
// The texts of the dialogue.

const std::string kLetterPrompt = "  Enter new disk letter: ";

std::string Question(char letter) {
    return "   Change to " + std::string(1, letter) + "?  Y/N";
}

std::string CannotOpen(const std::string& name) {
    return Line("Cannot open " + name + " for writing. (press any key)");
}

const std::string kInvalidPool = Line("! invalid pool file");

// ---------------------------------------------------------------------------
// A generated distribution and what a run should leave of it.

// Table rows print as their names.
template <typename Case>
concept NamedCase = requires(const Case& c) {
    std::string(c.Name);
};
template <NamedCase Case>
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.Name;
}

class DiskTest : public DistributionTest {
  protected:
    // The distribution made afresh from `spec`.
    void Make(const sample::DistributionSpec& spec = {}) { ASSERT_TRUE(d_.Remake(spec)); }

    // Takes the state before the run, once the test has arranged the files.
    void Snap() { d_.Snap(); }

    std::string PathOf(DistributionFile file) const { return d_.PathOf(file); }

    // Both drive letters of the pool file replaced, nothing else.
    void MovePool(Files& want, DistributionFile file, char letter) const {
        const sample::PoolSpec& pool =
            file == sample::TexPool ? d_.Spec().TexPool : d_.Spec().NoHelpPool;
        FileState& f = want[file];
        f.Bytes.at(static_cast<size_t>(pool.InputsDriveOffset)) = static_cast<uint8_t>(letter);
        f.Bytes.at(static_cast<size_t>(sample::FontsDriveOffset(pool))) =
            static_cast<uint8_t>(letter);
    }

    // The first character of each executable's directory replaced.
    void MoveExecutables(Files& want, char letter) const {
        want[sample::TexExe].Bytes.at(sample::FieldOffset(d_.Spec().Tex) + 1) =
            static_cast<uint8_t>(letter);
        want[sample::IniTexExe].Bytes.at(sample::FieldOffset(d_.Spec().IniTex) + 1) =
            static_cast<uint8_t>(letter);
    }

    // Output after P when both pool files were patched: the executables'
    // diagnostic lines and at once the menu.
    std::string BothPatched() const {
        return DiagnosticLineFor(d_.Spec().Tex) + DiagnosticLineFor(d_.Spec().IniTex) +
               MenuScreen();
    }

    // P, the letter, Y: the whole command with both pool files patched.
    AssertionResult MoveAll(Dialogue& run, char letter) {
        AssertionResult r = run.Step("P", ClearScreen() + kLetterPrompt);
        if (r) {
            r = run.Step(std::string(1, letter), kCrLf + Question(letter));
        }
        if (r) {
            r = run.Step("Y", kCrLf + BothPatched());
        }
        return r;
    }
};

// ---------------------------------------------------------------------------
// The whole command.

struct FullRunCase {
    const char* Name;
    Mode InMode;
    std::string MenuKey, LetterKey, ConfirmKey;
    char Drive;
};

class FullRun : public DiskTest, public ::testing::WithParamInterface<FullRunCase> {};

TEST_P(FullRun, MovesPoolsThenExecutablesAndRedrawsTheMenuAtOnce) {
    const FullRunCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Make());
    Dialogue run(d_.Dir(), c.InMode);
    E2E_ASSERT_STARTED(run.S());
    ASSERT_TRUE(run.ToMenu());
    ASSERT_TRUE(run.Step(c.MenuKey, ClearScreen() + kLetterPrompt));
    ASSERT_TRUE(run.Step(c.LetterKey, kCrLf + Question(c.Drive)));
    // No question and no pause after the diagnostic lines: the menu follows
    // without another key.
    ASSERT_TRUE(run.Step(c.ConfirmKey, kCrLf + BothPatched()));
    ASSERT_TRUE(run.Quit());
    ExpectFiles(Moved(c.Drive));
}

INSTANTIATE_TEST_SUITE_P(
    Disk, FullRun,
    ::testing::Values(FullRunCase{"UpperCase", Mode::Pipes, "P", "E", "Y", 'E'},
                      FullRunCase{"LowerCase", Mode::Pipes, "p", "e", "y", 'E'},
                      FullRunCase{"FirstLetter", Mode::Pipes, "P", "a", "Y", 'A'},
                      FullRunCase{"LastLetter", Mode::Pipes, "P", "z", "Y", 'Z'},
                      FullRunCase{"OnTerminal", Mode::Terminal, "p", "e", "y", 'E'}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------
// Keys at the letter prompt that are no letter: straight back to the menu.

struct KeyCase {
    const char* Name;
    std::string Keys;
};

class NotALetter : public DiskTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(NotALetter, ReturnsToTheMenuWithoutAMessage) {
    ASSERT_NO_FATAL_FAILURE(Make());
    Dialogue run(d_.Dir());
    E2E_ASSERT_STARTED(run.S());
    ASSERT_TRUE(run.ToMenu());
    ASSERT_TRUE(run.Step("P", ClearScreen() + kLetterPrompt));
    ASSERT_TRUE(run.Step(GetParam().Keys, kCrLf + MenuScreen()));
    ASSERT_TRUE(run.Quit());
    ExpectFiles(Before());
}

// The extended keys have the codes of P and D as their second halves (Down
// 80, F10 68): should a second half leak, it would start a command at the
// menu and show in the transcript.
INSTANTIATE_TEST_SUITE_P(
    Disk, NotALetter,
    ::testing::Values(KeyCase{"Digit0", "0"}, KeyCase{"Digit9", "9"}, KeyCase{"Colon", ":"},
                      KeyCase{"Backslash", "\\"}, KeyCase{"Period", "."}, KeyCase{"Blank", " "},
                      KeyCase{"Return", "\r"}, KeyCase{"Escape", "\x1b"}, KeyCase{"AtBeforeA", "@"},
                      KeyCase{"BracketAfterZ", "["}, KeyCase{"BacktickBeforeLowerA", "`"},
                      KeyCase{"BraceAfterLowerZ", "{"}, KeyCase{"HighByteOfA", "\xc1"},
                      KeyCase{"TwoCodeDownArrow", std::string("\0P", 2)},
                      KeyCase{"TwoCodeF10", std::string("\0D", 2)}, KeyCase{"CursorDown", "\x1b[B"},
                      KeyCase{"F10", "\x1b[21~"}, KeyCase{"F1", "\x1bOP"}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------
// The confirmation: Y and N in either case; any other key asks again.

struct ConfirmCase {
    const char* Name;
    std::vector<std::string> Repeating;  // keys that each bring the question again
    std::string Answer;
    bool Patched;
};

class Confirmation : public DiskTest, public ::testing::WithParamInterface<ConfirmCase> {};

TEST_P(Confirmation, AsksAgainUntilYesOrNo) {
    const ConfirmCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Make());
    Dialogue run(d_.Dir());
    E2E_ASSERT_STARTED(run.S());
    ASSERT_TRUE(run.ToMenu());
    ASSERT_TRUE(run.Step("P", ClearScreen() + kLetterPrompt));
    ASSERT_TRUE(run.Step("E", kCrLf + Question('E')));
    for (const std::string& key : c.Repeating) {
        ASSERT_TRUE(run.Step(key, kCrLf + Question('E'))) << "key \"" << Escape(key) << "\"";
    }
    ASSERT_TRUE(run.Step(c.Answer, kCrLf + (c.Patched ? BothPatched() : MenuScreen())));
    ASSERT_TRUE(run.Quit());
    ExpectFiles(c.Patched ? Moved('E') : Before());
}

INSTANTIATE_TEST_SUITE_P(
    Disk, Confirmation,
    ::testing::Values(ConfirmCase{"LowerY", {}, "y", true}, ConfirmCase{"UpperN", {}, "N", false},
                      ConfirmCase{"LowerN", {}, "n", false},
                      ConfirmCase{"OtherKeysThenY", {"x", "Q", "\r", "E", "1"}, "Y", true},
                      ConfirmCase{"ExtendedKeysThenN",
                                  {std::string("\0Y", 2), "\x1b[A", std::string("\0N", 2)},
                                  "n",
                                  false}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------
// Keys that terminals send as escape sequences, at the letter prompt and at
// the confirmation, on a terminal and through a pipe: each is one key, which
// no prompt takes. Had one fallen apart, its letters would act: Alt+Y would
// confirm, Shift+F1's P start P again, the arrow's A be the drive letter, and
// the N after rxvt's Shift+End be swallowed.

struct TerminalKey {
    const char* Name;
    std::string Bytes;
    int GapMs;  // more than 0: one byte at a time, so many ms apart
};

const TerminalKey kTerminalKeys[] = {
    {"AltY", "\x1by", 0},
    {"AltN", "\x1bn", 0},
    {"AltP", "\x1bp", 0},
    {"AltShiftE",
     "\x1b"
     "E",
     0},
    {"ShiftF1Konsole", "\x1bO2P", 0},
    {"ShiftF1Vte", "\x1bO1;2P", 0},
    {"ShiftEndRxvt", "\x1b[8$", 0},
    {"AltUp", "\x1b\x1b[A", 0},
    {"UpOverASlowLink", "\x1b[A", 70},
};

TEST_F(DiskTest, KeysSentAsEscapeSequencesAreOneKeyAtBothPrompts) {
    ASSERT_NO_FATAL_FAILURE(Make());
    for (Mode mode : {Mode::Pipes, Mode::Terminal}) {
        SCOPED_TRACE(mode == Mode::Pipes ? "through pipes" : "on a terminal");
        Dialogue run(d_.Dir(), mode);
        E2E_ASSERT_STARTED(run.S());
        ASSERT_TRUE(run.ToMenu());
        auto send = [&](const TerminalKey& k) {
            return k.GapMs > 0 ? run.S().SendSlowly(k.Bytes, k.GapMs) : run.S().Send(k.Bytes);
        };
        // Under a time scale (valgrind) the test itself runs too slowly to
        // keep a slow link's gaps within the program's wait.
        std::vector<TerminalKey> keys;
        for (const TerminalKey& k : kTerminalKeys) {
            if (k.GapMs == 0 || Scaled(1) == 1) {
                keys.push_back(k);
            }
        }
        for (const TerminalKey& k : keys) {
            ASSERT_TRUE(run.Step("P", ClearScreen() + kLetterPrompt)) << k.Name;
            ASSERT_TRUE(send(k)) << k.Name;
            ASSERT_TRUE(run.Expect(kCrLf + MenuScreen())) << k.Name << " at the letter prompt";
        }
        ASSERT_TRUE(run.Step("P", ClearScreen() + kLetterPrompt));
        ASSERT_TRUE(run.Step("E", kCrLf + Question('E')));
        for (const TerminalKey& k : keys) {
            ASSERT_TRUE(send(k)) << k.Name;
            ASSERT_TRUE(run.Expect(kCrLf + Question('E'))) << k.Name << " at the confirmation";
        }
        ASSERT_TRUE(run.Step("N", kCrLf + MenuScreen()));
        ASSERT_TRUE(run.Quit());
        ExpectFiles(Before());
    }
}

// ---------------------------------------------------------------------------
// Where the pool files are found.

struct PlaceCase {
    const char* Name;
    bool UpperCaseNames;
};

class PoolsInFormats : public DiskTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(PoolsInFormats, ArePatchedThere) {
    ASSERT_NO_FATAL_FAILURE(
        Make({.PoolsInFormats = true, .UpperCaseNames = GetParam().UpperCaseNames}));
    Dialogue run(d_.Dir());
    E2E_ASSERT_STARTED(run.S());
    ASSERT_TRUE(run.ToMenu());
    ASSERT_TRUE(MoveAll(run, 'E'));
    ASSERT_TRUE(run.Quit());
    ExpectFiles(Moved('E'));
}

INSTANTIATE_TEST_SUITE_P(Disk, PoolsInFormats,
                         ::testing::Values(PlaceCase{"LowerCaseNames", false},
                                           PlaceCase{"UpperCaseNames", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(DiskTest, PoolsInTheCurrentDirectoryComeBeforeThoseInFormats) {
    sample::DistributionSpec inFormats{.PoolsInFormats = true};
    ASSERT_TRUE(d_.Remake(inFormats));
    Snapshot formatsBefore = d_.Before();
    ASSERT_TRUE(d_.MakeOver({}));
    Dialogue run(d_.Dir());
    E2E_ASSERT_STARTED(run.S());
    ASSERT_TRUE(run.ToMenu());
    ASSERT_TRUE(MoveAll(run, 'E'));
    ASSERT_TRUE(run.Quit());
    ExpectFiles(Moved('E'));
    Snapshot formatsAfter = TakeSnapshot(d_.Dir(), inFormats);
    for (DistributionFile pool : {sample::TexPool, sample::NoHelpPool}) {
        EXPECT_TRUE(Unchanged(formatsBefore.Files[pool], formatsAfter.Files[pool]))
            << formatsAfter.Paths[pool];
    }
}

// ---------------------------------------------------------------------------
// Pool files that cannot be opened: reported, a key awaited, skipped; the
// executables stay as they are unless both pool files were patched.

// ShadowedInFormats: read-only here, and a writable one in formats, which
// must not be taken instead.
enum class Pool { Fine, Missing, ReadOnly, ShadowedInFormats };

struct CannotOpenCase {
    const char* Name;
    bool InFormats;
    Pool Tex, NoHelp;
    std::string Dismiss;  // the key pressed at each report
};

class CannotOpenPool : public DiskTest, public ::testing::WithParamInterface<CannotOpenCase> {
  protected:
    void Arrange(DistributionFile file, Pool state) {
        std::string path = PathOf(file);
        if (state == Pool::Missing) {
            ASSERT_EQ(unlink(path.c_str()), 0) << path;
        } else if (state == Pool::ReadOnly || state == Pool::ShadowedInFormats) {
            ASSERT_EQ(chmod(path.c_str(), 0444), 0) << path;
        }
        if (state == Pool::ShadowedInFormats) {
            std::string shadow = d_.Dir() + "/formats/" + sample::FileName(file, false);
            mkdir((d_.Dir() + "/formats").c_str(), 0755);
            ASSERT_TRUE(
                sample::WriteFileWithTime(shadow, sample::ReadWholeFile(path), 1100000000, 7));
            shadows_.push_back(shadow);
        }
    }

    // The pool files in formats that stand behind read-only ones are as made.
    void ExpectShadowsUntouched() const {
        for (const std::string& shadow : shadows_) {
            struct stat st;
            ASSERT_EQ(stat(shadow.c_str(), &st), 0) << shadow;
            EXPECT_EQ(st.st_mtim.tv_sec, 1100000000) << shadow;
            EXPECT_EQ(st.st_mtim.tv_nsec, 7) << shadow;
            const sample::PoolSpec& pool =
                shadow.ends_with("tex.poo") ? d_.Spec().TexPool : d_.Spec().NoHelpPool;
            EXPECT_EQ(sample::ReadWholeFile(shadow), sample::MakePool(pool)) << shadow;
        }
    }

    std::vector<std::string> shadows_;
};

TEST_P(CannotOpenPool, IsReportedWaitsForAKeyAndIsSkipped) {
    const CannotOpenCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Make({.PoolsInFormats = c.InFormats}));
    ASSERT_NO_FATAL_FAILURE(Arrange(sample::TexPool, c.Tex));
    ASSERT_NO_FATAL_FAILURE(Arrange(sample::NoHelpPool, c.NoHelp));
    Snap();
    Dialogue run(d_.Dir());
    E2E_ASSERT_STARTED(run.S());
    ASSERT_TRUE(run.ToMenu());
    ASSERT_TRUE(run.Step("P", ClearScreen() + kLetterPrompt));
    ASSERT_TRUE(run.Step("E", kCrLf + Question('E')));

    std::string keys = "Y", output = kCrLf;
    const struct {
        DistributionFile File;
        const char* Name;
        Pool State;
    } pools[] = {{sample::TexPool, "tex.poo", c.Tex}, {sample::NoHelpPool, "nohelp.poo", c.NoHelp}};
    Files want = Before();
    for (const auto& pool : pools) {
        if (pool.State == Pool::Fine) {
            MovePool(want, pool.File, 'E');
            continue;
        }
        ASSERT_TRUE(run.Step(keys, output + CannotOpen(pool.Name))) << pool.Name;
        ASSERT_TRUE(run.Waits()) << "at the report for " << pool.Name;
        keys = c.Dismiss;
        output = "";
    }
    ASSERT_TRUE(run.Step(keys, output + MenuScreen()));
    ASSERT_TRUE(run.Quit());
    ExpectFiles(want);
    ExpectShadowsUntouched();
}

INSTANTIATE_TEST_SUITE_P(
    Disk, CannotOpenPool,
    ::testing::Values(
        CannotOpenCase{"TexPoolMissing", false, Pool::Missing, Pool::Fine, "x"},
        CannotOpenCase{"NoHelpPoolMissing", false, Pool::Fine, Pool::Missing, "\r"},
        CannotOpenCase{"BothMissing", false, Pool::Missing, Pool::Missing, " "},
        CannotOpenCase{"TexPoolReadOnly", false, Pool::ReadOnly, Pool::Fine, "y"},
        CannotOpenCase{"NoHelpPoolReadOnlyInFormats", true, Pool::Fine, Pool::ReadOnly, "n"},
        CannotOpenCase{"TexPoolMissingFromFormats", true, Pool::Missing, Pool::Fine,
                       std::string("\0P", 2)},
        CannotOpenCase{"BothReadOnly", false, Pool::ReadOnly, Pool::ReadOnly, "\x1b[D"},
        CannotOpenCase{"TexPoolReadOnlyWithAnotherInFormats", false, Pool::ShadowedInFormats,
                       Pool::Fine, "x"},
        CannotOpenCase{"BothReadOnlyWithOthersInFormats", false, Pool::ShadowedInFormats,
                       Pool::ShadowedInFormats, "x"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(DiskTest, KeysTypedAheadAtTheCannotOpenReportAreDroppedOnATerminal) {
    ASSERT_NO_FATAL_FAILURE(Make());
    ASSERT_EQ(unlink(PathOf(sample::TexPool).c_str()), 0);
    Snap();
    Dialogue run(d_.Dir(), Mode::Terminal);
    E2E_ASSERT_STARTED(run.S());
    ASSERT_TRUE(run.ToMenu());
    ASSERT_TRUE(run.Step("P", ClearScreen() + kLetterPrompt));
    ASSERT_TRUE(run.Step("E", kCrLf + Question('E')));
    ASSERT_TRUE(run.Step("Y", kCrLf + CannotOpen("tex.poo")));
    ASSERT_TRUE(run.Waits());
    // One write: every key is waiting when the first one is read. Had the Q
    // or the P been kept, the program would end or start the command again.
    ASSERT_TRUE(run.Step("xP\x1b[DQ", MenuScreen()));
    ASSERT_TRUE(run.Waits());
    ASSERT_TRUE(run.Quit());
    Files want = Before();
    MovePool(want, sample::NoHelpPool, 'E');
    ExpectFiles(want);
}

// From a pipe the report takes exactly one key, however fast the keys come:
// all of them are in the pipe at once, and the rest are the script's.
TEST_F(DiskTest, FromAPipeTheCannotOpenReportTakesExactlyOneKey) {
    const struct {
        const char* Name;
        std::string Keys;
    } cases[] = {
        {"a key", "xpeyxq"},
        {"an extended key, whole", std::string("xpey\0Pq", 8)},
        {"an escape sequence, whole", "xpey\x1b[Aq"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_NO_FATAL_FAILURE(Make());
        ASSERT_EQ(unlink(PathOf(sample::NoHelpPool).c_str()), 0);
        Snap();
        Dialogue run(d_.Dir());
        E2E_ASSERT_STARTED(run.S());
        ASSERT_TRUE(run.S().Send(c.Keys));
        ASSERT_TRUE(run.S().CloseInput());
        ASSERT_TRUE(run.Expect(StartupScreen() + MenuScreen() + ClearScreen() + kLetterPrompt +
                               kCrLf + Question('E') + kCrLf + CannotOpen("nohelp.poo") +
                               MenuScreen() + ClearScreen()));
        ASSERT_TRUE(run.Ends(ExitStatus::Code(0)));
        Files want = Before();
        MovePool(want, sample::TexPool, 'E');
        ExpectFiles(want);
    }
}

// ---------------------------------------------------------------------------
// An executable refused after both pool files passed their checks: the
// refusal as D shows it, and no file written, the pool files included.

struct ExecutableRefusedCase {
    const char* Name;
    DistributionFile ReadOnly;
};

void PrintTo(const ExecutableRefusedCase& c, std::ostream* os) {
    *os << c.Name;
}

class ExecutableRefused : public DiskTest,
                          public ::testing::WithParamInterface<ExecutableRefusedCase> {};

TEST_P(ExecutableRefused, LeavesThePoolFilesUnwrittenToo) {
    const ExecutableRefusedCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Make());
    ASSERT_EQ(chmod(PathOf(c.ReadOnly).c_str(), 0444), 0);
    Snap();
    Dialogue run(d_.Dir());
    E2E_ASSERT_STARTED(run.S());
    ASSERT_TRUE(run.ToMenu());
    ASSERT_TRUE(run.Step("P", ClearScreen() + kLetterPrompt));
    ASSERT_TRUE(run.Step("E", kCrLf + Question('E')));
    std::string refusal = c.ReadOnly == sample::TexExe ? Line(" Cannot write to ! tex.exe")
                                                       : DiagnosticLineFor(d_.Spec().Tex) +
                                                             Line(" Cannot write to ! initex.exe");
    ASSERT_TRUE(run.Step("Y", kCrLf + refusal));
    ASSERT_TRUE(run.Ends(ExitStatus::Code(9)));
    ExpectFiles(Before());
}

INSTANTIATE_TEST_SUITE_P(Disk, ExecutableRefused,
                         ::testing::Values(ExecutableRefusedCase{"TexExeReadOnly", sample::TexExe},
                                           ExecutableRefusedCase{"IniTexExeReadOnly",
                                                                 sample::IniTexExe}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------
// Pool files not of the expected form end the program; nothing is written,
// not even the pool file checked before.

struct InvalidCase {
    const char* Name;
    DistributionFile Broken;
    void (*Break)(sample::PoolSpec&);
};

class InvalidPool : public DiskTest, public ::testing::WithParamInterface<InvalidCase> {};

TEST_P(InvalidPool, EndsTheProgramWithNineAndWritesNothingMore) {
    const InvalidCase& c = GetParam();
    sample::DistributionSpec spec;
    c.Break(c.Broken == sample::TexPool ? spec.TexPool : spec.NoHelpPool);
    ASSERT_NO_FATAL_FAILURE(Make(spec));
    Dialogue run(d_.Dir());
    E2E_ASSERT_STARTED(run.S());
    ASSERT_TRUE(run.ToMenu());
    ASSERT_TRUE(run.Step("P", ClearScreen() + kLetterPrompt));
    ASSERT_TRUE(run.Step("E", kCrLf + Question('E')));
    ASSERT_TRUE(run.Step("Y", kCrLf + kInvalidPool));
    ASSERT_TRUE(run.Ends(ExitStatus::Code(9)));
    ExpectFiles(Before());
}

INSTANTIATE_TEST_SUITE_P(
    Disk, InvalidPool,
    ::testing::Values(InvalidCase{"NoHelpInputAreaOfAnotherLength", sample::NoHelpPool,
                                  [](sample::PoolSpec& p) { p.InputsDigits = "15"; }},
                      InvalidCase{"NoHelpWithoutFontArea", sample::NoHelpPool,
                                  [](sample::PoolSpec& p) { p.OmitFonts = true; }},
                      InvalidCase{"NoHelpAreasTooFarApart", sample::NoHelpPool,
                                  [](sample::PoolSpec& p) { p.ExtraDistance = 1; }},
                      InvalidCase{"TexPoolFontAreaOfAnotherLength", sample::TexPool,
                                  [](sample::PoolSpec& p) { p.FontsDigits = "17"; }}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------
// The command in a longer session.

TEST_F(DiskTest, ThenTheDirectoryCommandShowsTheMovedDirectory) {
    ASSERT_NO_FATAL_FAILURE(Make());
    Dialogue run(d_.Dir());
    E2E_ASSERT_STARTED(run.S());
    ASSERT_TRUE(run.ToMenu());
    ASSERT_TRUE(MoveAll(run, 'E'));
    // D is the interactive command again, and both executables hold the same
    // directory: no line about initex.exe.
    ASSERT_TRUE(run.Step("D", DiagnosticLineFor(d_.Spec().Tex) +
                                  DiagnosticLineFor(d_.Spec().IniTex) +
                                  support::DirectoryScreen("E:\\TEX\\FMT\\")));
    ASSERT_TRUE(run.Step("\r", support::SaveScreen("")));
    ASSERT_TRUE(run.Step("R", MenuScreen()));
    ASSERT_TRUE(run.Quit());
    ExpectFiles(Moved('E'));
}

TEST_F(DiskTest, ASecondMoveFindsThePatchedFilesAndMovesThemAgain) {
    ASSERT_NO_FATAL_FAILURE(Make());
    Dialogue run(d_.Dir());
    E2E_ASSERT_STARTED(run.S());
    ASSERT_TRUE(run.ToMenu());
    ASSERT_TRUE(MoveAll(run, 'E'));
    ASSERT_TRUE(MoveAll(run, 'F'));
    ASSERT_TRUE(run.Quit());
    ExpectFiles(Moved('F'));
}

TEST_F(DiskTest, MovingToTheLetterAlreadyPresentLeavesEveryFileAsItWas) {
    ASSERT_NO_FATAL_FAILURE(Make());
    Dialogue run(d_.Dir());
    E2E_ASSERT_STARTED(run.S());
    ASSERT_TRUE(run.ToMenu());
    ASSERT_TRUE(MoveAll(run, 'C'));
    ASSERT_TRUE(run.Quit());
    ExpectFiles(Before());
}

TEST_F(DiskTest, BothExecutablesTakeTexExeDirectoryTextAlone) {
    // tex.exe with bytes after its directory text, initex.exe with another
    // directory: both get tex.exe's text on the new drive and zeros after it.
    sample::DistributionSpec spec;
    spec.IniTex.Directory = "D:\\OTHER\\";
    ASSERT_NO_FATAL_FAILURE(Make(spec));
    std::string texPath = PathOf(sample::TexExe);
    std::vector<uint8_t> tex = sample::ReadWholeFile(texPath);
    size_t after = sample::FieldOffset(d_.Spec().Tex) + 1 + d_.Spec().Tex.Directory.size();
    ASSERT_LT(after + 3, tex.size());
    tex[after] = 'X';
    tex[after + 1] = 'Y';
    tex[after + 2] = 'Z';
    int64_t sec = 0, nsec = 0;
    sample::FileTimeOf(d_.Spec(), sample::TexExe, sec, nsec);
    ASSERT_TRUE(sample::WriteFileWithTime(texPath, tex, sec, nsec));
    Snap();

    Dialogue run(d_.Dir());
    E2E_ASSERT_STARTED(run.S());
    ASSERT_TRUE(run.ToMenu());
    ASSERT_TRUE(MoveAll(run, 'E'));
    ASSERT_TRUE(run.Quit());

    Files want = Before();
    MovePool(want, sample::TexPool, 'E');
    MovePool(want, sample::NoHelpPool, 'E');
    std::vector<uint8_t> field = FieldBytes("E:\\TEX\\FMT\\");
    for (DistributionFile exe : {sample::TexExe, sample::IniTexExe}) {
        const sample::ExecutableSpec& es = exe == sample::TexExe ? d_.Spec().Tex : d_.Spec().IniTex;
        std::copy(field.begin(), field.end(),
                  want[exe].Bytes.begin() + static_cast<long>(sample::FieldOffset(es)));
    }
    ExpectFiles(want);
}

// tex.exe's directory without a drive letter: the pool files move, the
// executables stay, and the message saying so stays on the screen until a
// key is pressed; from a pipe the end of the input there ends the program.
TEST_F(DiskTest, NoDriveInTexExeIsReportedAndTheMessageAwaitsAKey) {
    sample::DistributionSpec spec;
    spec.Tex.Directory = "\\TEX\\FMT\\";
    ASSERT_NO_FATAL_FAILURE(Make(spec));
    const std::string report =
        kCrLf + DiagnosticLineFor(d_.Spec().Tex) + DiagnosticLineFor(d_.Spec().IniTex) +
        Line(
            "  No drive in the format directory of tex.exe; executables unchanged. (press any "
            "key)");
    Files want = Before();
    MovePool(want, sample::TexPool, 'E');
    MovePool(want, sample::NoHelpPool, 'E');
    for (Mode mode : {Mode::Pipes, Mode::Terminal}) {
        SCOPED_TRACE(mode == Mode::Pipes ? "through pipes" : "on a terminal");
        Dialogue run(d_.Dir(), mode);
        E2E_ASSERT_STARTED(run.S());
        ASSERT_TRUE(run.ToMenu());
        ASSERT_TRUE(run.Step("P", ClearScreen() + kLetterPrompt));
        ASSERT_TRUE(run.Step("E", kCrLf + Question('E')));
        ASSERT_TRUE(run.Step("Y", report));
        ASSERT_TRUE(run.Waits());
        // Down is 0 and the code of P: both halves are taken, P starts nothing.
        ASSERT_TRUE(run.Step("\x1b[B", MenuScreen()));
        ASSERT_TRUE(run.Waits());
        ASSERT_TRUE(run.Quit());
        ExpectFiles(want);
    }

    Dialogue ended(d_.Dir());
    E2E_ASSERT_STARTED(ended.S());
    ASSERT_TRUE(ended.ToMenu());
    ASSERT_TRUE(ended.Step("P", ClearScreen() + kLetterPrompt));
    ASSERT_TRUE(ended.Step("E", kCrLf + Question('E')));
    ASSERT_TRUE(ended.Step("Y", report));
    ASSERT_TRUE(ended.S().CloseInput());
    ASSERT_TRUE(ended.Ends(ExitStatus::Code(255)));
    ExpectFiles(want);
}

// ---------------------------------------------------------------------------
// End of input inside the command ends the program with 255 and writes and
// changes nothing more.

enum class Stage { LetterPrompt, InsideAnExtendedKey, Confirmation, CannotOpenWait };

struct EndCase {
    const char* Name;
    Stage At;
};

class EndOfInput : public DiskTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndOfInput, EndsWith255) {
    const Stage at = GetParam().At;
    ASSERT_NO_FATAL_FAILURE(Make());
    if (at == Stage::CannotOpenWait) {
        ASSERT_EQ(unlink(PathOf(sample::TexPool).c_str()), 0);
        Snap();
    }
    Dialogue run(d_.Dir());
    E2E_ASSERT_STARTED(run.S());
    ASSERT_TRUE(run.ToMenu());
    ASSERT_TRUE(run.Step("P", ClearScreen() + kLetterPrompt));
    if (at == Stage::InsideAnExtendedKey) {
        ASSERT_TRUE(run.S().Send(std::string("\0", 1)));
        ASSERT_TRUE(run.Waits());
    }
    if (at == Stage::Confirmation || at == Stage::CannotOpenWait) {
        ASSERT_TRUE(run.Step("E", kCrLf + Question('E')));
    }
    if (at == Stage::CannotOpenWait) {
        ASSERT_TRUE(run.Step("Y", kCrLf + CannotOpen("tex.poo")));
        ASSERT_TRUE(run.Waits());
    }
    ASSERT_TRUE(run.S().CloseInput());
    ASSERT_TRUE(run.Ends(ExitStatus::Code(255)));
    ExpectFiles(Before());
}

INSTANTIATE_TEST_SUITE_P(Disk, EndOfInput,
                         ::testing::Values(EndCase{"AtTheLetterPrompt", Stage::LetterPrompt},
                                           EndCase{"InsideAnExtendedKey",
                                                   Stage::InsideAnExtendedKey},
                                           EndCase{"AtTheConfirmation", Stage::Confirmation},
                                           EndCase{"AtTheCannotOpenWait", Stage::CannotOpenWait}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
