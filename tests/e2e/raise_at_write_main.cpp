// The program with one fault planted in its file layer: at its first write
// into a file it raises, at itself, the signal named by its first argument
// (TERM, HUP, INT, QUIT, USR1, USR2, ALRM, VTALRM, PROF or XCPU), as if the
// signal came while the files were being changed; or, for FSIZE, it lowers
// its own file-size limit to one byte, as if the limit changed after the
// checks; or, for a signal's name followed by "+FSIZE" (TERM+FSIZE), both:
// the signal comes during writes that fail. The other arguments are the
// program's own. Everything else is the system's, as in the program itself.
#include <signal.h>
#include <string.h>
#include <sys/resource.h>

#include "command_line/command_line.h"
#include "console/console.h"
#include "console/console_port.h"
#include "dialogue/main_menu.h"
#include "files/file_ops.h"
#include "files/folder_walk.h"

namespace {

int Pending = 0;
bool LimitToo = false;
FileOps Raising;

// Stands for FSIZE among the signals.
constexpr int LowerLimit = -1;

void LowerTheLimit() {
    struct rlimit limit;
    limit.rlim_cur = 1;
    limit.rlim_max = 1;
    setrlimit(RLIMIT_FSIZE, &limit);
}

int RaisingWrite(FileSlot* slot, const uint8_t* source, int count) {
    if (LimitToo) {
        LowerTheLimit();
        LimitToo = false;
    }
    if (Pending == LowerLimit) {
        LowerTheLimit();
    } else if (Pending != 0) {
        raise(Pending);
    }
    Pending = 0;
    return SystemFiles()->WriteBlock(slot, source, count);
}

struct Named {
    const char* Name;
    int Signal;
};

const Named Signals[] = {
    {"TERM", SIGTERM}, {"HUP", SIGHUP},   {"INT", SIGINT},       {"QUIT", SIGQUIT},
    {"USR1", SIGUSR1}, {"USR2", SIGUSR2}, {"ALRM", SIGALRM},     {"VTALRM", SIGVTALRM},
    {"PROF", SIGPROF}, {"XCPU", SIGXCPU}, {"FSIZE", LowerLimit},
};

}  // namespace

int main(int argc, char** argv) {
    const char* name = argc >= 2 ? argv[1] : "";
    const char* plus = strchr(name, '+');
    const size_t length = plus != nullptr ? static_cast<size_t>(plus - name) : strlen(name);
    for (const Named& n : Signals) {
        if (strlen(n.Name) == length && strncmp(name, n.Name, length) == 0) {
            Pending = n.Signal;
        }
    }
    if (plus != nullptr) {
        LimitToo = strcmp(plus, "+FSIZE") == 0 && Pending != LowerLimit;
        if (!LimitToo) {
            return 2;
        }
    }
    if (Pending == 0) {
        return 2;
    }
    PrepareProcess();
    Raising = *SystemFiles();
    Raising.WriteBlock = RaisingWrite;
    InstallFileOps(&Raising);
    // The program's own arguments, after its name.
    argv[1] = argv[0];
    const DialogueStart dialogue =
        RunCommandLine(argc - 1, argv + 1, ScriptConsole(), SystemFolders());
    InstallConsolePort(SystemConsole());
    ExitProgram(MainMenu(dialogue.Backup));
}
