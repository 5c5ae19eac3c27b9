#include "command_line.h"

#include "../commands/directory_command.h"
#include "../commands/scripted_commands.h"
#include "../console/console.h"
#include "../console/console_port.h"
#include "../engine/file_access.h"
#include "../setup_state.h"
#include "main_menu.h"

const char HelpText[] =
    "Usage: orvexset [-C DIR]\n"
    "       orvexset [-C DIR] --show\n"
    "       orvexset [-C DIR] [-n] --dir PATH\n"
    "       orvexset [-C DIR] [-n] --drive LETTER\n"
    "       orvexset --help | --version\n"
    "\n"
    "Moves an installed Orvex distribution: patches, in place and keeping their\n"
    "times, the format directory in tex.exe and initex.exe and the drive letter\n"
    "of the input and font areas in tex.poo and nohelp.poo (found here or in\n"
    "formats). Without options it starts the dialogue.\n"
    "\n"
    "  -C DIR          work in DIR instead of the current directory\n"
    "  --show          print the settings of the four files; opens none for writing\n"
    "  --dir PATH      write PATH as the format directory of both executables\n"
    "                  (upper-cased, completed with a backslash, at most 63\n"
    "                  characters)\n"
    "  --drive LETTER  move both pool files to drive LETTER, and the format\n"
    "                  directory of both executables when it begins with a drive\n"
    "  -n, --dry-run   check everything, print what would change, write nothing\n"
    "  -h, --help      print this help and exit\n"
    "  --version       print the version and exit\n"
    "\n"
    "--dir and --drive check every file they change before they write any.\n"
    "Exit status: 0 done; 2 usage error; 9 a file missing or refused, nothing\n"
    "written; an I/O error number when a file could not be written or closed.\n";

namespace {

enum Action : uint8_t { RunDialogue, Show, SetDir, SetDriveLetter, Help, Version };

bool Same(const char* a, const char* b) {
    while (*a != 0 && *a == *b) {
        a++;
        b++;
    }
    return *a == *b;
}

// The value of "--name=VALUE" when `arg` has that form, else null.
const char* ValueAfter(const char* arg, const char* name) {
    while (*name != 0 && *arg == *name) {
        arg++;
        name++;
    }
    return *name == 0 && *arg == '=' ? arg + 1 : nullptr;
}

[[noreturn]] void UsageEnd() {
    WriteErrorLine("Try 'orvexset --help' for more information.");
    ExitProgram(ExitUsage);
}

// "orvexset: " + text + quoted + rest, then the hint; exit code 2.
[[noreturn]] void UsageError(const char* text, const char* quoted = nullptr,
                             const char* rest = nullptr) {
    WriteErrorText("orvexset: ");
    WriteErrorText(text);
    if (quoted != nullptr) {
        WriteErrorText("'");
        WriteErrorText(quoted);
        WriteErrorText("'");
    }
    if (rest != nullptr) {
        WriteErrorText(rest);
    }
    WriteErrorLine();
    UsageEnd();
}

void Choose(Action action) {
    if (Setup.Action != RunDialogue) {
        UsageError("only one of --show, --dir and --drive at a time");
    }
    Setup.Action = action;
}

// PATH as a typed line is taken: at most 255 characters kept, then trimmed,
// length-checked, upper-cased and completed.
void TakeDirectory(const char* path) {
    ZeroField(&Setup.NewDir);
    int n = 0;
    while (path[n] != 0 && n < EditBufferSize - 1) {
        Setup.NewDir.Bytes[1 + n] = static_cast<uint8_t>(path[n]);
        n++;
    }
    Setup.NewDir.Bytes[0] = static_cast<uint8_t>(n);
    EntryResult entry = NormaliseEntry(&Setup.NewDir);
    if (entry == EntryResult::Empty) {
        UsageError("--dir needs a directory, not ", path, "");
    }
    if (entry == EntryResult::ControlKeys) {
        // Not quoted: the bytes would reach the terminal as they are.
        UsageError("--dir: no control characters allowed");
    }
    if (entry == EntryResult::TooLong) {
        UsageError("--dir: at most 63 characters allowed, not ", path, "");
    }
    Choose(SetDir);
}

void TakeDrive(const char* letter) {
    uint8_t drive = UpCase(static_cast<uint8_t>(letter[0]));
    if (drive < 'A' || drive > 'Z' || letter[1] != 0) {
        UsageError("--drive takes one letter, not ", letter);
    }
    Setup.NewDrive = drive;
    Choose(SetDriveLetter);
}

void EnterWorkDirectory(const char* dir) {
    if (dir[0] == 0 || ChangeWorkingDirectory(dir) != 0) {
        UsageError("cannot enter directory ", dir);
    }
}

// The value of an option given as "--name VALUE" or "--name=VALUE"; moves
// past it. Null when `arg` is not that option.
const char* OptionValue(int argc, char** argv, int* i, const char* name) {
    const char* arg = argv[*i];
    if (Same(arg, name)) {
        if (*i + 1 >= argc) {
            UsageError("option ", name, " needs a value");
        }
        *i += 1;
        return argv[*i];
    }
    return ValueAfter(arg, name);
}

void ParseArguments(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        const char* value = nullptr;
        if (Same(arg, "-C")) {
            if (i + 1 >= argc) {
                UsageError("option ", "-C", " needs a value");
            }
            EnterWorkDirectory(argv[++i]);
        } else if (arg[0] == '-' && arg[1] == 'C' && arg[2] != 0) {
            EnterWorkDirectory(arg + 2);
        } else if (Same(arg, "--show")) {
            Choose(Show);
        } else if ((value = OptionValue(argc, argv, &i, "--dir")) != nullptr) {
            TakeDirectory(value);
        } else if ((value = OptionValue(argc, argv, &i, "--drive")) != nullptr) {
            TakeDrive(value);
        } else if (Same(arg, "-n") || Same(arg, "--dry-run")) {
            Setup.DryRun = true;
        } else if (Same(arg, "-h") || Same(arg, "--help")) {
            Setup.Action = Help;
            return;
        } else if (Same(arg, "--version")) {
            Setup.Action = Version;
            return;
        } else if (arg[0] == '-') {
            UsageError("unknown option ", arg);
        } else {
            UsageError("unexpected argument ", arg);
        }
    }
    if (Setup.DryRun && Setup.Action != SetDir && Setup.Action != SetDriveLetter) {
        UsageError("-n goes with --dir or --drive");
    }
}

}  // namespace

void RunCommandLine(int argc, char** argv, const ConsolePort* (*dialogueConsole)(),
                    const ConsolePort* scriptConsole) {
    Setup.Action = RunDialogue;
    Setup.DryRun = false;
    if (argc > 1) {
        // Nothing of a run with arguments reads keys or sets up the terminal.
        InstallConsolePort(scriptConsole);
        ParseArguments(argc, argv);
    }
    switch (Setup.Action) {
        case Help:
            WriteText(HelpText);
            ExitProgram(ExitOk);
        case Version:
            WritePlainLine("orvexset " ORVEXSET_VERSION);
            ExitProgram(ExitOk);
        case Show:
            ExitProgram(ShowSettings());
        case SetDir:
            ExitProgram(SetDirectory());
        case SetDriveLetter:
            ExitProgram(SetDrive());
        default:
            break;
    }
    InstallConsolePort(dialogueConsole());
    MainMenu();
}
