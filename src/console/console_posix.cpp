// The console on a POSIX terminal or pipe. On a terminal the program reads
// single keys without echo from start to end, a typed line too (the console
// echoes and edits it with the terminal's own editing keys); every way out
// puts back the terminal settings it found.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "console/console.h"
#include "console/console_port.h"
#include "console/console_system_calls.h"
#include "console/input_buffer.h"

// The system's calls (console_system_calls.h) and what they are made of.
namespace system_console {

bool IsTty = false;
bool Started = false;
struct termios Original;
// A byte in this pipe tells the reader that the program was continued after
// a stop; a signal handler can write it, and a wait sees it at once.
int ResumedPipe[2] = {-1, -1};

InputBuffer Unread;

void ApplyMode() {
    if (!IsTty) {
        return;
    }
    struct termios t = Original;
    // Enter must arrive as CR; flow control keys are keys; no output processing
    // so that the bytes written are the bytes shown.
    t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag |= ISIG;
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &t);
}

void RestoreTerminal() {
    if (IsTty) {
        tcsetattr(STDIN_FILENO, TCSANOW, &Original);
    }
}

// Whether standard output is a terminal, and whether the last byte written
// to it ended a line: a dialogue left half way (Ctrl+C, Ctrl+D, a signal)
// puts the cursor at the start of a line for the shell's prompt. Nothing is
// added to output that is not a terminal.
bool OutIsTty = false;
volatile sig_atomic_t AtLineStart = 1;

// Called after RestoreTerminal: setting the terminal waits until the
// terminal's own flush of its output at Ctrl+C is done, which would else
// drop the line end; and the line end goes out as the shell's settings
// write it (a newline alone when they add the carriage return).
void EndLineForTheShell() {
    if (OutIsTty && !AtLineStart) {
        const bool addsCr = (Original.c_oflag & OPOST) != 0 && (Original.c_oflag & ONLCR) != 0;
        const char* end = addsCr ? "\n" : "\r\n";
        ssize_t ignored = write(STDOUT_FILENO, end, addsCr ? 1 : 2);
        (void)ignored;
        AtLineStart = 1;
    }
}

void OnBreak(int) {
    RestoreTerminal();
    EndLineForTheShell();
    _exit(ExitBreak);
}

// SIGTERM, SIGHUP and every other ending signal end the program as they
// normally do, after the terminal is put back. The handler is reset on entry, so re-raising takes
// the default.
void OnTerminate(int sig) {
    RestoreTerminal();
    EndLineForTheShell();
    raise(sig);
}

void OnSuspend(int);

void OnContinue(int) {
    int saved = errno;
    ApplyMode();
    uint8_t note = 1;
    ssize_t ignored = write(ResumedPipe[1], &note, 1);
    (void)ignored;
    errno = saved;
}

void Handle(int sig, void (*handler)(int), int flags) {
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    sigaction(sig, &sa, nullptr);
}

// Ctrl+Z: give the shell its terminal settings back, stop, and on resuming
// return to the mode the program was in.
void OnSuspend(int) {
    int saved = errno;
    RestoreTerminal();
    Handle(SIGTSTP, SIG_DFL, 0);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP);
    Handle(SIGTSTP, OnSuspend, SA_RESTART);
    ApplyMode();
    errno = saved;
}

// A terminating signal that the program was started with ignored (nohup, a
// background job of a shell) stays ignored. One call sets the handler and
// returns the action it replaced; an ignored signal gets its action back.
// Called with the signal blocked: one that comes in between stays pending,
// and putting back SIG_IGN drops it.
void HandleUnlessIgnored(int sig, void (*handler)(int), int flags) {
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    struct sigaction old;
    if (sigaction(sig, &sa, &old) == 0 && old.sa_handler == SIG_IGN) {
        sigaction(sig, &old, nullptr);
    }
}

// A standard descriptor that was closed is opened on the null device, so
// that no file opened later can take its number and receive the screen.
// Without the null device the program cannot run safely at all.
void OpenClosedStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        int null = open("/dev/null", O_RDWR | O_NOCTTY);
        if (null < 0) {
            _exit(ExitFatal);
        }
        if (null != fd) {
            if (dup2(null, fd) < 0) {
                _exit(ExitFatal);
            }
            close(null);
        }
    }
}

// Both ends never block and are not inherited.
bool OpenResumedPipe() {
    if (pipe(ResumedPipe) != 0) {
        return false;
    }
    for (int fd : ResumedPipe) {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return true;
}

void Start() {
    if (Started) {
        return;
    }
    Started = true;
    PrepareProcess();
    IsTty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &Original) == 0;
    OutIsTty = IsTty && isatty(STDOUT_FILENO);
    if (IsTty && OpenResumedPipe()) {
        Handle(SIGTSTP, OnSuspend, SA_RESTART);
        Handle(SIGCONT, OnContinue, SA_RESTART);
    }
    ApplyMode();
}

void WriteAll(int fd, const uint8_t* bytes, int count) {
    while (count > 0) {
        ssize_t n = write(fd, bytes, static_cast<size_t>(count));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        bytes += n;
        count -= static_cast<int>(n);
    }
}

void PosixWrite(const uint8_t* bytes, int count) {
    // Before the write: a signal that comes once the bytes are out must
    // find it set.
    if (count > 0) {
        AtLineStart = bytes[count - 1] == '\n';
    }
    WriteAll(STDOUT_FILENO, bytes, count);
}

void WriteError(const uint8_t* bytes, int count) {
    WriteAll(STDERR_FILENO, bytes, count);
}

int PosixReadByte(int timeoutMs) {
    int buffered = 0;
    if (TakeBuffered(&Unread, &buffered)) {
        return buffered;
    }
    for (;;) {
        struct pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {ResumedPipe[0], POLLIN, 0}};
        int r = poll(p, ResumedPipe[0] >= 0 ? 2 : 1, timeoutMs < 0 ? -1 : timeoutMs);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return ReadEnded;
        }
        if (r == 0) {
            return ReadTimedOut;
        }
        if (ResumedPipe[0] >= 0 && (p[1].revents & POLLIN) != 0) {
            uint8_t notes[16];
            while (read(ResumedPipe[0], notes, sizeof notes) > 0) {
            }
            return ReadResumed;
        }
        // A key press, or a pipe, gives what is there.
        ssize_t n = read(STDIN_FILENO, Unread.Bytes, sizeof Unread.Bytes);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return ReadEnded;
        }
        if (n == 0) {
            return ReadEnded;
        }
        return FirstOfRead(&Unread, static_cast<int>(n));
    }
}

// _POSIX_VDISABLE marks a key the terminal does not have.
int EditKey(cc_t key) {
    return key == _POSIX_VDISABLE ? -1 : key;
}

bool PosixLineEditing(LineEditKeys* keys) {
    if (!IsTty) {
        return false;
    }
    keys->Erase = EditKey(Original.c_cc[VERASE]);
    keys->Kill = EditKey(Original.c_cc[VKILL]);
    keys->EndOfInput = EditKey(Original.c_cc[VEOF]);
    keys->WordErase = -1;
#ifdef VWERASE
    // Not POSIX; where it exists the terminal's line input takes it only
    // with its extensions on.
    if ((Original.c_lflag & IEXTEN) != 0) {
        keys->WordErase = EditKey(Original.c_cc[VWERASE]);
    }
#endif
    keys->Utf8 = false;
#ifdef IUTF8
    keys->Utf8 = (Original.c_iflag & IUTF8) != 0;
#endif
    return true;
}

bool PosixIsTerminal() {
    return IsTty;
}

void PosixExit(int code) {
    // The break key and the end of the input leave the dialogue half way.
    RestoreTerminal();
    if (code == ExitBreak) {
        EndLineForTheShell();
    }
    _exit(code);
}

// The signals whose default action ends the process and that come from
// outside it: all are handled (the terminal is put back first) and held
// while files are changed. Faults of the program itself (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP) are left as they are; SIGPIPE
// and SIGXFSZ are ignored.
const int EndingSignals[] = {
    SIGINT,    SIGQUIT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

// Calls `act` for every ending signal and, where the system has them, the
// real-time ones.
template <typename Act>
void ForEachEnding(Act act) {
    for (int sig : EndingSignals) {
        act(sig);
    }
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++) {
        act(sig);
    }
#endif
}

void EndingSet(sigset_t* set) {
    sigemptyset(set);
    ForEachEnding([set](int sig) { sigaddset(set, sig); });
}

// The mask in force before the hold, put back at the release: a signal
// the program was started with blocked stays blocked.
sigset_t MaskBeforeHold;
bool Holding = false;

// Blocked signals stay pending; putting back the mask delivers them at
// once, and their handlers end the program as they would have.
void HoldSignals(bool hold) {
    if (hold) {
        if (Holding) {
            return;
        }
        sigset_t set;
        EndingSet(&set);
        if (sigprocmask(SIG_BLOCK, &set, &MaskBeforeHold) == 0) {
            Holding = true;
        }
        return;
    }
    if (Holding) {
        Holding = false;
        sigprocmask(SIG_SETMASK, &MaskBeforeHold, nullptr);
    }
}

// A held signal that the release will let act: pending, and not blocked
// before the hold.
bool SignalsPending() {
    sigset_t pending;
    if (sigpending(&pending) != 0) {
        return true;
    }
    bool any = false;
    ForEachEnding([&pending, &any](int sig) {
        any = any || (sigismember(&pending, sig) == 1 &&
                      (!Holding || sigismember(&MaskBeforeHold, sig) != 1));
    });
    return any;
}

const ConsolePort Posix = {PosixWrite, PosixReadByte,    NoLineMode,     PosixIsTerminal,
                           PosixExit,  HoldSignals,      SignalsPending, WriteError,
                           nullptr,    PosixLineEditing, nullptr};

// A run without the dialogue changed nothing of the terminal to restore.
void ScriptExit(int code) {
    _exit(code);
}

// The first failure of a run's standard output, kept for its end; output
// stops at it, and at a reader that went away.
int OutputErrno = 0;
bool OutputStopped = false;

void ScriptWrite(const uint8_t* bytes, int count) {
    while (count > 0 && !OutputStopped) {
        ssize_t n = write(STDOUT_FILENO, bytes, static_cast<size_t>(count));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            struct pollfd p = {STDOUT_FILENO, POLLOUT, 0};
            poll(&p, 1, -1);
            continue;
        }
        if (n <= 0) {
            OutputStopped = true;
            OutputErrno = n < 0 && errno != EPIPE ? errno : (n == 0 ? EIO : 0);
            return;
        }
        bytes += n;
        count -= static_cast<int>(n);
    }
}

bool OutputFailed(char* text, int size, bool* full) {
    if (OutputErrno == 0) {
        return false;
    }
    const char* reason = strerror(OutputErrno);
    int n = 0;
    while (reason[n] != 0 && n < size - 1) {
        text[n] = reason[n];
        n++;
    }
    text[n] = 0;
    *full = OutputErrno == ENOSPC || OutputErrno == EDQUOT || OutputErrno == EFBIG;
    return true;
}

void PrepareSystem() {
    OpenClosedStandardDescriptors();
    // Output that nobody reads any more is dropped; it never ends the program.
    Handle(SIGPIPE, SIG_IGN, 0);
    // A write that meets the file-size limit fails as a write; it never
    // ends the program half way through a change.
    Handle(SIGXFSZ, SIG_IGN, 0);
    // The ending signals blocked while their handlers are set (see
    // HandleUnlessIgnored); the mask the program was started with put back.
    sigset_t ending;
    sigset_t started;
    EndingSet(&ending);
    bool blocked = sigprocmask(SIG_BLOCK, &ending, &started) == 0;
    HandleUnlessIgnored(SIGINT, OnBreak, 0);
    HandleUnlessIgnored(SIGQUIT, OnBreak, 0);
    // The other handlers do what the signals' own actions do once the
    // terminal is put back: without a terminal for input there is none to
    // put back (Start never changes it), and they are not set.
    if (isatty(STDIN_FILENO)) {
        ForEachEnding([](int sig) {
            if (sig != SIGINT && sig != SIGQUIT) {
                HandleUnlessIgnored(sig, OnTerminate, SA_RESETHAND);
            }
        });
    }
    if (blocked) {
        sigprocmask(SIG_SETMASK, &started, nullptr);
    }
}

}  // namespace system_console

const ConsolePort* SystemConsole() {
    system_console::Start();
    return &system_console::Posix;
}
