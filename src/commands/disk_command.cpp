#include "disk_command.h"

#include "../console/console.h"
#include "../engine/file_access.h"
#include "../engine/pool_file.h"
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
    Setup.CurrentFileName = "tex.poo";
    bool texPool = CheckPoolFile(&Setup.TexPoolFile);
    Setup.CurrentFileName = "nohelp.poo";
    bool noHelpPool = CheckPoolFile(&Setup.NoHelpPoolFile);
    bool both = texPool && noHelpPool;
    bool moveExecutables = false;
    if (both) {
        CheckExecutables();
        moveExecutables = PrepareDriveMove();
    }
    // Right before the writes: each file is still the one checked.
    if (texPool) {
        Setup.CurrentFileName = "tex.poo";
        EnsureAsChecked(&Setup.TexPoolFile);
    }
    if (noHelpPool) {
        Setup.CurrentFileName = "nohelp.poo";
        EnsureAsChecked(&Setup.NoHelpPoolFile);
    }
    if (moveExecutables) {
        EnsureExecutablesAsChecked();
    }
    HoldSignals();
    if (texPool) {
        Setup.CurrentFileName = "tex.poo";
        WritePoolFile(&Setup.TexPoolFile);
    }
    if (noHelpPool) {
        Setup.CurrentFileName = "nohelp.poo";
        WritePoolFile(&Setup.NoHelpPoolFile);
    }
    if (Setup.PoolsDone == 2) {
        // Both pool files moved: the executables follow, without a dialogue.
        FinishDriveMove(moveExecutables);
        Setup.PoolsDone = 0;
    }
    ReleaseSignals();
    if (both && !moveExecutables) {
        AwaitKeyAfterNoDrive();
    }
}
