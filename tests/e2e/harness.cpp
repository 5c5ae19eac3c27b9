/*
 * Runs a program as a child process on a pseudo-terminal or through three pipes, and lets tests
 * type to it, wait for output, signal it and collect its exit status. The Session constructor
 * builds arguments and environment, forks, and learns through a close-on-exec pipe whether exec
 * worked; on failure it leaves a message in error_ and no pid. Afterwards the waiting calls go
 * through Pump, which alternates between reaping the child and draining its output into out_, err_
 * and the timed event log. A cursor into out_ marks what earlier waits have consumed, so the order
 * of calls matters. Settings comparison, temporary directories and file helpers complete the
 * support for tests.
 */
#include "harness.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "support/show_bytes.h"

extern char** environ;

namespace e2e {

// ORVEXSET_PROGRAM_WRAPPER (for example "valgrind -q --error-exitcode=99")
// is put in front of every program a session starts, unless the session
// says otherwise, and ORVEXSET_TIME_SCALE stretches the waits, for runs
// under a slow checker.
namespace {

// A path without a slash gives npos, and npos + 1 wraps to 0, so the whole string comes back.
std::string BaseName(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1);
}

}  // namespace

// Only a program whose file name is exactly orvexset is swapped for the one named in the
// environment; helpers such as /bin/sh keep their own path. An empty variable counts as unset.
std::string ProgramUnderTest(const std::string& program) {
    const char* replacement = std::getenv("ORVEXSET_PROGRAM");
    if (replacement == nullptr || *replacement == 0 || BaseName(program) != "orvexset") {
        return program;
    }
    return replacement;
}

// Looks at the wrapper's first word alone, by prefix, so /usr/bin/wine64 counts as well as wine.
bool ProgramRunsUnderWine() {
    std::vector<std::string> words = ProgramWrapper();
    return !words.empty() && BaseName(words[0]).starts_with("wine");
}

// Splits at spaces only: quotes and backslashes have no special meaning, so a wrapper argument
// cannot contain a space. The terminating zero is handled like a space, which stores the last word
// before the loop ends.
std::vector<std::string> ProgramWrapper() {
    std::vector<std::string> words;
    const char* wrapper = std::getenv("ORVEXSET_PROGRAM_WRAPPER");
    if (wrapper == nullptr) {
        return words;
    }
    std::string word;
    for (const char* c = wrapper;; ++c) {
        if (*c == ' ' || *c == 0) {
            if (!word.empty()) {
                words.push_back(word);
            }
            word.clear();
            if (*c == 0) {
                break;
            }
        } else {
            word += *c;
        }
    }
    // The session starts programs with execve, which does not search PATH, so a bare wrapper name
    // is resolved here. A name that already has a slash is kept.
    if (!words.empty() && words[0].find('/') == std::string::npos) {
        const char* path = std::getenv("PATH");
        std::string dirs = path ? path : "/usr/bin:/bin";
        size_t start = 0;
        while (start <= dirs.size()) {
            size_t end = dirs.find(':', start);
            if (end == std::string::npos) {
                end = dirs.size();
            }
            std::string candidate = dirs.substr(start, end - start) + "/" + words[0];
            if (access(candidate.c_str(), X_OK) == 0) {
                words[0] = candidate;
                break;
            }
            // For the last directory end equals dirs.size(), so start moves one past it and the
            // loop stops. If no candidate is executable, the bare name stays and the failure shows
            // up at exec.
            start = end + 1;
        }
    }
    return words;
}

// The program's name has no influence here; the wrapper is the same for all of them.
std::vector<std::string> ProgramWrapper(const std::string&) {
    return ProgramWrapper();
}

// The scale is read from the environment once, at the first call, so later changes to the variable
// have no effect. atoi gives 0 for text that is not a number, and values below 1 fall back to 1.
int Scaled(int ms) {
    static const int scale = [] {
        const char* s = std::getenv("ORVEXSET_TIME_SCALE");
        int v = s ? std::atoi(s) : 1;
        return v > 0 ? v : 1;
    }();
    return ms * scale;
}

// For waits that are always sat out in full, where stretching costs real time: with a scale of 10,
// Scaled(200) is 2000 but this gives 800.
int ScaledPeriod(int ms) {
    return std::min(Scaled(ms), ms * 4);
}

// ---------------------------------------------------------------------------
// Expected transcripts.

std::string Repeat(std::string_view text, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += text;
    }
    return s;
}

std::string Lfs(int n) {
    // A negative n is raised to 0 first, since casting it to size_t would ask for an enormous
    // string.
    return std::string(static_cast<size_t>(std::max(n, 0)), '\n');
}

std::string Line(std::string_view text) {
    return std::string(text) + kCrLf;
}

// ---------------------------------------------------------------------------
// Comparing bytes.

std::string Escape(std::string_view bytes) {
    return support::ShowBytes(bytes);
}

namespace {

// Escaped text cut to at most its last (or first) limit bytes.
std::string EscapeTail(std::string_view bytes, size_t limit) {
    // The limit counts raw bytes before escaping, so the printed text can be longer. The dots
    // stand outside the quotes to keep them apart from real output.
    if (bytes.size() <= limit) {
        return "\"" + Escape(bytes) + "\"";
    }
    return "...\"" + Escape(bytes.substr(bytes.size() - limit)) + "\"";
}

std::string EscapeHead(std::string_view bytes, size_t limit) {
    if (bytes.size() <= limit) {
        return "\"" + Escape(bytes) + "\"";
    }
    return "\"" + Escape(bytes.substr(0, limit)) + "\"...";
}

}  // namespace

namespace {

// Pairs a termios bit with its name for CompareFlags. Flags that some platforms lack are guarded
// by #ifdef in the tables below.
struct FlagName {
    tcflag_t bit;
    const char* name;
};

const FlagName kIflags[] = {
    {IGNBRK, "IGNBRK"},   {BRKINT, "BRKINT"}, {IGNPAR, "IGNPAR"}, {PARMRK, "PARMRK"},
    {INPCK, "INPCK"},     {ISTRIP, "ISTRIP"}, {INLCR, "INLCR"},   {IGNCR, "IGNCR"},
    {ICRNL, "ICRNL"},     {IXON, "IXON"},     {IXANY, "IXANY"},   {IXOFF, "IXOFF"},
#ifdef IMAXBEL
    {IMAXBEL, "IMAXBEL"},
#endif
#ifdef IUTF8
    {IUTF8, "IUTF8"},
#endif
};
const FlagName kOflags[] = {
    {OPOST, "OPOST"}, {ONLCR, "ONLCR"}, {OCRNL, "OCRNL"}, {ONOCR, "ONOCR"}, {ONLRET, "ONLRET"}};
const FlagName kCflags[] = {{CSIZE, "CSIZE"},   {CSTOPB, "CSTOPB"}, {CREAD, "CREAD"},
                            {PARENB, "PARENB"}, {HUPCL, "HUPCL"},   {CLOCAL, "CLOCAL"}};
const FlagName kLflags[] = {
    {ISIG, "ISIG"},       {ICANON, "ICANON"}, {ECHO, "ECHO"},
    {ECHOE, "ECHOE"},     {ECHOK, "ECHOK"},   {ECHONL, "ECHONL"},
    {NOFLSH, "NOFLSH"},   {TOSTOP, "TOSTOP"}, {IEXTEN, "IEXTEN"},
#ifdef ECHOCTL
    {ECHOCTL, "ECHOCTL"},
#endif
#ifdef ECHOKE
    {ECHOKE, "ECHOKE"},
#endif
};

// Writes nothing when the fields are equal, which SameTerminalSettings relies on. Otherwise it
// prints both values, then a sign and name for each differing flag in the table: actual
// ICANON|ECHO against expected ICANON gives "+ECHO", the reverse "-ECHO". A differing bit without
// a table entry shows only in the hexadecimal values.
template <size_t N>
void CompareFlags(std::ostream& msg, const char* field, tcflag_t actual, tcflag_t expected,
                  const FlagName (&names)[N]) {
    if (actual == expected) {
        return;
    }
    char hex[64];
    std::snprintf(hex, sizeof hex, "0x%x, expected 0x%x", static_cast<unsigned>(actual),
                  static_cast<unsigned>(expected));
    msg << "\n  " << field << ": actual " << hex;
    // The exclusive or leaves just the bits that differ, so flags that agree are not listed.
    tcflag_t diff = actual ^ expected;
    for (const FlagName& f : names) {
        if (diff & f.bit) {
            msg << " " << ((actual & f.bit) ? "+" : "-") << f.name;
        }
    }
}

struct CcName {
    int index;
    const char* name;
};

const CcName kCcNames[] = {
    {VINTR, "VINTR"},       {VQUIT, "VQUIT"}, {VERASE, "VERASE"}, {VKILL, "VKILL"},
    {VEOF, "VEOF"},         {VTIME, "VTIME"}, {VMIN, "VMIN"},     {VSTART, "VSTART"},
    {VSTOP, "VSTOP"},       {VSUSP, "VSUSP"}, {VEOL, "VEOL"},
#ifdef VREPRINT
    {VREPRINT, "VREPRINT"},
#endif
#ifdef VDISCARD
    {VDISCARD, "VDISCARD"},
#endif
#ifdef VWERASE
    {VWERASE, "VWERASE"},
#endif
#ifdef VLNEXT
    {VLNEXT, "VLNEXT"},
#endif
#ifdef VEOL2
    {VEOL2, "VEOL2"},
#endif
};

// Slots without a name in the table still get a usable label, for example "c_cc[17]" if index 17
// is not listed.
std::string CcLabel(int i) {
    for (const CcName& c : kCcNames) {
        if (c.index == i) {
            return c.name;
        }
    }
    return "c_cc[" + std::to_string(i) + "]";
}

}  // namespace

::testing::AssertionResult SameTerminalSettings(const struct termios& actual,
                                                const struct termios& expected) {
    // The message doubles as the result: an empty one means equal. The four flag fields and the
    // control characters are compared, while line speeds are not.
    std::ostringstream msg;
    CompareFlags(msg, "c_iflag", actual.c_iflag, expected.c_iflag, kIflags);
    CompareFlags(msg, "c_oflag", actual.c_oflag, expected.c_oflag, kOflags);
    CompareFlags(msg, "c_cflag", actual.c_cflag, expected.c_cflag, kCflags);
    CompareFlags(msg, "c_lflag", actual.c_lflag, expected.c_lflag, kLflags);
    for (int i = 0; i < NCCS; ++i) {
        if (actual.c_cc[i] != expected.c_cc[i]) {
            msg << "\n  " << CcLabel(i) << ": actual " << static_cast<int>(actual.c_cc[i])
                << ", expected " << static_cast<int>(expected.c_cc[i]);
        }
    }
    if (msg.str().empty()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "terminal settings differ:" << msg.str();
}

// ---------------------------------------------------------------------------
// Exit status.

std::string ExitStatus::ToString() const {
    // What value means depends on kind: the exit code for Exited, the signal number for Signaled.
    // There is no default case, so compilers can warn when a new kind is not handled.
    switch (kind) {
        case Kind::NotStarted:
            return "not started";
        case Kind::Exited:
            return "exit code " + std::to_string(value);
        case Kind::Signaled:
            return "killed by signal " + std::to_string(value) + " (" + strsignal(value) + ")";
        case Kind::TimedOut:
            return "still running at the deadline (killed by the harness)";
    }
    return "?";
}

void PrintTo(const ExitStatus& status, std::ostream* os) {
    *os << status.ToString();
}

// ---------------------------------------------------------------------------
// Session.

namespace {

// Stages of the child's start-up, reported back through a pipe on failure.
enum ChildStage { StageSetup = 1, StageChdir = 2, StageExec = 3 };

// Sent as raw bytes through the report pipe. Both ends are the same program image after fork, so
// the layout agrees, and the struct is small enough for a pipe to take it in one piece.
struct ChildFailure {
    int stage;
    int err;
};

// Must be called straight after the failing call, because it picks up errno. It uses write and
// _exit, both async-signal-safe; _exit also skips exit handlers and stdio buffers copied from the
// test process, which would otherwise run or be flushed twice.
[[noreturn]] void ChildFail(int fd, int stage) {
    ChildFailure f{stage, errno};
    ssize_t ignored = write(fd, &f, sizeof f);
    (void)ignored;
    _exit(127);
}

// A freshly opened terminal: line editing, echo, signals, CR to LF on input,
// LF to CR LF on output.
struct termios SaneSettings() {
    // Starts from all zeros, so flags and control characters not named below are off, whatever the
    // system's own defaults are.
    struct termios t {};
    t.c_iflag = BRKINT | ICRNL | IXON;
#ifdef IMAXBEL
    t.c_iflag |= IMAXBEL;
#endif
#ifdef IUTF8
    t.c_iflag |= IUTF8;
#endif
    t.c_oflag = OPOST | ONLCR;
    t.c_cflag = CS8 | CREAD;
    t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
#ifdef ECHOCTL
    t.c_lflag |= ECHOCTL;
#endif
#ifdef ECHOKE
    t.c_lflag |= ECHOKE;
#endif
    t.c_cc[VINTR] = 0x03;
    t.c_cc[VQUIT] = 0x1c;
    t.c_cc[VERASE] = 0x7f;
    t.c_cc[VKILL] = 0x15;
    t.c_cc[VEOF] = 0x04;
    // With line editing off, this pair makes a read wait without a time limit until at least one
    // byte is there.
    t.c_cc[VTIME] = 0;
    t.c_cc[VMIN] = 1;
    t.c_cc[VSTART] = 0x11;
    t.c_cc[VSTOP] = 0x13;
    t.c_cc[VSUSP] = 0x1a;
#ifdef VREPRINT
    t.c_cc[VREPRINT] = 0x12;
#endif
#ifdef VDISCARD
    t.c_cc[VDISCARD] = 0x0f;
#endif
#ifdef VWERASE
    t.c_cc[VWERASE] = 0x17;
#endif
#ifdef VLNEXT
    t.c_cc[VLNEXT] = 0x16;
#endif
    cfsetispeed(&t, B38400);
    cfsetospeed(&t, B38400);
    return t;
}

// Reads the flags and adds to them, so those already set survive. The command pair selects
// descriptor flags (F_GETFD, F_SETFD) or file status flags (F_GETFL, F_SETFL).
void SetFlag(int fd, int getCmd, int setCmd, int flag) {
    int flags = fcntl(fd, getCmd);
    if (flags >= 0) {
        fcntl(fd, setCmd, flags | flag);
    }
}

// Takes the descriptor by reference and leaves -1 behind, so closing the same variable twice does
// nothing the second time and cannot hit a number that has since been reused.
void CloseFd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// Copies fd to a number of at least 10, so that placing the child's standard
// descriptors cannot overwrite another source; the copy closes at exec.
int Lift(int fd, int failFd) {
    int lifted = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    if (lifted < 0) {
        ChildFail(failFd, StageSetup);
    }
    return lifted;
}

}  // namespace

// Does not throw for a failed start: error_ says why, and pid_ is set only once exec is known to
// have succeeded. Options come by value because the program path may be replaced below.
Session::Session(Options options) : mode_(options.mode), start_(Clock::now()) {
    // A child that has gone away must fail a Send, not kill the test.
    static const bool sigpipeIgnored = [] {
        // This applies to the whole test process and is done once. Ignored signals stay ignored
        // across exec, so the child resets its handlers before starting the program.
        signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)sigpipeIgnored;

    if (options.program.empty()) {
        error_ = "no program given";
        return;
    }
    if (options.wrapped) {
        options.program = ProgramUnderTest(options.program);
        if (mode_ == Mode::Terminal && ProgramRunsUnderWine()) {
            noTerminal_ = true;
            error_ = "the program runs under wine, whose console is not a pseudo-terminal";
            return;
        }
    }

    // Everything the child needs is built before fork, which leaves the
    // child with only async-signal-safe calls to make.
    std::vector<std::string> argStrings;
    if (options.wrapped) {
        argStrings = ProgramWrapper();
    }
    // The number of wrapper words is also the program's position in argv: 0 without a wrapper, 3
    // for "valgrind -q --error-exitcode=99". The wrapper, if there is one, is what gets executed
    // as argv[0].
    size_t programIndex = argStrings.size();
    argStrings.push_back(options.program);
    // What a wrapper run as another user is given for the program: a
    // descriptor opened before the switch (see the child below).
    constexpr int kProgramFd = 1000;
    std::string programByFd = "/proc/self/fd/" + std::to_string(kProgramFd);
    argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());
    // The pointers refer into argStrings, so they are taken only after the last string is added;
    // growing the vector later could move the strings and leave them dangling.
    std::vector<char*> argv;
    for (std::string& s : argStrings) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);

    std::vector<std::string> envStrings;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        // The name must be followed directly by '=', so overriding PATH does not drop PATHEXT=...
        // as well. Removing the inherited entry first avoids two values for one name.
        bool replaced = std::any_of(options.env.begin(), options.env.end(), [&](const auto& kv) {
            return entry.size() > kv.first.size() && entry.starts_with(kv.first) &&
                   entry[kv.first.size()] == '=';
        });
        if (!replaced) {
            envStrings.emplace_back(entry);
        }
    }
    for (const auto& [name, value] : options.env) {
        envStrings.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (std::string& s : envStrings) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);

    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (mode_ == Mode::Terminal) {
        struct termios t = SaneSettings();
        struct winsize ws {};
        ws.ws_row = static_cast<unsigned short>(options.rows);
        ws.ws_col = static_cast<unsigned short>(options.cols);
        // The parent keeps the slave side open too. That lets it read the terminal's settings
        // while the program runs, and it delays end of output on the master until OnChildEnded
        // closes it.
        if (openpty(&master_, &slave_, nullptr, &t, &ws) < 0) {
            noTerminal_ = true;
            error_ = std::string("openpty: ") + strerror(errno);
            return;
        }
        SetFlag(master_, F_GETFD, F_SETFD, FD_CLOEXEC);
        SetFlag(slave_, F_GETFD, F_SETFD, FD_CLOEXEC);
        // ReadAvailable reads until the call would block, so the master must not block. The slave
        // is left alone, because its mode would be shared with the program.
        SetFlag(master_, F_GETFL, F_SETFL, O_NONBLOCK);
        // Records what the terminal actually holds, rather than what was asked for, as the state
        // to compare with later.
        tcgetattr(slave_, &initial_);
    } else {
        // The arrays start at -1, so if a later pipe2 fails, the clean-up closes the pairs that
        // exist and skips the others.
        if (pipe2(in, O_CLOEXEC) < 0 || pipe2(out, O_CLOEXEC) < 0 || pipe2(err, O_CLOEXEC) < 0) {
            error_ = std::string("pipe: ") + strerror(errno);
            for (int* p : {in, out, err}) {
                CloseFd(p[0]);
                CloseFd(p[1]);
            }
            return;
        }
    }

    // Carries a ChildFailure from the child to the parent. A successful exec closes the write end
    // through O_CLOEXEC, which the parent sees as end of file with no data.
    int report[2];
    if (pipe2(report, O_CLOEXEC) < 0) {
        error_ = std::string("pipe: ") + strerror(errno);
        for (int* p : {in, out, err}) {
            CloseFd(p[0]);
            CloseFd(p[1]);
        }
        CloseAll();
        return;
    }

    pid_t pid = fork();
    if (pid == 0) {
        int failFd = report[1];
        // Its own session: a process group to signal and kill as a whole, and
        // no access to the terminal the tests were started from.
        if (setsid() < 0) {
            ChildFail(failFd, StageSetup);
        }
        int sources[3];
        if (mode_ == Mode::Terminal) {
            // Makes the pseudo-terminal the controlling terminal, so that typed interrupt
            // characters become signals. Only a session leader without a controlling terminal can
            // do this, hence setsid first.
            if (ioctl(slave_, TIOCSCTTY, 0) < 0) {
                ChildFail(failFd, StageSetup);
            }
            int s = Lift(slave_, failFd);
            sources[0] = sources[1] = sources[2] = s;
        } else {
            sources[0] = Lift(in[0], failFd);
            sources[1] = Lift(out[1], failFd);
            sources[2] = Lift(err[1], failFd);
        }
        for (int target = 0; target < 3; ++target) {
            // dup2 clears close-on-exec on the copy, so descriptors 0 to 2 survive exec while the
            // lifted originals do not.
            if (dup2(sources[target], target) < 0) {
                ChildFail(failFd, StageSetup);
            }
        }
        // Nothing the test process inherited reaches the program.
        bool marked = false;
#ifdef CLOSE_RANGE_CLOEXEC
        // Descriptors are marked rather than closed, because failFd is still needed to report a
        // failure. Where the call is missing or refused, the loop below marks 3 to 1023 one by
        // one.
        marked = close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0;
#endif
        for (int fd = 3; !marked && fd < 1024; ++fd) {
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        // Comes before the program is opened or executed, so a relative program path is resolved
        // from this directory. It also runs before the user switch, with the permissions of the
        // test process.
        if (!options.dir.empty() && chdir(options.dir.c_str()) < 0) {
            ChildFail(failFd, StageChdir);
        }
        struct sigaction sa {};
        sa.sa_handler = SIG_DFL;
        sigemptyset(&sa.sa_mask);
        // The handlers of SIGKILL and SIGSTOP cannot be changed; those calls fail and the result
        // is ignored on purpose.
        for (int sig = 1; sig < NSIG; ++sig) {
            sigaction(sig, &sa, nullptr);
        }
        sa.sa_handler = SIG_IGN;
        for (int sig : options.ignoredSignals) {
            sigaction(sig, &sa, nullptr);
        }
        sigset_t blocked;
        sigemptyset(&blocked);
        for (int sig : options.blockedSignals) {
            sigaddset(&blocked, sig);
        }
        // The signal mask survives exec, so it is replaced as a whole: the program starts with
        // exactly the requested signals blocked, whatever the test process had blocked.
        sigprocmask(SIG_SETMASK, &blocked, nullptr);
        if (options.fileSizeLimit >= 0) {
            // The soft limit alone, as `ulimit -S -f` sets it: the hard one
            // stays higher, so that only a program that reads the soft one
            // knows where its writes stop.
            struct rlimit limit;
            if (getrlimit(RLIMIT_FSIZE, &limit) != 0) {
                ChildFail(failFd, StageSetup);
            }
            limit.rlim_cur = static_cast<rlim_t>(options.fileSizeLimit);
            // A soft limit above the hard one is refused, so a lower hard limit is raised to
            // match. That needs privilege and therefore has to precede setuid.
            if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < limit.rlim_cur) {
                limit.rlim_max = limit.rlim_cur;
            }
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                ChildFail(failFd, StageSetup);
            }
        }
        // Opened while still root: another user may not be allowed to enter
        // the directories of a build (mktemp -d makes them for the owner
        // alone), but runs the program through this descriptor all the same;
        // a wrapper is given its path in /proc, which opens it whatever the
        // directories above.
        int programFd = -1;
        // With no wrapper the program can be started from the descriptor itself by fexecve, so
        // close-on-exec does no harm here.
        if (options.uid >= 0 && programIndex == 0) {
            programFd = open(argv[0], O_RDONLY | O_CLOEXEC);
        } else if (options.uid >= 0) {
            // No O_CLOEXEC here, and the descriptors were marked earlier, so the copy at
            // kProgramFd stays open across exec. The wrapper then opens /proc/self/fd/1000 as its
            // program. If opening or copying fails, argv keeps the ordinary path.
            int fd = open(argv[programIndex], O_RDONLY);
            if (fd >= 0 && dup2(fd, kProgramFd) == kProgramFd) {
                argv[programIndex] = programByFd.data();
            }
            if (fd >= 0 && fd != kProgramFd) {
                close(fd);
            }
        }
        // Groups go first: once setuid has given up root, the process may no longer change them.
        if (options.gid >= 0 && (setgroups(0, nullptr) != 0 || setgid(options.gid) != 0)) {
            ChildFail(failFd, StageSetup);
        }
        if (options.uid >= 0 && setuid(options.uid) != 0) {
            ChildFail(failFd, StageSetup);
        }
        // Left until the end so that the set-up above cannot reuse these numbers; the program
        // really starts with them closed, even if they are 0, 1 or 2.
        for (int fd : options.closedFds) {
            close(fd);
        }
        if (programFd >= 0) {
            // Returns only on failure, in which case execve tries the path as well. The error
            // reported is then the one from execve.
            fexecve(programFd, argv.data(), envp.data());
        }
        execve(argv[0], argv.data(), envp.data());
        ChildFail(failFd, StageExec);
    }

    // The parent has to drop its copies of the child's ends. Holding report[1] would make the read
    // below wait forever, and holding out[1] or err[1] would hide the end of output.
    CloseFd(report[1]);
    CloseFd(in[0]);
    CloseFd(out[1]);
    CloseFd(err[1]);
    if (pid < 0) {
        error_ = std::string("fork: ") + strerror(errno);
        CloseFd(report[0]);
        CloseFd(in[1]);
        CloseFd(out[0]);
        CloseFd(err[0]);
        CloseAll();
        return;
    }

    // The report pipe closes at exec; a failure arrives on it before that.
    ChildFailure failure{};
    ssize_t got;
    do {
        // Blocks until exec succeeds, which gives 0 bytes, or until a full ChildFailure arrives.
        // When this returns with nothing, the new program is already in place.
        got = read(report[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    CloseFd(report[0]);
    if (got == static_cast<ssize_t>(sizeof failure)) {
        int status;
        // The child has reported and is exiting, so it is reaped at once; otherwise it would stay
        // behind as a zombie, as pid_ is never set for it.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        const char* what = failure.stage == StageChdir  ? "chdir to "
                           : failure.stage == StageExec ? "exec of "
                                                        : "set-up for ";
        error_ = std::string(what) + (failure.stage == StageChdir ? options.dir : options.program) +
                 ": " + strerror(failure.err);
        CloseFd(in[1]);
        CloseFd(out[0]);
        CloseFd(err[0]);
        CloseAll();
        return;
    }

    // From here on the destructor is responsible for killing and reaping the child.
    pid_ = pid;
    if (mode_ == Mode::Terminal) {
        // A second copy of the number, so that reading can be marked as finished while master_
        // remains open until CloseAll.
        masterRead_ = master_;
    } else {
        stdin_ = in[1];
        stdout_ = out[0];
        stderr_ = err[0];
        for (int fd : {stdin_, stdout_, stderr_}) {
            // Needed by ReadAvailable, which drains until a read would block, and by Send, which
            // must go on reading output while the input pipe is full.
            SetFlag(fd, F_GETFL, F_SETFL, O_NONBLOCK);
        }
    }
    Note("started " + options.program + " as pid " + std::to_string(pid_) +
         (mode_ == Mode::Terminal ? " on a terminal" : " through pipes"));
}

// Kills before waiting: the blocking CheckChild would hang on a program that never ends by itself.
Session::~Session() {
    if (Started() && !reaped_) {
        KillGroup();
        CheckChild(true);
    }
    CloseAll();
}

void Session::CloseAll() {
    CloseFd(stdin_);
    CloseFd(stdout_);
    CloseFd(stderr_);
    CloseFd(slave_);
    CloseFd(master_);
    masterRead_ = -1;
}

void Session::KillGroup() {
    if (pid_ > 0) {
        // A negative number addresses the process group. The child called setsid, so its group has
        // the same number as its pid, and processes it started are reached too unless they moved
        // to another group.
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
    }
}

void Session::Note(std::string text) {
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
    events_.push_back({ms, Event::Kind::Note, std::move(text)});
}

// On a terminal there is a single stream, so error output arrives with the rest; with pipes both
// streams have to end.
bool Session::OutputEnded() const {
    if (mode_ == Mode::Terminal) {
        return masterRead_ < 0;
    }
    return stdout_ < 0 && stderr_ < 0;
}

// Drains fd completely and returns whether something was read. Each successful read becomes an
// event of its own, so the log shows the pieces and times in which output arrived. At the end of
// the stream the caller's variable becomes -1, which is how OutputEnded and Pump learn of it.
bool Session::ReadAvailable(int& fd, std::string& into, Event::Kind kind) {
    bool any = false;
    char buf[4096];
    while (fd >= 0) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<size_t>(n));
            double ms = std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
            events_.push_back({ms, kind, std::string(buf, static_cast<size_t>(n))});
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        // End of file, or EIO from the master once the terminal's other side
        // is closed and drained.
        if (fd != master_) {
            close(fd);
        }
        // For a terminal this clears masterRead_ only; master_ still holds the descriptor and
        // CloseAll closes it.
        fd = -1;
    }
    return any;
}

// Reaps the child at most once, since reaped_ guards against a second waitpid. With block false it
// only looks, and waitpid returns 0 while the child is still running.
void Session::CheckChild(bool block) {
    if (pid_ <= 0 || reaped_) {
        return;
    }
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
        rawStatus_ = status;
        reaped_ = true;
        OnChildEnded();
    } else if (r < 0) {
        // An error also counts as the end; otherwise waits would go on looking for a child that
        // can no longer be collected.
        reaped_ = true;
        Note(std::string("waitpid: ") + strerror(errno));
        OnChildEnded();
    }
}

void Session::OnChildEnded() {
    if (WIFEXITED(rawStatus_)) {
        Note("exited with code " + std::to_string(WEXITSTATUS(rawStatus_)));
    } else if (WIFSIGNALED(rawStatus_)) {
        Note("killed by signal " + std::to_string(WTERMSIG(rawStatus_)));
    }
    // The terminal as the program left it; closing our side of it lets the
    // master report the end once its last bytes are read.
    if (slave_ >= 0) {
        // Must be read before the slave is closed, as this is the last chance to see the settings.
        // TerminalSettings returns them from final_ afterwards.
        haveFinal_ = tcgetattr(slave_, &final_) == 0;
        CloseFd(slave_);
    }
}

// The loop behind the waiting calls. It returns true as soon as done() holds, and false at the
// deadline; it also stops early when the child is reaped and its output has ended, since nothing
// new can arrive. Conditions that already hold succeed without waiting, even with a deadline in
// the past.
template <typename Done>
bool Session::Pump(Clock::time_point deadline, Done done) {
    for (;;) {
        if (done()) {
            return true;
        }
        CheckChild(false);
        if (reaped_ && OutputEnded()) {
            // Asked once more, because CheckChild may just have set reaped_, which conditions such
            // as the one in WaitExit depend on.
            return done();
        }
        auto now = Clock::now();
        if (now >= deadline) {
            return false;
        }
        // Rounded up: with 0.4 ms left, rounding down would give poll a timeout of 0 and the loop
        // would spin until the deadline.
        auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        // Until the child is reaped, look at it every few milliseconds.
        int waitMs =
            static_cast<int>(reaped_ ? remaining : std::min<decltype(remaining)>(remaining, 10));
        struct pollfd fds[2];
        int* owners[2];
        std::string* sinks[2];
        Event::Kind kinds[2];
        nfds_t n = 0;
        // Ended streams are left out. The arrays run in parallel, and owners keeps a pointer to
        // the member itself so that ReadAvailable can set it to -1.
        auto add = [&](int& fd, std::string& sink, Event::Kind kind) {
            if (fd >= 0) {
                fds[n] = {fd, POLLIN, 0};
                owners[n] = &fd;
                sinks[n] = &sink;
                kinds[n] = kind;
                ++n;
            }
        };
        if (mode_ == Mode::Terminal) {
            add(masterRead_, out_, Event::Kind::Output);
        } else {
            add(stdout_, out_, Event::Kind::Output);
            add(stderr_, err_, Event::Kind::ErrorOutput);
        }
        // If no stream is left while the child still runs, n is 0 and poll serves as a short sleep
        // between two looks at the child.
        int r = poll(fds, n, waitMs);
        if (r < 0 && errno != EINTR) {
            Note(std::string("poll: ") + strerror(errno));
            return done();
        }
        for (nfds_t i = 0; i < n && r > 0; ++i) {
            // Tests for more than POLLIN on purpose: a hang-up can arrive without data, and only a
            // read finds the end and retires the descriptor. Ignoring it would make poll return
            // immediately again and again.
            if (fds[i].revents != 0) {
                ReadAvailable(*owners[i], *sinks[i], kinds[i]);
            }
        }
    }
}

// The condition never holds, so this collects output for the whole period, cut short only when the
// child and its output have both ended or poll fails.
void Session::PumpFor(int ms) {
    Pump(Clock::now() + std::chrono::milliseconds(ms), [] { return false; });
}

::testing::AssertionResult Session::Send(std::string_view bytes) {
    if (!Started()) {
        return ::testing::AssertionFailure() << "Send: the program did not start: " << error_;
    }
    if (reaped_) {
        return ::testing::AssertionFailure()
               << "Send(\"" << Escape(bytes) << "\"): the program has ended\n"
               << Describe();
    }
    int fd = WriteFd();
    if (fd < 0) {
        return ::testing::AssertionFailure()
               << "Send(\"" << Escape(bytes) << "\"): input is closed";
    }
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
    // Logged before writing and in full, so the log shows what was meant to be sent even if only
    // part of it gets through.
    events_.push_back({ms, Event::Kind::Sent, std::string(bytes)});
    auto deadline = Clock::now() + std::chrono::milliseconds(Scaled(kDefaultTimeoutMs));
    // A pipe or terminal may accept fewer bytes than offered; sent marks where the next write
    // continues.
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t w = write(fd, bytes.data() + sent, bytes.size() - sent);
        if (w > 0) {
            sent += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            // The text is copied before Note and Describe run, since later library calls may
            // change errno or the buffer behind strerror.
            std::string why = strerror(errno);
            Note("write failed: " + why);
            return ::testing::AssertionFailure()
                   << "Send(\"" << Escape(bytes) << "\"): " << why << "\n"
                   << Describe();
        }
        // The program is not reading; keep its output flowing meanwhile, so
        // that it is not stuck writing while we are stuck writing.
        if (Clock::now() >= deadline) {
            Note("input still blocked at the deadline");
            return ::testing::AssertionFailure()
                   << "Send: the program took only " << sent << " of " << bytes.size()
                   << " bytes within " << Scaled(kDefaultTimeoutMs) << " ms\n"
                   << Describe();
        }
        struct pollfd w_fd = {fd, POLLOUT, 0};
        // A timeout of 0 only asks whether there is room. If not, PumpFor spends a few
        // milliseconds reading output, which may be what the program needs before it reads again.
        poll(&w_fd, 1, 0);
        if (!(w_fd.revents & POLLOUT)) {
            PumpFor(5);
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Session::SendSlowly(std::string_view bytes, int gapMs) {
    // The gap comes between bytes, not before the first or after the last: three bytes with a gap
    // of 50 take about 100 ms. Output is still collected during the gaps.
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            // Not stretched: the gap is measured against the program's own
            // wait for the rest of a sequence, which a slow run keeps.
            PumpFor(gapMs);
        }
        ::testing::AssertionResult r = Send(bytes.substr(i, 1));
        if (!r) {
            return r;
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Session::CloseInput() {
    if (mode_ == Mode::Terminal) {
        return ::testing::AssertionFailure() << "CloseInput: a terminal's input cannot be closed";
    }
    if (stdin_ < 0) {
        return ::testing::AssertionFailure() << "CloseInput: input is not open";
    }
    // The child's copy of this end closed at exec, so the program reads end of file once it has
    // consumed what is already in the pipe.
    CloseFd(stdin_);
    Note("input closed");
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Session::CloseOutput() {
    if (mode_ == Mode::Terminal) {
        return ::testing::AssertionFailure() << "CloseOutput: a terminal's output cannot be closed";
    }
    if (stdout_ < 0) {
        return ::testing::AssertionFailure() << "CloseOutput: output is not open";
    }
    // Later writes by the program to this pipe fail with a broken pipe if nobody else holds the
    // reading end. Output not yet read is lost, and OutputEnded treats the stream as finished.
    CloseFd(stdout_);
    Note("output closed");
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Session::WaitFor(std::string_view text, int timeoutMs) {
    size_t found = std::string::npos;
    bool ok = Pump(Clock::now() + std::chrono::milliseconds(Scaled(timeoutMs)), [&] {
        // Searches from the cursor, so text that arrived before this call counts, but text already
        // matched does not. With out_ "a$ b$ " and the cursor at 0, waiting for "$ " moves it to
        // 3, and a second wait moves it to 6. After a failed wait the cursor stays put.
        found = out_.find(text, cursor_);
        return found != std::string::npos;
    });
    if (ok) {
        cursor_ = found + text.size();
        return ::testing::AssertionSuccess();
    }
    Note("WaitFor failed");
    return ::testing::AssertionFailure()
           << (reaped_
                   ? "the program ended without writing "
                   : "timed out after " + std::to_string(Scaled(timeoutMs)) + " ms waiting for ")
           << EscapeHead(text, 400) << "\n"
           << Describe();
}

bool Session::WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    // Without a child nothing can change through pumping, so the condition is checked once instead
    // of sitting out the timeout.
    if (!Started()) {
        return done();
    }
    return Pump(Clock::now() + std::chrono::milliseconds(Scaled(timeoutMs)), done);
}

::testing::AssertionResult Session::WaitForEnd(std::string_view text, int timeoutMs) {
    // Compares with the end of all output and ignores the cursor, so text that an earlier wait
    // consumed can satisfy it at once. It succeeds the first time the output ends this way; more
    // may still follow.
    bool ok = Pump(Clock::now() + std::chrono::milliseconds(Scaled(timeoutMs)),
                   [&] { return out_.ends_with(text); });
    if (ok) {
        cursor_ = out_.size();
        return ::testing::AssertionSuccess();
    }
    Note("WaitForEnd failed");
    return ::testing::AssertionFailure()
           << (reaped_ ? "the program ended, its output not ending with "
                       : "timed out after " + std::to_string(Scaled(timeoutMs)) +
                             " ms waiting for the output to end with ")
           << EscapeHead(text, 400) << "\n"
           << Describe();
}

// Returns everything after the last match, including output that came before this call, and moves
// the cursor to the end so the next call starts fresh. An empty result means the program stayed
// silent.
std::string Session::Quiet(int ms) {
    if (Started()) {
        PumpFor(ScaledPeriod(ms));
    }
    std::string fresh = out_.substr(cursor_);
    cursor_ = out_.size();
    return fresh;
}

ExitStatus Session::WaitExit(int timeoutMs) {
    if (!Started()) {
        return {};
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(Scaled(timeoutMs));
    // Waits for both the exit and the end of output, so that out_ is complete when a test looks at
    // it after a normal end.
    Pump(deadline, [&] { return reaped_ && OutputEnded(); });
    if (!reaped_) {
        Note("still running at the deadline; killing it");
        // Remembered in the session, so a second call also reports the timeout rather than the
        // SIGKILL sent here.
        timedOut_ = true;
        KillGroup();
        CheckChild(true);
    }
    if (!OutputEnded()) {
        // Someone it started still holds the output open.
        Note("output still open after the end; killing its process group");
        // Only the group is signalled: the child itself is reaped and its pid no longer names it.
        // The wait after this is bounded, as a process that left the group can still hold the
        // output open.
        kill(-pid_, SIGKILL);
        Pump(Clock::now() + std::chrono::milliseconds(Scaled(1000)), [&] { return OutputEnded(); });
    }
    if (timedOut_) {
        return ExitStatus::StillRunning();
    }
    if (WIFEXITED(rawStatus_)) {
        return ExitStatus::Code(WEXITSTATUS(rawStatus_));
    }
    if (WIFSIGNALED(rawStatus_)) {
        return ExitStatus::Killed(WTERMSIG(rawStatus_));
    }
    return {};
}

::testing::AssertionResult Session::Signal(int sig, bool group) {
    if (!Started()) {
        return ::testing::AssertionFailure() << "Signal: the program did not start";
    }
    // Looks first, because a child that has exited but is not yet reaped would still accept the
    // signal, and the call would wrongly look successful.
    CheckChild(false);
    if (reaped_) {
        return ::testing::AssertionFailure() << "Signal(" << sig << "): the program has ended";
    }
    Note("signal " + std::to_string(sig) + (group ? " to the process group" : " to the process"));
    if (kill(group ? -pid_ : pid_, sig) < 0) {
        return ::testing::AssertionFailure() << "kill: " << strerror(errno);
    }
    return ::testing::AssertionSuccess();
}

std::optional<struct termios> Session::InitialTerminalSettings() const {
    if (mode_ != Mode::Terminal || noTerminal_) {
        return std::nullopt;
    }
    return initial_;
}

std::optional<struct termios> Session::TerminalSettings() const {
    if (mode_ != Mode::Terminal) {
        return std::nullopt;
    }
    // An open slave means the child has not been seen to end, so the settings are read live. Later
    // the copy taken by OnChildEnded is used, and there is no value if that reading failed.
    if (slave_ >= 0) {
        struct termios t;
        if (tcgetattr(slave_, &t) == 0) {
            return t;
        }
        return std::nullopt;
    }
    if (haveFinal_) {
        return final_;
    }
    return std::nullopt;
}

std::string Session::Log(size_t maxEvents) const {
    std::ostringstream log;
    // Keeps the newest events: with 50 recorded and a maximum of 40, first is 10 and the log
    // starts by saying that 10 were left out.
    size_t first = events_.size() > maxEvents ? events_.size() - maxEvents : 0;
    if (first > 0) {
        log << "  (" << first << " earlier events left out)\n";
    }
    for (size_t i = first; i < events_.size(); ++i) {
        const Event& e = events_[i];
        char when[32];
        std::snprintf(when, sizeof when, "%9.1f ms  ", e.ms);
        log << when;
        switch (e.kind) {
            case Event::Kind::Sent:
                log << "sent   " << EscapeHead(e.bytes, 200);
                break;
            case Event::Kind::Output:
                log << "out    " << EscapeHead(e.bytes, 200);
                break;
            case Event::Kind::ErrorOutput:
                log << "err    " << EscapeHead(e.bytes, 200);
                break;
            case Event::Kind::Note:
                log << "-- " << e.bytes;
                break;
        }
        log << "\n";
    }
    return log.str();
}

std::string Session::Describe() const {
    std::ostringstream d;
    if (!reaped_) {
        d << "program: running as pid " << pid_ << "\n";
    } else if (WIFEXITED(rawStatus_)) {
        d << "program: exited with code " << WEXITSTATUS(rawStatus_) << "\n";
    } else if (WIFSIGNALED(rawStatus_)) {
        d << "program: killed by signal " << WTERMSIG(rawStatus_) << "\n";
    }
    // The subtraction cannot wrap: out_ only grows, and the cursor is only ever set to positions
    // within it. The tail is shown because the latest bytes usually explain a failed wait.
    d << "output after the last match (" << out_.size() - cursor_
      << " bytes): " << EscapeTail(std::string_view(out_).substr(cursor_), 600) << "\n";
    if (!err_.empty()) {
        d << "stderr: " << EscapeTail(err_, 600) << "\n";
    }
    d << "traffic:\n" << Log();
    return d.str();
}

// Lets a test find out beforehand whether terminal sessions can work here, by opening a pair and
// closing it again. The reason is stored only on failure, and why may be null.
bool PseudoTerminalAvailable(std::string* why) {
    if (ProgramRunsUnderWine()) {
        if (why) {
            *why = "the program runs under wine, whose console is not a pseudo-terminal";
        }
        return false;
    }
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) < 0) {
        if (why) {
            *why = std::string("openpty: ") + strerror(errno);
        }
        return false;
    }
    close(master);
    close(slave);
    return true;
}

// ---------------------------------------------------------------------------
// Files.

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvexset-e2e-XXXXXX";
    // mkdtemp replaces the X characters in the string itself, so pattern holds the real name
    // afterwards. If it fails, path_ stays empty, which tells the destructor there is nothing to
    // remove.
    if (mkdtemp(pattern.data())) {
        path_ = pattern;
    }
}

TempDir::~TempDir() {
    if (!path_.empty()) {
        std::error_code ec;
        // The overload with an error code reports failures there instead of throwing file system
        // errors, which must not escape a destructor.
        std::filesystem::remove_all(path_, ec);
    }
}

std::string TempDir::operator/(std::string_view name) const {
    return path_ + "/" + std::string(name);
}

bool WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the check, because buffered bytes may reach the system only now, and an error
    // such as a full disk would otherwise go unseen. A failed open also ends up as false here.
    f.close();
    return !f.fail();
}

std::optional<std::string> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        return std::nullopt;
    }
    // In large blocks: the tests read whole disk images, which a character
    // at a time takes seconds in the sanitizer build.
    std::string s;
    std::string block(1 << 20, '\0');
    // The last block is usually short: read then reports failure although bytes arrived, so gcount
    // decides. A file of 1.5 MiB gives 1048576 bytes, then 524288, then 0, which ends the loop.
    while (f.read(block.data(), static_cast<std::streamsize>(block.size())), f.gcount() > 0) {
        s.append(block.data(), static_cast<size_t>(f.gcount()));
    }
    // Only bad() signals a real read error; fail() is also set by an ordinary end of file.
    if (f.bad()) {
        return std::nullopt;
    }
    return s;
}

// Returns the first executable match in PATH order, or an empty string when there is none. Empty
// PATH entries are skipped.
std::string FindStrace() {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = dir + "/strace";
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

}  // namespace e2e
