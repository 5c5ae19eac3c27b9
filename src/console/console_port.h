// What the console needs from the system: raw bytes out, raw bytes in with
// a time limit, the terminal's keys for editing a typed line (or a line mode
// of the system's own), and the way out of the process.
// The program installs the system's port at start-up; tests install their own.
#pragma once

#include <cstdint>

// Results of ConsolePort::ReadByte besides a byte value 0..255.
constexpr int ReadTimedOut = -1;
constexpr int ReadEnded = -2;
// The program was stopped and has been continued since (Ctrl+Z, then fg):
// the screen may show something else now. No byte was read.
constexpr int ReadResumed = -3;

// The terminal's own keys for editing a typed line; -1 for one it lacks.
struct LineEditKeys {
    int Erase;       // rubs out the last character
    int Kill;        // rubs out the whole line
    int WordErase;   // rubs out the last word
    int EndOfInput;  // on an empty line: the end of the input
    bool Utf8;       // characters are UTF-8 sequences, each rubbed out whole
};

struct ConsolePort {
    // Writes the bytes exactly as given.
    void (*Write)(const uint8_t* bytes, int count);
    // Returns the next input byte; ReadTimedOut when none arrives within
    // timeoutMs (a negative limit waits for ever); ReadEnded at end of input;
    // ReadResumed when the program was continued after a stop meanwhile.
    int (*ReadByte)(int timeoutMs);
    // true: the terminal's own echo and line editing serve a typed line;
    // false: single keys without echo.
    void (*SetLineMode)(bool on);
    // Whether input comes from a terminal (rather than a pipe or a file).
    bool (*IsTerminal)();
    // Restores the terminal and ends the process; never returns.
    void (*Exit)(int code);
    // true: the break key and the terminating signals wait while files are
    // being changed; false: those that came meanwhile act now.
    void (*HoldSignals)(bool hold);
    // Whether a held signal is waiting to act at the release; may be null
    // where none can be.
    bool (*SignalsPending)();
    // Writes the bytes exactly as given to the error stream.
    void (*WriteError)(const uint8_t* bytes, int count);
    // true: the system hands over key presses, not terminal bytes (a console
    // of key events): an extended key comes as 0 and its code, and no escape
    // sequence is decoded. May be null, which means false.
    bool (*KeysDecoded)();
    // Where the program itself echoes and edits a typed line, read as keys
    // like every other input: fills in the terminal's editing keys and
    // returns true. Null, or false: SetLineMode hands the line to the
    // system's own line input.
    bool (*LineEditing)(LineEditKeys* keys);
    // The first write to standard output that failed: its exit code (an I/O
    // error number, OutputDiskFull or OutputWriteFault) and the system's words
    // for it in `text` (at most `size` bytes with the NUL). 0 while every
    // write went out, and when the reader went away, which ends the output
    // quietly. Output after either is dropped. Null: failures are not told
    // (the dialogue drops output nobody reads).
    int (*OutputFailure)(char* text, int size);
};

void InstallConsolePort(const ConsolePort* port);

// The entries that a run without the dialogue has alike on every system: it
// reads no keys and leaves the terminal alone.
inline int NoInput(int) {
    return ReadEnded;
}

inline void NoLineMode(bool) {}

inline bool NoTerminal() {
    return false;
}

// Makes the process safe before anything else runs, without touching the
// terminal or standard input: standard input, output and error that are
// closed are opened on the null device; output that nobody reads never ends
// the program; the break key (exit code 255) and the terminating signals
// (which restore the terminal) are handled, except those the program was
// started with ignored. Safe to call more than once.
void PrepareProcess();

// The system's console; its first use prepares the process (as above), puts
// the terminal into key mode and arranges that Ctrl+Z gives the terminal back
// while the program is stopped.
const ConsolePort* SystemConsole();

// The system's console for a run without the dialogue: the terminal is left
// as it is and standard input is never read (every read reports its end).
// Its first use prepares the process (as above).
const ConsolePort* ScriptConsole();
