// The program with one fault planted in its file layer: at its first write
// into a file it raises, at itself, the signal named by its one argument
// (TERM, HUP or INT), as if the signal came while the files were being
// changed. Everything else is the system's, as in the program itself.
#include <signal.h>
#include <string.h>

#include "console/console_port.h"
#include "engine/file_ops.h"
#include "menu/main_menu.h"

namespace {

int Pending = 0;
FileOps Raising;

int RaisingWrite(FileSlot* slot, const uint8_t* source, int count) {
    if (Pending != 0) {
        raise(Pending);
        Pending = 0;
    }
    return SystemFiles()->WriteBlock(slot, source, count);
}

}  // namespace

int main(int argc, char** argv) {
    const char* name = argc == 2 ? argv[1] : "";
    Pending = strcmp(name, "TERM") == 0  ? SIGTERM
              : strcmp(name, "HUP") == 0 ? SIGHUP
              : strcmp(name, "INT") == 0 ? SIGINT
                                         : 0;
    if (Pending == 0) {
        return 2;
    }
    PrepareProcess();
    InstallConsolePort(SystemConsole());
    Raising = *SystemFiles();
    Raising.WriteBlock = RaisingWrite;
    InstallFileOps(&Raising);
    MainMenu();
}
