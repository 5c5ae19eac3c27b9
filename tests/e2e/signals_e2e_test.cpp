// Signals and the terminal: at every point where the program waits, SIGTERM,
// SIGHUP, Ctrl+C and the quit key (Ctrl+\\) end it with the terminal's settings as they were and no
// file changed; Ctrl+Z suspends it with those settings back in place, and
// after it is continued it is in key mode again, writes its screen again
// and goes on working.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "distribution_check.h"
#include "harness.h"
#include "sample_dist.h"
#include "support/dialogue.h"
#include "support/screens.h"

namespace {

// ---------------------------------------------------------------------------
// A job-control parent. A program stops on Ctrl+Z only while its process
// group has a parent in the same session and another group, as under a
// shell; the harness makes the program a session leader of its own, where
// the system discards a stop from the terminal. So for the Ctrl+Z cases
// this test binary is started on the terminal as
//     <this binary> --orvexset-job-parent LOG PROGRAM
// and, like a shell, runs PROGRAM as the terminal's foreground group, waits
// for it with WUNTRACED and WCONTINUED, writes what it saw to LOG ("pid N",
// "stopped SIG", "continued", "exited CODE", "killed SIG", a line each) and
// ends as the program ended. It leaves the terminal's settings alone, so
// that what the test sees is the program's doing.

constexpr const char* kJobParentFlag = "--orvexset-job-parent";

void LogLine(int fd, const std::string& line) {
    std::string text = line + "\n";
    ssize_t ignored = write(fd, text.data(), text.size());
    (void)ignored;
}

[[noreturn]] void RunJobParent(const char* logPath, const char* program) {
    int log = open(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // Handing the terminal to a group is allowed from the background only so.
    signal(SIGTTOU, SIG_IGN);
    pid_t child = fork();
    if (child < 0) {
        _exit(125);
    }
    if (child == 0) {
        setpgid(0, 0);
        tcsetpgrp(STDIN_FILENO, getpid());
        signal(SIGTTOU, SIG_DFL);
        // The same checker in front of the program as the harness would put.
        std::vector<std::string> words = e2e::ProgramWrapper();
        words.push_back(program);
        std::vector<char*> argv;
        for (std::string& w : words) {
            argv.push_back(w.data());
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    setpgid(child, child);
    tcsetpgrp(STDIN_FILENO, child);
    LogLine(log, "pid " + std::to_string(child));
    for (;;) {
        int status = 0;
        pid_t r = waitpid(child, &status, WUNTRACED | WCONTINUED);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            _exit(126);
        }
        if (WIFSTOPPED(status)) {
            LogLine(log, "stopped " + std::to_string(WSTOPSIG(status)));
        } else if (WIFCONTINUED(status)) {
            LogLine(log, "continued");
        } else if (WIFEXITED(status)) {
            LogLine(log, "exited " + std::to_string(WEXITSTATUS(status)));
            _exit(WEXITSTATUS(status));
        } else if (WIFSIGNALED(status)) {
            int sig = WTERMSIG(status);
            LogLine(log, "killed " + std::to_string(sig));
            signal(sig, SIG_DFL);
            raise(sig);
            _exit(128 + sig);
        }
    }
}

// Runs before main: started as the job parent, this binary does only that.
const bool kJobParentChecked = [] {
    std::string cmdline;
    int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) {
            cmdline.append(buf, static_cast<size_t>(n));
        }
        close(fd);
    }
    std::vector<std::string> args;
    size_t start = 0;
    while (start < cmdline.size()) {
        size_t end = cmdline.find('\0', start);
        if (end == std::string::npos) {
            end = cmdline.size();
        }
        args.push_back(cmdline.substr(start, end - start));
        start = end + 1;
    }
    if (args.size() == 4 && args[1] == kJobParentFlag) {
        RunJobParent(args[2].c_str(), args[3].c_str());
    }
    return true;
}();

using namespace e2e;

std::string SelfPath() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// ---------------------------------------------------------------------------
// Where the program waits, how to get there, and what it does next.

enum class WaitPoint { Pause, Menu, LetterPrompt, Confirmation, TypedLine, SaveScreen };

struct Step {
    std::string Send;
    std::string Then;  // what the output ends with afterwards
};

struct WaitPointCase {
    WaitPoint Point;
    const char* Name;
    // The screen there as the program writes it again when it is continued
    // after a stop: its last clear and all that followed.
    std::string Screen;
    // Keys that show the program still works there, ending the program.
    std::vector<Step> Afterwards;
};

void PrintTo(const WaitPointCase& c, std::ostream* os) {
    *os << c.Name;
}

const std::string kLetterScreen = ClearScreen() + "  Enter new disk letter: ";
const std::string kDirectoryScreen = support::DirectoryScreen("C:\\TEX\\FMT\\");
// Typed at the typed line's wait point before it is reached.
const std::string kTypedBefore = "f:\\ab";

const std::vector<WaitPointCase>& WaitPoints() {
    static const std::vector<WaitPointCase> points = {
        {WaitPoint::Pause, "Pause", StartupScreen(), {{"x", MenuScreen()}, {"q", ClearScreen()}}},
        {WaitPoint::Menu, "Menu", MenuScreen(), {{"q", ClearScreen()}}},
        {WaitPoint::LetterPrompt,
         "LetterPrompt",
         kLetterScreen,
         {{"e", "\r\n   Change to E?  Y/N"}, {"n", MenuScreen()}, {"q", ClearScreen()}}},
        {WaitPoint::Confirmation,
         "Confirmation",
         kLetterScreen + "\r\n   Change to E?  Y/N",
         {{"n", MenuScreen()}, {"q", ClearScreen()}}},
        // What was typed before the stop is kept, and typing goes on.
        {WaitPoint::TypedLine,
         "TypedLine",
         kDirectoryScreen + kTypedBefore,
         {{"c\r", "c\r" + support::SaveScreen("F:\\ABC\\")},
          {"r", MenuScreen()},
          {"q", ClearScreen()}}},
        {WaitPoint::SaveScreen,
         "SaveScreen",
         kDirectoryScreen + "c:\\new\r" + support::SaveScreen("C:\\NEW\\"),
         {{"r", MenuScreen()}, {"q", ClearScreen()}}},
    };
    return points;
}

bool InKeyMode(const struct termios& t) {
    return (t.c_lflag & (ICANON | ECHO)) == 0;
}

// Waits (reading the output meanwhile) until the terminal's settings satisfy
// `ok`: the program changes them around its reads, after its prompt.
template <typename Ok>
::testing::AssertionResult WaitForSettings(Session& s, Ok ok, const char* what) {
    if (s.WaitUntil([&] {
            std::optional<struct termios> t = s.TerminalSettings();
            return t && ok(*t);
        })) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the terminal never came into " << what;
}

::testing::AssertionResult WaitForKeyMode(Session& s) {
    return WaitForSettings(s, InKeyMode, "key mode (ICANON and ECHO off)");
}

// Drives a freshly started program in `dist` to the wait point, where it
// waits in key mode, the typed line too.
::testing::AssertionResult Reach(Dialogue& run, WaitPoint point, const Distribution& dist) {
    ::testing::AssertionResult r = run.Expect(StartupScreen());
    if (r && point != WaitPoint::Pause) {
        r = run.Step("x", MenuScreen());
    }
    if (r && (point == WaitPoint::LetterPrompt || point == WaitPoint::Confirmation)) {
        r = run.Step("p", kLetterScreen);
    }
    if (r && point == WaitPoint::Confirmation) {
        r = run.Step("e", "\r\n   Change to E?  Y/N");
    }
    if (r && (point == WaitPoint::TypedLine || point == WaitPoint::SaveScreen)) {
        r = run.Step("d", dist.Diagnostics() + kDirectoryScreen);
    }
    if (r && point == WaitPoint::TypedLine) {
        r = run.Step(kTypedBefore, kTypedBefore);
    }
    if (r && point == WaitPoint::SaveScreen) {
        r = run.Step("c:\\new\r", "c:\\new\r" + support::SaveScreen("C:\\NEW\\"));
    }
    return r ? WaitForKeyMode(run.S()) : r;
}

// ---------------------------------------------------------------------------
// SIGTERM, SIGHUP, Ctrl+C and the quit key at each wait point.

enum class Ending { Term, Hangup, CtrlC, QuitKey };

struct EndingCase {
    Ending How;
    const char* Name;
    ExitStatus Expected;
};

void PrintTo(const EndingCase& c, std::ostream* os) {
    *os << c.Name;
}

const std::vector<EndingCase>& Endings() {
    static const std::vector<EndingCase> endings = {
        {Ending::Term, "SIGTERM", ExitStatus::Killed(SIGTERM)},
        {Ending::Hangup, "SIGHUP", ExitStatus::Killed(SIGHUP)},
        {Ending::CtrlC, "CtrlC", ExitStatus::Code(255)},
        {Ending::QuitKey, "QuitKey", ExitStatus::Code(255)},
    };
    return endings;
}

// What the program writes as it leaves: CR LF when what it showed before
// does not end a line, else nothing.
std::string LineEndAfter(Session& s) {
    const std::string all = s.Transcript();
    const std::string shown = all.substr(0, all.size() - s.Unmatched().size());
    return !shown.empty() && shown.back() == '\n' ? "" : "\r\n";
}

class EndedWhileWaiting : public ::testing::TestWithParam<std::tuple<WaitPointCase, EndingCase>> {};

TEST_P(EndedWhileWaiting, LeavesTheTerminalAndTheFilesAsTheyWere) {
    const WaitPointCase& point = std::get<0>(GetParam());
    const EndingCase& ending = std::get<1>(GetParam());
    Distribution dist;
    ASSERT_TRUE(dist.Made());
    Dialogue run(ProgramIn(dist.Dir(), Mode::Terminal));
    Session& s = run.S();
    E2E_ASSERT_STARTED(s);
    ASSERT_TRUE(Reach(run, point.Point, dist));

    // The terminal's own keys for SIGINT and SIGQUIT.
    const std::string key = ending.How == Ending::CtrlC     ? "\x03"
                            : ending.How == Ending::QuitKey ? "\x1c"
                                                            : "";
    if (!key.empty()) {
        ASSERT_TRUE(s.Send(key));
    } else {
        ASSERT_TRUE(s.Signal(ending.How == Ending::Term ? SIGTERM : SIGHUP));
    }
    EXPECT_EQ(s.WaitExit(), ending.Expected);

    std::optional<struct termios> final = s.TerminalSettings();
    ASSERT_TRUE(final.has_value());
    EXPECT_TRUE(SameTerminalSettings(*final, *s.InitialTerminalSettings()));
    // Nothing echoes the key, and the program writes nothing more but CR LF
    // when the cursor was not at the start of a line, so that the shell's
    // prompt begins one.
    EXPECT_TRUE(SameBytes(s.Unmatched(), LineEndAfter(s)));
    if (point.Point == WaitPoint::TypedLine) {
        EXPECT_TRUE(SameBytes(s.Unmatched(), "\r\n"));
    }
    EXPECT_TRUE(dist.AllUnchanged());
}

// Ctrl+D on the empty typed line ends the dialogue as the end of input;
// the cursor, after the prompt, goes to the start of a new line.
TEST(EndedWhileWaiting, CtrlDOnTheEmptyTypedLineEndsItsLine) {
    Distribution dist;
    ASSERT_TRUE(dist.Made());
    Dialogue run(ProgramIn(dist.Dir(), Mode::Terminal));
    Session& s = run.S();
    E2E_ASSERT_STARTED(s);
    ASSERT_TRUE(run.ToMenu());
    ASSERT_TRUE(run.Step("d", dist.Diagnostics() + kDirectoryScreen));
    ASSERT_TRUE(WaitForKeyMode(s));
    const cc_t eof = s.InitialTerminalSettings()->c_cc[VEOF];
    ASSERT_TRUE(s.Send(std::string(1, static_cast<char>(eof))));
    EXPECT_EQ(s.WaitExit(), ExitStatus::Code(255));
    EXPECT_TRUE(SameBytes(s.Unmatched(), "\r\n"));
    EXPECT_TRUE(dist.AllUnchanged());
}

INSTANTIATE_TEST_SUITE_P(AllWaitPoints, EndedWhileWaiting,
                         ::testing::Combine(::testing::ValuesIn(WaitPoints()),
                                            ::testing::ValuesIn(Endings())),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).Name) + "_" +
                                    std::get<1>(info.param).Name;
                         });

// ---------------------------------------------------------------------------
// Ctrl+Z at each wait point, under the job-control parent.

// The job parent's log, read afresh on each look.
struct JobLog {
    std::string Path;

    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::optional<std::string> text = ReadFile(Path);
        size_t start = 0;
        while (text && start < text->size()) {
            size_t end = text->find('\n', start);
            if (end == std::string::npos) {
                break;  // a line still being written
            }
            lines.push_back(text->substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }
    // Waits (reading the program's output meanwhile) for a line that begins
    // with `prefix` after the first `skip` lines; returns its index or -1.
    int WaitFor(Session& s, const std::string& prefix, size_t skip = 0) const {
        int found = -1;
        (void)s.WaitUntil([&] {
            std::vector<std::string> lines = Lines();
            for (size_t i = skip; i < lines.size(); i++) {
                if (lines[i].starts_with(prefix)) {
                    found = static_cast<int>(i);
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    std::string Text() const { return ReadFile(Path).value_or("(no log)"); }
};

// Ends the program by its id should a failed test leave it behind (it is not
// in the harness's process group).
struct KillOnExit {
    pid_t Pid = -1;
    const JobLog& Log;
    ~KillOnExit() {
        if (Pid <= 0) {
            return;
        }
        for (const std::string& line : Log.Lines()) {
            if (line.starts_with("exited ") || line.starts_with("killed ")) {
                return;
            }
        }
        kill(Pid, SIGKILL);
    }
};

// After a continue: the settings the program had before the stop, in key
// mode; the screen as it was, written once again, and nothing else (the
// output before the stop ends with the same screen: wait for the bytes);
// then each key read at once and unechoed: the output is the program's alone.
void ExpectResumedAsBefore(Session& s, const struct termios& waiting, size_t beforeStop,
                           const WaitPointCase& point) {
    EXPECT_TRUE(WaitForSettings(
        s, [&](const struct termios& t) { return SameTerminalSettings(t, waiting); },
        "the settings it had before the stop"))
        << SameTerminalSettings(*s.TerminalSettings(), waiting).message();
    EXPECT_TRUE(InKeyMode(*s.TerminalSettings()));
    EXPECT_TRUE(
        s.WaitUntil([&] { return s.Transcript().size() >= beforeStop + point.Screen.size(); }));
    EXPECT_TRUE(SameBytes(s.Transcript().substr(beforeStop), point.Screen));
    for (const Step& step : point.Afterwards) {
        ASSERT_TRUE(s.Send(step.Send));
        ASSERT_TRUE(s.WaitForEnd(step.Then));
    }
}

class SuspendedWhileWaiting : public ::testing::TestWithParam<WaitPointCase> {};

TEST_P(SuspendedWhileWaiting, StopsWithTheSettingsRestoredAndResumesInItsMode) {
    const WaitPointCase& point = GetParam();
    const char* wrapper = std::getenv("ORVEXSET_PROGRAM_WRAPPER");
    if (wrapper != nullptr && std::string(wrapper).find("valgrind") != std::string::npos) {
        GTEST_SKIP() << "under valgrind a stop signal with its default action does not stop "
                        "the program";
    }
    E2E_SKIP_UNDER_WINE("the program runs under wine, whose console is not a pseudo-terminal");
    Distribution dist;
    ASSERT_TRUE(dist.Made());
    TempDir logDir;
    JobLog log{logDir / "job.log"};
    std::string self = SelfPath();
    ASSERT_FALSE(self.empty());
    Dialogue run(ProgramIn(dist.Dir(), {.program = self,
                                        .args = {kJobParentFlag, log.Path, ORVEXSET_BINARY},
                                        .mode = Mode::Terminal,
                                        .wrapped = false}));
    Session& s = run.S();
    E2E_ASSERT_STARTED(s);
    ASSERT_EQ(log.WaitFor(s, "pid "), 0) << log.Text();
    KillOnExit guard{std::atoi(log.Lines()[0].c_str() + 4), log};
    ASSERT_GT(guard.Pid, 0);

    ASSERT_TRUE(Reach(run, point.Point, dist));
    const struct termios waiting = *s.TerminalSettings();
    const size_t beforeStop = s.Transcript().size();

    ASSERT_TRUE(s.Send("\x1a"));
    int stopped = log.WaitFor(s, "stopped ");
    ASSERT_GT(stopped, 0) << "the program did not stop:\n" << log.Text();
    EXPECT_EQ(log.Lines()[static_cast<size_t>(stopped)], "stopped " + std::to_string(SIGTSTP));
    EXPECT_TRUE(SameTerminalSettings(*s.TerminalSettings(), *s.InitialTerminalSettings()))
        << "while stopped";

    // As fg does: the program is still the foreground group; continue it.
    ASSERT_EQ(kill(guard.Pid, SIGCONT), 0) << strerror(errno);
    ASSERT_GT(log.WaitFor(s, "continued", static_cast<size_t>(stopped) + 1), 0) << log.Text();
    ExpectResumedAsBefore(s, waiting, beforeStop, point);
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_EQ(s.WaitExit(), ExitStatus::Code(0)) << log.Text();
    std::optional<struct termios> final = s.TerminalSettings();
    ASSERT_TRUE(final.has_value());
    EXPECT_TRUE(SameTerminalSettings(*final, *s.InitialTerminalSettings()));
    EXPECT_TRUE(dist.AllUnchanged());
}

INSTANTIATE_TEST_SUITE_P(AllWaitPoints, SuspendedWhileWaiting, ::testing::ValuesIn(WaitPoints()),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------
// Stopped from outside (SIGSTOP, which no program can catch), the terminal
// meanwhile set back to the shell's settings, then continued: the program
// puts its own mode back and goes on.

// Whether the process is stopped, as /proc tells.
bool Stopped(pid_t pid) {
    std::optional<std::string> stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat ? stat->rfind(')') : std::string::npos;
    return paren != std::string::npos && paren + 2 < stat->size() && (*stat)[paren + 2] == 'T';
}

// Sets the program's terminal, reached through its standard input.
::testing::AssertionResult SetTerminal(pid_t pid, const struct termios& settings) {
    std::string path = "/proc/" + std::to_string(pid) + "/fd/0";
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) {
        return ::testing::AssertionFailure() << path << ": " << strerror(errno);
    }
    int r = tcsetattr(fd, TCSANOW, &settings);
    int error = errno;
    close(fd);
    if (r != 0) {
        return ::testing::AssertionFailure() << "tcsetattr: " << strerror(error);
    }
    return ::testing::AssertionSuccess();
}

class StoppedFromOutside : public ::testing::TestWithParam<WaitPointCase> {};

TEST_P(StoppedFromOutside, TakesItsModeBackWhenContinued) {
    const WaitPointCase& point = GetParam();
    if (!ProgramWrapper(ORVEXSET_BINARY).empty()) {
        GTEST_SKIP() << "stops the program itself, not the program wrapper (valgrind, wine) in "
                        "front of it";
    }
    Distribution dist;
    ASSERT_TRUE(dist.Made());
    Dialogue run(ProgramIn(dist.Dir(), Mode::Terminal));
    Session& s = run.S();
    E2E_ASSERT_STARTED(s);
    ASSERT_TRUE(Reach(run, point.Point, dist));
    const struct termios waiting = *s.TerminalSettings();
    const size_t beforeStop = s.Transcript().size();

    ASSERT_TRUE(s.Signal(SIGSTOP, false));
    ASSERT_TRUE(s.WaitUntil([&] { return Stopped(s.Pid()); })) << "the program did not stop";
    ASSERT_TRUE(SetTerminal(s.Pid(), *s.InitialTerminalSettings()));
    ASSERT_TRUE(SameTerminalSettings(*s.TerminalSettings(), *s.InitialTerminalSettings()));
    ASSERT_FALSE(InKeyMode(*s.TerminalSettings())) << "the shell's settings echo and edit lines";
    ASSERT_TRUE(s.Signal(SIGCONT, false));

    ExpectResumedAsBefore(s, waiting, beforeStop, point);
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_EQ(s.WaitExit(), ExitStatus::Code(0)) << s.Log();
    ASSERT_TRUE(s.TerminalSettings().has_value());
    EXPECT_TRUE(SameTerminalSettings(*s.TerminalSettings(), *s.InitialTerminalSettings()));
    EXPECT_TRUE(dist.AllUnchanged());
}

INSTANTIATE_TEST_SUITE_P(AllWaitPoints, StoppedFromOutside, ::testing::ValuesIn(WaitPoints()),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
