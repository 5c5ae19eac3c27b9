// The program with one fault planted in its file layer: once it looks again
// whether a file is still the one it checked, right before its write, every
// read fails as a failing device's would. Everything else is the
// system's, as in the program itself.
#include "command_line/command_line.h"
#include "console/console.h"
#include "console/console_port.h"
#include "dialogue/main_menu.h"
#include "files/file_ops.h"
#include "files/folder_walk.h"
#include "words/io_errors.h"

namespace {

bool Rechecking = false;
FileOps Failing;

bool NoteRecheck(FileSlot* slot) {
    Rechecking = true;
    return SystemFiles()->Unchanged(slot);
}

int FailingRead(FileSlot* slot, uint8_t* dest, int count, int* got) {
    if (Rechecking) {
        *got = 0;
        return IoReadFault;
    }
    return SystemFiles()->ReadBlock(slot, dest, count, got);
}

}  // namespace

int main(int argc, char** argv) {
    PrepareProcess();
    Failing = *SystemFiles();
    Failing.Unchanged = NoteRecheck;
    Failing.ReadBlock = FailingRead;
    InstallFileOps(&Failing);
    const DialogueStart dialogue = RunCommandLine(argc, argv, ScriptConsole(), SystemFolders());
    InstallConsolePort(SystemConsole());
    ExitProgram(MainMenu(dialogue.Backup));
}
