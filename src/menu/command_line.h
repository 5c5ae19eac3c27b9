// The program's command line: with no arguments the dialogue; otherwise one
// of the runs without it, or help, or the version.
#pragma once

// The usage that --help prints, LF-ended lines.
extern const char HelpText[];

struct ConsolePort;

// Reads the arguments and runs what they ask for. Never returns. A run with
// arguments uses `scriptConsole`; the dialogue the console that
// `dialogueConsole` starts, only once it is clear that the dialogue runs.
[[noreturn]] void RunCommandLine(int argc, char** argv, const ConsolePort* (*dialogueConsole)(),
                                 const ConsolePort* scriptConsole);
