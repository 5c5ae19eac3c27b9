#include "dialogue/disk_command.h"

#include "change/change.h"
#include "change/plan.h"
#include "console/console.h"
#include "dialogue/dialogue_teller.h"
#include "dialogue/directory_command.h"
#include "setup_state.h"
#include "words/io_errors.h"

int DiskCommand(bool backup) {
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
        const uint8_t key = ReadUpKey();
        WriteLine();
        if (key == 'N') {
            return GoOn;
        }
        if (key == 'Y') {
            break;
        }
    }
    // Every file of the change is checked before any is written: both pool
    // files, and the executables when both pool files will be patched.
    // When both pool files move, the executables follow, without a
    // dialogue.
    Plan plan;
    StartPlan(&plan, PlanKind::Drive, false, false, false, backup);
    int end = CheckPlanInDialogue(&plan);
    if (end != GoOn) {
        return end;
    }
    DirString moved;
    int closeError = IoOk;
    FileId closeFailed = FileTexExe;
    const DriveMove move = PlanDrive(&plan, letter, &moved, &closeError, &closeFailed);
    if (closeError != IoOk) {
        return TellFailedClose(closeFailed, closeError);
    }
    end = CommitInDialogue(&plan.Files);
    if (end != GoOn) {
        return end;
    }
    if (move == DriveMove::NoDrive) {
        TellNoDriveMove();
    }
    return GoOn;
}
