// The program's start-up and its main menu, through a pipe and on a terminal:
// the keys that end it, the keys it ignores at the pause and at the menu, the
// end of its input, and the terminal mode it sets and puts back.
#include <gtest/gtest.h>
#include <termios.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "distribution_check.h"
#include "harness.h"
#include "support/dialogue.h"

namespace {

using namespace e2e;
using namespace std::string_literals;

// Gaps between the bytes of a sequence typed slowly: each byte reaches the
// program in a read of its own, within its 150 ms wait for the rest of an
// escape sequence. The program's wait starts only once it has read the byte
// before, so a slow program gets no less time. 70 ms is what a slow link can
// put between ESC and the rest.
constexpr int kSplitGapMs = 15;
constexpr int kSlowLinkGapMs = 70;
// 10 ms short of the program's wait for the rest of an escape sequence.
constexpr int kJustWithinTheWaitMs = 140;

enum class Stage {
    Pause,  // at "Press any key to continue."
    Menu,   // at the menu, reached with a plain key at the pause
};

const char* ModeName(Mode mode) {
    return mode == Mode::Terminal ? "Terminal" : "Pipes";
}

// Whether the terminal hands single keys to the program: no line editing, no
// echo, Return arriving as CR, and Ctrl+C still a signal.
::testing::AssertionResult ReadsSingleKeys(const std::optional<struct termios>& t) {
    if (!t) {
        return ::testing::AssertionFailure() << "the terminal's settings cannot be read";
    }
    std::string wrong;
    if (t->c_lflag & ICANON) {
        wrong += " ICANON on;";
    }
    if (t->c_lflag & ECHO) {
        wrong += " ECHO on;";
    }
    if (t->c_iflag & ICRNL) {
        wrong += " ICRNL on;";
    }
    if (!(t->c_lflag & ISIG)) {
        wrong += " ISIG off;";
    }
    if (!wrong.empty()) {
        return ::testing::AssertionFailure() << "terminal not in single-key mode:" << wrong;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult SettingsAsBefore(const Session& s) {
    std::optional<struct termios> initial = s.InitialTerminalSettings();
    std::optional<struct termios> now = s.TerminalSettings();
    if (!initial || !now) {
        return ::testing::AssertionFailure() << "the terminal's settings cannot be read";
    }
    return SameTerminalSettings(*now, *initial);
}

// ---------------------------------------------------------------------------
// Every way the program ends at the pause or at the menu: Q, q and Return end
// it with a cleared screen and code 0; the byte 3 and the end of input end it
// with 255 and nothing more written. On a terminal the program must wait in
// single-key mode and leave the terminal as it found it.

struct EndCase {
    const char* name;
    Mode mode;
    Stage stage;
    std::string input;
    bool closeInput;
    int exitCode;
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << ModeName(c.mode) << " \"" << Escape(c.input) << "\"" << (c.closeInput ? " + end" : "");
}

class Ends : public ::testing::TestWithParam<EndCase> {};

TEST_P(Ends, WithItsCodeAndTheWholeTranscript) {
    const EndCase& c = GetParam();
    TempDir dir;
    Dialogue run(ProgramIn(dir.Path(), c.mode));
    Session& s = run.S();
    E2E_ASSERT_STARTED(s);
    const bool terminal = c.mode == Mode::Terminal;

    ASSERT_TRUE(run.Expect(StartupScreen()));
    if (terminal) {
        EXPECT_TRUE(ReadsSingleKeys(s.TerminalSettings())) << "at the pause";
    }
    if (c.stage == Stage::Menu) {
        // One key, no Enter, and on a terminal no echo of it.
        ASSERT_TRUE(run.Step("x", MenuScreen()));
        if (terminal) {
            EXPECT_TRUE(ReadsSingleKeys(s.TerminalSettings())) << "at the menu";
        }
    }
    if (!c.input.empty()) {
        ASSERT_TRUE(s.Send(c.input));
    }
    if (c.closeInput) {
        ASSERT_TRUE(s.CloseInput());
    }

    if (c.exitCode == 0) {
        EXPECT_TRUE(run.Expect(ClearScreen()));
    }
    EXPECT_TRUE(run.Ends(ExitStatus::Code(c.exitCode)));
    if (terminal) {
        EXPECT_TRUE(SettingsAsBefore(s));
    } else {
        EXPECT_TRUE(SameBytes(s.Stderr(), ""));
    }
}

const EndCase kEndCases[] = {
    // Return (byte 13) ends the program as Q does, as the heading offers.
    {"Q", Mode::Pipes, Stage::Menu, "Q", false, 0},
    {"LowerQ", Mode::Pipes, Stage::Menu, "q", false, 0},
    {"Return", Mode::Pipes, Stage::Menu, "\r", false, 0},
    {"Byte3AtMenu", Mode::Pipes, Stage::Menu, "\x03", false, 255},
    {"Byte3AtPause", Mode::Pipes, Stage::Pause, "\x03", false, 255},
    {"Byte3AfterIgnoredKeys", Mode::Pipes, Stage::Menu, "7\0H\x1b[A\x03"s, false, 255},

    {"EndOfInputAtPause", Mode::Pipes, Stage::Pause, "", true, 255},
    {"EndOfInputInExtendedKeyAtPause", Mode::Pipes, Stage::Pause, "\0"s, true, 255},
    {"EndOfInputInSequenceAtPause", Mode::Pipes, Stage::Pause, "\x1b[", true, 255},
    {"EndOfInputAtMenu", Mode::Pipes, Stage::Menu, "", true, 255},
    {"EndOfInputAfterIgnoredKeys", Mode::Pipes, Stage::Menu, "x5\n\0H\x1b[A"s, true, 255},
    {"EndOfInputInExtendedKeyAtMenu", Mode::Pipes, Stage::Menu, "\0"s, true, 255},
    // ESC and what follows it are no key once the input ends.
    {"EndOfInputAfterEscape", Mode::Pipes, Stage::Menu, "\x1b", true, 255},
    {"EndOfInputInCsiSequence", Mode::Pipes, Stage::Menu, "\x1b[1;", true, 255},
    {"EndOfInputInSs3Sequence", Mode::Pipes, Stage::Menu, "\x1bO", true, 255},

    // On a terminal the byte 3 is Ctrl+C, which the terminal turns into SIGINT.
    {"Q", Mode::Terminal, Stage::Menu, "Q", false, 0},
    {"LowerQ", Mode::Terminal, Stage::Menu, "q", false, 0},
    {"Return", Mode::Terminal, Stage::Menu, "\r", false, 0},
    {"CtrlCAtMenu", Mode::Terminal, Stage::Menu, "\x03", false, 255},
    {"CtrlCAtPause", Mode::Terminal, Stage::Pause, "\x03", false, 255},
};

INSTANTIATE_TEST_SUITE_P(Menu, Ends, ::testing::ValuesIn(kEndCases),
                         [](const ::testing::TestParamInfo<EndCase>& info) {
                             return std::string(ModeName(info.param.mode)) + "_" + info.param.name;
                         });

// ---------------------------------------------------------------------------
// Keys that must change nothing visible: at the pause any key, extended keys
// consumed whole, continues once to the menu; at the menu an unlisted key
// writes nothing. Each key runs in a program of its own; the programs of a
// table run side by side, so that one quiet period proves all of them silent.
// Each program then gets Q, which must still end it, and its whole transcript
// is compared. Keys whose second half would act if it leaked (0 and Q, ESC O
// Q) show that a key is consumed whole.

struct KeyCase {
    const char* name;
    std::string bytes;
    int gapMs = 0;  // more than 0: one byte at a time, so many ms apart
};

std::string Describe(const KeyCase& c) {
    return std::string(c.name) + " \"" + Escape(c.bytes) + "\"" +
           (c.gapMs > 0 ? " typed " + std::to_string(c.gapMs) + " ms apart" : "");
}

std::vector<KeyCase> Join(std::vector<KeyCase> a, const std::vector<KeyCase>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Takes a fresh program to the stage and sends it the key.
::testing::AssertionResult SendKeyAt(Dialogue& run, Stage stage, const KeyCase& c) {
    Session& s = run.S();
    if (!s.Started()) {
        return ::testing::AssertionFailure() << "could not start: " << s.Error();
    }
    ::testing::AssertionResult r = run.Expect(StartupScreen());
    if (r && stage == Stage::Menu) {
        r = run.Step("x", MenuScreen());
    }
    if (r) {
        r = c.gapMs > 0 ? s.SendSlowly(c.bytes, c.gapMs) : s.Send(c.bytes);
    }
    return r;
}

// Under a time scale (valgrind) the test itself runs too slowly to keep a
// slow link's gaps within the program's wait; those cases are left out there,
// and the test says so once the others have run.
bool GapsCanBeKept(const KeyCase& c) {
    return c.gapMs < kSlowLinkGapMs || Scaled(1) == 1;
}

// A case whose gap is within a few ms of the program's wait: a loaded machine
// can stretch the gap past the wait now and then, which a wrong, shorter wait
// does every time.
bool Tight(const KeyCase& c) {
    return c.gapMs >= kJustWithinTheWaitMs;
}

// One case on a program of its own, from start to end: the key changes
// nothing, and Q then ends the program as usual.
::testing::AssertionResult KeyChangesNothingAlone(Mode mode, Stage stage, const KeyCase& c) {
    TempDir dir;
    Dialogue run(ProgramIn(dir.Path(), mode));
    Session& s = run.S();
    ::testing::AssertionResult r = SendKeyAt(run, stage, c);
    if (r && stage == Stage::Pause) {
        r = run.Expect(MenuScreen());
    }
    if (r) {
        r = SameBytes(s.Quiet(kDefaultQuietMs), "") << "\n(written after the key)";
    }
    if (r) {
        r = s.Send("Q");
    }
    if (!r) {
        return r;
    }
    if (ExitStatus status = s.WaitExit(); status != ExitStatus::Code(0)) {
        return ::testing::AssertionFailure() << "ended " << status.ToString();
    }
    r = SameBytes(s.Transcript(), StartupScreen() + MenuScreen() + ClearScreen());
    if (r && mode == Mode::Terminal) {
        r = SettingsAsBefore(s);
    }
    if (r && mode != Mode::Terminal) {
        r = SameBytes(s.Stderr(), "");
    }
    return r;
}

// A tight case fails only when it fails three times running.
void ExpectTightKeyChangesNothing(Mode mode, Stage stage, const KeyCase& c) {
    std::string failures;
    for (int attempt = 1; attempt <= 3; attempt++) {
        ::testing::AssertionResult r = KeyChangesNothingAlone(mode, stage, c);
        if (r) {
            return;
        }
        failures += "\nattempt " + std::to_string(attempt) + ": " + r.message();
    }
    ADD_FAILURE() << Describe(c) << " failed three times:" << failures;
}

void ExpectKeysChangeNothing(Mode mode, Stage stage, const std::vector<KeyCase>& all) {
    std::vector<KeyCase> cases;
    std::copy_if(all.begin(), all.end(), std::back_inserter(cases),
                 [](const KeyCase& c) { return GapsCanBeKept(c) && !Tight(c); });
    std::string leftOut;
    for (const KeyCase& c : all) {
        if (!GapsCanBeKept(c)) {
            leftOut += "\n  " + Describe(c);
        }
    }
    std::string why;
    if (mode == Mode::Terminal && !PseudoTerminalAvailable(&why)) {
        GTEST_SKIP() << "no pseudo-terminal available: " << why;
    }
    TempDir dir;
    std::vector<std::unique_ptr<Dialogue>> runs;
    for (size_t i = 0; i < cases.size(); i++) {
        runs.push_back(std::make_unique<Dialogue>(ProgramIn(dir.Path(), mode)));
    }
    // A case that fails a step is reported and left out of the later steps.
    std::vector<bool> alive(cases.size(), true);
    auto check = [&](size_t i, const ::testing::AssertionResult& r) {
        if (!r) {
            ADD_FAILURE() << Describe(cases[i]) << ": " << r.message();
            alive[i] = false;
        }
    };

    for (size_t i = 0; i < cases.size(); i++) {
        check(i, SendKeyAt(*runs[i], stage, cases[i]));
    }
    if (stage == Stage::Pause) {
        for (size_t i = 0; i < cases.size(); i++) {
            if (alive[i]) {
                check(i, runs[i]->Expect(MenuScreen()));
            }
        }
    }
    // Every key was sent before the first program is listened to, so once it
    // has been quiet for the whole period the others have had as long.
    bool listened = false;
    for (size_t i = 0; i < cases.size(); i++) {
        if (!alive[i]) {
            continue;
        }
        std::string after = runs[i]->S().Quiet(listened ? 1 : kDefaultQuietMs);
        listened = true;
        check(i, SameBytes(after, "") << "\n(written after the key)");
        if (alive[i]) {
            check(i, runs[i]->S().Send("Q"));
        }
    }

    const std::string expected = StartupScreen() + MenuScreen() + ClearScreen();
    for (size_t i = 0; i < cases.size(); i++) {
        if (!alive[i]) {
            continue;
        }
        Session& s = runs[i]->S();
        EXPECT_EQ(s.WaitExit(), ExitStatus::Code(0)) << Describe(cases[i]);
        EXPECT_TRUE(SameBytes(s.Transcript(), expected)) << Describe(cases[i]);
        if (mode == Mode::Terminal) {
            EXPECT_TRUE(SettingsAsBefore(s)) << Describe(cases[i]);
        } else {
            EXPECT_TRUE(SameBytes(s.Stderr(), "")) << Describe(cases[i]);
        }
    }
    for (const KeyCase& c : all) {
        if (GapsCanBeKept(c) && Tight(c)) {
            ExpectTightKeyChangesNothing(mode, stage, c);
        }
    }
    // A failure among the cases that ran still fails the test.
    if (!leftOut.empty()) {
        GTEST_SKIP() << "left out under a time scale, their gaps cannot be kept:" << leftOut;
    }
}

// Escape sequences, through a pipe or from a terminal alike.
const std::vector<KeyCase> kSequences = {
    {"Up", "\x1b[A"},
    {"UpApplicationMode", "\x1bOA"},
    {"PageUp", "\x1b[5~"},
    {"CtrlRight", "\x1b[1;5C"},
    {"LinuxConsoleF1", "\x1b[[A"},
    // Would end the program if ESC alone were the key and Q came after it;
    // typed slowly, in several reads, still one key.
    {"F2", "\x1bOQ"},
    {"CtrlF2", "\x1b[1;5Q"},
    {"F2", "\x1bOQ", kSplitGapMs},
    {"CtrlF2", "\x1b[1;5Q", kSplitGapMs},
    {"F1OverASlowLink", "\x1bOP", kSlowLinkGapMs},
    {"LinuxConsoleF4OverASlowLink", "\x1b[[D", kSlowLinkGapMs},
    {"CtrlF2OverASlowLink", "\x1b[1;5Q", kSlowLinkGapMs},
    // Each byte just within the wait: the Q of ESC O Q must not act.
    {"F2JustWithinTheWait", "\x1bOQ", kJustWithinTheWaitMs},
    // Alt with a key is ESC and the key: neither ESC nor the letter acts.
    {"AltD",
     "\x1b"
     "d"},
    {"AltP", "\x1bp"},
    {"AltShiftQ", "\x1bQ"},
    {"AltUp", "\x1b\x1b[A"},
    // Shift+F1 as konsole and older VTE send it: no P, no drive letter.
    {"ShiftF1Konsole", "\x1bO2P"},
    {"ShiftF1Vte", "\x1bO1;2P"},
    // rxvt's Shift+End and Shift+Del: the $ ends them, the Q after them acts.
    {"ShiftEndRxvt", "\x1b[8$"},
    {"ShiftDelRxvt", "\x1b[3$"},
    {"CtrlEndRxvt", "\x1b[8^"},
    // A lone ESC is one key of its own once the rest of a sequence fails to
    // come: the quiet period is longer than that wait, and the Q after it
    // must still act.
    {"Escape", "\x1b"},
};

// The two-code form of an extended key: 0 and a second code, which must not
// act as a key of its own.
const std::vector<KeyCase> kZeroCodeKeys = {
    {"ZeroUp", "\0H"s},       {"ZeroQ", "\0Q"s},     {"ZeroReturn", "\0\r"s},
    {"ZeroByte3", "\0\x03"s}, {"ZeroZero", "\0\0"s},
};

const std::vector<KeyCase> kPlainMenuKeys = {
    {"Letter", "x"},   {"UnlistedCapital", "E"}, {"Blank", " "}, {"LineFeed", "\n"},
    {"Digit0", "0"},   {"Digit9", "9"},          {"Tab", "\t"},  {"Delete", "\x7f"},
    {"CtrlD", "\x04"}, {"HighByte", "\xff"},
};

TEST(MenuKeys, IgnoredThroughPipes) {
    ExpectKeysChangeNothing(Mode::Pipes, Stage::Menu,
                            Join(Join(kPlainMenuKeys, kSequences), kZeroCodeKeys));
}

TEST(MenuKeys, IgnoredOnTerminal) {
    // On a terminal a NUL byte is one extended key by itself; Ctrl+S must not
    // stop the output.
    ExpectKeysChangeNothing(
        Mode::Terminal, Stage::Menu,
        Join(Join(kPlainMenuKeys, kSequences), {{"Nul", "\0"s}, {"CtrlS", "\x13"}}));
}

const std::vector<KeyCase> kPausePlainKeys = {
    {"Letter", "x"},
    {"Q", "Q"},
    {"Return", "\r"},
    {"LineFeed", "\n"},
};

TEST(PauseKeys, ContinueOnceThroughPipes) {
    ExpectKeysChangeNothing(Mode::Pipes, Stage::Pause,
                            Join(Join(kPausePlainKeys, kSequences), kZeroCodeKeys));
}

TEST(PauseKeys, ContinueOnceOnTerminal) {
    ExpectKeysChangeNothing(Mode::Terminal, Stage::Pause,
                            Join(Join(kPausePlainKeys, kSequences), {{"Nul", "\0"s}}));
}

}  // namespace
