#include "disk_command.h"

#include "../console/console.h"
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
    Setup.CurrentFileName = "tex.poo";
    PatchPoolFile(&Setup.TexFile);
    Setup.CurrentFileName = "nohelp.poo";
    PatchPoolFile(&Setup.IniTexFile);
    if (Setup.PoolsDone == 2) {
        // Both pool files moved: the executables follow, without a dialogue.
        DirectoryCommand();
        Setup.PoolsDone = 0;
    }
}
