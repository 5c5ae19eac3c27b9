// What each system's console gives (console_posix.cpp, console_win32.cpp;
// one of them is built) for what is alike on every system: the port of a run
// without the dialogue, and the process prepared once. system_console.cpp
// makes them of these calls.
#pragma once

#include <cstdint>

namespace system_console {

// What the system needs before anything else runs (PrepareProcess); called
// once.
void PrepareSystem();
// Writes to standard output for a run without the dialogue; output stops at
// the first failed write, and once the reader went away.
void ScriptWrite(const uint8_t* bytes, int count);
// Ends the process: a run without the dialogue changed nothing of the
// terminal to restore.
void ScriptExit(int code);
// The ConsolePort calls of the same name, as the system's console has them.
void HoldSignals(bool hold);
bool SignalsPending();
void WriteError(const uint8_t* bytes, int count);
// The first write of ScriptWrite that failed: false while every write went
// out, and when the reader went away; else true, the system's words for it
// in `text` (at most `size` bytes with the NUL), and *full when it failed
// for want of room.
bool OutputFailed(char* text, int size, bool* full);

}  // namespace system_console
