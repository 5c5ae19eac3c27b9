#include "scripted_commands.h"

#include "../console/console.h"
#include "../engine/executable.h"
#include "../engine/file_access.h"
#include "../engine/io_errors.h"
#include "../engine/pool_file.h"
#include "../setup_state.h"
#include "directory_command.h"

namespace {

// Why a file could not be patched, in the words of the dialogue.
enum class Problem {
    None,
    CannotWriteExe,
    CannotOpenPool,
    // The same for a file whose time only another user may set.
    StampDeniedExe,
    StampDeniedPool,
    FileError,
    InvalidExe,
    InvalidPool,
    Changed,
    WriteFailed,
    CloseFailed,
};

const char* const ExeNames[2] = {"tex.exe", "initex.exe"};
const char* const PoolNames[2] = {"tex.poo", "nohelp.poo"};

FileSlot* Slot(int i) {
    return i == 0 ? &Setup.TexFile : &Setup.IniTexFile;
}

FileSlot* PoolSlot(int i) {
    return i == 0 ? &Setup.TexPoolFile : &Setup.NoHelpPoolFile;
}

DirString* Dir(int i) {
    return i == 0 ? &Setup.TexDir : &Setup.IniTexDir;
}

FileStamp* ExeStamp(int i) {
    return i == 0 ? &Setup.TexStamp : &Setup.IniStamp;
}

void Put(bool toError, const char* text) {
    if (toError) {
        WriteErrorText(text);
    } else {
        WriteText(text);
    }
}

void PutReason(bool toError, Problem problem, const char* name) {
    switch (problem) {
        case Problem::None:
            break;
        case Problem::CannotWriteExe:
        case Problem::StampDeniedExe:
            Put(toError, "Cannot write to ");
            Put(toError, name);
            break;
        case Problem::CannotOpenPool:
        case Problem::StampDeniedPool:
            Put(toError, "Cannot open ");
            Put(toError, name);
            Put(toError, " for writing");
            break;
        case Problem::FileError:
            Put(toError, "file error");
            break;
        case Problem::InvalidExe:
            Put(toError, "incorrect version or defective");
            break;
        case Problem::InvalidPool:
            Put(toError, "invalid pool file");
            break;
        case Problem::Changed:
            Put(toError, "changed since it was checked");
            break;
        case Problem::WriteFailed:
            Put(toError, "File error (writing)");
            break;
        case Problem::CloseFailed:
            Put(toError, "File error (closing)");
            break;
    }
    if (problem == Problem::StampDeniedExe || problem == Problem::StampDeniedPool) {
        Put(toError, ": its time of last change cannot be kept (another user owns it)");
    }
}

// Why a file cannot be opened for patching, after the open's error number.
Problem CannotPatch(bool pool, int openError) {
    if (openError == IoStampDenied) {
        return pool ? Problem::StampDeniedPool : Problem::StampDeniedExe;
    }
    return pool ? Problem::CannotOpenPool : Problem::CannotWriteExe;
}

// "orvexset: NAME: REASON" on the error stream.
void Report(const char* name, Problem problem) {
    WriteErrorText("orvexset: ");
    WriteErrorText(name);
    WriteErrorText(": ");
    PutReason(true, problem, name);
    WriteErrorLine();
}

Problem ExeProblem(ExeCheck check) {
    return check == ExeCheck::Invalid ? Problem::InvalidExe : Problem::FileError;
}

Problem PoolProblem(PoolCheck check) {
    return check == PoolCheck::Invalid ? Problem::InvalidPool : Problem::FileError;
}

// "input C: font C:", the drive letters as they stand.
void WriteAreas(uint8_t inputs, uint8_t fonts) {
    WriteText("input ");
    WriteChar(inputs);
    WriteText(": font ");
    WriteChar(fonts);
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
void EndShowLine(bool settingShown, Problem problem, const char* name) {
    if (problem != Problem::None) {
        WriteText(settingShown ? " ! " : "! ");
        PutReason(false, problem, name);
    }
    WritePlainLine();
}

bool ShowExecutable(int i) {
    const char* name = ExeNames[i];
    Setup.CurrentFileName = name;
    WriteText(name);
    WriteText(": ");
    int writeError = 0;
    bool shown = false;
    Problem problem = Problem::CannotWriteExe;
    if (OpenToLook(Slot(i), name, &writeError) == 0) {
        ExeCheck check = InspectExecutable(Slot(i));
        if (check == ExeCheck::Ok) {
            TakeField(Dir(i));
            WriteDirText(Dir(i)->Bytes);
            shown = true;
            problem = writeError == 0 ? Problem::None : CannotPatch(false, writeError);
        } else {
            problem = ExeProblem(check);
        }
        Close(Slot(i));
    }
    EndShowLine(shown, problem, name);
    return problem == Problem::None;
}

bool ShowPool(int i) {
    const char* name = PoolNames[i];
    FileSlot* slot = PoolSlot(i);
    Setup.CurrentFileName = name;
    WriteText(name);
    WriteText(": ");
    int writeError = 0;
    bool inFormats = false;
    int opened = OpenToLook(slot, name, &writeError);
    if (opened == IoFileNotFound) {
        opened = OpenToLookInFormats(slot, name, &writeError);
        inFormats = opened == 0;
    }
    bool shown = false;
    Problem problem = Problem::CannotOpenPool;
    if (opened == 0) {
        PoolCheck check = InspectPoolFile(slot);
        if (check == PoolCheck::Ok) {
            WriteAreas(Setup.PatchBuffer[Setup.InputsPos], Setup.PatchBuffer[Setup.FontsPos]);
            if (inFormats) {
                WriteText(" at ");
                WriteText(slot->Path);
            }
            shown = true;
            problem = writeError == 0 ? Problem::None : CannotPatch(true, writeError);
        } else {
            problem = PoolProblem(check);
        }
        Close(slot);
    }
    EndShowLine(shown, problem, name);
    return problem == Problem::None;
}

// ---------------------------------------------------------------------------
// Checking before any write. Each check leaves its file open when it passes
// and closed when it fails.

bool CheckExecutableForScript(int i) {
    const char* name = ExeNames[i];
    Setup.CurrentFileName = name;
    int opened = OpenExisting(Slot(i), name);
    if (opened != 0) {
        Report(name, CannotPatch(false, opened));
        return false;
    }
    ExeCheck check = InspectExecutable(Slot(i));
    if (check != ExeCheck::Ok) {
        Close(Slot(i));
        Report(name, ExeProblem(check));
        return false;
    }
    TakeField(Dir(i));
    *ExeStamp(i) = GetStamp(Slot(i));
    return true;
}

// On success `letters` gets the input and font areas' drive letters.
bool CheckPoolForScript(int i, uint8_t* letters) {
    const char* name = PoolNames[i];
    FileSlot* slot = PoolSlot(i);
    Setup.CurrentFileName = name;
    int opened = OpenPoolFile(slot);
    if (opened != 0) {
        Report(name, CannotPatch(true, opened));
        return false;
    }
    PoolCheck check = InspectPoolFile(slot);
    if (check != PoolCheck::Ok) {
        Close(slot);
        Report(name, PoolProblem(check));
        return false;
    }
    letters[0] = Setup.PatchBuffer[Setup.InputsPos];
    letters[1] = Setup.PatchBuffer[Setup.FontsPos];
    return true;
}

// The files of a change, in the order they are checked and written, and
// which of them passed their checks (and are open).
struct ChangeFiles {
    FileSlot* Slots[4];
    const char* Names[4];
    bool Passed[4];
    int Count;
    uint8_t PoolLetters[2][2];  // each pool file's letters as checked
};

void AddFile(ChangeFiles* files, FileSlot* slot, const char* name, bool passed) {
    files->Slots[files->Count] = slot;
    files->Names[files->Count] = name;
    files->Passed[files->Count] = passed;
    files->Count++;
}

bool AllPassed(const ChangeFiles& files) {
    for (int i = 0; i < files.Count; i++) {
        if (!files.Passed[i]) {
            return false;
        }
    }
    return true;
}

// Closes, unchanged, the files whose checks passed.
void CloseChecked(const ChangeFiles& files) {
    for (int i = 0; i < files.Count; i++) {
        if (files.Passed[i]) {
            Close(files.Slots[i]);
        }
    }
}

// Right before the first write: every file is still the one checked. Each
// one that is not is told.
bool AllStillAsChecked(const ChangeFiles& files, int count) {
    bool all = true;
    for (int i = 0; i < count; i++) {
        int result = StillAsChecked(files.Slots[i]);
        if (result != 0) {
            Report(files.Names[i], result == NotAsChecked ? Problem::Changed : Problem::FileError);
            all = false;
        }
    }
    return all;
}

// ---------------------------------------------------------------------------
// Writing, once every file passed.

// Keeps the first failure's error number as the exit code.
void NoteFailure(int* exitCode, int error) {
    if (*exitCode == ExitOk) {
        *exitCode = error;
    }
}

// "NAME: OLD -> NEW" for an executable, with NEW the text of `field`.
void WriteExeChange(int i, const DirString* field) {
    WriteText(ExeNames[i]);
    WriteText(": ");
    WriteDirText(Dir(i)->Bytes);
    WriteText(" -> ");
    WriteDirText(field->Bytes);
    EndChangeLine();
}

// Both executables get the first 66 bytes of NewDir, as the dialogue's save
// writes them; each line shows what the file held and what it holds now.
void WriteExecutables(int* exitCode) {
    DirString field;
    for (int i = 0; i < DirFieldSize; i++) {
        field.Bytes[i] = Setup.NewDir.Bytes[i];
    }
    for (int i = 0; i < 2; i++) {
        if (!Setup.DryRun) {
            int closeResult = 0;
            int result = StoreDirectory(Slot(i), &field, *ExeStamp(i), &closeResult);
            if (result != 0 || closeResult != 0) {
                Report(ExeNames[i], result != 0 ? Problem::WriteFailed : Problem::CloseFailed);
                NoteFailure(exitCode, result != 0 ? result : closeResult);
                continue;
            }
        } else {
            Close(Slot(i));
        }
        WriteExeChange(i, &field);
    }
}

void WritePools(const ChangeFiles& files, int* exitCode) {
    for (int i = 0; i < 2; i++) {
        FileSlot* slot = PoolSlot(i);
        if (!Setup.DryRun) {
            int closeResult = 0;
            int result = StorePoolFile(slot, &closeResult);
            if (result != 0 || closeResult != 0) {
                Report(PoolNames[i], result != 0 ? Problem::WriteFailed : Problem::CloseFailed);
                NoteFailure(exitCode, result != 0 ? result : closeResult);
                continue;
            }
        } else {
            Close(slot);
        }
        WriteText(PoolNames[i]);
        WriteText(": ");
        WriteAreas(files.PoolLetters[i][0], files.PoolLetters[i][1]);
        WriteText(" -> ");
        WriteAreas(Setup.NewDrive, Setup.NewDrive);
        EndChangeLine();
    }
}

}  // namespace

int ShowSettings() {
    bool all = true;
    for (int i = 0; i < 2; i++) {
        all = ShowExecutable(i) && all;
    }
    for (int i = 0; i < 2; i++) {
        all = ShowPool(i) && all;
    }
    return all ? ExitOk : ExitFatal;
}

int SetDirectory() {
    ChangeFiles files = {};
    for (int i = 0; i < 2; i++) {
        AddFile(&files, Slot(i), ExeNames[i], CheckExecutableForScript(i));
    }
    if (!AllPassed(files)) {
        CloseChecked(files);
        return ExitFatal;
    }
    if (!Setup.DryRun && !AllStillAsChecked(files, files.Count)) {
        CloseChecked(files);
        return ExitFatal;
    }
    int exitCode = ExitOk;
    HoldSignals();
    WriteExecutables(&exitCode);
    ReleaseSignals();
    return exitCode;
}

int SetDrive() {
    ChangeFiles files = {};
    for (int i = 0; i < 2; i++) {
        AddFile(&files, PoolSlot(i), PoolNames[i], CheckPoolForScript(i, files.PoolLetters[i]));
    }
    for (int i = 0; i < 2; i++) {
        AddFile(&files, Slot(i), ExeNames[i], CheckExecutableForScript(i));
    }
    if (!AllPassed(files)) {
        CloseChecked(files);
        return ExitFatal;
    }
    // The executables follow the pool files when tex.exe's directory has a
    // drive letter to replace; else they stay as they are.
    bool move = PrepareDriveMove();
    if (!Setup.DryRun && !AllStillAsChecked(files, move ? 4 : 2)) {
        CloseChecked(files);
        return ExitFatal;
    }
    int exitCode = ExitOk;
    HoldSignals();
    WritePools(files, &exitCode);
    if (move) {
        WriteExecutables(&exitCode);
    } else {
        Close(&Setup.TexFile);
        Close(&Setup.IniTexFile);
        WritePlainLine("tex.exe: no drive in the format directory; executables unchanged");
    }
    ReleaseSignals();
    return exitCode;
}
