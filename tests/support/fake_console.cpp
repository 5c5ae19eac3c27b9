/*
 * Keeps a scripted console in file-level state: calls through the port consume the script, collect
 * output and count what was asked of the console. UseConsole loads a script, clears that state and
 * installs the port, so it comes first in a test; UseKeyEvents and UseLineEditing follow it, since
 * UseConsole undoes them. The code under test then runs against the port, RunToEnd turns its
 * outcome into a number, and the getters read what was gathered.
 */
#include "fake_console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "console/console.h"
#include "console/console_port.h"

namespace fake {
namespace {

std::vector<int> Script;
size_t Next = 0;
std::string Written;
std::string ErrorWritten;
std::vector<std::string> Calls;
bool Terminal = false;
bool Decoded = false;
bool Editing = false;
LineEditKeys EditKeys = {};
int LineOn = 0;
int LineOff = 0;
bool Held = false;
int Holds = 0;
int Releases = 0;
int HeldReads = 0;

void Write(const uint8_t* bytes, int count) {
    Written.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
    Calls.emplace_back(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
}

int ReadByte(int timeoutMs) {
    if (Held) {
        HeldReads++;
    }
    if (timeoutMs < 0) {
        Calls.push_back(BlockingRead);
    }
    // A pause matters only to a read with a timeout, which consumes it and times out; a blocking
    // read steps over it. For {Pause, 'a'} a read with timeout 50 returns ReadTimedOut and the
    // next one 97, while a read with -1 returns 97 at once.
    while (Next < Script.size()) {
        int item = Script[Next];
        if (item == Pause) {
            Next++;
            if (timeoutMs >= 0) {
                return ReadTimedOut;
            }
            continue;
        }
        if (item == Resume) {
            Next++;
            return ReadResumed;
        }
        Next++;
        return item & 0xFF;
    }
    // A used-up script gives this answer at every further read, so no read can hang the test.
    return ReadEnded;
}

bool Pending = false;

bool SignalsPending() {
    return Pending;
}

void HoldSignals(bool hold) {
    if (hold) {
        Held = true;
        Holds++;
    } else {
        Held = false;
        Releases++;
        // The release also drops the pending signal, so SignalsPending has to be asked before it.
        Pending = false;
        Calls.push_back(SignalsReleased);
    }
}

void SetLineMode(bool on) {
    (on ? LineOn : LineOff)++;
}

bool IsTerminal() {
    return Terminal;
}

bool KeysDecoded() {
    return Decoded;
}

bool LineEditing(LineEditKeys* keys) {
    if (Editing) {
        *keys = EditKeys;
    }
    return Editing;
}

// The program's code returns its end; only main ends the process, and no
// in-process test runs it.
void Exit(int code) {
    std::fprintf(stderr, "the process was ended with %d from inside a test\n", code);
    std::abort();
}

void WriteError(const uint8_t* bytes, int count) {
    ErrorWritten.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
}

const ConsolePort Port = {Write,          ReadByte,   SetLineMode, IsTerminal,  Exit,   HoldSignals,
                          SignalsPending, WriteError, KeysDecoded, LineEditing, nullptr};

}  // namespace

std::vector<int> Keys(const std::string& bytes) {
    std::vector<int> v;
    // Going through unsigned char keeps byte 0xFF at 255; as a signed char it would become -1,
    // which is Pause.
    for (unsigned char c : bytes) {
        v.push_back(c);
    }
    return v;
}

void UseConsole(const std::vector<int>& input, bool terminal) {
    Script = input;
    Next = 0;
    Written.clear();
    ErrorWritten.clear();
    Calls.clear();
    Terminal = terminal;
    Decoded = false;
    Editing = false;
    LineOn = LineOff = 0;
    Held = false;
    Holds = Releases = HeldReads = 0;
    Pending = false;
    InstallConsolePort(&Port);
}

void UseConsole(const std::string& input, bool terminal) {
    UseConsole(Keys(input), terminal);
}

void UseKeyEvents() {
    Terminal = true;
    Decoded = true;
}

void UseLineEditing(int erase, int kill, int wordErase, int endOfInput, bool utf8) {
    Terminal = true;
    Editing = true;
    EditKeys = {erase, kill, wordErase, endOfInput, utf8};
}

const std::string& Output() {
    FlushOutput();
    return Written;
}
void ClearOutput() {
    // Flushed before clearing, or output collected earlier would turn up after the clear. The list
    // of port calls is kept.
    FlushOutput();
    Written.clear();
    ErrorWritten.clear();
}
const std::string& ErrorOutput() {
    return ErrorWritten;
}
const std::vector<std::string>& PortCalls() {
    return Calls;
}
size_t InputLeft() {
    return Script.size() - Next;
}
int LineModeOnCount() {
    return LineOn;
}
int LineModeOffCount() {
    return LineOff;
}
void SignalWhileHeld() {
    Pending = true;
}
bool SignalsHeld() {
    return Held;
}
int HoldCount() {
    return Holds;
}
int ReleaseCount() {
    return Releases;
}
int ReadsWhileHeld() {
    return HeldReads;
}

int RunToEnd(const std::function<void()>& body) {
    body();
    const int met = ConsoleEnd();
    return met == InputGoesOn ? Returned : FinishOutput(met);
}

int RunToEnd(const std::function<int()>& body, int goingOn) {
    const int end = body();
    const int met = ConsoleEnd();
    // Once a read has met the console's end, the body has to hand on that very code; with
    // InputGoesOn any return value is accepted.
    if (met != InputGoesOn && end != met) {
        ADD_FAILURE() << "the console's input ended with " << met << ", and the body returned "
                      << end << " in its place";
    }
    // The end main makes of it: the collected output sent.
    return end == goingOn ? Returned : FinishOutput(end);
}

}  // namespace fake
