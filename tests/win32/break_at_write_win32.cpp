// The Windows program with one fault planted in its file layer: at its first
// write into a file it sends Ctrl+C to its console and gives the control
// handler time to act, as if the key had been pressed while the files were
// being changed. Everything else is the system's, as in the program itself.
#include <windows.h>

#include "console/console.h"
#include "console/console_port.h"
#include "dialogue/main_menu.h"
#include "files/file_ops.h"

namespace {

bool Pending = true;
FileOps Breaking;

// Long enough for the handler's thread to run: without holding, the program
// would end here, before the write.
constexpr DWORD HandlerTimeMs = 1000;

int BreakingWrite(FileSlot* slot, const uint8_t* source, int count) {
    if (Pending) {
        Pending = false;
        GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        Sleep(HandlerTimeMs);
    }
    return SystemFiles()->WriteBlock(slot, source, count);
}

}  // namespace

int main() {
    PrepareProcess();
    InstallConsolePort(SystemConsole());
    Breaking = *SystemFiles();
    Breaking.WriteBlock = BreakingWrite;
    InstallFileOps(&Breaking);
    ExitProgram(MainMenu());
}
