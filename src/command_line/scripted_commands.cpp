#include "command_line/scripted_commands.h"

#include "change/change.h"
#include "change/plan.h"
#include "command_line/run_state.h"
#include "console/console.h"
#include "console/json_writer.h"
#include "console/quote.h"
#include "file_kinds/dir_field.h"
#include "file_kinds/executable.h"
#include "file_kinds/pool_file.h"
#include "files/file_access.h"
#include "files/file_names.h"
#include "files/file_ops.h"
#include "image/container_image.h"
#include "image/file_ops_image.h"
#include "setup_state.h"
#include "words/io_errors.h"
#include "words/words.h"

namespace {

// What a run found out about one file, for its line or its part of the JSON
// document.
struct FileReport {
    // Result, Why, Error, LookedInFormats and BackupPath as the change (or
    // the look) left them.
    ChangeEntry Entry;
    bool InCommand;      // the command changes (or would change) the file
    bool SettingKnown;   // read: the executable's field, the letters
    DirString Field;     // an executable's field, as its check found it
    uint8_t Letters[2];  // a pool file's input and font drive letters
    bool NewKnown;       // the new setting: the executable's NewField,
    DirString NewField;  // the pool file's NewLetters
    uint8_t NewLetters[2];
    // A restore: the file was found and has no backup of the number
    // restored, so is no part of it.
    bool NotInRun;
    // --drive: initex.exe gets tex.exe's directory in place of another one;
    // an executable left as it is, tex.exe's directory having no drive.
    bool TakesTexDir;
    bool NoDrive;
};

const char TakesTexDirWords[] = TEX_EXE_NAME "'s directory replaces its own";
const char NoDriveWords[] = "no drive letter in " TEX_EXE_NAME "'s format directory";

// The record of the command that runs, set by the command at its start
// (and by BeginFolders) and read by nearly every helper of this file that
// words its lines and its document: the options the command line gave it,
// what it found out about each file, and whether it is a restore. One
// command runs at a time, folder after folder, and nothing below the
// command line reads them.
const Options NoOptions{};
const Options* Given = &NoOptions;

FileReport Reports[FileCount];

// The run is a restore: its lines name the backups as the sources, and its
// document the number restored.
bool Restoring = false;
uint32_t RestoredNumber = 0;

void NoteEntry(const ChangeEntry& entry) {
    Run.FolderWrote =
        Run.FolderWrote || entry.Result == Outcome::Written || entry.Result == Outcome::WouldWrite;
    Run.FolderFailed =
        Run.FolderFailed || entry.Result == Outcome::Failed || entry.Result == Outcome::PutBack;
}

void StartReports() {
    for (int file = 0; file < FileCount; file++) {
        Reports[file] = FileReport{};
        Reports[file].Entry.File = static_cast<FileId>(file);
    }
}

bool Patchable(const ChangeEntry& entry) {
    return entry.Result != Outcome::Refused;
}

// "NAME: REASON" as the command line words it, on the error stream, after
// "orvexset: "; a backup made before a failed write (a restore: the backup
// it restores from) is named.
void Report(const ChangeEntry& entry) {
    char reason[ReasonTextSize];
    ReasonText(entry, reason);
    WriteErrorText(PROGRAM_PREFIX);
    if (Run.SeveralFolders) {
        WriteErrorText(Run.FolderShown);
        WriteErrorText(": ");
    }
    WriteErrorText(KnownFiles[entry.File].Name);
    WriteErrorText(": ");
    WriteErrorText(reason);
    if (entry.BackupPath[0] != 0) {
        WriteErrorText(Restoring ? " (from " : " (backup ");
        WriteErrorText(entry.BackupPath);
        WriteErrorText(")");
    }
    WriteErrorLine();
}

// The start of a line on standard output: the folder when there are
// several, as grep names the file.
void StartLine() {
    if (Run.SeveralFolders) {
        WriteText(Run.FolderShown);
        WriteText(": ");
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

// ---------------------------------------------------------------------------
// Looking.

// An executable's field as its check found it, into its report.
void TakeFound(const ChangeEntry& checked) {
    const uint8_t* found = checked.Slot.Checked.Found;
    for (int i = 0; i < DirFieldSize; i++) {
        Reports[checked.File].Field.Bytes[i] = found[i];
    }
}

// A checked pool file's two drive letters, as its check found them, into
// its report.
void TakeLetters(const ChangeEntry& checked) {
    const uint8_t* found = checked.Slot.Checked.Found;
    Reports[checked.File].Letters[0] = found[0];
    Reports[checked.File].Letters[1] = found[checked.FontLetterAt];
}

// What a look at a file found: its setting and whether it could be
// patched, into its report.
void TakeLook(const ChangeEntry& checked) {
    const FileId file = checked.File;
    FileReport* report = &Reports[file];
    report->Entry.Result = checked.Result;
    report->Entry.Why = checked.Why;
    report->Entry.Error = checked.Error;
    report->Entry.LookedInFormats = checked.LookedInFormats;
    report->Entry.Slot = checked.Slot;
    report->SettingKnown = checked.Inspected;
    if (!checked.Inspected) {
        return;
    }
    if (KnownFiles[file].Kind == FileKind::Executable) {
        TakeFound(checked);
    } else {
        TakeLetters(checked);
    }
}

// Looks at a file with the one check, opened for looking only.
void LookAt(FileId file) {
    Change look;
    TakeLook(*LookAtFile(&look, file));
}

// A file's setting as its line shows it.
void WriteSetting(FileId file) {
    if (KnownFiles[file].Kind == FileKind::Executable) {
        WriteFileBytes(Reports[file].Field.Bytes + 1, TextLength(Reports[file].Field.Bytes));
    } else {
        WriteAreas(Reports[file].Letters[0], Reports[file].Letters[1]);
    }
}

// "NAME: SETTING[ at PATH][ ! REASON]" (`after` between the name and the
// rest), without the line's start and end.
void WriteShowParts(FileId file, const char* after) {
    const FileReport& report = Reports[file];
    WriteText(KnownFiles[file].Name);
    WriteText(after);
    if (report.SettingKnown) {
        WriteSetting(file);
        if (report.Entry.LookedInFormats) {
            WriteText(" at ");
            WriteText(report.Entry.Slot.Path);
        }
    }
    if (Run.Image != nullptr && report.Entry.Slot.Identity.ModifyTime.Seconds >= 0) {
        char time[DosTimeSize];
        DosTimeText(report.Entry.Slot.Identity.ModifyTime, ' ', time);
        WriteText(report.SettingKnown ? " (" : "(");
        WriteText(time);
        WriteText(")");
    }
    if (!Patchable(report.Entry)) {
        char reason[ReasonTextSize];
        ReasonText(report.Entry, reason);
        // After the setting or the DOS time, " ! " as after a name.
        const bool told =
            report.SettingKnown ||
            (Run.Image != nullptr && report.Entry.Slot.Identity.ModifyTime.Seconds >= 0);
        WriteText(told ? " ! " : "! ");
        WriteText(reason);
    }
}

void WriteShowLine(FileId file) {
    StartLine();
    WriteShowParts(file, ": ");
    WritePlainLine();
}

// Where the walk of --find reached the distribution a document's entry is
// of, as it names the folder; null for any other document.
const char* FoundAt = nullptr;

// ---------------------------------------------------------------------------
// The JSON document.

// Whether a change's line tells that initex.exe takes tex.exe's directory
// in place of its own: not when it holds the new one already.
bool TellsTexDir(const FileReport& report) {
    return report.TakesTexDir && report.Entry.Result != Outcome::Unchanged;
}

void JsonSetting(FileId file, const uint8_t* field, const uint8_t* letters) {
    JsonBeginObject();
    if (KnownFiles[file].Kind == FileKind::Executable) {
        JsonKey("directory");
        JsonText(field + 1, TextLength(field));
        JsonKey("directory_hex");
        JsonHex(field + 1, TextLength(field));
    } else {
        JsonKey("input");
        JsonText(&letters[0], 1);
        JsonKey("font");
        JsonText(&letters[1], 1);
    }
    JsonEndObject();
}

const char* ResultName(const FileReport& report) {
    switch (report.Entry.Result) {
        case Outcome::Written:
            return "written";
        case Outcome::Unchanged:
            return "unchanged";
        case Outcome::WouldWrite:
            return "would_write";
        case Outcome::Failed:
            return "failed";
        case Outcome::PutBack:
            return "put_back";
        default:
            return "not_written";
    }
}

void JsonFile(FileId file, bool change) {
    const FileReport& report = Reports[file];
    const ChangeEntry& entry = report.Entry;
    const KnownFile& known = KnownFiles[file];
    JsonBeginObject();
    JsonKey("name");
    JsonString(known.Name);
    JsonKey("kind");
    JsonString(known.Kind == FileKind::Executable ? "executable" : "pool");
    JsonKey("path");
    if (FoundAtAll(entry)) {
        JsonString(entry.Slot.Path);
    } else {
        JsonNull();
    }
    if (Run.Image != nullptr) {
        JsonKey("dos_time");
        if (FoundAtAll(entry) && entry.Slot.Identity.ModifyTime.Seconds >= 0) {
            char time[DosTimeSize];
            DosTimeText(entry.Slot.Identity.ModifyTime, 'T', time);
            JsonString(time);
        } else {
            JsonNull();
        }
    }
    JsonKey("setting");
    if (report.SettingKnown) {
        JsonSetting(file, report.Field.Bytes, report.Letters);
    } else {
        JsonNull();
    }
    JsonKey("patchable");
    JsonBool(Patchable(entry));
    JsonKey("reason");
    if (report.NoDrive) {
        JsonString(NoDriveWords);
    } else if (entry.Why != Reason::None) {
        char reason[ReasonTextSize];
        ReasonText(entry, reason);
        JsonString(reason);
    } else {
        JsonNull();
    }
    if (change) {
        JsonKey("new_setting");
        if (report.InCommand && report.NewKnown) {
            JsonSetting(file, report.NewField.Bytes, report.NewLetters);
        } else {
            JsonNull();
        }
        JsonKey("result");
        if (report.InCommand) {
            JsonString(ResultName(report));
        } else {
            JsonNull();
        }
        JsonKey("backup");
        if (entry.BackupPath[0] != 0) {
            JsonString(entry.BackupPath);
        } else {
            JsonNull();
        }
        JsonKey("note");
        if (TellsTexDir(report)) {
            JsonString(TakesTexDirWords);
        } else {
            JsonNull();
        }
    }
    JsonEndObject();
}

// What every document begins with: the command, and the image's absolute
// path where the run is on one.
void JsonHead(const char* command) {
    if (!Run.SeveralFolders) {
        JsonBegin();
    }
    JsonBeginObject();
    JsonKey("command");
    JsonString(command);
    if (Run.Image != nullptr) {
        JsonKey("image");
        JsonString(Run.ImageAbsolute != nullptr ? Run.ImageAbsolute : Run.Image);
    }
}

// The whole document: the command, the four files in their order, the exit
// code.
void WriteJson(const char* command, bool change, int exitCode) {
    JsonHead(command);
    if (Run.Image != nullptr) {
        JsonKey("format");
        JsonString(OpenedFormatName(RunImageDisk()->FixedVhd));
        JsonKey("partition");
        if (RunImagePartition() != 0) {
            JsonNumber(RunImagePartition());
        } else {
            JsonNull();
        }
        JsonKey("file_system");
        JsonString(FatTypeName(RunImageFatType()));
    }
    JsonKey("folder");
    JsonString(Run.Folder);
    if (FoundAt != nullptr) {
        JsonKey("found_at");
        JsonString(FoundAt);
    }
    if (change) {
        JsonKey("dry_run");
        JsonBool(Given->DryRun);
        JsonKey("backup");
        JsonBool(Given->Backup);
    }
    if (Restoring) {
        JsonKey("number");
        if (RestoredNumber != 0) {
            JsonNumber(static_cast<int>(RestoredNumber));
        } else {
            JsonNull();
        }
    }
    JsonKey("files");
    JsonBeginArray();
    for (int file = 0; file < FileCount; file++) {
        JsonFile(static_cast<FileId>(file), change);
    }
    JsonEndArray();
    JsonKey("exit_code");
    JsonNumber(exitCode);
    JsonEndObject();
    if (!Run.SeveralFolders) {
        JsonEnd();
    }
}

// ---------------------------------------------------------------------------
// The change and its lines.

// A file of the command, just checked: its setting as its check found it,
// into its report.
void TakeCheck(const ChangeEntry& checked) {
    FileReport* report = &Reports[checked.File];
    report->InCommand = true;
    report->Entry.Slot = checked.Slot;
    if (checked.Result != Outcome::Checked) {
        return;
    }
    report->SettingKnown = true;
    if (KnownFiles[checked.File].Kind == FileKind::Executable) {
        TakeFound(checked);
    } else {
        TakeLetters(checked);
    }
}

// A file of a restore, checked against its backup: its setting as its check
// found it when it `passed`, and the backup's where it is to be restored.
void TakeRestoreCheck(const ChangeEntry& checked, bool passed) {
    const FileId file = checked.File;
    FileReport* report = &Reports[file];
    report->InCommand = true;
    report->Entry.Slot = checked.Slot;
    if (passed) {
        report->SettingKnown = true;
        if (KnownFiles[file].Kind == FileKind::Executable) {
            TakeFound(checked);
        } else {
            TakeLetters(checked);
        }
    }
    if (!checked.Wanted) {
        return;
    }
    const PatchPlace& place = checked.Slot.Checked;
    report->NewKnown = true;
    if (KnownFiles[file].Kind == FileKind::Executable) {
        for (int i = 0; i < DirFieldSize; i++) {
            report->NewField.Bytes[i] = place.Patch[i];
        }
    } else {
        report->NewLetters[0] = place.Patch[0];
        report->NewLetters[1] = place.Patch[checked.FontLetterAt];
    }
}

// Both pool files' new drive, `letter` (0: none given), for their lines and
// their part of the document.
void TellNewLetters(uint8_t letter) {
    const FileId pools[] = {FileTexPool, FileNoHelpPool};
    for (const FileId file : pools) {
        FileReport* report = &Reports[file];
        report->NewKnown = true;
        report->NewLetters[0] = letter;
        report->NewLetters[1] = letter;
    }
}

// Takes the plan's checks in turn, each into its report.
void CheckPlan(Plan* plan) {
    while (const ChangeEntry* checked = CheckNext(plan)) {
        TakeCheck(*checked);
    }
}

// Both executables' new field, `field`'s first 66 bytes, for their lines
// and their part of the document.
void TellNewField(const uint8_t* field) {
    for (const FileId file : Executables) {
        FileReport* report = &Reports[file];
        for (int j = 0; j < DirFieldSize; j++) {
            report->NewField.Bytes[j] = field[j];
        }
        report->NewKnown = true;
    }
}

// Keeps the first failure's error number as the exit code.
void NoteFailure(int* exitCode, int error) {
    if (*exitCode == ExitOk) {
        *exitCode = error;
    }
}

// The change's entries into the reports; the exit code: 0, 9 for a refusal,
// else the error number of the first write or close that failed (9 for
// one without a system error).
int TakeEntries(const Change& change) {
    int exitCode = ExitOk;
    for (int i = 0; i < change.Count; i++) {
        const ChangeEntry& entry = change.Files[i];
        Reports[entry.File].Entry = entry;
        NoteEntry(entry);
        if (entry.Result == Outcome::Refused) {
            NoteFailure(&exitCode, ExitFatal);
        }
        // A failure without a system error (another program's write)
        // fails as a refusal does.
        if (entry.Result == Outcome::Failed) {
            NoteFailure(&exitCode, entry.Error != IoOk ? entry.Error : ExitFatal);
        }
    }
    return exitCode;
}

// The end of a line that tells a change: what was not written, and the
// backup.
void EndChangeLine(const ChangeEntry& entry) {
    const bool backup = entry.BackupPath[0] != 0;
    if (Restoring) {
        // The backup is where the setting comes from.
        WriteText(entry.Result == Outcome::Unchanged    ? " (unchanged; from "
                  : entry.Result == Outcome::WouldWrite ? " (not written; from "
                                                        : " (from ");
        WriteText(entry.BackupPath);
        WritePlainLine(")");
        return;
    }
    if (entry.Result == Outcome::Unchanged) {
        WriteText(" (unchanged)");
    } else if (entry.Result == Outcome::WouldWrite) {
        WriteText(backup ? " (not written; its backup would be " : " (not written)");
        if (backup) {
            WriteText(entry.BackupPath);
            WriteText(")");
        }
    } else if (backup) {
        WriteText(" (backup ");
        WriteText(entry.BackupPath);
        WriteText(")");
    }
    WritePlainLine();
}

// The change's entry of `file`, or none: the files are told in the order
// --show tells them, whatever order they were checked and written in.
const ChangeEntry* EntryToTell(const Change& change, int file) {
    for (int i = 0; i < change.Count; i++) {
        if (change.Files[i].File == file) {
            return &change.Files[i];
        }
    }
    return nullptr;
}

// After the change, file by file: the line of what it held and holds now
// (unless the JSON document tells it), or the report of why not.
void TellChange(const Change& change) {
    for (int file = 0; file < FileCount; file++) {
        const ChangeEntry* told = EntryToTell(change, file);
        if (told == nullptr) {
            continue;
        }
        const ChangeEntry& entry = *told;
        if (entry.Result == Outcome::Refused || entry.Result == Outcome::Failed ||
            entry.Result == Outcome::PutBack || entry.Why == Reason::NotReached) {
            Report(entry);
            continue;
        }
        if (Given->Json || Given->Quiet) {
            continue;
        }
        if (entry.Result != Outcome::Written && entry.Result != Outcome::WouldWrite &&
            entry.Result != Outcome::Unchanged) {
            continue;
        }
        const KnownFile& known = KnownFiles[entry.File];
        const FileReport& report = Reports[entry.File];
        StartLine();
        WriteText(known.Name);
        WriteText(": ");
        WriteSetting(entry.File);
        WriteText(" -> ");
        if (known.Kind == FileKind::Executable) {
            WriteFileBytes(report.NewField.Bytes + 1, TextLength(report.NewField.Bytes));
            if (TellsTexDir(report)) {
                WriteText(" (");
                WriteText(TakesTexDirWords);
                WriteText(")");
            }
        } else {
            WriteAreas(report.NewLetters[0], report.NewLetters[1]);
        }
        EndChangeLine(entry);
    }
}

// Only the refusals of a change that stopped at its checks.
void TellRefusals(const Change& change) {
    for (int file = 0; file < FileCount; file++) {
        const ChangeEntry* entry = EntryToTell(change, file);
        if (entry != nullptr && entry->Result == Outcome::Refused) {
            Report(*entry);
        }
    }
}

// The end of --dir and --drive: the lines, or the document with the other
// files looked at.
int Finish(const Change& change, bool committed, const char* command) {
    int exitCode = TakeEntries(change);
    if (committed) {
        TellChange(change);
    } else {
        TellRefusals(change);
    }
    if (Given->Json) {
        for (int file = 0; file < FileCount; file++) {
            if (!Reports[file].InCommand) {
                LookAt(static_cast<FileId>(file));
            }
        }
        WriteJson(command, true, exitCode);
    }
    return exitCode;
}

// "left by a stopped run: PATH (remove it ...)" on the error stream, PATH a
// temporary's beside one of the files, control bytes shown as '?'.
void TellLeftTemporaryFile(const char* temporary) {
    WriteErrorText(PROGRAM_PREFIX);
    if (Run.SeveralFolders) {
        WriteErrorText(Run.FolderShown);
        WriteErrorText(": ");
    }
    WriteErrorText(LEFT_BY_STOPPED_RUN);
    char shown[FilePathSize];
    int n = 0;
    for (; temporary[n] != 0 && n < FilePathSize - 1; n++) {
        shown[n] = IsControlByte(static_cast<uint8_t>(temporary[n])) ? '?' : temporary[n];
    }
    shown[n] = 0;
    WriteErrorText(shown);
    WriteErrorLine(LEFT_BY_STOPPED_RUN_ADVICE);
}

// Each temporary the change's listings of backups found, in the order
// found.
void TellLeftTemporaries(const Change& change) {
    for (int k = 0; k < change.LeftCount; k++) {
        for (int i = 0; i < TemporaryNameCount; i++) {
            char temporary[FilePathSize];
            if (LeftTemporaryPath(change.Left[k], i, temporary)) {
                TellLeftTemporaryFile(temporary);
            }
        }
    }
}

// Makes the change, then tells what its listings of backups found left,
// before a signal held during the writes acts.
void CommitAndTellLeft(Change* change) {
    change->CallerReleases = true;
    CommitChange(change);
    TellLeftTemporaries(*change);
    if (change->SignalsHeld) {
        ReleaseSignals();
    }
}

void StartScriptedPlan(Plan* plan, PlanKind kind) {
    StartReports();
    Restoring = false;
    StartPlan(plan, kind, true, true, Given->DryRun, Given->Backup);
}

// A folder's shown name: control bytes as '?', cut to fit.
void ShowFolder(const char* given) {
    int n = 0;
    while (given[n] != 0 && n < FolderPathSize - 1) {
        uint8_t b = static_cast<uint8_t>(given[n]);
        Run.FolderShown[n] = IsControlByte(b) ? '?' : given[n];
        n++;
    }
    Run.FolderShown[n] = 0;
}

void WriteErrorQuotedArgument(const char* arg) {
    char quoted[QuotedSize];
    QuoteArgument(arg, quoted);
    WriteErrorText(quoted);
}

void CopyText(char* to, const char* from, int size) {
    int n = 0;
    while (from[n] != 0 && n < size - 1) {
        to[n] = from[n];
        n++;
    }
    to[n] = 0;
}

}  // namespace

void BeginFolders(const Options& options, const char* command, int count) {
    Given = &options;
    Run.SeveralFolders = count > 1;
    Run.Tally = FolderTally{};
    Run.FolderWrote = false;
    Run.FolderFailed = false;
    if (Run.SeveralFolders && Given->Json) {
        JsonBegin();
        JsonBeginObject();
        JsonKey("command");
        JsonString(command);
        JsonKey("distributions");
        JsonBeginArray();
    }
}

void StartFolder(const char* given) {
    ShowFolder(given == nullptr ? "." : given);
    if (CurrentWorkingDirectory(Run.Folder, FolderPathSize) != IoOk && given != nullptr) {
        CopyText(Run.Folder, given, FolderPathSize);
    }
}

int TellFolderRefused(const char* command, const char* given, const char* absolute,
                      const char* reason) {
    WriteErrorText(CANNOT_ENTER_DIRECTORY);
    WriteErrorQuotedArgument(given);
    WriteErrorText(": ");
    WriteErrorLine(reason);
    if (Given->Json) {
        if (!Run.SeveralFolders) {
            JsonBegin();
        }
        JsonBeginObject();
        JsonKey("command");
        JsonString(command);
        JsonKey("folder");
        JsonString(absolute);
        JsonKey("reason");
        JsonString(reason);
        JsonKey("files");
        JsonBeginArray();
        JsonEndArray();
        JsonKey("exit_code");
        JsonNumber(ExitFatal);
        JsonEndObject();
        if (!Run.SeveralFolders) {
            JsonEnd();
        }
    }
    return ExitFatal;
}

void EndFolder(int exitCode) {
    Run.Tally.Folders++;
    if (Run.FolderFailed || (exitCode != ExitOk && exitCode != ExitFatal)) {
        Run.Tally.Failed++;
    } else if (exitCode == ExitFatal) {
        Run.Tally.Refused++;
    } else if (Run.FolderWrote) {
        Run.Tally.Changed++;
    } else {
        Run.Tally.Unchanged++;
    }
    Run.FolderWrote = false;
    Run.FolderFailed = false;
}

namespace {

bool SameWords(const char* a, const char* b) {
    while (*a != 0 && *a == *b) {
        a++;
        b++;
    }
    return *a == *b;
}

// The summary's words for a folder that was (or would be) changed: of
// --show, one whose four files can all be patched.
const char* ChangedWords(const char* command) {
    return command[0] == 's' ? "patchable" : Given->DryRun ? "would change" : "changed";
}

const char* ChangedKey(const char* command) {
    return command[0] == 's' ? "patchable" : Given->DryRun ? "would_change" : "changed";
}

// "50 distributions: 47 changed, 2 unchanged, 1 refused", and ", N failed"
// when a write failed.
void WriteSummaryLine(const char* command) {
    WriteNumber(static_cast<uint32_t>(Run.Tally.Folders), 0);
    WriteText(" distributions: ");
    WriteNumber(static_cast<uint32_t>(Run.Tally.Changed), 0);
    WriteText(" ");
    WriteText(ChangedWords(command));
    if (command[0] != 's') {
        WriteText(", ");
        WriteNumber(static_cast<uint32_t>(Run.Tally.Unchanged), 0);
        WriteText(" unchanged");
    }
    WriteText(", ");
    WriteNumber(static_cast<uint32_t>(Run.Tally.Refused), 0);
    WriteText(" refused");
    if (Run.Tally.Failed != 0) {
        WriteText(", ");
        WriteNumber(static_cast<uint32_t>(Run.Tally.Failed), 0);
        WriteText(" failed");
    }
    WritePlainLine();
}

void JsonSummary(const char* command) {
    JsonBeginObject();
    JsonKey("distributions");
    JsonNumber(Run.Tally.Folders);
    JsonKey(ChangedKey(command));
    JsonNumber(Run.Tally.Changed);
    if (command[0] != 's') {
        JsonKey("unchanged");
        JsonNumber(Run.Tally.Unchanged);
    }
    JsonKey("refused");
    JsonNumber(Run.Tally.Refused);
    JsonKey("failed");
    JsonNumber(Run.Tally.Failed);
    JsonEndObject();
}

}  // namespace

void EndFolders(const char* command, int exitCode) {
    // A listing of backups changes nothing: it has no summary.
    const bool summary = !SameWords(command, "backups");
    if (Run.SeveralFolders && !Given->Json && !Given->Quiet && summary) {
        WriteSummaryLine(command);
    }
    if (Run.SeveralFolders && Given->Json) {
        JsonEndArray();
        if (summary) {
            JsonKey("summary");
            JsonSummary(command);
        }
        JsonKey("exit_code");
        JsonNumber(exitCode);
        JsonEndObject();
        JsonEnd();
    }
}

// A name from outside, control bytes shown as '?'.
void WriteShown(const char* text) {
    for (int i = 0; text[i] != 0; i++) {
        uint8_t b = static_cast<uint8_t>(text[i]);
        WriteChar(IsControlByte(b) ? '?' : b);
    }
}

// "image: disk.img, partition 5 (FAT16), folder \TEX\BIN", the names'
// control bytes shown as '?'; a container's format after its name,
// "image: disk.qcow2 (qcow2), partition 1 (FAT16)", "image: a.vdi (VDI,
// FAT12)" for a bare file system.
void WriteImageLine() {
    StartLine();
    WriteText("image: ");
    WriteShown(Run.Image);
    const bool container = OpenedContainer() != ContainerKind::Raw;
    if (container) {
        WriteText(" (");
        WriteText(ContainerName(OpenedContainer()));
        WriteText(RunImagePartition() != 0 ? ")" : ", ");
    }
    if (RunImagePartition() != 0) {
        WriteText(", partition ");
        WriteNumber(static_cast<uint32_t>(RunImagePartition()), 0);
    }
    WriteText(container && RunImagePartition() == 0 ? "" : " (");
    WriteText(FatTypeName(RunImageFatType()));
    WriteText("), folder ");
    WriteShown(RunImageFolder());
    WritePlainLine();
}

int ShowSettings(const Options& options) {
    Given = &options;
    StartReports();
    Restoring = false;
    bool all = true;
    if (Run.Image != nullptr && !Given->Json && !Given->Quiet) {
        WriteImageLine();
    }
    Plan look;
    StartLookPlan(&look);
    while (const ChangeEntry* checked = CheckNext(&look)) {
        TakeLook(*checked);
        const bool patchable = Patchable(Reports[checked->File].Entry);
        all = all && patchable;
        if (!Given->Json && !(Given->Quiet && patchable)) {
            WriteShowLine(checked->File);
        }
    }
    int exitCode = all ? ExitOk : ExitFatal;
    // The summary counts such a folder among the changes it could take.
    Run.FolderWrote = all;
    if (Given->Json) {
        WriteJson("show", false, exitCode);
    }
    return exitCode;
}

namespace {

// Checks every file of the plan; when any is refused, closes the others
// unchanged, so that the change is told as refused whole.
bool CheckWhole(Plan* plan) {
    CheckPlan(plan);
    if (AllChecked(plan->Files)) {
        return true;
    }
    CloseChange(&plan->Files);
    return false;
}

}  // namespace

int SetDirectory(const Options& options, const uint8_t* field) {
    Given = &options;
    Plan plan;
    StartScriptedPlan(&plan, PlanKind::Directory);
    // Known from the start: the document tells it even for a refused file.
    TellNewField(field);
    Change& change = plan.Files;
    if (!CheckWhole(&plan)) {
        return Finish(change, false, "dir");
    }
    PlanDirectory(&plan, field);
    CommitAndTellLeft(&change);
    return Finish(change, true, "dir");
}

int SetDrive(const Options& options, uint8_t letter) {
    Given = &options;
    Plan plan;
    StartScriptedPlan(&plan, PlanKind::Drive);
    TellNewLetters(letter);
    Change& change = plan.Files;
    if (!CheckWhole(&plan)) {
        return Finish(change, false, "drive");
    }
    // The executables follow the pool files when tex.exe's directory has a
    // drive letter to replace; else they stay as they are (a close that
    // fails is no part of the change's record, as a look's is not).
    DirString moved;
    int closeError = IoOk;
    FileId closeFailed = FileTexExe;
    bool move = PlanDrive(&plan, letter, &moved, &closeError, &closeFailed) == DriveMove::Moved;
    if (move) {
        TellNewField(moved.Bytes);
        Reports[FileIniTexExe].TakesTexDir =
            !SameText(FoundBytes(change, FileTexExe), FoundBytes(change, FileIniTexExe));
    } else {
        Reports[FileTexExe].NoDrive = true;
        Reports[FileIniTexExe].NoDrive = true;
    }
    CommitAndTellLeft(&change);
    int exitCode = Finish(change, true, "drive");
    if (!move && !Given->Json && !Given->Quiet) {
        StartLine();
        WritePlainLine(TEX_EXE_NAME
                       ": "
                       "no drive in the format directory"
                       "; " EXECUTABLES_UNCHANGED);
    }
    return exitCode;
}

// ---------------------------------------------------------------------------
// Restoring one run's backups.

namespace {

// For each file refused only for its time: how to finish the undo when a
// run was stopped between its write and the setting back of its time,
// which leaves the file with its new bytes and the time of the write.
// Inside an image no run gives a file another time (its directory entry is
// never written), so there is nothing of the kind to finish there.
void TellTimeOnly(const Change& change) {
    if (Run.Image != nullptr) {
        return;
    }
    for (int i = 0; i < change.Count; i++) {
        const ChangeEntry& entry = change.Files[i];
        if (entry.Why != Reason::TimeSinceBackup) {
            continue;
        }
        WriteErrorText(PROGRAM_PREFIX);
        if (Run.SeveralFolders) {
            WriteErrorText(Run.FolderShown);
            WriteErrorText(": ");
        }
        WriteErrorText(KnownFiles[entry.File].Name);
        WriteErrorText(
            ": only its time differs from its backup; if a run was stopped before "
            "it set the time back, give it the backup's time (touch -r ");
        WriteErrorQuotedArgument(entry.BackupPath);
        WriteErrorText(" ");
        WriteErrorQuotedArgument(entry.Slot.Path);
        WriteErrorLine(") and restore again");
    }
}

// A file under a backup's name higher than the latest run's, not this
// program's backup of its file: passed over, and told by name.
void TellPassedOver(const char (*paths)[FilePathSize], const uint32_t* any, uint32_t latest) {
    for (int file = 0; file < FileCount; file++) {
        char name[FilePathSize];
        if (any[file] <= latest || !NameBackup(paths[file], any[file], name)) {
            continue;
        }
        WriteErrorText(PROGRAM_PREFIX);
        if (Run.SeveralFolders) {
            WriteErrorText(Run.FolderShown);
            WriteErrorText(": ");
        }
        WriteErrorText(KnownFiles[file].Name);
        WriteErrorText(": passed over ");
        WriteErrorText(name);
        WriteErrorLine(": not this file's backup");
    }
}

// ".~N~" of the number restored, into `suffix` (FilePathSize bytes).
void RunSuffix(char* suffix) {
    suffix[0] = 0;
    AppendBackupSuffix(suffix, RestoredNumber);
}

// "NAME: left as it is (no NAME.~N~)" for each file found that has no
// backup of the number restored.
void TellLeft() {
    for (int file = 0; file < FileCount; file++) {
        if (!Reports[file].NotInRun) {
            continue;
        }
        char backup[FilePathSize];
        NameBackup(Reports[file].Entry.Slot.Path, RestoredNumber, backup);
        StartLine();
        WriteText(KnownFiles[file].Name);
        WriteText(": left as it is (no ");
        WriteText(backup);
        WritePlainLine(")");
    }
}

}  // namespace

int RestoreBackups(const Options& options) {
    Given = &options;
    StartReports();
    Restoring = true;
    RestorePlan plan;
    StartRestore(&plan, Given->RestoreNumber, Given->DryRun);
    Change& change = plan.Files;
    TellLeftTemporaries(change);
    StartReports();
    for (int file = 0; file < FileCount; file++) {
        Reports[file].Entry.Slot = plan.Looked[file].Slot;
    }
    RestoredNumber = plan.Number;
    if (!Given->Json) {
        TellPassedOver(plan.Paths, plan.HighestAny, plan.Latest);
    }
    bool any = false;
    RestoreStep step;
    while (CheckNextForRestore(&plan, &step)) {
        if (step.NotInRun) {
            Reports[step.File].NotInRun = true;
            continue;
        }
        any = true;
        TakeRestoreCheck(*EntryOf(&change, step.File), step.Passed);
    }
    if (!any) {
        char suffix[FilePathSize];
        RunSuffix(suffix);
        WriteErrorText(PROGRAM_PREFIX);
        if (Run.SeveralFolders) {
            WriteErrorText(Run.FolderShown);
            WriteErrorText(": ");
        }
        WriteErrorText("no backups ");
        if (Given->RestoreNumber != 0) {
            WriteErrorText(suffix);
            WriteErrorText(" ");
        }
        WriteErrorLine("to restore");
        if (Given->RestoreNumber == 0) {
            WriteErrorText(PROGRAM_PREFIX);
            if (Run.SeveralFolders) {
                WriteErrorText(Run.FolderShown);
                WriteErrorText(": ");
            }
            WriteErrorLine(
                "backups are made by -b: with --dir or --drive, or in the dialogue that "
                "orvexset -b starts");
        }
        if (Given->Json) {
            StartReports();
            for (int file = 0; file < FileCount; file++) {
                LookAt(static_cast<FileId>(file));
            }
            WriteJson("restore", true, ExitFatal);
        }
        return ExitFatal;
    }
    if (!AllChecked(change)) {
        CloseChange(&change);
        int refused = Finish(change, false, "restore");
        if (!Given->Json) {
            TellTimeOnly(change);
        }
        return refused;
    }
    CommitAndTellLeft(&change);
    int exitCode = Finish(change, true, "restore");
    if (!Given->Json && !Given->Quiet) {
        TellLeft();
    }
    return exitCode;
}

// ---------------------------------------------------------------------------
// Backup sets: the backups NAME.~N~ of one number N of the files found.

namespace {

// The most sets told or removed at once: the newest ones.
#define MAX_SETS_TEXT "256"
constexpr int MaxSets = 256;

// The distribution's files where they were found.
struct FoundFiles {
    bool Found[FileCount];
    char Paths[FileCount][FilePathSize];
};

void FindFiles(FoundFiles* files) {
    StartReports();
    for (int file = 0; file < FileCount; file++) {
        LookAt(static_cast<FileId>(file));
        files->Found[file] = FoundAtAll(Reports[file].Entry);
        files->Paths[file][0] = 0;
        if (files->Found[file]) {
            AppendToPath(files->Paths[file], Reports[file].Entry.Slot.Path);
        }
    }
}

struct BackupSet {
    uint32_t Number;
    bool Has[FileCount];
    // When the set was made: the latest change time of its backups (the
    // time a backup is given its name); negative when unknown.
    int64_t Made;
};

// The backup sets of the distribution as one command lists them: the files
// found, and their sets in ascending order.
struct BackupSets {
    FoundFiles Files;
    BackupSet Sets[MaxSets];
    int SetCount;
    // More sets than MaxSets: the oldest are left out.
    bool SetsCut;
};

// Set `number` among the sets, in ascending order; the smallest is dropped
// when there is no room. Null when `number` itself is dropped.
BackupSet* SetOf(BackupSets* b, uint32_t number) {
    int at = 0;
    while (at < b->SetCount && b->Sets[at].Number < number) {
        at++;
    }
    if (at < b->SetCount && b->Sets[at].Number == number) {
        return &b->Sets[at];
    }
    if (b->SetCount == MaxSets) {
        b->SetsCut = true;
        if (at == 0) {
            return nullptr;
        }
        for (int i = 0; i < at - 1; i++) {
            b->Sets[i] = b->Sets[i + 1];
        }
        at--;
    } else {
        for (int i = b->SetCount; i > at; i--) {
            b->Sets[i] = b->Sets[i - 1];
        }
        b->SetCount++;
    }
    b->Sets[at] = BackupSet{};
    b->Sets[at].Number = number;
    b->Sets[at].Made = -1;
    return &b->Sets[at];
}

// Every backup of the files found, by listing their folders, and when each
// set was made.
void CollectSets(BackupSets* b) {
    b->SetCount = 0;
    b->SetsCut = false;
    const FileOps* ops = InstalledFileOps();
    for (int file = 0; file < FileCount; file++) {
        if (!b->Files.Found[file]) {
            continue;
        }
        uint32_t n = 0;
        ops->LatestBackup(b->Files.Paths[file], nullptr, BackupNumberMax, &n, nullptr);
        while (n != 0) {
            BackupSet* set = SetOf(b, n);
            if (set == nullptr) {
                break;
            }
            set->Has[file] = true;
            const uint32_t below = n;
            n = 0;
            if (below > 1) {
                ops->LatestBackup(b->Files.Paths[file], nullptr, below - 1, &n, nullptr);
            }
        }
    }
    for (int s = 0; s < b->SetCount; s++) {
        for (int file = 0; file < FileCount; file++) {
            char path[FilePathSize];
            FileSlot backup = {};
            if (!b->Sets[s].Has[file] ||
                !NameBackup(b->Files.Paths[file], b->Sets[s].Number, path) ||
                ops->OpenBackup(&backup, path) != IoOk) {
                continue;
            }
            const int64_t changed = backup.Identity.ChangeTime.Seconds;
            b->Sets[s].Made = changed > b->Sets[s].Made ? changed : b->Sets[s].Made;
            CloseFileSlot(&backup);
        }
    }
}

bool Whole(const BackupSet& set) {
    for (int file = 0; file < FileCount; file++) {
        if (!set.Has[file]) {
            return false;
        }
    }
    return true;
}

// "2027-01-03 14:05:23" (`between` ' ') or "2027-01-03T14:05:23Z" ('T'):
// seconds since 1970 in UTC, by the days-to-civil-date rule of the
// proleptic Gregorian calendar.
void UtcText(int64_t seconds, char between, char* text) {
    const int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
    const int64_t inDay = seconds - days * 86400;
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    const int64_t parts[6] = {year, month, day, inDay / 3600, inDay / 60 % 60, inDay % 60};
    const char after[6] = {'-', '-', between, ':', ':', 0};
    int n = 0;
    for (int i = 0; i < 6; i++) {
        const int width = i == 0 ? 4 : 2;
        int64_t v = parts[i] < 0 ? 0 : parts[i];
        for (int d = width - 1; d >= 0; d--) {
            text[n + d] = static_cast<char>('0' + v % 10);
            v /= 10;
        }
        n += width;
        text[n++] = after[i];
    }
    if (between == 'T') {
        text[n - 1] = 'Z';
        text[n++] = 0;
    }
}

constexpr int UtcTextSize = 24;

// "~2~ made 2027-01-03 14:05:23 UTC, partial: tex.exe initex.exe".
void WriteSetLine(const BackupSet& set) {
    StartLine();
    WriteText("~");
    WriteNumber(set.Number, 0);
    WriteText("~");
    if (set.Made >= 0) {
        char time[UtcTextSize];
        UtcText(set.Made, ' ', time);
        WriteText(" made ");
        WriteText(time);
        WriteText(" UTC");
    }
    WriteText(Whole(set) ? ", whole:" : ", partial:");
    for (int file = 0; file < FileCount; file++) {
        if (set.Has[file]) {
            WriteText(" ");
            WriteText(KnownFiles[file].Name);
        }
    }
    WritePlainLine();
}

// The parts of a document that every backup command's has first.
void JsonBackupsHead(const char* command) {
    JsonHead(command);
    JsonKey("folder");
    JsonString(Run.Folder);
}

void JsonBackupsEnd(int exitCode) {
    JsonKey("exit_code");
    JsonNumber(exitCode);
    JsonEndObject();
    if (!Run.SeveralFolders) {
        JsonEnd();
    }
}

void JsonSet(const FoundFiles& files, const BackupSet& set) {
    JsonBeginObject();
    JsonKey("number");
    JsonNumber(set.Number);
    JsonKey("made");
    if (set.Made >= 0) {
        char time[UtcTextSize];
        UtcText(set.Made, 'T', time);
        JsonString(time);
    } else {
        JsonNull();
    }
    JsonKey("whole");
    JsonBool(Whole(set));
    JsonKey("files");
    JsonBeginArray();
    for (int file = 0; file < FileCount; file++) {
        char path[FilePathSize];
        if (set.Has[file] && NameBackup(files.Paths[file], set.Number, path)) {
            JsonBeginObject();
            JsonKey("name");
            JsonString(KnownFiles[file].Name);
            JsonKey("backup");
            JsonString(path);
            JsonEndObject();
        }
    }
    JsonEndArray();
    JsonEndObject();
}

void TellSetsCut(const BackupSets& b) {
    if (b.SetsCut) {
        WriteErrorText(PROGRAM_PREFIX);
        if (Run.SeveralFolders) {
            WriteErrorText(Run.FolderShown);
            WriteErrorText(": ");
        }
        WriteErrorLine("more than " MAX_SETS_TEXT " backup sets: only the newest are taken");
    }
}

}  // namespace

int ListBackupSets(const Options& options) {
    Given = &options;
    Restoring = false;
    BackupSets b{};
    FindFiles(&b.Files);
    CollectSets(&b);
    TellSetsCut(b);
    if (Given->Json) {
        JsonBackupsHead("backups");
        JsonKey("sets");
        JsonBeginArray();
        for (int s = 0; s < b.SetCount; s++) {
            JsonSet(b.Files, b.Sets[s]);
        }
        JsonEndArray();
        JsonBackupsEnd(ExitOk);
    } else if (!Given->Quiet) {
        for (int s = 0; s < b.SetCount; s++) {
            WriteSetLine(b.Sets[s]);
        }
    }
    return ExitOk;
}

// ---------------------------------------------------------------------------
// Removing backup sets.

namespace {

enum class Removal : uint8_t { Removed, WouldRemove, NotOwn, Failed };

// One backup that a removal met, for its line or its document.
struct RemovalReport {
    FileId File;
    uint32_t Number;
    Removal Result;
    int Error;
    // Why a backup is not this program's own (Result NotOwn).
    const char* NotOwnWhy;
};

// What one command's removals met, in their order.
struct Removals {
    RemovalReport Reports[MaxSets * FileCount];
    int Count;
};

const char NotRegularWords[] = "not this file's backup: not a regular file";

// The slot of the file at `path` (as found), opened for looking only, so
// that its backups are removed from the folder it was found in.
int OpenFound(FileSlot* slot, const char* path) {
    char subdir[FilePathSize];
    const char* leaf = path;
    for (const char* p = path; *p != 0; p++) {
        if (*p == '/' || *p == '\\') {
            leaf = p + 1;
        }
    }
    const int length = static_cast<int>(leaf - path);
    for (int i = 0; i < length - 1; i++) {
        subdir[i] = path[i];
    }
    subdir[length > 0 ? length - 1 : 0] = 0;
    int writeError = IoOk;
    return InstalledFileOps()->OpenReadOnly(slot, length > 0 ? subdir : nullptr, leaf, &writeError);
}

// Removes (with -n, only weighs) the backup `number` of `file`: only when
// it is this program's own backup of the file.
RemovalReport RemoveOne(const FoundFiles& files, FileId file, uint32_t number) {
    RemovalReport report = {file, number, Removal::Failed, IoOk, nullptr};
    const FileOps* ops = InstalledFileOps();
    char path[FilePathSize];
    if (!NameBackup(files.Paths[file], number, path)) {
        report.Error = IoPathNotFound;
        return report;
    }
    FileSlot liveSlot = {};
    FileSlot* live = &liveSlot;
    report.Error = OpenFound(live, files.Paths[file]);
    if (report.Error != IoOk) {
        return report;
    }
    FileSlot backup = {};
    report.Error = ops->OpenBackup(&backup, path);
    // A link, a folder or a device under a backup's name is none of ours.
    if (report.Error == IoNotRegular) {
        report.Error = IoOk;
        report.Result = Removal::NotOwn;
        report.NotOwnWhy = NotRegularWords;
    } else if (report.Error == IoOk) {
        // Trusted as a restore trusts it: the live file's owner, no wider
        // access (inside an image, than the image file's).
        const BackupTrust trust =
            ops->TrustBackup != nullptr ? ops->TrustBackup(live, &backup) : BackupTrust::Trusted;
        CloseFileSlot(&backup);
        if (trust != BackupTrust::Trusted) {
            report.Result = Removal::NotOwn;
            report.NotOwnWhy =
                PhraseFor(trust == BackupTrust::OtherOwner ? Reason::BackupOtherOwner
                                                           : Reason::BackupWiderAccess,
                          KnownFiles[file].Kind);
        } else if (Given->DryRun) {
            report.Result = Removal::WouldRemove;
        } else {
            report.Error = ops->RemoveBackup(live, path);
            report.Result = report.Error == IoOk ? Removal::Removed : Removal::Failed;
        }
    }
    CloseFileSlot(live);
    return report;
}

void RemoveSet(const FoundFiles& files, const BackupSet& set, Removals* removals) {
    for (int file = 0; file < FileCount; file++) {
        if (set.Has[file] && removals->Count < MaxSets * FileCount) {
            removals->Reports[removals->Count++] =
                RemoveOne(files, static_cast<FileId>(file), set.Number);
        }
    }
}

// "tex.exe.~2~: removed", or on the error stream why not.
void TellRemoval(const FoundFiles& files, const RemovalReport& r) {
    char path[FilePathSize];
    NameBackup(files.Paths[r.File], r.Number, path);
    if (r.Result == Removal::Removed || r.Result == Removal::WouldRemove) {
        if (!Given->Quiet) {
            StartLine();
            WriteText(path);
            WritePlainLine(r.Result == Removal::Removed ? ": removed" : ": would be removed");
        }
        return;
    }
    WriteErrorText(PROGRAM_PREFIX);
    if (Run.SeveralFolders) {
        WriteErrorText(Run.FolderShown);
        WriteErrorText(": ");
    }
    WriteErrorText(path);
    WriteErrorText(": ");
    if (r.Result == Removal::NotOwn) {
        WriteErrorText(r.NotOwnWhy);
        WriteErrorLine("; kept");
    } else {
        WriteErrorText("cannot be removed: ");
        WriteErrorLine(ErrorWordsOrIoError(r.Error));
    }
}

const char* RemovalName(Removal result) {
    switch (result) {
        case Removal::Removed:
            return "removed";
        case Removal::WouldRemove:
            return "would_remove";
        case Removal::NotOwn:
            return "kept";
        default:
            return "failed";
    }
}

void JsonRemoval(const FoundFiles& files, const RemovalReport& r) {
    char path[FilePathSize];
    NameBackup(files.Paths[r.File], r.Number, path);
    JsonBeginObject();
    JsonKey("number");
    JsonNumber(r.Number);
    JsonKey("name");
    JsonString(KnownFiles[r.File].Name);
    JsonKey("backup");
    JsonString(path);
    JsonKey("result");
    JsonString(RemovalName(r.Result));
    JsonKey("reason");
    if (r.Result == Removal::NotOwn) {
        JsonString(r.NotOwnWhy);
    } else if (r.Result == Removal::Failed) {
        JsonString(ErrorWordsOrIoError(r.Error));
    } else {
        JsonNull();
    }
    JsonEndObject();
}

}  // namespace

int RemoveBackupSets(const Options& options, uint32_t number, uint32_t keep) {
    Given = &options;
    Restoring = false;
    BackupSets b{};
    FindFiles(&b.Files);
    CollectSets(&b);
    TellSetsCut(b);
    Removals removals{};
    int exitCode = ExitOk;
    bool named = false;
    for (int s = 0; s < b.SetCount; s++) {
        const bool chosen =
            number != 0 ? b.Sets[s].Number == number : s < b.SetCount - static_cast<int>(keep);
        if (chosen) {
            named = true;
            RemoveSet(b.Files, b.Sets[s], &removals);
        }
    }
    if (number != 0 && !named) {
        char suffix[FilePathSize] = "";
        AppendBackupSuffix(suffix, number);
        WriteErrorText(PROGRAM_PREFIX);
        if (Run.SeveralFolders) {
            WriteErrorText(Run.FolderShown);
            WriteErrorText(": ");
        }
        WriteErrorText("no backups ");
        WriteErrorText(suffix);
        WriteErrorLine(" to remove");
        exitCode = ExitFatal;
    }
    for (int i = 0; i < removals.Count; i++) {
        const RemovalReport& r = removals.Reports[i];
        if (!Given->Json || (r.Result != Removal::Removed && r.Result != Removal::WouldRemove)) {
            TellRemoval(b.Files, r);
        }
        Run.FolderWrote =
            Run.FolderWrote || r.Result == Removal::Removed || r.Result == Removal::WouldRemove;
        if (r.Result == Removal::NotOwn && exitCode == ExitOk) {
            exitCode = ExitFatal;
        }
        if (r.Result == Removal::Failed) {
            Run.FolderFailed = true;
            NoteFailure(&exitCode, r.Error == IoOk ? ExitFatal : r.Error);
        }
    }
    if (Given->Json) {
        JsonBackupsHead(number != 0 ? "remove-backups" : "keep-backups");
        JsonKey("dry_run");
        JsonBool(Given->DryRun);
        JsonKey("removals");
        JsonBeginArray();
        for (int i = 0; i < removals.Count; i++) {
            JsonRemoval(b.Files, removals.Reports[i]);
        }
        JsonEndArray();
        JsonBackupsEnd(exitCode);
    }
    return exitCode;
}

// ---------------------------------------------------------------------------
// A distribution that --find reached.

void TellFoundDistribution(const Options& options, const char* walked) {
    Given = &options;
    StartReports();
    Restoring = false;
    StartFolder(walked);
    bool all = true;
    for (int file = 0; file < FileCount; file++) {
        LookAt(static_cast<FileId>(file));
        all = all && Patchable(Reports[file].Entry);
    }
    if (Given->Json) {
        FoundAt = walked;
        WriteJson("find", false, all ? ExitOk : ExitFatal);
        FoundAt = nullptr;
        return;
    }
    if (Given->Quiet && all) {
        return;
    }
    WriteText(Run.FolderShown);
    WriteText(": ");
    for (int file = 0; file < FileCount; file++) {
        if (file != 0) {
            WriteText("; ");
        }
        WriteShowParts(static_cast<FileId>(file), " ");
    }
    WritePlainLine();
}
