#include "directory_command.h"

#include "../console/console.h"
#include "../engine/change.h"
#include "../engine/dir_field.h"
#include "../engine/file_access.h"
#include "dialogue_teller.h"

namespace {

// A failed close ends the dialogue with the run-time error report.
int CloseOrReport(Change* change, FileId file) {
    int result = LeaveFile(change, file);
    if (result != 0) {
        WriteRuntimeError(result, "close", KnownFiles[file].Name);
        return result;
    }
    return GoOn;
}

}  // namespace

void WriteDirText(const uint8_t* dir) {
    WriteFileBytes(dir + 1, TextLength(dir));
}

void EnterDirectory(EditString* dir) {
    ClearScreen();
    ZeroField(dir);
    WriteText("\n\n  Current Orvex format directory: ");
    WriteDirText(FoundBytes(FileTexExe));
    WriteLine();
    if (!SameLengthAndText(FoundBytes(FileIniTexExe), FoundBytes(FileTexExe))) {
        WriteText("!! Different directory in INITEX: ");
        WriteDirText(FoundBytes(FileIniTexExe));
        WriteLine();
    }
    WriteText("\n  Enter new drive and path: ");
    // The line goes into the buffer itself: trimming only shortens the length,
    // so what stood after the text is written with the field as it stands.
    dir->Bytes[0] = static_cast<uint8_t>(ReadLine(dir->Bytes + 1, EditBufferSize - 1));
    EntryResult entry = NormaliseEntry(dir);
    if (entry == EntryResult::ControlKeys) {
        WriteLine("\n\n\n  " CONTROL_KEYS_DIALOGUE);
        Beep();
    }
    if (entry == EntryResult::TooLong) {
        WriteLine("\n\n\n  " TOO_LONG_DIALOGUE);
        Beep();
    }
}

int CheckExecutables(Change* change) {
    const int end = CheckInDialogue(change, FileTexExe);
    return end != GoOn ? end : CheckInDialogue(change, FileIniTexExe);
}

int LeaveExecutables(Change* change) {
    const int end = CloseOrReport(change, FileTexExe);
    return end != GoOn ? end : CloseOrReport(change, FileIniTexExe);
}

void TellNoDriveMove() {
    // No drive letter to replace (an empty directory, or one on the current
    // drive): writing the new letter over its first character would break
    // the path, so both stay as they are.
    WriteLine("  No drive in the format directory of " TEX_EXE_NAME
              "; " EXECUTABLES_UNCHANGED PRESS_ANY_KEY);
    ReadUpKey();
}

int DirectoryCommand() {
    // The typed line, and once normalised the field both executables get.
    EditString dir;
    ZeroField(&dir);
    Change change;
    StartChange(&change, false, false, Setup.Backup);
    const int end = CheckExecutables(&change);
    if (end != GoOn) {
        return end;
    }
    EnterDirectory(&dir);
    WriteText("\r\nModified directory name: ");
    WriteDirText(dir.Bytes);
    WriteLine();
    WriteLine("\n   Press  S  to save");
    WriteLine("   Press  R  to retain old name");
    WriteLine("   Press  Q  to quit");

    for (;;) {
        Setup.Key = ReadUpKey();
        if (Setup.Key == 'Q') {
            ClearScreen();
            return ExitOk;
        }
        if (Setup.Key == 'S') {
            if (dir.Bytes[0] == 0) {
                continue;
            }
            // Both executables receive the same field, each keeping its own
            // stamp.
            GiveField(&change, FileTexExe, dir.Bytes);
            GiveField(&change, FileIniTexExe, dir.Bytes);
            return CommitInDialogue(&change);
        }
        if (Setup.Key == 'R') {
            return LeaveExecutables(&change);
        }
    }
}
