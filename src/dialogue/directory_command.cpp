#include "dialogue/directory_command.h"

#include "change/change.h"
#include "change/plan.h"
#include "console/console.h"
#include "dialogue/dialogue_teller.h"
#include "file_kinds/dir_field.h"
#include "files/file_access.h"
#include "words/io_errors.h"

namespace {

// Closes both executables unchanged; a failed close ends the dialogue with
// the run-time error report.
int LeaveExecutables(Change* change) {
    for (const FileId file : Executables) {
        const int closed = LeaveFile(change, file);
        if (closed != IoOk) {
            return TellFailedClose(file, closed);
        }
    }
    return GoOn;
}

}  // namespace

int EnterDirectory(const Change& checked, EditString* dir) {
    ClearScreen();
    ZeroField(dir);
    WriteText("\n\n  Current Orvex format directory: ");
    WriteFileBytes(FoundBytes(checked, FileTexExe) + 1,
                   TextLength(FoundBytes(checked, FileTexExe)));
    WriteLine();
    if (!SameLengthAndText(FoundBytes(checked, FileIniTexExe), FoundBytes(checked, FileTexExe))) {
        WriteText("!! Different directory in INITEX: ");
        WriteFileBytes(FoundBytes(checked, FileIniTexExe) + 1,
                       TextLength(FoundBytes(checked, FileIniTexExe)));
        WriteLine();
    }
    WriteText("\n  Enter new drive and path: ");
    // The line goes into the buffer itself: trimming only shortens the length,
    // so what stood after the text is written with the field as it stands.
    const int length = ReadLine(dir->Bytes + 1, EditBufferSize - 1);
    if (length == KeyEnd) {
        return ConsoleEnd();
    }
    dir->Bytes[0] = static_cast<uint8_t>(length);
    EntryResult entry = NormaliseEntry(dir);
    if (entry == EntryResult::ControlKeys) {
        WriteLine("\n\n\n  " CONTROL_KEYS_DIALOGUE);
        Beep();
    }
    if (entry == EntryResult::TooLong) {
        WriteLine("\n\n\n  " TOO_LONG_DIALOGUE);
        Beep();
    }
    return GoOn;
}

int TellNoDriveMove() {
    // No drive letter to replace (an empty directory, or one on the current
    // drive): writing the new letter over its first character would break
    // the path, so both stay as they are.
    WriteLine("  No drive in the format directory of " TEX_EXE_NAME
              "; " EXECUTABLES_UNCHANGED PRESS_ANY_KEY);
    return ReadUpKey() == KeyEnd ? ConsoleEnd() : GoOn;
}

int DirectoryCommand(bool backup) {
    // The typed line, and once normalised the field both executables get.
    EditString dir;
    ZeroField(&dir);
    Plan plan;
    StartPlan(&plan, PlanKind::Directory, false, false, false, backup);
    const int end = CheckPlanInDialogue(&plan);
    if (end != GoOn) {
        return end;
    }
    const int entered = EnterDirectory(plan.Files, &dir);
    if (entered != GoOn) {
        return entered;
    }
    WriteText("\r\nModified directory name: ");
    WriteFileBytes(dir.Bytes + 1, TextLength(dir.Bytes));
    WriteLine();
    WriteLine("\n   Press  S  to save");
    WriteLine("   Press  R  to retain old name");
    WriteLine("   Press  Q  to quit");

    for (;;) {
        const int key = ReadUpKey();
        if (key == KeyEnd) {
            return ConsoleEnd();
        }
        if (key == 'Q') {
            ClearScreen();
            return ExitOk;
        }
        if (key == 'S') {
            if (dir.Bytes[0] == 0) {
                continue;
            }
            PlanDirectory(&plan, dir.Bytes);
            return CommitInDialogue(&plan.Files);
        }
        if (key == 'R') {
            return LeaveExecutables(&plan.Files);
        }
    }
}
