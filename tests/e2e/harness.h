// Runs a real program through pipes or on a pseudo-terminal and checks the
// bytes it writes. Every read and wait is bounded in time, and a Session
// never leaves its child behind.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/same_bytes.h"
#include "support/screens.h"

namespace e2e {

// Long enough for a loaded machine, short enough that a hang fails fast.
constexpr int kDefaultTimeoutMs = 5000;
// How long a test listens to prove that the program wrote nothing.
constexpr int kDefaultQuietMs = 250;

// Every wait of the harness is stretched by ORVEXSET_TIME_SCALE for slow
// runs, through one of these two.
// A deadline in milliseconds, for a wait that ends as soon as what it waits
// for has come.
int Scaled(int ms);
// A fixed period in milliseconds (listening for silence), which is always
// waited out whole: stretched as a deadline is, but at most four times, so
// that slow runs do not become endless. The gaps of SendSlowly are not
// stretched: they are measured against the program's own timing.
int ScaledPeriod(int ms);

// The words of ORVEXSET_PROGRAM_WRAPPER (its first word, a program, as a
// full path), which a Session puts in front of the program it starts,
// whatever that program's name; empty when the variable is not set.
std::vector<std::string> ProgramWrapper();
// The same: the program no longer matters (for callers that name it).
std::vector<std::string> ProgramWrapper(const std::string& program);

// `program`, or ORVEXSET_PROGRAM in its place when `program` is orvexset and
// that is set (the Windows program, orvexset.exe, run through the wrapper).
std::string ProgramUnderTest(const std::string& program);

// Whether the wrapper runs the program under wine, whose console is its own
// and not the pseudo-terminal the program would be started on.
bool ProgramRunsUnderWine();

// The one way a test that cannot run under wine says so:
// E2E_SKIP_UNDER_WINE("why") skips it there with kUnderWine and the reason.
inline constexpr const char* kUnderWine = "the program runs under wine: ";
#define E2E_SKIP_UNDER_WINE(why)                      \
    do {                                              \
        if (::e2e::ProgramRunsUnderWine()) {          \
            GTEST_SKIP() << ::e2e::kUnderWine << why; \
        }                                             \
    } while (0)

// ---------------------------------------------------------------------------
// Expected transcripts, written readably.

inline const std::string kCr = "\r";
inline const std::string kLf = "\n";
inline const std::string kCrLf = "\r\n";
inline const std::string kBel = "\a";

// n copies of text.
std::string Repeat(std::string_view text, int n);
// n line feeds.
std::string Lfs(int n);
// text followed by CR LF.
std::string Line(std::string_view text = {});
// What the program writes to clear the screen: CR and 25 LF.
using support::ClearScreen;

// ---------------------------------------------------------------------------
// Comparing bytes.

// The bytes shown readably, as support::ShowBytes does.
std::string Escape(std::string_view bytes);

// Success when both are equal; otherwise where they part, shown readably.
using support::SameBytes;

// Compares what a program can change about a terminal (flags and control
// characters) and names every field that differs.
::testing::AssertionResult SameTerminalSettings(const struct termios& actual,
                                                const struct termios& expected);

// ---------------------------------------------------------------------------
// How a program ended.

struct ExitStatus {
    enum class Kind {
        NotStarted,
        Exited,    // value: exit code
        Signaled,  // value: the signal that ended it
        TimedOut,  // still running at the deadline; the harness killed it
    };
    Kind kind = Kind::NotStarted;
    int value = 0;

    static ExitStatus Code(int code) { return {Kind::Exited, code}; }
    static ExitStatus Killed(int sig) { return {Kind::Signaled, sig}; }
    static ExitStatus StillRunning() { return {Kind::TimedOut, 0}; }

    bool operator==(const ExitStatus&) const = default;
    std::string ToString() const;
};
void PrintTo(const ExitStatus& status, std::ostream* os);

// ---------------------------------------------------------------------------
// A running program.

enum class Mode {
    Pipes,     // stdin and stdout are pipes; stderr is captured separately
    Terminal,  // stdin, stdout and stderr are a pseudo-terminal, the child's controlling one
};

struct Options {
    std::string program = {};            // path of the executable (no PATH search)
    std::vector<std::string> args = {};  // arguments after argv[0]
    std::string dir = {};                // working directory; empty: the test's own
    Mode mode = Mode::Pipes;
    // Set (or replaced) in the child's environment, which otherwise is the test's.
    std::vector<std::pair<std::string, std::string>> env = {};
    int rows = 25;
    int cols = 80;
    // How the program finds its process at the start: these of its standard
    // descriptors (0, 1, 2) closed, these signals ignored (as nohup or a
    // shell's background job leaves them), and running as this user and group
    // (-1: the test's; another one needs a test run as root).
    std::vector<int> closedFds = {};
    std::vector<int> ignoredSignals = {};
    // These signals blocked at the start (none otherwise), and the soft
    // file-size limit in bytes, the hard one left as it is (-1: the test's
    // own).
    std::vector<int> blockedSignals = {};
    long long fileSizeLimit = -1;
    int uid = -1;
    int gid = -1;
    // With ORVEXSET_PROGRAM_WRAPPER in front of the program; false for a
    // helper that starts the program under test itself.
    bool wrapped = true;
};

// One entry of the traffic log.
struct Event {
    enum class Kind { Sent, Output, ErrorOutput, Note };
    double ms;  // since the session started
    Kind kind;
    std::string bytes;
};

class Session {
  public:
    explicit Session(Options options);
    // Kills the child's process group if it still runs, and reaps the child.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool Started() const { return pid_ > 0; }
    // Terminal mode only: no pseudo-terminal could be opened (tests skip).
    bool NoTerminal() const { return noTerminal_; }
    // Why the program could not be started.
    const std::string& Error() const { return error_; }
    pid_t Pid() const { return pid_; }
    Mode GetMode() const { return mode_; }

    // Writes bytes to the program's input, reading its output meanwhile so that
    // neither side can block the other.
    ::testing::AssertionResult Send(std::string_view bytes);
    // Writes one byte at a time with gapMs between them (and reads output in the
    // gaps), so that a sequence reaches the program across several reads.
    ::testing::AssertionResult SendSlowly(std::string_view bytes, int gapMs = 50);
    // Pipes: closes the program's input (end of input). Terminal: fails.
    ::testing::AssertionResult CloseInput();
    // Pipes: stops reading the program's output and closes it, as a reader
    // that went away would (a pager quit, a dropped connection); the
    // program's further writes find no reader. Terminal: fails.
    ::testing::AssertionResult CloseOutput();

    // Reads output until the text occurs in the output after the cursor (the
    // end of the previous match), then moves the cursor past the match. Fails
    // at the deadline or once the program has ended without writing the text.
    [[nodiscard]] ::testing::AssertionResult WaitFor(std::string_view text,
                                                     int timeoutMs = kDefaultTimeoutMs);
    // Reads output until the whole output ends with the text (the program has
    // written it and nothing after it yet); moves the cursor to the end.
    [[nodiscard]] ::testing::AssertionResult WaitForEnd(std::string_view text,
                                                        int timeoutMs = kDefaultTimeoutMs);
    // Reads output meanwhile (without moving the cursor) until done() holds,
    // for at most timeoutMs; whether it held. For what lies outside the output:
    // the terminal's settings, a file that another process writes.
    [[nodiscard]] bool WaitUntil(const std::function<bool()>& done,
                                 int timeoutMs = kDefaultTimeoutMs);
    // Reads for ms and returns all output after the cursor (what arrived now
    // and whatever no wait has matched); moves the cursor to the end.
    std::string Quiet(int ms = kDefaultQuietMs);
    // Output after the cursor, without reading or moving the cursor.
    std::string Unmatched() const { return out_.substr(cursor_); }

    // Waits until the program ends and reads the rest of its output. A program
    // still running at the deadline is killed with SIGKILL (with its process
    // group) and reported as TimedOut. Later calls return the same status.
    ExitStatus WaitExit(int timeoutMs = kDefaultTimeoutMs);
    bool Ended() const { return reaped_; }

    // Every byte the program wrote to stdout (terminal: every byte read from
    // the master side, stderr and the terminal's echo included).
    const std::string& Transcript() const { return out_; }
    // Pipes: every byte the program wrote to stderr.
    const std::string& Stderr() const { return err_; }

    // Sends a signal to the child's process group (group == false: to the
    // child alone). Fails once the child has ended.
    ::testing::AssertionResult Signal(int sig, bool group = true);

    // Terminal mode: the settings given to the terminal before the program
    // started, and its settings now (after the program ended: at its end).
    std::optional<struct termios> InitialTerminalSettings() const;
    std::optional<struct termios> TerminalSettings() const;

    const std::vector<Event>& Events() const { return events_; }
    // The traffic log, escaped, one event a line (the last maxEvents events).
    std::string Log(size_t maxEvents = 40) const;

  private:
    using Clock = std::chrono::steady_clock;
    template <typename Done>
    bool Pump(Clock::time_point deadline, Done done);
    void PumpFor(int ms);
    bool ReadAvailable(int& fd, std::string& into, Event::Kind kind);
    void CheckChild(bool block);
    void OnChildEnded();
    bool OutputEnded() const;
    void KillGroup();
    void Note(std::string text);
    std::string Describe() const;
    int WriteFd() const { return mode_ == Mode::Terminal ? master_ : stdin_; }
    void CloseAll();

    Mode mode_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int rawStatus_ = 0;
    bool timedOut_ = false;
    bool noTerminal_ = false;
    std::string error_;

    int master_ = -1;
    int slave_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    int stderr_ = -1;
    // The master side, as a read end; -1 once it reported its end.
    int masterRead_ = -1;

    std::string out_;
    std::string err_;
    size_t cursor_ = 0;
    struct termios initial_ {};
    struct termios final_ {};
    bool haveFinal_ = false;

    Clock::time_point start_;
    std::vector<Event> events_;
};

// In a test body: skips the test when the session needed a pseudo-terminal and
// none was available; fails it when the program did not start.
#define E2E_ASSERT_STARTED(session)                                                   \
    do {                                                                              \
        if ((session).NoTerminal()) {                                                 \
            GTEST_SKIP() << "no pseudo-terminal available: " << (session).Error();    \
        }                                                                             \
        ASSERT_TRUE((session).Started()) << "could not start: " << (session).Error(); \
    } while (0)

// Whether a pseudo-terminal can be opened here; why not in *why.
bool PseudoTerminalAvailable(std::string* why = nullptr);

// ---------------------------------------------------------------------------
// Files for a test.

// A fresh directory under $TMPDIR (or /tmp), removed with all its contents.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Empty when the directory could not be made.
    const std::string& Path() const { return path_; }
    // Path() + "/" + name.
    std::string operator/(std::string_view name) const;

  private:
    std::string path_;
};

// Writes the bytes as the whole file; false on any failure.
bool WriteFile(const std::string& path, std::string_view bytes);

// The strace on PATH, or empty when there is none.
std::string FindStrace();
// The whole file; nullopt when it cannot be read.
std::optional<std::string> ReadFile(const std::string& path);

}  // namespace e2e
