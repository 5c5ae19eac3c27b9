// The program's command line: with no arguments the dialogue; otherwise one
// of the runs without it, or help, or the version.
#pragma once

#include <cstdint>

#include "command_line/dos_path.h"
#include "command_line/options.h"

// The usage that --help prints, LF-ended lines.
extern const char HelpText[];

// A usage error, as the parse of the arguments found it: told only once the
// -C folders named before it are entered, so that a folder that cannot be
// entered is told first, as it stands first.
enum class UsageKind : uint8_t {
    None,
    Words,         // "orvexset: " Text, Quoted quoted, Rest
    LongOption,    // the long option Quoted, unknown, ambiguous or its value wrong
    ShortOption,   // the short option Option, unknown, or (Rest) without its value
    DosPath,       // the --dir value Quoted, no DOS directory for the reason Path
    RestoreApart,  // --restore and its number Quoted as two words
};

struct UsageProblem {
    UsageKind Kind;
    const char* Text;
    const char* Quoted;
    const char* Rest;
    char Option;
    DosPathProblem Path;
};

// Reads the arguments into `options`, changing nothing else: no folder is
// entered and no file looked at. The first usage error goes into `problem`
// (Kind None when there is none); the options after it are not taken.
void ParseArguments(int argc, char** argv, Options* options, UsageProblem* problem);

// The usage error's lines on standard error, without the hint that ends
// them.
void WriteUsageProblem(const UsageProblem& problem);

struct ConsolePort;
struct FolderPort;

// What the arguments leave to the dialogue, the other front end.
struct DialogueStart {
    bool Backup;  // -b: every change it writes backs its files up first
};

// Reads the arguments and runs what they ask for, with `scriptConsole`, and
// for --find's walk the folders listed through `folders`. Returns only when
// they ask for the dialogue (no arguments, or -b alone), which the caller
// then starts; every other run ends the program here.
DialogueStart RunCommandLine(int argc, char** argv, const ConsolePort* scriptConsole,
                             const FolderPort* folders);
