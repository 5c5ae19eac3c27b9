#include "scripted_commands.h"

#include "../console/console.h"
#include "../engine/change.h"
#include "../engine/executable.h"
#include "../engine/file_access.h"
#include "../engine/io_errors.h"
#include "../engine/pool_file.h"
#include "../setup_state.h"
#include "directory_command.h"

namespace {

DirString* Dir(FileId file) {
    return file == FileTexExe ? &Setup.TexDir : &Setup.IniTexDir;
}

void Put(bool toError, const char* text) {
    if (toError) {
        WriteErrorText(text);
    } else {
        WriteText(text);
    }
}

// A reason in its words, with what the system's error adds to them.
void PutReason(bool toError, Reason reason, int error, FileId file) {
    const KnownFile& known = KnownFiles[file];
    const ReasonWords& words = WordsFor(reason, known.Kind);
    Put(toError, words.Before);
    if (words.NamesFile) {
        Put(toError, known.Name);
    }
    Put(toError, words.After);
    if (const char* more = ErrorWords(error)) {
        Put(toError, ": ");
        Put(toError, more);
    }
}

// "orvexset: NAME: REASON" on the error stream.
void Report(const ChangeEntry& entry) {
    WriteErrorText("orvexset: ");
    WriteErrorText(KnownFiles[entry.File].Name);
    WriteErrorText(": ");
    PutReason(true, entry.Why, entry.Error, entry.File);
    WriteErrorLine();
}

// Every file of the change that was refused, in the order checked.
void ReportRefusals(const Change& change) {
    for (int i = 0; i < change.Count; i++) {
        if (change.Files[i].Result == Outcome::Refused) {
            Report(change.Files[i]);
        }
    }
}

// "input C: font C:", the drive letters as they stand in the file.
void WriteAreas(uint8_t inputs, uint8_t fonts) {
    WriteText("input ");
    WriteFileByte(inputs);
    WriteText(": font ");
    WriteFileByte(fonts);
    WriteText(":");
}

// The end of a line that tells a change: nothing more after a write, a
// remark when nothing was written.
void EndChangeLine() {
    WritePlainLine(Setup.DryRun ? " (not written)" : "");
}

// ---------------------------------------------------------------------------
// Looking.

// Writes the line of the end of a file's show: " ! reason" after a setting,
// "! reason" alone, or nothing; then the line end.
void EndShowLine(bool settingShown, Reason reason, int error, FileId file) {
    if (reason != Reason::None) {
        WriteText(settingShown ? " ! " : "! ");
        PutReason(false, reason, error, file);
    }
    WritePlainLine();
}

bool ShowFile(FileId file) {
    const KnownFile& known = KnownFiles[file];
    FileSlot* slot = SlotOf(file);
    Setup.CurrentFileName = known.Name;
    WriteText(known.Name);
    WriteText(": ");
    int writeError = 0;
    bool inFormats = false;
    int opened = OpenToLook(slot, known.Name, &writeError);
    if (opened == IoFileNotFound && known.AlsoInFormats) {
        opened = OpenToLookInFormats(slot, known.Name, &writeError);
        inFormats = opened == 0;
    }
    bool shown = false;
    Reason reason = Reason::CannotOpen;
    int error = opened;
    if (opened == 0) {
        bool ok = false;
        bool invalid = false;
        if (known.Kind == FileKind::Executable) {
            ExeCheck check = InspectExecutable(slot);
            ok = check == ExeCheck::Ok;
            invalid = check == ExeCheck::Invalid;
            if (ok) {
                TakeField(Dir(file));
                WriteDirText(Dir(file)->Bytes);
            }
        } else {
            PoolCheck check = InspectPoolFile(slot);
            ok = check == PoolCheck::Ok;
            invalid = check == PoolCheck::Invalid;
            if (ok) {
                WriteAreas(Setup.PatchBuffer[Setup.InputsPos], Setup.PatchBuffer[Setup.FontsPos]);
                if (inFormats) {
                    WriteText(" at ");
                    WriteText(slot->Path);
                }
            }
        }
        if (ok) {
            shown = true;
            reason = writeError == 0 ? Reason::None : Reason::CannotOpen;
            error = writeError;
        } else {
            reason = invalid ? Reason::Invalid : Reason::FileError;
            error = 0;
        }
        Close(slot);
    }
    EndShowLine(shown, reason, error, file);
    return reason == Reason::None;
}

// ---------------------------------------------------------------------------
// The change and its lines.

// Each pool file's letters as checked.
uint8_t PoolLetters[2][2];

void CheckPoolTakingLetters(Change* change, FileId file) {
    if (CheckFile(change, file)) {
        uint8_t* letters = PoolLetters[file == FileTexPool ? 0 : 1];
        letters[0] = Setup.PatchBuffer[Setup.InputsPos];
        letters[1] = Setup.PatchBuffer[Setup.FontsPos];
    }
}

void CheckExecutableTakingField(Change* change, FileId file) {
    if (CheckFile(change, file)) {
        TakeField(Dir(file));
    }
}

// Keeps the first failure's error number as the exit code.
void NoteFailure(int* exitCode, int error) {
    if (*exitCode == ExitOk) {
        *exitCode = error;
    }
}

// After the change: for each file, the line of what it held and holds now,
// or the report of why not; the exit code.
int TellChange(const Change& change, const DirString& field) {
    int exitCode = ExitOk;
    for (int i = 0; i < change.Count; i++) {
        const ChangeEntry& entry = change.Files[i];
        if (entry.Result == Outcome::Refused) {
            Report(entry);
            NoteFailure(&exitCode, ExitFatal);
            continue;
        }
        if (entry.Result == Outcome::Failed) {
            Report(entry);
            NoteFailure(&exitCode, entry.Error);
            continue;
        }
        if (entry.Result != Outcome::Written && entry.Result != Outcome::WouldWrite) {
            continue;
        }
        const KnownFile& known = KnownFiles[entry.File];
        WriteText(known.Name);
        WriteText(": ");
        if (known.Kind == FileKind::Executable) {
            WriteDirText(Dir(entry.File)->Bytes);
            WriteText(" -> ");
            WriteDirText(field.Bytes);
        } else {
            const uint8_t* letters = PoolLetters[entry.File == FileTexPool ? 0 : 1];
            WriteAreas(letters[0], letters[1]);
            WriteText(" -> ");
            WriteAreas(Setup.NewDrive, Setup.NewDrive);
        }
        EndChangeLine();
    }
    return exitCode;
}

// Both executables get the first 66 bytes of NewDir, as the dialogue's save
// writes them.
void NewField(DirString* field) {
    for (int i = 0; i < DirFieldSize; i++) {
        field->Bytes[i] = Setup.NewDir.Bytes[i];
    }
}

}  // namespace

int ShowSettings() {
    bool all = true;
    for (int file = 0; file < FileCount; file++) {
        all = ShowFile(static_cast<FileId>(file)) && all;
    }
    return all ? ExitOk : ExitFatal;
}

int SetDirectory() {
    Change change;
    StartChange(&change, Teller::CommandLine, Setup.DryRun);
    CheckExecutableTakingField(&change, FileTexExe);
    CheckExecutableTakingField(&change, FileIniTexExe);
    if (!AllChecked(change)) {
        ReportRefusals(change);
        CloseChange(&change);
        return ExitFatal;
    }
    DirString field;
    NewField(&field);
    SetNewBytes(&change, FileTexExe, field.Bytes, DirFieldSize);
    SetNewBytes(&change, FileIniTexExe, field.Bytes, DirFieldSize);
    CommitChange(&change);
    return TellChange(change, field);
}

int SetDrive() {
    Change change;
    StartChange(&change, Teller::CommandLine, Setup.DryRun);
    CheckPoolTakingLetters(&change, FileTexPool);
    CheckPoolTakingLetters(&change, FileNoHelpPool);
    CheckExecutableTakingField(&change, FileTexExe);
    CheckExecutableTakingField(&change, FileIniTexExe);
    if (!AllChecked(change)) {
        ReportRefusals(change);
        CloseChange(&change);
        return ExitFatal;
    }
    // The executables follow the pool files when tex.exe's directory has a
    // drive letter to replace; else they stay as they are.
    bool move = PrepareDriveMove();
    DirString field;
    NewField(&field);
    if (move) {
        SetNewBytes(&change, FileTexExe, field.Bytes, DirFieldSize);
        SetNewBytes(&change, FileIniTexExe, field.Bytes, DirFieldSize);
    } else {
        LeaveFile(&change, FileTexExe);
        LeaveFile(&change, FileIniTexExe);
    }
    CommitChange(&change);
    int exitCode = TellChange(change, field);
    if (!move) {
        WritePlainLine("tex.exe: no drive in the format directory; executables unchanged");
    }
    return exitCode;
}
