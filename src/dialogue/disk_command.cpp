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
    const int letter = ReadUpKey();
    if (letter == KeyEnd) {
        return ConsoleEnd();
    }
    WriteLine();
    if (letter < 'A' || letter > 'Z') {
        return GoOn;
    }
    for (;;) {
        WriteText("   Change to ");
        WriteChar(static_cast<uint8_t>(letter));
        WriteText("?  Y/N");
        const int key = ReadUpKey();
        if (key == KeyEnd) {
            return ConsoleEnd();
        }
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
    const DriveMove move =
        PlanDrive(&plan, static_cast<uint8_t>(letter), &moved, &closeError, &closeFailed);
    if (closeError != IoOk) {
        return TellFailedClose(closeFailed, closeError);
    }
    end = CommitInDialogue(&plan.Files);
    if (end != GoOn) {
        return end;
    }
    return move == DriveMove::NoDrive ? TellNoDriveMove() : GoOn;
}
