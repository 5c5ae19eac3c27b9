#include "disk_command.h"

#include "../console/console.h"
#include "../engine/change.h"
#include "../setup_state.h"
#include "dialogue_teller.h"
#include "directory_command.h"

void DiskCommand(bool backup) {
    ClearScreen();
    WriteText("  Enter new disk letter: ");
    uint8_t letter = ReadUpKey();
    WriteLine();
    if (letter < 'A' || letter > 'Z') {
        return;
    }
    for (;;) {
        WriteText("   Change to ");
        WriteChar(letter);
        WriteText("?  Y/N");
        const uint8_t key = ReadUpKey();
        WriteLine();
        if (key == 'N') {
            return;
        }
        if (key == 'Y') {
            break;
        }
    }
    // Every file of the change is checked before any is written: both pool
    // files, and the executables when both pool files will be patched.
    Change change;
    StartChange(&change, &DialogueTeller, false, false, backup);
    bool texPool = CheckFile(&change, FileTexPool);
    bool noHelpPool = CheckFile(&change, FileNoHelpPool);
    if (texPool && noHelpPool) {
        // Both pool files move: the executables follow, without a dialogue.
        CheckExecutables(&change);
    }
    DirString moved;
    DriveMove move = GiveDriveMove(&change, letter, &moved);
    if (move == DriveMove::NoDrive) {
        LeaveExecutables(&change);
    }
    CommitChange(&change);
    if (move == DriveMove::NoDrive) {
        TellNoDriveMove();
    }
}
