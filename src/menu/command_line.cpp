/*
 * Turns the arguments into fields of the shared Setup record and then runs the one action they
 * name. RunCommandLine resets the run's options, ParseArguments fills them through getopt_long and
 * the Take functions, and a switch starts the command or, if no action was chosen, the dialogue.
 * Apart from -C, which changes directory as soon as it is read, options only record what is
 * wanted, so nothing runs before the whole line has been accepted. Any usage error ends the
 * program on the spot with ExitUsage.
 */
#include "command_line.h"

#include <getopt.h>

#include "../commands/directory_command.h"
#include "../commands/scripted_commands.h"
#include "../console/console.h"
#include "../console/console_port.h"
#include "../console/quote.h"
#include "../engine/file_access.h"
#include "../setup_state.h"
#include "main_menu.h"

// The extern declaration in the header gives this const array external linkage; without it the
// name would be private to this source. The limits and option pairings stated here are enforced
// separately in the Take functions and ParseArguments, so both have to change together.
const char HelpText[] =
    "Usage: orvexset [-C DIR]\n"
    "       orvexset [-C DIR] [--json] --show\n"
    "       orvexset [-C DIR] [-n] [-b] [--json] --dir PATH\n"
    "       orvexset [-C DIR] [-n] [-b] [--json] --drive LETTER\n"
    "       orvexset [-C DIR] [-n] [--json] --restore[=N]\n"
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
    "  --restore[=N]   put back the settings that the backups NAME.~N~ hold (the\n"
    "                  latest N when none is given), in files changed only there\n"
    "                  since; the backups are kept\n"
    "  -n, --dry-run   check everything, print what would change, write nothing\n"
    "  -b, --backup    copy each file to be written beside it first, as NAME.~N~\n"
    "  --json          print one JSON document in place of the lines\n"
    "  -h, --help      print this help and exit\n"
    "  --version       print the version and exit\n"
    "\n"
    "Short options bundle (-nC DIR); long ones may be abbreviated (--sh) and take\n"
    "their value as --dir=PATH too (--restore=N only so); -- ends the options.\n"
    "--dir and --drive check every file they change before they write any, and\n"
    "leave a file that holds its new setting already as it is (unchanged).\n"
    "Exit status: 0 done; 2 usage error; 9 a file missing or refused, a backup\n"
    "not made, or none to restore, nothing written; an I/O error number when a\n"
    "file or standard output could not be written or closed.\n";

namespace {

// RunDialogue doubles as "nothing chosen yet": Choose tests for it, and RunCommandLine falls
// through to the dialogue on it.
enum Action : uint8_t { RunDialogue, Show, SetDir, SetDriveLetter, Restore, Help, Version };

// getopt_long's values for the long options that have no short form.
enum LongOption : int { OptShow = 256, OptDir, OptDrive, OptRestore, OptJson, OptVersion };

// LongOptionError also searches this table for its messages. Options with a short form return that
// letter, so one case in ParseArguments serves both forms.
const struct option LongOptions[] = {
    {"show", no_argument, nullptr, OptShow},
    {"dir", required_argument, nullptr, OptDir},
    {"drive", required_argument, nullptr, OptDrive},
    {"restore", optional_argument, nullptr, OptRestore},
    {"dry-run", no_argument, nullptr, 'n'},
    {"backup", no_argument, nullptr, 'b'},
    {"json", no_argument, nullptr, OptJson},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, OptVersion},
    {nullptr, 0, nullptr, 0},
};
// Leaves out the closing null entry, whose name must not be compared.
constexpr int LongOptionCount = sizeof LongOptions / sizeof LongOptions[0] - 1;

// "+": options end at the first argument that is not one, as POSIX has it;
// ":": a missing value is told apart from an unknown option.
const char ShortOptions[] = "+:C:bhn";

void WriteErrorQuoted(const char* arg) {
    char quoted[QuotedSize];
    QuoteArgument(arg, quoted);
    WriteErrorText(quoted);
}

// Every usage error ends here, and the functions declared noreturn above and below rely on
// ExitProgram not coming back.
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
        WriteErrorQuoted(quoted);
    }
    if (rest != nullptr) {
        WriteErrorText(rest);
    }
    WriteErrorLine();
    UsageEnd();
}

// Refuses a second action even when it is the same one: --show --show is an error. Help and
// version do not pass through here, so they may follow another action.
void Choose(Action action) {
    if (Setup.Action != RunDialogue) {
        UsageError("only one of --show, --dir, --drive and --restore at a time");
    }
    Setup.Action = action;
}

// PATH as a typed line is taken: at most 255 characters kept, then trimmed,
// length-checked, upper-cased and completed.
void TakeDirectory(const char* path) {
    // Cleared first so that no byte of an earlier value remains behind the new one.
    ZeroField(&Setup.NewDir);
    int n = 0;
    // The text goes in from Bytes[1], as Bytes[0] holds the length: "c:\tex" gives a length of 6.
    // The bound keeps that length within one byte.
    while (path[n] != 0 && n < EditBufferSize - 1) {
        Setup.NewDir.Bytes[1 + n] = static_cast<uint8_t>(path[n]);
        n++;
    }
    Setup.NewDir.Bytes[0] = static_cast<uint8_t>(n);
    EntryResult entry = NormaliseEntry(&Setup.NewDir);
    if (entry == EntryResult::Empty) {
        UsageError("--dir needs a directory, not ", path);
    }
    if (entry == EntryResult::ControlKeys) {
        UsageError("--dir: no control characters allowed");
    }
    if (entry == EntryResult::TooLong) {
        UsageError("--dir: at most 63 characters allowed, not ", path);
    }
    // Comes last, so a bad path is reported before a clash with another action. TakeDrive and
    // TakeRestore keep the same order.
    Choose(SetDir);
}

void TakeDrive(const char* letter) {
    uint8_t drive = UpCase(static_cast<uint8_t>(letter[0]));
    // For an empty argument the range test already fails, so letter[1], beyond its end, is not
    // read. "c" is taken as C, while "c:" is refused for its second character.
    if (drive < 'A' || drive > 'Z' || letter[1] != 0) {
        UsageError("--drive takes one letter, not ", letter);
    }
    Setup.NewDrive = drive;
    Choose(SetDriveLetter);
}

// N of --restore=N: a backup number as the backups are named, 1 to
// 999999999 without a leading 0. Only the attached form: a separate word
// after --restore is not its value.
void TakeRestore(const char* number) {
    uint32_t n = 0;
    int digits = 0;
    // A null number means --restore alone and is accepted; n then stays 0, which no written number
    // can give, and stands for the latest backup. An empty value, as in --restore=, fails here.
    bool ok = number == nullptr || (number[0] >= '1' && number[0] <= '9');
    for (; ok && number != nullptr && number[digits] != 0; digits++) {
        const char c = number[digits];
        // The index must be below 9, so a tenth digit is refused and the largest value, 999999999,
        // fits in 32 bits. After a refused character n is meaningless, but it is not stored.
        ok = c >= '0' && c <= '9' && digits < 9;
        n = n * 10 + static_cast<uint32_t>(c - '0');
    }
    if (!ok) {
        // The number cannot be null here, because null was accepted above.
        UsageError("--restore takes a backup number (1 to 999999999), not ", number);
    }
    Setup.RestoreNumber = n;
    Choose(Restore);
}

// Acts at once, so a second relative -C starts from the first: -C a -C b ends in a/b. The command
// runs after parsing, so -C also counts when it stands behind --dir or --show. An empty name is
// refused without trying it.
void EnterWorkDirectory(const char* dir) {
    if (dir[0] == 0 || ChangeWorkingDirectory(dir) != 0) {
        UsageError("cannot enter directory ", dir);
    }
}

// Whether `name` (ending at its NUL or at `end`) begins the long option.
bool Abbreviates(const char* name, const char* end, const char* option) {
    while (name != end && *name != 0) {
        // A name longer than the option stops here, on the option's NUL, so the option is not read
        // past its end.
        if (*name++ != *option++) {
            return false;
        }
    }
    return true;
}

bool SameName(const char* name, const char* end, const char* option) {
    // The name is as long as the option when the option's NUL stands at the name's length.
    return Abbreviates(name, end, option) && option[end - name] == 0;
}

// The usage error for the long option `arg` ("--name" or "--name=value")
// that getopt_long refused: unknown, ambiguous, given a value it does not
// take, or without the value it needs.
[[noreturn]] void LongOptionError(const char* arg) {
    const char* name = arg + 2;
    const char* end = name;
    while (*end != 0 && *end != '=') {
        end++;
    }
    int match = -1;
    int matches = 0;
    for (int i = 0; i < LongOptionCount; i++) {
        // An exact name wins over longer names that begin with it, whatever was counted before.
        if (SameName(name, end, LongOptions[i].name)) {
            match = i;
            matches = 1;
            break;
        }
        if (Abbreviates(name, end, LongOptions[i].name)) {
            match = i;
            matches++;
        }
    }
    if (matches == 0) {
        UsageError("unknown option ", arg);
    }
    if (matches > 1) {
        WriteErrorText("orvexset: option ");
        WriteErrorQuoted(arg);
        WriteErrorText(" is ambiguous; possibilities:");
        // A second pass, because the first kept only the count and the last match: for --dr it
        // prints --drive and --dry-run.
        for (int i = 0; i < LongOptionCount; i++) {
            if (Abbreviates(name, end, LongOptions[i].name)) {
                WriteErrorText(" '--");
                WriteErrorText(LongOptions[i].name);
                WriteErrorText("'");
            }
        }
        WriteErrorLine();
        UsageEnd();
    }
    WriteErrorText("orvexset: option '--");
    WriteErrorText(LongOptions[match].name);
    // With one known option left, an "=" tells the two faults apart: an option that needs a value
    // would have accepted the one attached.
    WriteErrorLine(*end == '=' ? "' takes no value" : "' needs a value");
    UsageEnd();
}

[[noreturn]] void ShortOptionError(int option, bool missingValue) {
    // Rebuilds the option as its own word, so that x refused in the bundle -nx is reported as -x
    // and not as the whole argument.
    char text[3] = {'-', static_cast<char>(option), 0};
    if (missingValue) {
        UsageError("option ", text, " needs a value");
    }
    UsageError("unknown option ", text);
}

// The help's other name on Windows, as its own programs take it.
bool IsSlashHelp(const char* arg) {
#ifdef _WIN32
    return arg[0] == '/' && arg[1] == '?' && arg[2] == 0;
#else
    (void)arg;
    return false;
#endif
}

void ParseArguments(int argc, char** argv) {
    // Silences getopt_long's own messages, as the errors here are worded and written by this
    // program.
    opterr = 0;
    optind = 1;
    for (;;) {
        // Taken before the call, since getopt_long moves optind past an argument once it is done
        // with it. The default case needs the index of the argument that was refused.
        int at = optind;
        int option = getopt_long(argc, argv, ShortOptions, LongOptions, nullptr);
        if (option == -1) {
            break;
        }
        switch (option) {
            case 'C':
                EnterWorkDirectory(optarg);
                break;
            case OptShow:
                Choose(Show);
                break;
            case OptDir:
                TakeDirectory(optarg);
                break;
            case OptDrive:
                TakeDrive(optarg);
                break;
            case OptRestore:
                TakeRestore(optarg);
                break;
            case 'n':
                Setup.DryRun = true;
                break;
            case 'b':
                Setup.Backup = true;
                break;
            case OptJson:
                Setup.Json = true;
                break;
            case 'h':
                // Returns at once: later arguments are not read and the pairing checks below are
                // skipped, so -n --help prints the help. An error in an earlier argument has
                // already ended the program.
                Setup.Action = Help;
                return;
            case OptVersion:
                Setup.Action = Version;
                return;
            default:
                // '?' or ':': the argument getopt_long stopped in is the one
                // refused.
                if (at < argc && argv[at][0] == '-' && argv[at][1] == '-') {
                    LongOptionError(argv[at]);
                }
                // optopt holds the refused letter; the ":" result, for a missing value, comes from
                // the colon in ShortOptions.
                ShortOptionError(optopt, option == ':');
        }
    }
    if (optind < argc) {
        // After "--" a word is taken literally, so "-- /?" is an unexpected argument and not a
        // request for help. The test on optind keeps the program's own name from being looked at.
        bool afterDashes = optind > 1 && argv[optind - 1][0] == '-' && argv[optind - 1][1] == '-' &&
                           argv[optind - 1][2] == 0;
        if (!afterDashes && IsSlashHelp(argv[optind])) {
            Setup.Action = Help;
            return;
        }
        UsageError("unexpected argument ", argv[optind]);
    }
    // Checked after the loop so that the order of options does not matter: -n --dir X and --dir X
    // -n are both accepted. A restore writes files but takes no -b, hence the two separate flags.
    const bool change = Setup.Action == SetDir || Setup.Action == SetDriveLetter;
    const bool writes = change || Setup.Action == Restore;
    if (Setup.DryRun && !writes) {
        UsageError("-n goes with --dir, --drive or --restore");
    }
    if (Setup.Backup && !change) {
        UsageError("-b goes with --dir or --drive");
    }
    // Showing writes nothing but does have output to print as JSON, so it is allowed beside the
    // writing actions.
    if (Setup.Json && !writes && Setup.Action != Show) {
        UsageError("--json goes with --show, --dir, --drive or --restore");
    }
}

}  // namespace

void RunCommandLine(int argc, char** argv, const ConsolePort* (*dialogueConsole)(),
                    const ConsolePort* scriptConsole) {
    Setup.Action = RunDialogue;
    Setup.DryRun = false;
    Setup.Backup = false;
    Setup.Json = false;
    Setup.RestoreNumber = 0;
    if (argc > 1) {
        // Nothing of a run with arguments reads keys or sets up the terminal.
        InstallConsolePort(scriptConsole);
        // The script console must be installed first, because parsing may already write a usage
        // error.
        ParseArguments(argc, argv);
    }
    // The cases need no break, as ExitProgram does not return. Only RunDialogue reaches the code
    // below the switch.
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
        case Restore:
            ExitProgram(RestoreBackups());
        default:
            break;
    }
    // Replaces the script console when arguments such as -C DIR alone still lead to the dialogue.
    // The function that supplies the console is called only here, so no other run starts it.
    InstallConsolePort(dialogueConsole());
    // This function is declared noreturn, so MainMenu has to end the program itself.
    MainMenu();
}
