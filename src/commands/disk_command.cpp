#include "disk_command.h"

#include "../console/console.h"
#include "../engine/change.h"
#include "../setup_state.h"
#include "dialogue_teller.h"
#include "directory_command.h"

int DiskCommand() {
    ClearScreen();
    WriteText("  Enter new disk letter: ");
    uint8_t letter = ReadUpKey();
    WriteLine();
    if (letter < 'A' || letter > 'Z') {
        return GoOn;
    }
    for (;;) {
        WriteText("   Change to ");
        WriteChar(letter);
        WriteText("?  Y/N");
        Setup.Key = ReadUpKey();
        WriteLine();
        if (Setup.Key == 'N') {
            return GoOn;
        }
        if (Setup.Key == 'Y') {
            break;
        }
    }
    // Every file of the change is checked before any is written: both pool
    // files, and the executables when both pool files will be patched.
    Change change;
    StartChange(&change, false, false, Setup.Backup);
    const FileId pools[] = {FileTexPool, FileNoHelpPool};
    for (const FileId pool : pools) {
        const int end = CheckInDialogue(&change, pool);
        if (end != GoOn) {
            return end;
        }
    }
    if (EntryOf(&change, FileTexPool)->Result == Outcome::Checked &&
        EntryOf(&change, FileNoHelpPool)->Result == Outcome::Checked) {
        // Both pool files move: the executables follow, without a dialogue.
        const int end = CheckExecutables(&change);
        if (end != GoOn) {
            return end;
        }
    }
    DirString moved;
    DriveMove move = GiveDriveMove(&change, letter, &moved);
    if (move == DriveMove::NoDrive) {
        const int end = LeaveExecutables(&change);
        if (end != GoOn) {
            return end;
        }
    }
    const int end = CommitInDialogue(&change);
    if (end != GoOn) {
        return end;
    }
    if (move == DriveMove::NoDrive) {
        TellNoDriveMove();
    }
    return GoOn;
}
