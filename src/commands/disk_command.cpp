#include "disk_command.h"

#include "../console/console.h"
#include "../engine/change.h"
#include "../setup_state.h"
#include "directory_command.h"

void DiskCommand() {
    ClearScreen();
    Setup.PoolsDone = 0;
    WriteText("  Enter new disk letter: ");
    Setup.NewDrive = ReadUpKey();
    WriteLine();
    if (Setup.NewDrive < 'A' || Setup.NewDrive > 'Z') {
        return;
    }
    for (;;) {
        WriteText("   Change to ");
        WriteChar(Setup.NewDrive);
        WriteText("?  Y/N");
        Setup.Key = ReadUpKey();
        WriteLine();
        if (Setup.Key == 'N') {
            return;
        }
        if (Setup.Key == 'Y') {
            break;
        }
    }
    // Every file of the change is checked before any is written: both pool
    // files, and the executables when both pool files will be patched.
    Change change;
    StartChange(&change, Teller::Dialogue, false);
    bool texPool = CheckFile(&change, FileTexPool);
    bool noHelpPool = CheckFile(&change, FileNoHelpPool);
    Setup.PoolsDone = static_cast<uint16_t>(int{texPool} + int{noHelpPool});
    bool moveExecutables = false;
    if (Setup.PoolsDone == 2) {
        // Both pool files move: the executables follow, without a dialogue.
        CheckExecutables(&change);
        moveExecutables = PrepareDriveMove();
        if (moveExecutables) {
            GiveExecutablesNewDir(&change);
        } else {
            LeaveExecutables(&change);
        }
    }
    CommitChange(&change);
    if (Setup.PoolsDone == 2) {
        if (!moveExecutables) {
            TellNoDriveMove();
        }
        Setup.PoolsDone = 0;
    }
}
