#include "directory_command.h"

#include "../console/console.h"
#include "../engine/change.h"
#include "../engine/file_access.h"
#include "../engine/patch_buffer.h"

// A field's length byte may claim more than the field holds; only the 65
// characters inside it are ever shown or compared.
int TextLength(const uint8_t* dir) {
    return dir[0] > DirMaxLength ? DirMaxLength : dir[0];
}

namespace {

bool SameText(const DirString& a, const DirString& b) {
    if (a.Bytes[0] != b.Bytes[0]) {
        return false;
    }
    for (int i = 1; i <= TextLength(a.Bytes); i++) {
        if (a.Bytes[i] != b.Bytes[i]) {
            return false;
        }
    }
    return true;
}

// Whether the text begins with a drive: a letter and a colon.
bool StartsWithDrive(const uint8_t* dir) {
    uint8_t letter = UpCase(dir[1]);
    return TextLength(dir) >= 2 && letter >= 'A' && letter <= 'Z' && dir[2] == ':';
}

void CloseOrReport(Change* change, FileId file) {
    int result = LeaveFile(change, file);
    if (result != 0) {
        RuntimeError(result, "close", KnownFiles[file].Name);
    }
}

}  // namespace

void ZeroField(EditString* dir) {
    for (int i = 0; i < DirFieldSize; i++) {
        dir->Bytes[i] = 0;
    }
}

void WriteDirText(const uint8_t* dir) {
    WriteFileBytes(dir + 1, TextLength(dir));
}

void TakeField(DirString* dir) {
    const uint8_t* field = Setup.PatchBuffer + Setup.SpacingPos + SpacingKeyLength;
    for (int i = 0; i < DirFieldSize; i++) {
        dir->Bytes[i] = field[i];
    }
}

EntryResult NormaliseEntry(EditString* dir) {
    int n = dir->Bytes[0];
    while (n > 0 && dir->Bytes[n] == ' ') {
        n--;
    }
    if (n == 0) {
        dir->Bytes[0] = 0;
        return EntryResult::Empty;
    }
    for (int i = 1; i <= n; i++) {
        if (IsControlByte(dir->Bytes[i])) {
            ZeroField(dir);
            return EntryResult::ControlKeys;
        }
    }
    if (n > MaxEntryLength) {
        ZeroField(dir);
        return EntryResult::TooLong;
    }
    for (int i = 1; i <= n; i++) {
        dir->Bytes[i] = UpCase(dir->Bytes[i]);
    }
    if (dir->Bytes[n] != ':' && dir->Bytes[n] != '\\') {
        n++;
        dir->Bytes[n] = '\\';
    }
    dir->Bytes[0] = static_cast<uint8_t>(n);
    return EntryResult::Accepted;
}

void EnterDirectory() {
    ClearScreen();
    ZeroField(&Setup.NewDir);
    WriteText("\n\n  Current Orvex format directory: ");
    WriteDirText(Setup.TexDir.Bytes);
    WriteLine();
    if (!SameText(Setup.IniTexDir, Setup.TexDir)) {
        WriteText("!! Different directory in INITEX: ");
        WriteDirText(Setup.IniTexDir.Bytes);
        WriteLine();
    }
    WriteText("\n  Enter new drive and path: ");
    // The line goes into the buffer itself: trimming only shortens the length,
    // so what stood after the text is written with the field as it stands.
    Setup.NewDir.Bytes[0] = static_cast<uint8_t>(ReadLine(Setup.NewDir.Bytes + 1, 255));
    EntryResult entry = NormaliseEntry(&Setup.NewDir);
    if (entry == EntryResult::ControlKeys) {
        WriteLine("\n\n\n  " CONTROL_KEYS_DIALOGUE);
        Beep();
    }
    if (entry == EntryResult::TooLong) {
        WriteLine("\n\n\n  " TOO_LONG_DIALOGUE);
        Beep();
    }
}

void CheckExecutables(Change* change) {
    CheckFile(change, FileTexExe);
    TakeField(&Setup.TexDir);
    CheckFile(change, FileIniTexExe);
    TakeField(&Setup.IniTexDir);
}

void GiveExecutablesNewDir(Change* change) {
    for (int i = 0; i < DirFieldSize; i++) {
        Setup.TexDir.Bytes[i] = Setup.NewDir.Bytes[i];
    }
    SetNewBytes(change, FileTexExe, Setup.TexDir.Bytes, DirFieldSize);
    SetNewBytes(change, FileIniTexExe, Setup.TexDir.Bytes, DirFieldSize);
}

bool PrepareDriveMove() {
    ZeroField(&Setup.NewDir);
    int n = TextLength(Setup.TexDir.Bytes);
    for (int i = 0; i <= n; i++) {
        Setup.NewDir.Bytes[i] = Setup.TexDir.Bytes[i];
    }
    if (!StartsWithDrive(Setup.NewDir.Bytes)) {
        return false;
    }
    Setup.NewDir.Bytes[1] = Setup.NewDrive;
    return true;
}

void LeaveExecutables(Change* change) {
    CloseOrReport(change, FileTexExe);
    CloseOrReport(change, FileIniTexExe);
}

void TellNoDriveMove() {
    // No drive letter to replace (an empty directory, or one on the current
    // drive): writing the new letter over its first character would break
    // the path, so both stay as they are.
    WriteLine("  No drive in the format directory of " TEX_EXE_NAME "; " EXECUTABLES_UNCHANGED
              ". (press any key)");
    ReadUpKey();
}

void DirectoryCommand() {
    ZeroField(&Setup.NewDir);
    Change change;
    StartChange(&change, Teller::Dialogue, false);
    CheckExecutables(&change);
    EnterDirectory();
    WriteText("\r\nModified directory name: ");
    WriteDirText(Setup.NewDir.Bytes);
    WriteLine();
    WriteLine("\n   Press  S  to save");
    WriteLine("   Press  R  to retain old name");
    WriteLine("   Press  Q  to quit");

    for (;;) {
        Setup.Key = ReadUpKey();
        if (Setup.Key == 'Q') {
            ClearScreen();
            ExitProgram(ExitOk);
        }
        if (Setup.Key == 'S') {
            if (Setup.NewDir.Bytes[0] == 0) {
                continue;
            }
            // Both executables receive the same field, each keeping its own
            // stamp.
            GiveExecutablesNewDir(&change);
            CommitChange(&change);
            return;
        }
        if (Setup.Key == 'R') {
            LeaveExecutables(&change);
            return;
        }
    }
}
