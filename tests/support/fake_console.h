// A console port for in-process tests: input from a script of bytes and
// pauses, output collected, and the end the program's code returns made as
// main makes it, without ending the test process.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace fake {

// A pause in the input longer than any escape-sequence wait.
constexpr int Pause = -1;
// The program is stopped and continued here (Ctrl+Z, then fg).
constexpr int Resume = -2;

// Builds an input script from text (every byte a key).
std::vector<int> Keys(const std::string& bytes);

// Input script helpers for tests: In("abc") + PauseItems + In("d").
inline std::vector<int> In(const std::string& bytes) {
    return Keys(bytes);
}
inline const std::vector<int> PauseItems = {Pause};
inline std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Installs the fake port with this input; `terminal` is what IsTerminal says.
// Resets the console's read-ahead state and the collected output.
void UseConsole(const std::vector<int>& input, bool terminal = false);
void UseConsole(const std::string& input, bool terminal = false);

// Makes the installed fake a console of key events, as on Windows: a
// terminal whose input is already in the two-code form of keys.
void UseKeyEvents();

// Makes the installed fake a terminal whose typed line the console echoes
// and edits itself, with these editing keys (-1: none).
void UseLineEditing(int erase, int kill, int wordErase, int endOfInput, bool utf8 = false);

// Everything written so far, collected output included.
const std::string& Output();
// Everything written to the error stream so far.
const std::string& ErrorOutput();
void ClearOutput();

// The port's calls in order: each write's bytes, BlockingRead for each read
// that would wait for input, SignalsReleased for each end of a hold.
inline const std::string BlockingRead = "<read>";
inline const std::string SignalsReleased = "<release>";
const std::vector<std::string>& PortCalls();

// How many input items are still unread.
size_t InputLeft();
// How often the program asked for line mode on / off.
int LineModeOnCount();
int LineModeOffCount();

// Signal holding: whether it is on now, how often it was put on and off
// since UseConsole, and how many input reads were made while it was on (a
// wait for a key that signals could not interrupt).
bool SignalsHeld();
// A break key or terminating signal comes while signals are held: the port
// reports it pending until the release.
void SignalWhileHeld();
int HoldCount();
int ReleaseCount();
int ReadsWhileHeld();

constexpr int Returned = -1000;

// Runs `body`; returns the console's end (ConsoleEnd) if one of its reads
// met the end of the input or the break key, else Returned.
int RunToEnd(const std::function<void()>& body);
// Runs a front end's `body`, which returns the code the program is to end
// with or `goingOn`: that code, its collected output sent as at the
// program's end, else Returned. A body that met the console's end and
// returned anything else fails the test.
int RunToEnd(const std::function<int()>& body, int goingOn);

}  // namespace fake
