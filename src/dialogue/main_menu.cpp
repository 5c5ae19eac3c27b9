/*
 * Shows a notice, waits for a key, then loops on single keys; D and P run their commands with the
 * backup flag passed on, and each command's result decides between redrawing the menu and ending.
 */
#include "dialogue/main_menu.h"

#include "console/console.h"
#include "dialogue/dialogue_teller.h"
#include "dialogue/directory_command.h"
#include "dialogue/disk_command.h"
#include "setup_state.h"

namespace {

void WriteMenu() {
    ClearScreen();
    WriteLine("\n\n\n Hit the key for the desired change: (Rtn to exit)");
    WriteLine("\n     D:  Default Directory for Orvex formats.");
    WriteLine("\n     P:  Default Disk in POOL files and exes.");
    WriteLine("\n     Q:  Exit.");
}

}  // namespace

int MainMenu(bool backup) {
    ClearScreen();
    WriteLine("\n\n            ");
    WriteLine("            changes to the EXE of POOL files, you should make backups.\n\n");
    if (!PressAnyKey()) {
        return ConsoleEnd();
    }
    WriteMenu();
    for (;;) {
        const int key = ReadUpKey();
        switch (key) {
            case KeyEnd:
                return ConsoleEnd();
            case 'Q':
            case KeyCr:  // the heading offers Return as the way out
                ClearScreen();
                return ExitOk;
            case 'D':
            case 'P': {
                const int end = key == 'D' ? DirectoryCommand(backup) : DiskCommand(backup);
                // Even ExitOk ends the loop here: Q pressed inside the directory command leaves
                // the program, not just that command.
                if (end != GoOn) {
                    return end;
                }
                // This clears whatever the command wrote, so a message meant to be read must wait
                // for a key before GoOn is returned.
                WriteMenu();
                break;
            }
            default:
                break;
        }
    }
}
