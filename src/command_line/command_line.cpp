#include "command_line/command_line.h"

#include <getopt.h>

#include "command_line/dos_path.h"
#include "command_line/find_command.h"
#include "command_line/run_state.h"
#include "command_line/scripted_commands.h"
#include "console/console.h"
#include "console/console_port.h"
#include "console/json_writer.h"
#include "console/quote.h"
#include "file_kinds/dir_field.h"
#include "files/file_access.h"
#include "files/file_names.h"
#include "image/container_image.h"
#include "image/fat_image.h"
#include "image/file_ops_image.h"
#include "setup_state.h"
#include "words/io_errors.h"
#include "words/words.h"

const char HelpText[] =
    "Usage: orvexset [-C DIR] [-b]\n"
    "       orvexset [-C DIR] [-q | --json] --show [FOLDER...]\n"
    "       orvexset [-C DIR] [-n] [-b] [-q | --json] --dir PATH [FOLDER...]\n"
    "       orvexset [-C DIR] [-n] [-b] [-q | --json] --drive LETTER [FOLDER...]\n"
    "       orvexset [-C DIR] [-n] [-q | --json] --restore[=N] [FOLDER...]\n"
    "       orvexset [-C DIR] [-q | --json] --backups [FOLDER...]\n"
    "       orvexset [-C DIR] [-n] [-q | --json] --remove-backups=N [FOLDER...]\n"
    "       orvexset [-C DIR] [-n] [-q | --json] --keep-backups=K [FOLDER...]\n"
    "       orvexset [-C DIR] [-q | --json | -0] [--follow-links] [--in-images]\n"
    "                --find [FOLDER...]\n"
    "       orvexset --image FILE [--partition N] [-C DIR] [-n] [-b] [-q | --json]\n"
    "                [--show | --dir PATH | --drive LETTER | --restore[=N]\n"
    "                | --backups | --remove-backups=N | --keep-backups=K | --find]\n"
    "       orvexset --help | --version\n"
    "\n"
    "Moves an installed Orvex distribution: patches, in place and keeping their\n"
    "times, the format directory in " TEX_EXE_NAME " and " INITEX_EXE_NAME " and the drive letter\n"
    "of the input and font areas in " TEX_POOL_NAME " and " NOHELP_POOL_NAME " (found here or in\n"
    FORMATS_FOLDER "). Without options it starts the dialogue.\n"
    "\n"
    "  -C DIR          work in DIR instead of the current directory\n"
    "  --show          print the settings of the four files; opens none for writing\n"
    "  --dir PATH      write PATH as the format directory of both executables:\n"
    "                  a whole DOS directory, X:\\NAME\\... or \\NAME\\..., names\n"
    "                  of at most 8.3 characters, no blanks, no '/' (upper-cased,\n"
    "                  completed with a backslash, at most "
    MAX_ENTRY_LENGTH_TEXT(MAX_ENTRY_LENGTH) " characters)\n"
    "  --drive LETTER  move both pool files to drive LETTER, and the format\n"
    "                  directory of both executables when it begins with a drive\n"
    "  --restore[=N]   put back the settings that the backups NAME.~N~ hold (the\n"
    "                  latest N when none is given), in files changed only there\n"
    "                  since; the backups are kept\n"
    "  --backups       list the backup sets: each number N, when it was made,\n"
    "                  whole (a backup of all four files) or partial, which files\n"
    "  --remove-backups=N\n"
    "                  remove the backups NAME.~N~ of set N: only the files that are\n"
    "                  this program's backups of the four (owner, permissions)\n"
    "  --keep-backups=K\n"
    "                  remove, so, every backup set but the newest K\n"
    "  --find          list every distribution in the folders (here when none is\n"
    "                  given) and below them, a line each with its files' settings\n"
    "  --follow-links  let --find enter symbolic links to folders (never in a loop)\n"
    "  --in-images     let --find look into the disk images it meets too\n"
    "  -0              print only the folders --find found, each ended by a NUL\n"
    "  -n, --dry-run   check everything, print what would change, write nothing\n"
    "  -b, --backup    copy each file to be written beside it first, as NAME.~N~\n"
    "                  (alone: in the dialogue too)\n"
    "  -q, --quiet     print only what went wrong (of --show, the files refused)\n"
    "  --json          print one JSON document in place of the lines\n"
    "  --image FILE    work on the files inside the FAT file system of the disk\n"
    "                  image FILE (a floppy or partition image, or a disk with an\n"
    "                  MBR partition table); -C DIR is then the folder inside it\n"
    "                  (\\TEX\\BIN or /TEX/BIN, from its root); no FOLDER; the\n"
    "                  backups go beside FILE, as FILE.NAME.~N~\n"
    "  --partition N   the partition of the image to work in, numbered as fdisk -l\n"
    "                  lists them (1-4 primary, 5 on logical)\n"
    "  -h, --help      print this help and exit\n"
    "  --version       print the version and exit\n"
    "\n"
    "FOLDER...: the distributions to work on, each its own run, one after the\n"
    "other; with several, each line begins with its folder, a line of how many\n"
    "were changed, unchanged and refused ends the run, and the JSON document\n"
    "holds one entry per folder and that summary.\n"
    "Short options bundle (-nC DIR); long ones may be abbreviated (--sh) and take\n"
    "their value as --dir=PATH too (--restore=N only so); -- ends the options.\n"
    "--dir and --drive check every file they change before they write any, and\n"
    "leave a file that holds its new setting already as it is (unchanged).\n"
    "Exit status: " EXIT_CODE_TEXT(OK) " done; " EXIT_CODE_TEXT(USAGE) " usage error; "
    EXIT_CODE_TEXT(FATAL) " a file or folder missing or refused,\n"
    "a backup not made, or none to restore, nothing written; an I/O error\n"
    "number when a file or standard output could not be written or closed.\n"
    "With several folders, the first of their codes that is not " EXIT_CODE_TEXT(OK) ".\n";

// The commands, in messages.
#define COMMAND_LIST \
    "--show, --dir, --drive, --restore, --backups, --remove-backups, --keep-backups"
#define COMMAND_OPTIONS COMMAND_LIST " and --find"
#define COMMAND_OPTIONS_OR COMMAND_LIST " or --find"

namespace {

// getopt_long's values for the long options that have no short form.
enum LongOption : int {
    OptShow = 256,
    OptDir,
    OptDrive,
    OptRestore,
    OptJson,
    OptVersion,
    OptImage,
    OptPartition,
    OptBackups,
    OptRemoveBackups,
    OptKeepBackups,
    OptFind,
    OptFollowLinks,
    OptInImages
};

const struct option LongOptions[] = {
    {"show", no_argument, nullptr, OptShow},
    {"dir", required_argument, nullptr, OptDir},
    {"drive", required_argument, nullptr, OptDrive},
    {"restore", optional_argument, nullptr, OptRestore},
    {"dry-run", no_argument, nullptr, 'n'},
    {"backup", no_argument, nullptr, 'b'},
    {"quiet", no_argument, nullptr, 'q'},
    {"json", no_argument, nullptr, OptJson},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, OptVersion},
    {"image", required_argument, nullptr, OptImage},
    {"partition", required_argument, nullptr, OptPartition},
    {"backups", no_argument, nullptr, OptBackups},
    {"remove-backups", required_argument, nullptr, OptRemoveBackups},
    {"keep-backups", required_argument, nullptr, OptKeepBackups},
    {"find", no_argument, nullptr, OptFind},
    {"follow-links", no_argument, nullptr, OptFollowLinks},
    {"in-images", no_argument, nullptr, OptInImages},
    {nullptr, 0, nullptr, 0},
};
constexpr int LongOptionCount = sizeof LongOptions / sizeof LongOptions[0] - 1;

// "+": options end at the first argument that is not one, as POSIX has it;
// ":": a missing value is told apart from an unknown option.
const char ShortOptions[] = "+:0C:bhnq";

void WriteErrorQuoted(const char* arg) {
    char quoted[QuotedSize];
    QuoteArgument(arg, quoted);
    WriteErrorText(quoted);
}

[[noreturn]] void UsageEnd() {
    WriteErrorLine("Try 'orvexset --help' for more information.");
    ExitProgram(ExitUsage);
}

const char UnknownOption[] = "unknown option ";
const char UnexpectedArgument[] = "unexpected argument ";

// The parse in progress: the record it fills, the first usage error it met,
// and whether it stopped taking options (at that error, or at --help or
// --version); after a stop only --image is still noted, since it tells
// what the -C folders before it are.
struct Parse {
    Options* Given;
    UsageProblem* Problem;
    bool Stopped;
};

// Notes `problem` as the run's usage error, unless one was met before, and
// stops the parse; false, for the caller to return.
bool Refuse(Parse& p, const UsageProblem& problem) {
    if (p.Problem->Kind == UsageKind::None) {
        *p.Problem = problem;
    }
    p.Stopped = true;
    return false;
}

// The usage error "orvexset: " + text + quoted + rest.
bool Refuse(Parse& p, const char* text, const char* quoted = nullptr, const char* rest = nullptr) {
    return Refuse(p, UsageProblem{UsageKind::Words, text, quoted, rest, 0, DosPathProblem::Ok});
}

bool Choose(Parse& p, Command action) {
    if (p.Given->Action != Command::RunDialogue) {
        return Refuse(p, "only one of " COMMAND_OPTIONS " at a time");
    }
    p.Given->Action = action;
    return true;
}

// What a --dir value that is no DOS directory has wrong, for its message.
const char* DosPathWords(DosPathProblem problem) {
    switch (problem) {
        case DosPathProblem::Slash:
            return "a DOS directory has '\\' between its names, not '/': ";
        case DosPathProblem::LeadingBlank:
            return "blanks before the directory: ";
        case DosPathProblem::InnerBlank:
            return "a blank inside the directory, which a DOS program cannot open: ";
        case DosPathProblem::BadCharacter:
            return "a character DOS does not allow in a name: ";
        case DosPathProblem::NotAbsolute:
            return "not a whole DOS directory (X:\\... or \\...): ";
        case DosPathProblem::EmptyComponent:
            return "an empty name between two backslashes: ";
        default:
            return "a name longer than DOS allows (8 characters, a dot, 3): ";
    }
}

// Whether `path` looks like d:\tex\fmt typed without quotes: a drive
// letter and a name after it, not one backslash left.
bool LostBackslashes(const char* path) {
    const uint8_t drive = UpCase(static_cast<uint8_t>(path[0]));
    if (drive < 'A' || drive > 'Z' || path[1] != ':' || path[2] == 0) {
        return false;
    }
    for (int i = 2; path[i] != 0; i++) {
        if (path[i] == '\\') {
            return false;
        }
    }
    return true;
}

// PATH is looked at whole, before anything of it is cut: it must be a DOS
// directory of at most 63 characters (blanks at its end dropped). Then it is
// taken as a typed line: upper-cased and completed.
void TakeDirectory(Parse& p, const char* path) {
    int length = 0;
    bool blank = true;
    bool control = false;
    while (path[length] != 0) {
        blank = blank && path[length] == ' ';
        control = control || IsControlByte(static_cast<uint8_t>(path[length]));
        length++;
    }
    if (blank) {
        Refuse(p, "--dir needs a directory, not ", path);
        return;
    }
    if (control) {
        Refuse(p, "--dir: " CONTROL_KEYS_COMMAND_LINE);
        return;
    }
    int kept = length;
    while (path[kept - 1] == ' ') {
        kept--;
    }
    if (kept > MaxEntryLength) {
        Refuse(p, "--dir: " TOO_LONG_COMMAND_LINE ", not ", path);
        return;
    }
    DosPathCheck check = CheckDosPath(path);
    if (check.Problem != DosPathProblem::Ok) {
        Refuse(p, UsageProblem{UsageKind::DosPath, nullptr, path, nullptr, 0, check.Problem});
        return;
    }
    // As the dialogue's line holds it: the blanks after the text that fit
    // stay behind it in the field.
    EditString* dir = &p.Given->NewDir;
    ZeroField(dir);
    int n = 0;
    while (path[n] != 0 && n < EditBufferSize - 1) {
        dir->Bytes[1 + n] = static_cast<uint8_t>(path[n]);
        n++;
    }
    dir->Bytes[0] = static_cast<uint8_t>(n);
    NormaliseEntry(dir);
    Choose(p, Command::SetDir);
}

// The letter alone or with its colon, as DOS writes a drive: "e" or "E:".
void TakeDrive(Parse& p, const char* letter) {
    uint8_t drive = UpCase(static_cast<uint8_t>(letter[0]));
    const bool colon = letter[1] == ':' && letter[2] == 0;
    if (drive < 'A' || drive > 'Z' || (letter[1] != 0 && !colon)) {
        Refuse(p, "--drive takes one letter, not ", letter);
        return;
    }
    p.Given->NewDrive = drive;
    Choose(p, Command::SetDriveLetter);
}

// N of --remove-backups=N and K of --keep-backups=K: 1 to 4294967295, the
// numbers a backup can have (K from 0), without a leading 0.
bool TakeCount(Parse& p, const char* number, bool zero, uint32_t* count) {
    uint64_t n = 0;
    bool ok =
        (number[0] >= '1' && number[0] <= '9') || (zero && number[0] == '0' && number[1] == 0);
    for (int digits = 0; ok && number[digits] != 0; digits++) {
        const char c = number[digits];
        ok = c >= '0' && c <= '9' && digits < 10;
        n = n * 10 + static_cast<uint64_t>(c - '0');
        ok = ok && n <= UINT32_MAX;
    }
    if (!ok) {
        return Refuse(p,
                      zero ? "--keep-backups takes how many sets to keep (0 to 4294967295), not "
                           : "--remove-backups takes a backup number (1 to 4294967295), not ",
                      number);
    }
    *count = static_cast<uint32_t>(n);
    return true;
}

// N of --restore=N: a backup number as the backups are named, 1 to
// 4294967295 without a leading 0. Only the attached form: a separate word
// after --restore is not its value.
void TakeRestore(Parse& p, const char* number) {
    uint64_t n = 0;
    int digits = 0;
    bool ok = number == nullptr || (number[0] >= '1' && number[0] <= '9');
    for (; ok && number != nullptr && number[digits] != 0; digits++) {
        const char c = number[digits];
        ok = c >= '0' && c <= '9' && digits < 10;
        n = ok ? n * 10 + static_cast<uint64_t>(c - '0') : n;
        ok = ok && n <= BackupNumberMax;
    }
    if (!ok) {
        Refuse(p, "--restore takes a backup number (1 to 4294967295), not ", number);
        return;
    }
    p.Given->RestoreNumber = static_cast<uint32_t>(n);
    Choose(p, Command::Restore);
}

// The system's words for why a folder cannot be entered.
const char* EnterWords(int error) {
    // Windows tells a file in the way as a file that is no directory; POSIX
    // as a path that does not lead to one.
#ifndef _WIN32
    const bool notDirectory = error == IoPathNotFound || error == IoNotRegular;
#else
    const bool notDirectory = error == IoNotRegular;
#endif
    return notDirectory ? NOT_A_DIRECTORY : ErrorWordsOrIoError(error);
}

// 0, or the I/O error number of entering `dir`; an empty name is none.
int EnterFolder(const char* dir) {
    return dir[0] == 0 ? IoFileNotFound : ChangeWorkingDirectory(dir);
}

// -C: a folder that cannot be entered is a file missing, not a usage error.
void EnterWorkDirectory(const char* dir) {
    int error = EnterFolder(dir);
    if (error != IoOk) {
        WriteErrorText(CANNOT_ENTER_DIRECTORY);
        WriteErrorQuoted(dir);
        WriteErrorText(": ");
        WriteErrorLine(EnterWords(error));
        ExitProgram(ExitFatal);
    }
}

// Whether `name` (ending at its NUL or at `end`) begins the long option.
bool Abbreviates(const char* name, const char* end, const char* option) {
    while (name != end && *name != 0) {
        if (*name++ != *option++) {
            return false;
        }
    }
    return true;
}

bool SameName(const char* name, const char* end, const char* option) {
    return Abbreviates(name, end, option) && option[end - name] == 0;
}

// The usage error for the long option `arg` ("--name" or "--name=value")
// that getopt_long refused: unknown, ambiguous, given a value it does not
// take, or without the value it needs.
void WriteLongOptionError(const char* arg) {
    const char* name = arg + 2;
    const char* end = name;
    while (*end != 0 && *end != '=') {
        end++;
    }
    int match = -1;
    int matches = 0;
    for (int i = 0; i < LongOptionCount; i++) {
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
        WriteErrorText(PROGRAM_PREFIX);
        WriteErrorText(UnknownOption);
        WriteErrorQuoted(arg);
        WriteErrorLine();
        return;
    }
    if (matches > 1) {
        WriteErrorText(PROGRAM_PREFIX "option ");
        WriteErrorQuoted(arg);
        WriteErrorText(" is ambiguous; possibilities:");
        for (int i = 0; i < LongOptionCount; i++) {
            if (Abbreviates(name, end, LongOptions[i].name)) {
                WriteErrorText(" '--");
                WriteErrorText(LongOptions[i].name);
                WriteErrorText("'");
            }
        }
        WriteErrorLine();
        return;
    }
    WriteErrorText(PROGRAM_PREFIX "option '--");
    WriteErrorText(LongOptions[match].name);
    WriteErrorLine(*end == '=' ? "' takes no value" : "' needs a value");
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

// A -C with --image: a drive letter before the path is passed over (the
// image cannot tell which letter DOS gives its partition), a path from the
// root takes the place of the folder so far, and any other is taken from
// it, as -C is on folders. `folder` holds FolderPathSize bytes; false when
// the folder would not fit.
bool JoinImageFolder(char* folder, const char* path) {
    if (((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
        path[1] == ':') {
        path += 2;
    }
    int n = 0;
    if (path[0] != '\\' && path[0] != '/') {
        while (folder[n] != 0) {
            n++;
        }
        if (n > 0 && path[0] != 0) {
            folder[n++] = '\\';
        }
    }
    for (int i = 0; path[i] != 0; i++) {
        if (n >= FolderPathSize - 1) {
            return false;
        }
        folder[n++] = path[i];
    }
    folder[n] = 0;
    return true;
}

bool TakePartition(Parse& p, const char* number) {
    int n = 0;
    bool ok = number[0] >= '1' && number[0] <= '9';
    for (int i = 0; ok && number[i] != 0; i++) {
        ok = number[i] >= '0' && number[i] <= '9' && i < 2;
        n = n * 10 + (number[i] - '0');
    }
    if (!ok || n > MaxPartitions) {
        return Refuse(p, "--partition takes a partition number (1 to 64), not ", number);
    }
    p.Given->Partition = n;
    return true;
}

// Whether `word` is digits only.
bool IsNumber(const char* word) {
    int i = 0;
    while (word[i] >= '0' && word[i] <= '9') {
        i++;
    }
    return i > 0 && word[i] == 0;
}

// One option that getopt_long returned, taken into the record.
void TakeOption(Parse& p, int option, int at, int argc, char** argv, int* bareRestoreAt) {
    Options& o = *p.Given;
    switch (option) {
        case 'C':
            if (o.WorkFolderCount == MaxWorkFolders) {
                static_assert(MaxWorkFolders == 64);
                Refuse(p, "-C names more than 64 folders: ", optarg);
                return;
            }
            o.WorkFolders[o.WorkFolderCount++] = optarg;
            return;
        case OptImage:
            // Even empty, it makes the -C folders before it ones inside it.
            o.Image = optarg;
            if (optarg[0] == 0) {
                Refuse(p, "--image needs a file name");
            }
            return;
        case OptPartition:
            TakePartition(p, optarg);
            return;
        case OptShow:
            Choose(p, Command::Show);
            return;
        case OptDir:
            TakeDirectory(p, optarg);
            return;
        case OptDrive:
            TakeDrive(p, optarg);
            return;
        case OptRestore:
            TakeRestore(p, optarg);
            *bareRestoreAt = optarg == nullptr ? at : -1;
            return;
        case OptBackups:
            Choose(p, Command::Backups);
            return;
        case OptFind:
            Choose(p, Command::Find);
            return;
        case OptFollowLinks:
            o.Find.FollowLinks = true;
            return;
        case OptInImages:
            o.Find.InImages = true;
            return;
        case '0':
            o.Find.NulEnded = true;
            return;
        case OptRemoveBackups:
            if (TakeCount(p, optarg, false, &o.RestoreNumber)) {
                Choose(p, Command::RemoveBackups);
            }
            return;
        case OptKeepBackups:
            if (TakeCount(p, optarg, true, &o.KeepSets)) {
                Choose(p, Command::KeepBackups);
            }
            return;
        case 'n':
            o.DryRun = true;
            return;
        case 'b':
            o.Backup = true;
            return;
        case 'q':
            o.Quiet = true;
            return;
        case OptJson:
            o.Json = true;
            return;
        case 'h':
            o.Action = Command::Help;
            p.Stopped = true;
            return;
        case OptVersion:
            o.Action = Command::Version;
            p.Stopped = true;
            return;
        default:
            // '?' or ':': the argument getopt_long stopped in is the one
            // refused.
            if (at < argc && argv[at][0] == '-' && argv[at][1] == '-') {
                Refuse(p, UsageProblem{UsageKind::LongOption, nullptr, argv[at], nullptr, 0,
                                       DosPathProblem::Ok});
            } else {
                Refuse(p, UsageProblem{UsageKind::ShortOption, nullptr, nullptr,
                                       option == ':' ? " needs a value" : nullptr,
                                       static_cast<char>(optopt), DosPathProblem::Ok});
            }
    }
}

// What the options ask for together, and the folders after them: the usage
// errors that no single option makes.
void CheckTogether(Parse& p, int argc, char** argv, int bareRestoreAt) {
    Options& o = *p.Given;
    const bool image = o.Image != nullptr;
    if (bareRestoreAt >= 0 && bareRestoreAt + 1 < argc && IsNumber(argv[bareRestoreAt + 1])) {
        // "--restore 1": a folder named 1 is rarer than the slip; ./1 names one.
        Refuse(p, UsageProblem{UsageKind::RestoreApart, nullptr, argv[bareRestoreAt + 1], nullptr,
                               0, DosPathProblem::Ok});
        return;
    }
    if (optind < argc) {
        bool afterDashes = optind > 1 && argv[optind - 1][0] == '-' && argv[optind - 1][1] == '-' &&
                           argv[optind - 1][2] == 0;
        if (!afterDashes && IsSlashHelp(argv[optind])) {
            o.Action = Command::Help;
            return;
        }
        if (!afterDashes && argv[optind][0] == '-') {
            Refuse(p, UnexpectedArgument, argv[optind]);
            return;
        }
        if (image) {
            Refuse(p, "no folders go with --image (name the folder inside it with -C): ",
                   argv[optind]);
            return;
        }
        if (o.Action == Command::RunDialogue) {
            Refuse(p, UnexpectedArgument, argv[optind],
                   " (folders go with " COMMAND_OPTIONS_OR ")");
            return;
        }
        for (int i = optind + 1; i < argc && !afterDashes; i++) {
            if (argv[i][0] == '-') {
                Refuse(p, "options go before the folders, not after them: ", argv[i]);
                return;
            }
        }
        o.Folders = argv + optind;
        o.FolderCount = argc - optind;
    }
    const Command a = o.Action;
    const bool change = a == Command::SetDir || a == Command::SetDriveLetter;
    const bool removes = a == Command::RemoveBackups || a == Command::KeepBackups;
    const bool writes = change || a == Command::Restore || removes;
    const bool looks = a == Command::Show || a == Command::Backups || a == Command::Find;
    const FindOptions& f = o.Find;
    if ((f.FollowLinks || f.NulEnded || f.InImages) && a != Command::Find) {
        Refuse(p, f.NulEnded   ? "-0 goes with --find"
                  : f.InImages ? "--in-images goes with --find"
                               : "--follow-links goes with --find");
    } else if (image && (f.FollowLinks || f.InImages || f.NulEnded)) {
        Refuse(p, "--image --find walks the image alone: no -0, --follow-links or --in-images");
    } else if (f.NulEnded && o.Json) {
        Refuse(p, "-0 prints the folders alone: not with --json");
    } else if (o.Partition != 0 && !image) {
        Refuse(p, "--partition goes with --image");
    } else if (o.DryRun && !writes) {
        Refuse(p, "-n goes with --dir, --drive, --restore, --remove-backups or --keep-backups");
    } else if (o.Backup && !change && a != Command::RunDialogue) {
        // The dialogue (-b alone) makes the backups of every change it writes.
        Refuse(p, "-b goes with --dir or --drive, or alone for the dialogue");
    } else if (o.Json && !writes && !looks) {
        Refuse(p, "--json goes with " COMMAND_OPTIONS_OR);
    } else if (o.Quiet && !writes && !looks) {
        Refuse(p, "-q goes with " COMMAND_OPTIONS_OR);
    } else if (o.Quiet && o.Json) {
        Refuse(p, "-q prints no document: not with --json");
    }
}

}  // namespace

void ParseArguments(int argc, char** argv, Options* options, UsageProblem* problem) {
    *options = Options{};
    *problem = UsageProblem{};
    Parse p{options, problem, false};
    int bareRestoreAt = -1;  // where --restore stands without its =N
    opterr = 0;
    // 0: getopt_long starts afresh, whatever a parse before left behind.
    optind = 0;
    for (;;) {
        // The argument getopt_long reads next (0 before the first).
        int at = optind > 0 ? optind : 1;
        int option = getopt_long(argc, argv, ShortOptions, LongOptions, nullptr);
        if (option == -1) {
            break;
        }
        if (!p.Stopped) {
            TakeOption(p, option, at, argc, argv, &bareRestoreAt);
        } else if (option == OptImage) {
            options->Image = optarg;
        }
    }
    if (!p.Stopped) {
        CheckTogether(p, argc, argv, bareRestoreAt);
    }
}

void WriteUsageProblem(const UsageProblem& problem) {
    switch (problem.Kind) {
        case UsageKind::None:
            return;
        case UsageKind::LongOption:
            WriteLongOptionError(problem.Quoted);
            return;
        case UsageKind::ShortOption: {
            const char text[3] = {'-', problem.Option, 0};
            WriteErrorText(PROGRAM_PREFIX);
            WriteErrorText(problem.Rest != nullptr ? "option " : UnknownOption);
            WriteErrorQuoted(text);
            if (problem.Rest != nullptr) {
                WriteErrorText(problem.Rest);
            }
            WriteErrorLine();
            return;
        }
        case UsageKind::DosPath:
            WriteErrorText(PROGRAM_PREFIX "--dir: ");
            WriteErrorText(DosPathWords(problem.Path));
            WriteErrorQuoted(problem.Quoted);
            WriteErrorLine();
            if (problem.Path == DosPathProblem::NotAbsolute && LostBackslashes(problem.Quoted)) {
                WriteErrorLine(PROGRAM_PREFIX "quote the value: the shell took its backslashes");
            }
            return;
        case UsageKind::RestoreApart:
            WriteErrorText(PROGRAM_PREFIX
                           "--restore takes its number after '=': did you mean "
                           "--restore=");
            WriteErrorText(problem.Quoted);
            WriteErrorLine("?");
            return;
        default:
            WriteErrorText(PROGRAM_PREFIX);
            WriteErrorText(problem.Text);
            if (problem.Quoted != nullptr) {
                WriteErrorQuoted(problem.Quoted);
            }
            if (problem.Rest != nullptr) {
                WriteErrorText(problem.Rest);
            }
            WriteErrorLine();
    }
}

namespace {

// Tells the usage error and ends the run. A --dir value that is no DOS
// directory but names a folder here is asked about: entering it only tells
// whether there is one, as the process ends here.
[[noreturn]] void EndWithUsageProblem(const UsageProblem& problem) {
    WriteUsageProblem(problem);
    if (problem.Kind == UsageKind::DosPath && ChangeWorkingDirectory(problem.Quoted) == IoOk) {
        WriteErrorText(PROGRAM_PREFIX);
        WriteErrorQuoted(problem.Quoted);
        WriteErrorLine(" is a folder here; did you mean -C?");
    }
    UsageEnd();
}

const char* CommandName(Command action) {
    switch (action) {
        case Command::Show:
            return "show";
        case Command::SetDir:
            return "dir";
        case Command::SetDriveLetter:
            return "drive";
        case Command::Backups:
            return "backups";
        case Command::RemoveBackups:
            return "remove-backups";
        case Command::KeepBackups:
            return "keep-backups";
        case Command::Find:
            return "find";
        default:
            return "restore";
    }
}

// One folder's whole run of the command, in the current directory.
int RunInFolder(const Options& options) {
    switch (options.Action) {
        case Command::Show:
            return ShowSettings(options);
        case Command::SetDir:
            return SetDirectory(options, options.NewDir.Bytes);
        case Command::SetDriveLetter:
            return SetDrive(options, options.NewDrive);
        case Command::Backups:
            return ListBackupSets(options);
        case Command::RemoveBackups:
            return RemoveBackupSets(options, options.RestoreNumber, 0);
        case Command::KeepBackups:
            return RemoveBackupSets(options, 0, options.KeepSets);
        default:
            return RestoreBackups(options);
    }
}

bool Absolute(const char* path) {
#ifdef _WIN32
    return path[0] == '\\' || path[0] == '/' || (path[0] != 0 && path[1] == ':');
#else
    return path[0] == '/';
#endif
}

// `start`, a separator and `given`, or `given` when it is absolute: the
// folder the JSON names for one that could not be entered.
void JoinFolder(const char* start, const char* given, char* out) {
    int n = 0;
    if (!Absolute(given) && start[0] != 0) {
        for (int i = 0; start[i] != 0 && n < FolderPathSize - 2; i++) {
            out[n++] = start[i];
        }
#ifdef _WIN32
        out[n++] = '\\';
#else
        out[n++] = '/';
#endif
    }
    for (int i = 0; given[i] != 0 && n < FolderPathSize - 1; i++) {
        out[n++] = given[i];
    }
    out[n] = 0;
}

// The command in each folder given, one after the other, each entered from
// the directory the run started in; without folders, once where it is. The
// exit code is the first non-zero one of the folders, in their order.
int RunFolders(const Options& options) {
    const char* command = CommandName(options.Action);
    if (options.FolderCount == 0) {
        BeginFolders(options, command, 1);
        StartFolder(nullptr);
        return RunInFolder(options);
    }
    // The start is held open where the system can, so that a rename of it
    // (or a path too long to hold) never sends an operand elsewhere; its
    // path then only names a refused operand.
    char start[FolderPathSize];
    int64_t held = -1;
    const bool holding = HoldCurrentFolder(&held) == IoOk;
    int error = CurrentWorkingDirectory(start, FolderPathSize);
    if (error != IoOk && !holding) {
        WriteErrorText(PROGRAM_PREFIX "cannot tell the current directory: ");
        WriteErrorLine(EnterWords(error));
        return ExitFatal;
    }
    BeginFolders(options, command, options.FolderCount);
    int exitCode = ExitOk;
    for (int i = 0; i < options.FolderCount; i++) {
        const char* given = options.Folders[i];
        error = holding ? ReturnToFolder(held) : ChangeWorkingDirectory(start);
        if (error == IoOk) {
            error = EnterFolder(given);
        }
        int code;
        if (error != IoOk) {
            char absolute[FolderPathSize];
            JoinFolder(start, given, absolute);
            code = TellFolderRefused(command, given, absolute, EnterWords(error));
        } else {
            StartFolder(given);
            code = RunInFolder(options);
        }
        EndFolder(code);
        if (exitCode == ExitOk) {
            exitCode = code;
        }
    }
    EndFolders(command, exitCode);
    return exitCode;
}

// --find over the folders given, or the current one; or inside the image.
int RunFind(const Options& options, const FolderPort* folders) {
    if (options.Image != nullptr) {
        return FindInRunImage(options, options.Image, options.Partition);
    }
    static char here[] = ".";
    static char* current[] = {here};
    if (options.FolderCount == 0) {
        return FindDistributions(options, folders, current, 1);
    }
    return FindDistributions(options, folders, options.Folders, options.FolderCount);
}

// The image's name in messages, quoted as an argument is.
void WriteErrorImage(const char* image) {
    WriteErrorText(PROGRAM_PREFIX);
    WriteErrorQuoted(image);
}

// "16.0 MiB": a partition's size as fdisk -l gives it, one decimal.
void WriteSize(uint64_t sectors) {
    const uint64_t bytes = sectors * 512;
    const bool mib = bytes >= 1024 * 1024;
    const uint64_t unit = mib ? 1024 * 1024 : 1024;
    const uint64_t tenths = (bytes * 10 + unit / 2) / unit;
    char text[24];
    int n = 0;
    char digits[24];
    int d = 0;
    uint64_t whole = tenths / 10;
    do {
        digits[d++] = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole != 0);
    while (d > 0) {
        text[n++] = digits[--d];
    }
    text[n++] = '.';
    text[n++] = static_cast<char>('0' + tenths % 10);
    text[n] = 0;
    WriteText(text);
    WriteText(mib ? " MiB" : " KiB");
}

const char HexDigits[] = "0123456789abcdef";

// A name from inside the image, control bytes shown as '?'.
void WriteShownText(const char* text) {
    for (int i = 0; text[i] != 0; i++) {
        const uint8_t b = static_cast<uint8_t>(text[i]);
        WriteChar(IsControlByte(b) ? '?' : b);
    }
}

#define SEVERAL_PARTITIONS "holds several FAT partitions: choose one with --partition N"

// The FAT partitions of the image, one line each: number, type byte (a GPT
// partition's type by name), size, label (bytes that are no printable ASCII shown as '?').
void ListPartitions(const DiskImage* disk) {
    for (int i = 0; i < disk->PartitionCount; i++) {
        const FatPartition& part = disk->Partitions[i];
        WriteNumber(static_cast<uint32_t>(part.Number), 0);
        const char type[] = {HexDigits[part.Type >> 4], HexDigits[part.Type & 15], 0};
        if (part.Gpt != GptType::None) {
            WriteText(part.Gpt == GptType::EfiSystem ? " type EFI system " : " type basic data ");
        } else {
            WriteText(" type 0x");
            WriteText(type);
            WriteText(" ");
        }
        WriteSize(part.SectorCount);
        if (part.Label[0] != 0) {
            WriteText(" ");
            for (int c = 0; part.Label[c] != 0; c++) {
                const uint8_t b = static_cast<uint8_t>(part.Label[c]);
                WriteChar(b >= 0x20 && b < 0x7f ? b : '?');
            }
        }
        // Which of them hold a distribution, and where.
        char first[FolderPathSize];
        const int found = CountInPartition(part.Number, first);
        if (found > 0) {
            WriteText(found == 1 ? ", a distribution in " : ", distributions in ");
            WriteShownText(first);
            if (found > 1) {
                WriteText(" and ");
                WriteNumber(static_cast<uint32_t>(found - 1), 0);
                WriteText(" more");
            }
        }
        WritePlainLine();
    }
}

// The image's path made absolute from the current directory, for the JSON
// document (as given when that cannot be had), into `absolutePath`
// (FolderPathSize bytes).
void MakeImageAbsolute(const char* path, char* absolutePath) {
    const bool absolute =
        path[0] == '/' || path[0] == '\\' ||
        (((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
         path[1] == ':');
    int n = 0;
    absolutePath[0] = 0;
    if (!absolute && CurrentWorkingDirectory(absolutePath, FolderPathSize) == IoOk) {
        char separator = '/';
        while (absolutePath[n] != 0) {
            separator = absolutePath[n] == '\\' ? '\\' : separator;
            n++;
        }
        if (n > 0 && absolutePath[n - 1] != separator && n < FolderPathSize - 1) {
            absolutePath[n++] = separator;
        }
    }
    for (int i = 0; path[i] != 0 && n < FolderPathSize - 1; i++) {
        absolutePath[n++] = path[i];
    }
    absolutePath[n] = 0;
    Run.ImageAbsolute = absolutePath;
}

// With --json, the FAT partitions to choose from as a document of their
// own: the image, its format, each partition's number, type, size in bytes
// and label, the reason and the exit code.
void ListPartitionsJson(const DiskImage* disk, const char* reason) {
    JsonBegin();
    JsonBeginObject();
    JsonKey("image");
    JsonString(Run.ImageAbsolute);
    JsonKey("format");
    JsonString(OpenedFormatName(disk->FixedVhd));
    JsonKey("partitions");
    JsonBeginArray();
    for (int i = 0; i < disk->PartitionCount; i++) {
        const FatPartition& part = disk->Partitions[i];
        const char type[] = {'0', 'x', HexDigits[part.Type >> 4], HexDigits[part.Type & 15], 0};
        JsonBeginObject();
        JsonKey("number");
        JsonNumber(part.Number);
        JsonKey("type");
        JsonString(part.Gpt == GptType::EfiSystem   ? "EFI system"
                   : part.Gpt == GptType::BasicData ? "basic data"
                                                    : type);
        JsonKey("size");
        JsonNumber(static_cast<int64_t>(part.SectorCount * 512));
        JsonKey("label");
        if (part.Label[0] != 0) {
            JsonString(part.Label);
        } else {
            JsonNull();
        }
        char first[FolderPathSize];
        const int found = CountInPartition(part.Number, first);
        JsonKey("distributions");
        JsonNumber(found);
        JsonKey("first_distribution");
        if (found > 0) {
            JsonString(first);
        } else {
            JsonNull();
        }
        JsonEndObject();
    }
    JsonEndArray();
    JsonKey("reason");
    JsonString(reason);
    JsonKey("exit_code");
    JsonNumber(ExitUsage);
    JsonEndObject();
    JsonEnd();
}

// A partition's number (1 to 64) on standard error.
void WriteErrorNumber(uint32_t number) {
    char digits[4] = {0, 0, 0, 0};
    int n = 0;
    if (number >= 10) {
        digits[n++] = static_cast<char>('0' + number / 10 % 10);
    }
    digits[n] = static_cast<char>('0' + number % 10);
    WriteErrorText(digits);
}

// What is wrong with the partition named, naming it: the extended
// partition by the logical FAT partitions it holds.
void TellPartitionProblem(const Options& options, const DiskImage* disk, ImageError problem) {
    WriteErrorImage(options.Image);
    WriteErrorText(", partition ");
    WriteErrorNumber(static_cast<uint32_t>(options.Partition));
    WriteErrorText(": ");
    if (problem != ImageError::NoSuchPartition || options.Partition != disk->ExtendedNumber) {
        WriteErrorLine(ImageErrorWords(problem));
        return;
    }
    int logical = 0;
    for (int i = 0; i < disk->PartitionCount; i++) {
        logical += disk->Partitions[i].Number > 4;
    }
    if (logical == 0) {
        WriteErrorLine("the extended partition, which holds no FAT partition");
        return;
    }
    WriteErrorText(logical == 1 ? "the extended partition, which holds the FAT partition "
                                : "the extended partition, which holds the FAT partitions ");
    int told = 0;
    for (int i = 0; i < disk->PartitionCount; i++) {
        if (disk->Partitions[i].Number > 4) {
            told++;
            WriteErrorText(told == 1 ? "" : told == logical ? " and " : ", ");
            WriteErrorNumber(static_cast<uint32_t>(disk->Partitions[i].Number));
        }
    }
    WriteErrorLine(logical == 1 ? ": name that one" : ": name one of them");
}

// A container that this program opens only as a raw image (the Windows
// program, and a format it does not serve): the way there and back with
// qemu-img, naming the image and a raw file beside it (NAME.img, or
// NAME.raw for a NAME.img). False for any other problem.
bool TellConversion(const char* image, ImageError problem) {
    const char* kind = nullptr;
    const char* driver = nullptr;
    switch (problem) {
        case ImageError::Qcow2:
            kind = "a qcow2 image";
            driver = "qcow2";
            break;
        case ImageError::Vmdk:
            kind = "a VMDK image";
            driver = "vmdk";
            break;
        case ImageError::DynamicVhd:
            kind = "a dynamic VHD image";
            driver = "vpc";
            break;
        case ImageError::Vdi:
            kind = "a VDI image";
            driver = "vdi";
            break;
        case ImageError::Vhdx:
            kind = "a VHDX image";
            driver = "vhdx";
            break;
        default:
            return false;
    }
    char raw[FolderPathSize];
    int n = 0;
    int dot = -1;
    for (; image[n] != 0 && n < FolderPathSize - 5; n++) {
        raw[n] = image[n];
        dot = raw[n] == '.' ? n : raw[n] == '/' || raw[n] == '\\' ? -1 : dot;
    }
    const bool img = dot >= 0 && n - dot == 4 && raw[dot + 1] == 'i' && raw[dot + 2] == 'm' &&
                     raw[dot + 3] == 'g';
    n = dot > 0 ? dot : n;
    const char* suffix = img ? ".raw" : ".img";
    for (int i = 0; i < 5; i++) {
        raw[n++] = suffix[i];
    }
    WriteErrorText(kind);
    WriteErrorText(
        ", which this program changes only as a raw image: convert it "
        "(qemu-img convert -O raw ");
    WriteErrorQuoted(image);
    WriteErrorText(" ");
    WriteErrorQuoted(raw);
    WriteErrorText("), change that, and convert it back (qemu-img convert -O ");
    WriteErrorText(driver);
    WriteErrorText(" ");
    WriteErrorQuoted(raw);
    WriteErrorText(" ");
    WriteErrorQuoted(image);
    WriteErrorLine(")");
    return true;
}

// Opens the image for the run and puts its files in place of the system's:
// refusals of the image end the run with exit 9, nothing written; several
// FAT partitions and none named are listed, with exit 2.
void StartImageRun(const Options& options, const char* folder, char* absolutePath) {
    const char* image = options.Image;
    const Command a = options.Action;
    const bool lookOnly = a == Command::Show || options.DryRun || a == Command::Backups ||
                          a == Command::RemoveBackups || a == Command::KeepBackups ||
                          a == Command::Find;
    MakeImageAbsolute(image, absolutePath);
    ImageStart start =
        StartImage(image, options.Partition, folder, lookOnly, a == Command::RunDialogue);
    switch (start.Step) {
        case ImageStep::Done:
            InstallFileOps(ImageFiles());
            Run.Image = image;
            return;
        case ImageStep::File:
            WriteErrorText(PROGRAM_PREFIX "cannot open image ");
            WriteErrorQuoted(image);
            if (OpenedContainer() != ContainerKind::Raw) {
                WriteErrorText(" (");
                WriteErrorText(ContainerName(OpenedContainer()));
                WriteErrorText(")");
            }
            WriteErrorText(": ");
            WriteErrorLine(ErrorWordsOrIoError(start.Error));
            ExitProgram(ExitFatal);
        case ImageStep::Choose:
            if (a == Command::Find) {
                InstallFileOps(ImageFiles());
                Run.Image = image;
                return;
            }
            if (options.Json) {
                ListPartitionsJson(RunImageDisk(), SEVERAL_PARTITIONS);
            } else {
                ListPartitions(RunImageDisk());
            }
            WriteErrorImage(image);
            WriteErrorLine(" " SEVERAL_PARTITIONS);
            UsageEnd();
        case ImageStep::Folder:
            WriteErrorText(CANNOT_ENTER_DIRECTORY);
            WriteErrorQuoted(RunImageFolder());
            WriteErrorText(" in ");
            WriteErrorQuoted(image);
            WriteErrorText(": ");
            WriteErrorLine(ImageErrorWords(start.Problem));
            ExitProgram(ExitFatal);
        case ImageStep::Volume:
            if (options.Partition != 0) {
                TellPartitionProblem(options, RunImageDisk(), start.Problem);
                ExitProgram(ExitFatal);
            }
            [[fallthrough]];
        default:
            WriteErrorImage(image);
            WriteErrorText(": ");
            if (!TellConversion(image, start.Problem)) {
                WriteErrorLine(ImageErrorWords(start.Problem));
            }
            ExitProgram(ExitFatal);
    }
}

}  // namespace

DialogueStart RunCommandLine(int argc, char** argv, const ConsolePort* scriptConsole,
                             const FolderPort* folders) {
    Options options{};
    UsageProblem problem{};
    Run.SeveralFolders = false;
    Run.Image = nullptr;
    Run.ImageAbsolute = nullptr;
    if (argc > 1) {
        // Nothing of a run with arguments reads keys or sets up the terminal.
        InstallConsolePort(scriptConsole);
        ParseArguments(argc, argv, &options, &problem);
    }
    // The -C folders, in their order, before the usage error that follows
    // them; with --image each names the folder inside it.
    char imageFolder[FolderPathSize] = "";
    for (int i = 0; i < options.WorkFolderCount; i++) {
        if (options.Image == nullptr) {
            EnterWorkDirectory(options.WorkFolders[i]);
        } else if (!JoinImageFolder(imageFolder, options.WorkFolders[i])) {
            WriteErrorText(PROGRAM_PREFIX "-C names too long a folder inside the image: ");
            WriteErrorQuoted(options.WorkFolders[i]);
            WriteErrorLine();
            UsageEnd();
        }
    }
    if (problem.Kind != UsageKind::None) {
        EndWithUsageProblem(problem);
    }
    char imageAbsolute[FolderPathSize];
    if (options.Image != nullptr && options.Action != Command::Help &&
        options.Action != Command::Version) {
        StartImageRun(options, options.WorkFolderCount > 0 ? imageFolder : nullptr, imageAbsolute);
    }
    switch (options.Action) {
        case Command::Help:
            WriteText(HelpText);
            ExitProgram(ExitOk);
        case Command::Version:
            WritePlainLine("orvexset " ORVEXSET_VERSION);
            ExitProgram(ExitOk);
        case Command::Show:
        case Command::SetDir:
        case Command::SetDriveLetter:
        case Command::Restore:
        case Command::Backups:
        case Command::RemoveBackups:
        case Command::KeepBackups:
            ExitProgram(RunFolders(options));
        case Command::Find:
            ExitProgram(RunFind(options, folders));
        default:
            break;
    }
    return DialogueStart{.Backup = options.Backup};
}
