// The harness checked against ordinary programs (cat, sh) standing in for the
// program under test.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "harness.h"

namespace e2e {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The script is the word after -c, so words a test appends to args become $0, $1 and so on inside
// it, not further options of the shell.
Options Sh(std::string script, Mode mode = Mode::Pipes) {
    return Options{.program = "/bin/sh", .args = {"-c", std::move(script)}, .mode = mode};
}

// With no arguments cat copies its input to its output until end of input, so a test decides both
// what comes back and when the program ends.
Options Cat(Mode mode = Mode::Pipes) {
    return Options{.program = "/bin/cat", .mode = mode};
}

// The cast truncates: 299.9 ms comes out as 299. The tests put their lower bounds a little under
// the nominal wait, such as 290 for 300.
long ElapsedMs(Clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<milliseconds>(Clock::now() - since).count());
}

// True once pid is neither running nor a zombie (a killed grandchild is
// reaped by whoever inherits it, a little later).
bool GoneSoon(pid_t pid) {
    auto deadline = Clock::now() + milliseconds(Scaled(3000));
    while (Clock::now() < deadline) {
        // Signal 0 delivers nothing and just asks whether the pid exists. A failure with another
        // errno, such as EPERM, would mean that the process is still there, so ESRCH is required.
        if (kill(pid, 0) < 0 && errno == ESRCH) {
            return true;
        }
        // The line starts like "123 (sleep) Z", and reading by blanks puts the state in the third
        // word as long as the command name has no blank in it. If the process vanishes between
        // kill and this open, the reads fail and the next round sees ESRCH.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string pidField, comm, state;
        if (stat >> pidField >> comm >> state && state == "Z") {
            return true;
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
    return false;
}

// Pipes come first and need no condition. Tests that loop over this list still run in pipe mode
// where no pseudo-terminal can be had, instead of failing.
std::vector<Mode> AvailableModes() {
    std::vector<Mode> modes = {Mode::Pipes};
    if (PseudoTerminalAvailable()) {
        modes.push_back(Mode::Terminal);
    }
    return modes;
}

const char* ModeName(Mode mode) {
    return mode == Mode::Pipes ? "pipes" : "terminal";
}

// ---------------------------------------------------------------------------
// Comparing bytes.

TEST(EscapeTest, ShowsControlBytesReadably) {
    // The blank before b ends the hex escape in both literals' source: written as \xffb it would
    // be read as one escape too large for a char.
    EXPECT_EQ(Escape("a\r\n\\\x01\x1b[A\x7f\xff b"), "a\\r\\n\\\\\\x01\\x1b[A\\x7f\\xff b");
    // The explicit length keeps the zero byte. Built from the literal alone, the string would be
    // empty and nothing would be tested.
    EXPECT_EQ(Escape(std::string("\0", 1)), "\\x00");
}

TEST(SameBytesTest, EqualBytesPass) {
    EXPECT_TRUE(SameBytes("", ""));
    // The count of 5 carries the comparison past the zero byte: a, NUL, b, CR, LF. Without it both
    // strings would end after "a" and the rest would go unchecked.
    EXPECT_TRUE(SameBytes(std::string("a\0b\r\n", 5), std::string("a\0b\r\n", 5)));
}

// The reported strings are fragments that must each occur somewhere in the failure message; the
// message as a whole is not pinned down.
struct MismatchCase {
    std::string actual;
    std::string expected;
    std::vector<std::string> reported;
};

TEST(SameBytesTest, ReportsFirstDifferenceReadably) {
    const std::string longRun(100, 'a');
    const MismatchCase cases[] = {
        {"abc\r\nXyz",
         "abc\r\nYyz",
         {"offset 5 ", "line 2, column 1", "actual 8 bytes, expected 8 bytes", "\"abc\\r\\nXyz\"",
          "\"abc\\r\\nYyz\""}},
        // One side is a prefix of the other: the difference is where it ends.
        {"ab", "abc", {"offset 2 ", "actual 2 bytes, expected 3 bytes", "(ends here)"}},
        {"\x1b[A", "\a", {"offset 0 ", "\\x1b[A", "\"\\x07\""}},
        // Far into a long text only a window around the difference is shown.
        {longRun + "b" + longRun,
         longRun + "c" + longRun,
         {"offset 100 ", "...\"" + std::string(32, 'a') + "b" + std::string(31, 'a') + "\"..."}},
    };
    for (const MismatchCase& c : cases) {
        SCOPED_TRACE(Escape(c.actual));
        ::testing::AssertionResult r = SameBytes(c.actual, c.expected);
        ASSERT_FALSE(r);
        std::string msg = r.message();
        for (const std::string& part : c.reported) {
            EXPECT_NE(msg.find(part), std::string::npos) << "missing " << part << " in\n" << msg;
        }
        // The long case has runs of 100 a's on both sides of the difference, so a run of 40 in the
        // message would mean that the text was not cut to the window.
        EXPECT_EQ(msg.find(std::string(40, 'a')), std::string::npos) << msg;
    }
}

// The three bytes CR LF BEL before the difference are shown as \r\n\x07, eight characters. A caret
// placed by byte offset would therefore stand five columns too far left; it has to be placed by
// the width of the escaped text.
TEST(SameBytesTest, MarkerPointsAtTheDifferenceOnBothSides) {
    ::testing::AssertionResult r =
        SameBytes(std::string(50, '-') + "\r\n\aX tail", std::string(50, '-') + "\r\n\aY tail");
    ASSERT_FALSE(r);
    // The message is read by position: a header, the actual text, the expected text, then the
    // marker line. A change in the order of these lines breaks the test.
    std::istringstream lines(r.message());
    std::string header, actual, expected, marker;
    std::getline(lines, header);
    std::getline(lines, actual);
    std::getline(lines, expected);
    std::getline(lines, marker);
    size_t at = marker.find('^');
    ASSERT_NE(at, std::string::npos) << r.message();
    EXPECT_EQ(marker.find_first_not_of(' '), at);
    // These two checks must stop the test before the indexing below, which would otherwise read
    // past the end of a shorter line.
    ASSERT_LT(at, actual.size());
    ASSERT_LT(at, expected.size());
    EXPECT_EQ(actual[at], 'X') << r.message();
    EXPECT_EQ(expected[at], 'Y') << r.message();
}

TEST(SameTerminalSettingsTest, NamesEveryFieldThatDiffers) {
    // The empty braces zero the whole structure, so fields the test does not set are equal in a
    // and in its copy b.
    struct termios a {};
    a.c_lflag = ICANON | ECHO | ISIG;
    a.c_iflag = ICRNL;
    a.c_cc[VMIN] = 1;
    struct termios b = a;
    EXPECT_TRUE(SameTerminalSettings(a, b));

    // The cast comes before the complement so that the mask is built in the unsigned flag type. Of
    // the three local flags ISIG alone stays set; being the same on both sides, it must not be
    // named in the message.
    b.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    b.c_cc[VMIN] = 0;
    ::testing::AssertionResult r = SameTerminalSettings(b, a);
    ASSERT_FALSE(r);
    std::string msg = r.message();
    EXPECT_NE(msg.find("c_lflag"), std::string::npos) << msg;
    EXPECT_NE(msg.find("-ICANON"), std::string::npos) << msg;
    EXPECT_NE(msg.find("-ECHO"), std::string::npos) << msg;
    EXPECT_EQ(msg.find("ISIG"), std::string::npos) << msg;
    EXPECT_EQ(msg.find("c_iflag"), std::string::npos) << msg;
    // b was passed first and so counts as the actual side: its VMIN is 0, while a, the expected
    // side, has 1.
    EXPECT_NE(msg.find("VMIN: actual 0, expected 1"), std::string::npos) << msg;
}

// ---------------------------------------------------------------------------
// Starting and ending.

TEST(SessionTest, PassesArgumentsDirectoryAndEnvironment) {
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    Options o = Sh("printf '%s|' \"$@\" \"$E2E_PROBE\"; pwd -P", Mode::Pipes);
    // After the script, "sh" becomes $0, and "a" and "b c" become $1 and $2. printf repeats its
    // format for each argument, which gives "a|b c|probe value|" and shows that the blank in "b c"
    // did not split the word.
    o.args.insert(o.args.end(), {"sh", "a", "b c"});
    o.dir = dir.Path();
    o.env = {{"E2E_PROBE", "probe value"}};
    Session s(o);
    E2E_ASSERT_STARTED(s);
    EXPECT_EQ(s.WaitExit(), ExitStatus::Code(0));
    // pwd -P prints the directory with symbolic links resolved, so the expected path has to be
    // resolved too, or a linked temporary folder would make the two differ.
    std::string here = std::filesystem::canonical(dir.Path()).string();
    EXPECT_TRUE(SameBytes(s.Transcript(), "a|b c|probe value|" + here + "\n"));
}

// ORVEXSET_PROGRAM_WRAPPER goes in front of any program, whatever its name,
// its first word found in PATH; a session may go without it.
TEST(SessionTest, ProgramWrapperGoesInFrontOfAnyProgram) {
    // The value is copied into a string because the setenv below may invalidate the pointer that
    // getenv gave. An empty optional means the variable was unset, which is restored as unset and
    // not as an empty value. The destructor also runs when an ASSERT leaves the test early.
    struct RestoreWrapper {
        std::optional<std::string> Saved;
        RestoreWrapper() {
            if (const char* v = std::getenv("ORVEXSET_PROGRAM_WRAPPER")) {
                Saved = v;
            }
        }
        ~RestoreWrapper() {
            if (Saved) {
                setenv("ORVEXSET_PROGRAM_WRAPPER", Saved->c_str(), 1);
            } else {
                unsetenv("ORVEXSET_PROGRAM_WRAPPER");
            }
        }
    } restore;
    TempDir dir;
    const std::string renamed = dir / "orvexset.exe";
    // The link is the same shell under another name, so a difference between the cases could come
    // just from the program's name or from the wrapped option.
    std::filesystem::create_symlink("/bin/sh", renamed);
    // The double blank and the trailing blank are there to be swallowed: splitting must give two
    // words, with no empty ones between or after them.
    ASSERT_EQ(setenv("ORVEXSET_PROGRAM_WRAPPER", "env  ORVEXSET_WRAPPED=yes ", 1), 0);

    std::vector<std::string> words = ProgramWrapper();
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].front(), '/') << words[0];
    EXPECT_TRUE(words[0].ends_with("/env")) << words[0];
    EXPECT_EQ(words[1], "ORVEXSET_WRAPPED=yes");

    // The session itself sets ORVEXSET_WRAPPED to an empty value, and env, running later in front
    // of the program, overrides it. Hence "[yes]" shows that the wrapper ran and "[]" that it did
    // not, whatever the test's own environment holds.
    const struct {
        std::string Program;
        bool Wrapped;
        const char* Output;
    } cases[] = {
        {"/bin/sh", true, "[yes]\n"},
        {renamed, true, "[yes]\n"},
        {renamed, false, "[]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Program + (c.Wrapped ? " wrapped" : " not wrapped"));
        Session s({.program = c.Program,
                   .args = {"-c", "echo \"[$ORVEXSET_WRAPPED]\""},
                   .env = {{"ORVEXSET_WRAPPED", ""}},
                   .wrapped = c.Wrapped});
        E2E_ASSERT_STARTED(s);
        EXPECT_EQ(s.WaitExit(), ExitStatus::Code(0));
        EXPECT_TRUE(SameBytes(s.Transcript(), c.Output));
    }

    unsetenv("ORVEXSET_PROGRAM_WRAPPER");
    EXPECT_TRUE(ProgramWrapper().empty());
}

TEST(SessionTest, ChildInheritsOnlyItsStandardDescriptors) {
    for (Mode mode : AvailableModes()) {
        SCOPED_TRACE(ModeName(mode));
        Session s(Sh("for f in /proc/$$/fd/*; do printf '%s ' \"${f##*/}\"; done", mode));
        ASSERT_TRUE(s.Started()) << s.Error();
        EXPECT_EQ(s.WaitExit(), ExitStatus::Code(0));
        // 3 is the shell's own handle on the directory it lists.
        EXPECT_TRUE(SameBytes(s.Transcript(), "0 1 2 3 "));
    }
}

TEST(SessionTest, ReportsWhyItCouldNotStart) {
    struct Case {
        Options options;
        std::string reason;
    };
    const Case cases[] = {
        {Options{.program = "/nonexistent/program"}, "exec of /nonexistent/program"},
        {Options{.program = "/bin/cat", .dir = "/nonexistent/dir"}, "chdir to /nonexistent/dir"},
        {Options{}, "no program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        Session s(c.options);
        EXPECT_FALSE(s.Started());
        EXPECT_FALSE(s.NoTerminal());
        EXPECT_NE(s.Error().find(c.reason), std::string::npos) << s.Error();
        // A session that did not start can still be asked: WaitExit gives the default status,
        // neither an exit code nor a signal, and Send reports failure.
        EXPECT_EQ(s.WaitExit(), ExitStatus{});
        EXPECT_FALSE(s.Send("x"));
    }
}

TEST(SessionTest, ReportsExitCodeOrSignal) {
    struct Case {
        std::string script;
        ExitStatus status;
    };
    // 255 is the largest code that survives, since wait keeps the low 8 bits. In the kill cases $$
    // names the shell itself, so the session sees a death by signal and not an exit code that a
    // shell made out of one.
    const Case cases[] = {
        {"exit 0", ExitStatus::Code(0)},
        {"exit 9", ExitStatus::Code(9)},
        {"exit 255", ExitStatus::Code(255)},
        {"kill -TERM $$", ExitStatus::Killed(SIGTERM)},
        {"kill -KILL $$", ExitStatus::Killed(SIGKILL)},
    };
    for (Mode mode : AvailableModes()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(ModeName(mode)) + ": " + c.script);
            Session s(Sh(c.script, mode));
            ASSERT_TRUE(s.Started()) << s.Error();
            EXPECT_EQ(s.WaitExit(), c.status) << s.Log();
            // A second call reports the same.
            EXPECT_EQ(s.WaitExit(), c.status);
        }
    }
}

TEST(SessionTest, KeepsStderrApartInPipeMode) {
    Session s(Sh("printf out; printf err >&2; printf more"));
    E2E_ASSERT_STARTED(s);
    EXPECT_EQ(s.WaitExit(), ExitStatus::Code(0));
    // The stderr text was written between the two stdout pieces, so "out" and "more" standing
    // together shows that it was not mixed in.
    EXPECT_TRUE(SameBytes(s.Transcript(), "outmore"));
    EXPECT_TRUE(SameBytes(s.Stderr(), "err"));
}

TEST(SessionTest, CatEchoesUntilEndOfInput) {
    Session s(Cat());
    E2E_ASSERT_STARTED(s);
    EXPECT_TRUE(s.Send("hello\n"));
    EXPECT_TRUE(s.WaitFor("hello\n"));
    EXPECT_FALSE(s.Ended());
    // With no newline at the end, this also checks that a partial last line reaches the transcript
    // once the input is closed.
    EXPECT_TRUE(s.Send("bye"));
    EXPECT_TRUE(s.CloseInput());
    EXPECT_EQ(s.WaitExit(), ExitStatus::Code(0));
    EXPECT_TRUE(SameBytes(s.Transcript(), "hello\nbye"));
    // The input is already closed, so a second close reports failure.
    EXPECT_FALSE(s.CloseInput());
}

TEST(SessionTest, LargeTrafficBothWaysDoesNotDeadlock) {
    // cat blocks writing its output unless Send reads it meanwhile.
    std::string big;
    // The text grows to at least 1 MiB, well beyond the usual capacity of a pipe (64 KiB on
    // Linux), so both directions fill up. The numbered lines make a lost or repeated block visible
    // in the comparison.
    for (int i = 0; big.size() < (1u << 20); ++i) {
        big += "line " + std::to_string(i) + "\n";
    }
    Session s(Cat());
    E2E_ASSERT_STARTED(s);
    ASSERT_TRUE(s.Send(big));
    ASSERT_TRUE(s.CloseInput());
    EXPECT_EQ(s.WaitExit(), ExitStatus::Code(0));
    EXPECT_TRUE(SameBytes(s.Transcript(), big));
}

TEST(SessionTest, SendToAProgramThatClosedItsInputFails) {
    // Without the harness ignoring SIGPIPE this would end the test binary.
    Session s(Sh("exec 0<&-; printf ready; sleep 5"));
    E2E_ASSERT_STARTED(s);
    // "ready" is printed after the shell has closed its input. Without this wait the byte could
    // land in the pipe while the reading end was still open, and Send would succeed. The sleep
    // keeps the program alive, so the failure comes from the closed input and not from its end.
    ASSERT_TRUE(s.WaitFor("ready"));
    EXPECT_FALSE(s.Send("x"));
}

TEST(SessionTest, SignalReachesTheProgram) {
    for (Mode mode : AvailableModes()) {
        SCOPED_TRACE(ModeName(mode));
        Session s(Cat(mode));
        ASSERT_TRUE(s.Started()) << s.Error();
        EXPECT_TRUE(s.Signal(SIGTERM));
        EXPECT_EQ(s.WaitExit(), ExitStatus::Killed(SIGTERM));
        // The child has been collected by now and its pid may already belong to another process,
        // so a second signal must be refused.
        EXPECT_FALSE(s.Signal(SIGTERM));
    }
}

TEST(SessionTest, WaitExitKillsAProgramThatDoesNotEnd) {
    for (Mode mode : AvailableModes()) {
        SCOPED_TRACE(ModeName(mode));
        // A grandchild in the same process group goes too.
        Session s(Sh("sleep 30 & echo $!; wait", mode));
        ASSERT_TRUE(s.Started()) << s.Error();
        // Waiting for the line end makes sure that the whole number has arrived before it is
        // parsed; stol then stops at the CR or LF that follows the digits.
        ASSERT_TRUE(s.WaitFor("\n"));
        pid_t grandchild = static_cast<pid_t>(std::stol(s.Transcript()));
        auto start = Clock::now();
        // The status tells that the program had not ended within the 300 ms, although it has been
        // killed by the time the call returns, as the checks below show.
        EXPECT_EQ(s.WaitExit(300), ExitStatus::StillRunning());
        EXPECT_GE(ElapsedMs(start), 290);
        EXPECT_LT(ElapsedMs(start), 3000);
        EXPECT_TRUE(s.Ended());
        // A zombie still accepts signal 0, so ESRCH here means that the child was not just killed
        // but also reaped. The grandchild is not this process's to reap, which is why it gets
        // GoneSoon instead.
        EXPECT_TRUE(kill(s.Pid(), 0) < 0 && errno == ESRCH);
        EXPECT_TRUE(GoneSoon(grandchild));
    }
}

TEST(SessionTest, DestructorLeavesNoChildBehind) {
    for (Mode mode : AvailableModes()) {
        SCOPED_TRACE(ModeName(mode));
        // Declared outside the inner block because it is needed after the session is destroyed at
        // the block's end.
        pid_t pid;
        {
            Session s(Sh("sleep 30", mode));
            ASSERT_TRUE(s.Started()) << s.Error();
            pid = s.Pid();
        }
        EXPECT_TRUE(kill(pid, 0) < 0 && errno == ESRCH);
        // waitpid fails because no such child is left. A child that was killed but not reaped
        // would return its pid here.
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    }
}

// ---------------------------------------------------------------------------
// Waiting for output.

TEST(WaitTest, WaitForMatchesOnlyAfterThePreviousMatch) {
    // The first read holds back the second menu until a line is sent, and the second read keeps
    // the program from ending right after it.
    Session s(Sh("printf 'menu\\n'; read x; printf 'menu\\n'; read x"));
    E2E_ASSERT_STARTED(s);
    ASSERT_TRUE(s.WaitFor("menu\n"));
    // The first menu is behind the cursor, the second not yet written.
    EXPECT_FALSE(s.WaitFor("menu\n", 200));
    ASSERT_TRUE(s.Send("\n"));
    EXPECT_TRUE(s.WaitFor("menu\n"));
    EXPECT_TRUE(SameBytes(s.Transcript(), "menu\nmenu\n"));
}

TEST(WaitTest, TimeoutIsKeptAndReportsWhatArrived) {
    Session s(Cat());
    E2E_ASSERT_STARTED(s);
    ASSERT_TRUE(s.Send("got\r\x1b"));
    auto start = Clock::now();
    ::testing::AssertionResult r = s.WaitFor("never", 300);
    long elapsed = ElapsedMs(start);
    ASSERT_FALSE(r);
    EXPECT_GE(elapsed, 290);
    EXPECT_LT(elapsed, 3000);
    std::string msg = r.message();
    EXPECT_NE(msg.find("timed out after 300 ms waiting for \"never\""), std::string::npos) << msg;
    EXPECT_NE(msg.find("\"got\\r\\x1b\""), std::string::npos) << msg;
    // cat returns what it was sent, so the same bytes occur twice in the message; the word "sent"
    // tells the input from the output.
    EXPECT_NE(msg.find("sent   \"got\\r\\x1b\""), std::string::npos) << msg;
}

TEST(WaitTest, FailsAtOnceWhenTheProgramEndsWithoutTheText) {
    for (Mode mode : AvailableModes()) {
        SCOPED_TRACE(ModeName(mode));
        Session s(Sh("printf done", mode));
        ASSERT_TRUE(s.Started()) << s.Error();
        auto start = Clock::now();
        ::testing::AssertionResult r = s.WaitFor("never", 10000);
        EXPECT_FALSE(r);
        // The bound lies far under the 10000 ms allowed, so the wait must have been cut short by
        // the program's end and not by its timeout.
        EXPECT_LT(ElapsedMs(start), 3000);
        EXPECT_NE(std::string(r.message()).find("ended without writing"), std::string::npos)
            << r.message();
        EXPECT_TRUE(SameBytes(s.Transcript(), "done"));
    }
}

TEST(WaitTest, WaitForEndNeedsTheTextLast) {
    // The sleep keeps the program running during the last wait below, which therefore fails by its
    // timeout and not because the program ended.
    Session s(Sh("printf 'Name: '; read x; printf 'ok'; sleep 5"));
    E2E_ASSERT_STARTED(s);
    EXPECT_TRUE(s.WaitForEnd("Name: "));
    ASSERT_TRUE(s.Send("x\n"));
    EXPECT_TRUE(s.WaitFor("ok"));
    // "Name: " is in the output, but no longer at its end.
    EXPECT_FALSE(s.WaitForEnd("Name: ", 200));
}

TEST(WaitTest, QuietReturnsWhatNoWaitHasMatched) {
    Session s(Cat());
    E2E_ASSERT_STARTED(s);
    EXPECT_EQ(s.Quiet(100), "");
    ASSERT_TRUE(s.Send("ab"));
    ASSERT_TRUE(s.WaitFor("a"));
    // Unmatched looks without taking: the "b" is still there for the Quiet that follows. Quiet
    // does take what it returns, so the one after it gets an empty string.
    EXPECT_EQ(s.Unmatched(), "b");
    EXPECT_EQ(s.Quiet(100), "b");
    EXPECT_EQ(s.Quiet(100), "");
    ASSERT_TRUE(s.Send("c"));
    EXPECT_EQ(s.Quiet(), "c");
}

TEST(WaitTest, SendSlowlySpreadsBytesOverSeparateReads) {
    Session s(Cat());
    E2E_ASSERT_STARTED(s);
    auto start = Clock::now();
    ASSERT_TRUE(s.SendSlowly("abc", 60));
    // Three bytes have two pauses of 60 ms between them, 120 ms together; 115 leaves a little room
    // for rounding.
    EXPECT_GE(ElapsedMs(start), 115);
    ASSERT_TRUE(s.WaitFor("abc"));
    // cat writes what each read gave it: one chunk a byte.
    std::vector<std::string> chunks;
    for (const Event& e : s.Events()) {
        if (e.kind == Event::Kind::Output) {
            chunks.push_back(e.bytes);
        }
    }
    EXPECT_EQ(chunks, (std::vector<std::string>{"a", "b", "c"})) << s.Log();
}

// A condition outside the output: a file the program writes after its output.
TEST(WaitTest, WaitUntilHoldsOnceTheConditionDoesAndLeavesTheOutputUnmatched) {
    TempDir dir;
    const std::string flag = dir / "flag";
    // The redirection of ":" creates an empty file, about 0.2 s after the output, and the sleep at
    // the end keeps the program alive while the condition is being waited for.
    Session s(Sh("echo before; sleep 0.2; : > '" + flag + "'; sleep 5"));
    E2E_ASSERT_STARTED(s);
    auto exists = [&] { return std::filesystem::exists(flag); };
    auto start = Clock::now();
    EXPECT_FALSE(s.WaitUntil([] { return false; }, 50));
    EXPECT_GE(ElapsedMs(start), 45);
    EXPECT_TRUE(s.WaitUntil(exists));
    // The file appears about 200 ms into the script, but the clock was started after the script
    // was, so the bound is set lower, at 150.
    EXPECT_GE(ElapsedMs(start), 150);
    EXPECT_EQ(s.Unmatched(), "before\n");
}

// ---------------------------------------------------------------------------
// The pseudo-terminal.

TEST(TerminalTest, ChildGetsTheTerminalAsControllingTerminal) {
    // The steps are chained, so one that fails stops the rest and gives a nonzero exit. Opening
    // /dev/tty succeeds just for a process with a controlling terminal, and stty size prints rows
    // before columns.
    Session s(Sh("test -t 0 && test -t 1 && test -t 2 && : </dev/tty && stty size && echo ok",
                 Mode::Terminal));
    E2E_ASSERT_STARTED(s);
    EXPECT_EQ(s.WaitExit(), ExitStatus::Code(0));
    // LF is written as CR LF by the terminal.
    EXPECT_TRUE(SameBytes(s.Transcript(), Line("25 80") + Line("ok")));
}

TEST(TerminalTest, StartsCookedLikeAFreshTerminal) {
    Session s(Cat(Mode::Terminal));
    E2E_ASSERT_STARTED(s);
    // Echo by the terminal, Return read as LF, cat's LF written as CR LF.
    ASSERT_TRUE(s.Send("hi\r"));
    EXPECT_TRUE(s.WaitFor("hi\r\nhi\r\n"));
    // Ctrl+C interrupts the foreground process group.
    ASSERT_TRUE(s.Send("\x03"));
    EXPECT_EQ(s.WaitExit(), ExitStatus::Killed(SIGINT));
    // The terminal echoes a control byte as a caret and the character 0x40 above it: 0x03 becomes
    // 0x43, which is C.
    EXPECT_TRUE(SameBytes(s.Transcript(), "hi\r\nhi\r\n^C"));
}

TEST(TerminalTest, SettingsCanBeComparedWhileRunningAndAfterTheEnd) {
    // "changed" is printed after stty has run, so waiting for it makes sure the new settings are
    // in force. dd then holds the script until one byte comes, and without line mode that byte
    // needs no Return after it.
    Session s(Sh("stty -echo -icanon min 1; printf changed; dd bs=1 count=1 2>/dev/null >/dev/null",
                 Mode::Terminal));
    E2E_ASSERT_STARTED(s);
    ASSERT_TRUE(s.WaitFor("changed"));
    std::optional<struct termios> initial = s.InitialTerminalSettings();
    std::optional<struct termios> running = s.TerminalSettings();
    ASSERT_TRUE(initial && running);
    // Line mode and echo are still set here although the program has turned both off, so the
    // initial settings are a snapshot and not a fresh reading.
    EXPECT_TRUE((initial->c_lflag & (ICANON | ECHO)) == (ICANON | ECHO));
    EXPECT_EQ(running->c_lflag & (ICANON | ECHO), 0u);
    EXPECT_FALSE(SameTerminalSettings(*running, *initial));

    ASSERT_TRUE(s.Send("k"));
    EXPECT_EQ(s.WaitExit(), ExitStatus::Code(0));
    // The program did not put the terminal back; the harness still sees it.
    std::optional<struct termios> after = s.TerminalSettings();
    ASSERT_TRUE(after);
    ::testing::AssertionResult r = SameTerminalSettings(*after, *initial);
    ASSERT_FALSE(r);
    EXPECT_NE(std::string(r.message()).find("-ICANON -ECHO"), std::string::npos) << r.message();
}

TEST(TerminalTest, RestoredSettingsCompareEqual) {
    // stty -g prints the settings in a form that stty takes back, so the last command undoes the
    // change to raw mode made in between.
    Session s(Sh("s=$(stty -g); stty raw -echo; stty \"$s\"", Mode::Terminal));
    E2E_ASSERT_STARTED(s);
    EXPECT_EQ(s.WaitExit(), ExitStatus::Code(0));
    std::optional<struct termios> after = s.TerminalSettings();
    ASSERT_TRUE(after);
    EXPECT_TRUE(SameTerminalSettings(*after, *s.InitialTerminalSettings()));
}

TEST(TerminalTest, NoOutputIsLostAtTheEnd) {
    // The transcript comes to 20893 bytes: 2000 lines of 7 bytes besides their digits, 6890
    // digits, and "end". That last piece has no line end and is written just before the exit, so
    // it is the first to go missing if reading stops when the child ends.
    Session s(Sh("i=0; while [ $i -lt 2000 ]; do echo \"line $i\"; i=$((i+1)); done; printf end",
                 Mode::Terminal));
    E2E_ASSERT_STARTED(s);
    EXPECT_EQ(s.WaitExit(), ExitStatus::Code(0));
    std::string expected;
    for (int i = 0; i < 2000; ++i) {
        expected += Line("line " + std::to_string(i));
    }
    EXPECT_TRUE(SameBytes(s.Transcript(), expected + "end"));
}

TEST(TerminalTest, SplitSequenceArrivesInPieces) {
    // In raw mode dd gets each byte as its own read and copies it out at once.
    Session s(Sh("stty raw -echo; printf ready; dd bs=1 count=3 2>/dev/null", Mode::Terminal));
    E2E_ASSERT_STARTED(s);
    // Bytes sent before stty has switched to raw mode would be echoed and held back until a line
    // end, so the test waits for the word printed after the switch.
    ASSERT_TRUE(s.WaitFor("ready"));
    ASSERT_TRUE(s.SendSlowly("\x1b[A", 60));
    EXPECT_EQ(s.WaitExit(), ExitStatus::Code(0));
    std::vector<std::string> chunks;
    for (const Event& e : s.Events()) {
        if (e.kind == Event::Kind::Output) {
            chunks.push_back(e.bytes);
        }
    }
    // This must stop the test when there are fewer than three chunks, since end() - 3 below would
    // otherwise point before the start. Just the last three are compared because "ready" arrives
    // ahead of them.
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(chunks.end() - 3, chunks.end()),
              (std::vector<std::string>{"\x1b", "[", "A"}))
        << s.Log();
}

}  // namespace
}  // namespace e2e
