#include "change.h"

#include "../console/console.h"
#include "executable.h"
#include "file_access.h"
#include "file_names.h"
#include "file_ops.h"
#include "io_errors.h"
#include "pool_file.h"

const KnownFile KnownFiles[FileCount] = {
    {"tex.exe", FileKind::Executable, false, &SetupState::TexFile},
    {"initex.exe", FileKind::Executable, false, &SetupState::IniTexFile},
    {"tex.poo", FileKind::PoolFile, true, &SetupState::TexPoolFile},
    {"nohelp.poo", FileKind::PoolFile, true, &SetupState::NoHelpPoolFile},
};

namespace {

const ReasonWords Reasons[] = {
    {Reason::None, FileKind::Executable, true, "", false, ""},
    {Reason::CannotOpen, FileKind::Executable, false, "Cannot write to ", true, ""},
    {Reason::CannotOpen, FileKind::PoolFile, false, "Cannot open ", true, " for writing"},
    {Reason::FileError, FileKind::Executable, true, "file error", false, ""},
    {Reason::Invalid, FileKind::Executable, false, "incorrect version or defective", false, ""},
    {Reason::Invalid, FileKind::PoolFile, false, "invalid pool file", false, ""},
    {Reason::TooLarge, FileKind::Executable, true, "its patch lies past the file size limit", false,
     ""},
    {Reason::Changed, FileKind::Executable, true, "changed since it was checked", false, ""},
    {Reason::WriteFailed, FileKind::Executable, true, "File error (writing)", false, ""},
    {Reason::CloseFailed, FileKind::Executable, true, "File error (closing)", false, ""},
    {Reason::BackupFailed, FileKind::Executable, true, "cannot make its backup", false, ""},
    {Reason::ChangedSinceBackup, FileKind::Executable, true, "changed since its backup", false, ""},
    {Reason::TimeSinceBackup, FileKind::Executable, true, "given another time since its backup",
     false, ""},
    {Reason::BackupUnreadable, FileKind::Executable, true, "cannot read its backup", false, ""},
};

// The command line's words where the dialogue only says that a file cannot
// be written: the system's reason follows them.
const char CannotBeWritten[] = "cannot be written";
// ... and for a file not there: where it was looked for follows.
const char NotFound[] = "not found (looked for ";

// Where a pool file is looked for when the directory has none, as the
// system writes paths.
#ifdef _WIN32
const char FormatsPrefix[] = "formats\\";
#else
const char FormatsPrefix[] = "formats/";
#endif

struct ErrorText {
    int Error;
    const char* Words;
};

// The system's reasons, in the words POSIX systems give them, for the I/O
// error numbers that both file layers report for the same causes.
const ErrorText ErrorTexts[] = {
    {IoFileNotFound, "No such file or directory"},
    {IoPathNotFound, "No such file or directory"},
    {IoAccessDenied, "Permission denied"},
    {IoBadHandle, "Bad file descriptor"},
    {IoNotPermitted, "Operation not permitted"},
    {IoNotRegular, "not a regular file"},
    {IoSeekError, "Invalid seek"},
    {IoWriteFault, "Input/output error"},
    {IoReadFault, "Input/output error"},
    {IoStampDenied, "its time of last change cannot be kept (another user owns it)"},
    {IoFileBusy, "Text file busy"},
    {IoDiskFull, "No space left on device"},
    {IoWriteProtected, "Read-only file system"},
    {IoNotReady, "No such device"},
    {IoHardware, "Input/output error"},
};

// Appends `part` to the text of ReasonTextSize bytes, as much as fits.
void Append(char* text, const char* part) {
    int n = 0;
    while (text[n] != 0) {
        n++;
    }
    while (*part != 0 && n < ReasonTextSize - 1) {
        text[n++] = *part++;
    }
    text[n] = 0;
}

const KnownFile& Known(const ChangeEntry& entry) {
    return KnownFiles[entry.File];
}

// The dialogue's screens for a refusal: the fatal line (the file's name
// first, as each reason has it), or for a pool file that cannot be opened
// the message and a key. Returns only in that last case.
void TellInDialogue(const ChangeEntry& entry) {
    const KnownFile& file = Known(entry);
    const ReasonWords& words = WordsFor(entry.Why, file.Kind);
    const bool pool = file.Kind == FileKind::PoolFile;
    switch (entry.Why) {
        case Reason::CannotOpen:
            if (entry.Error == IoStampDenied) {
                WriteText(file.Name);
                WriteText(": ");
                WriteLine(ErrorWords(entry.Error));
            }
            if (!pool) {
                WriteText(" ");
                WriteText(words.Before);
                Fatal(file.Name);
            }
            WriteText(words.Before);
            WriteText(file.Name);
            WriteText(words.After);
            WriteLine(". (press any key)");
            AwaitAnyKey();
            return;
        case Reason::Invalid:
            if (!pool) {
                WriteText(file.Name);
                WriteText("  ");
            }
            Fatal(words.Before);
        case Reason::Changed:
            WriteText(file.Name);
            WriteText("  ");
            Fatal(words.Before);
        case Reason::WriteFailed:
        case Reason::CloseFailed:
            // An executable's failed write is told and survived; a pool
            // file's ends the program as a file error.
            if (!pool) {
                WriteLine(words.Before);
                return;
            }
            WriteText(file.Name);
            WriteText(" ");
            Fatal(WordsFor(Reason::FileError, file.Kind).Before);
        case Reason::None:
        case Reason::FileError:
        case Reason::TooLarge:
        case Reason::BackupFailed:
        case Reason::ChangedSinceBackup:
        case Reason::TimeSinceBackup:
        case Reason::BackupUnreadable:
            break;
    }
    WriteText(file.Name);
    WriteText(" ");
    Fatal(words.Before);
}

bool Refuse(Change* change, ChangeEntry* entry, Reason why, int error) {
    entry->Result = Outcome::Refused;
    entry->Why = why;
    entry->Error = error;
    FileSlot* slot = SlotOf(entry->File);
    if (slot->Open) {
        Close(slot);
    }
    if (change->Tell == Teller::Dialogue) {
        TellInDialogue(*entry);
    }
    return false;
}

// Opens the file as the change needs it: for patching, or in a dry run for
// looking only, refused as an open for patching would be.
int OpenFor(const Change& change, const KnownFile& file, FileSlot* slot, bool* inFormats) {
    *inFormats = false;
    if (!change.DryRun) {
        int opened = OpenExisting(slot, file.Name);
        if (opened == IoFileNotFound && file.AlsoInFormats) {
            *inFormats = true;
            opened = OpenInFormats(slot, file.Name);
        }
        return opened;
    }
    int writeError = IoOk;
    int opened = OpenToLook(slot, file.Name, &writeError);
    if (opened == IoFileNotFound && file.AlsoInFormats) {
        *inFormats = true;
        opened = OpenToLookInFormats(slot, file.Name, &writeError);
    }
    if (opened == IoOk && writeError != IoOk) {
        Close(slot);
        return writeError;
    }
    return opened;
}

// Closes a checked file that is not written: nothing put back, nothing
// flushed, as for a file only looked at.
void CloseUnwritten(FileSlot* slot) {
    slot->ReadOnly = true;
    Close(slot);
}

// Removes the backups this change made, when it is refused after all.
void RemoveBackups(Change* change) {
    for (int i = 0; i < change->Count; i++) {
        ChangeEntry* entry = &change->Files[i];
        if (entry->BackupPath[0] != 0) {
            InstalledFileOps()->RemoveFile(entry->BackupPath);
            entry->BackupPath[0] = 0;
        }
    }
}

// Backs up every file about to be written; false, with the one that could
// not be backed up refused and every backup made removed, when one fails.
bool MakeBackups(Change* change) {
    for (int i = 0; i < change->Count; i++) {
        ChangeEntry* entry = &change->Files[i];
        if (entry->Result != Outcome::Checked) {
            continue;
        }
        Setup.CurrentFileName = Known(*entry).Name;
        int made = InstalledFileOps()->MakeBackup(SlotOf(entry->File), entry->BackupPath);
        if (made != IoOk) {
            entry->BackupPath[0] = 0;
            RemoveBackups(change);
            Refuse(change, entry, Reason::BackupFailed, made);
            return false;
        }
    }
    return true;
}

bool SamePatch(const PatchPlace& place) {
    for (int i = 0; i < place.Count; i++) {
        if (place.Found[i] != place.Patch[i]) {
            return false;
        }
    }
    return true;
}

// An executable's check: its window read, its keys found (the diagnostic
// line in the dialogue), its field noted; its stamp taken.
bool CheckExecutable(Change* change, ChangeEntry* entry, FileSlot* slot) {
    ExeCheck check = InspectExecutable(slot);
    if (check == ExeCheck::ReadFailed) {
        return Refuse(change, entry, Reason::FileError, IoOk);
    }
    // Written for every executable whose window was read, before the
    // verdict.
    if (change->Tell == Teller::Dialogue) {
        WriteNumber(Setup.BannerPos, 10);
        WriteNumber(Setup.SpacingPos, 10);
        WriteLine();
    }
    if (check != ExeCheck::Ok) {
        return Refuse(change, entry,
                      check == ExeCheck::Invalid ? Reason::Invalid : Reason::FileError, IoOk);
    }
    Setup.FileStamp = GetStamp(slot);
    (entry->File == FileTexExe ? Setup.TexStamp : Setup.IniStamp) = Setup.FileStamp;
    return true;
}

// A pool file's check: its area strings found, and its patch (both drive
// letters NewDrive) prepared.
bool CheckPoolFile(Change* change, ChangeEntry* entry, FileSlot* slot) {
    PoolCheck check = InspectPoolFile(slot);
    if (check != PoolCheck::Ok) {
        return Refuse(change, entry,
                      check == PoolCheck::Invalid ? Reason::Invalid : Reason::FileError, IoOk);
    }
    entry->Wanted = true;
    entry->SameBytes = SamePatch(slot->Checked);
    return true;
}

void WriteEntry(Change* change, ChangeEntry* entry) {
    FileSlot* slot = SlotOf(entry->File);
    Setup.CurrentFileName = Known(*entry).Name;
    int result = Seek(slot, slot->Checked.Offset);
    if (result == IoOk) {
        result = WriteBlock(slot, slot->Checked.Patch, slot->Checked.Count);
    }
    // The time the file had when it was opened, before the write renewed it
    // (or the one given); kept whatever the write did.
    Setup.FileStamp = entry->StampGiven ? entry->Stamp : GetStamp(slot);
    SetStamp(slot, Setup.FileStamp);
    int closed = Close(slot);
    entry->Result = Outcome::Written;
    if (result != IoOk || closed != IoOk) {
        entry->Result = Outcome::Failed;
        entry->Why = result != IoOk ? Reason::WriteFailed : Reason::CloseFailed;
        entry->Error = result != IoOk ? result : closed;
    }
    if (change->Tell == Teller::Dialogue) {
        if (result != IoOk) {
            TellInDialogue(*entry);
        }
        if (closed != IoOk) {
            entry->Why = Reason::CloseFailed;
            TellInDialogue(*entry);
            entry->Why = result != IoOk ? Reason::WriteFailed : Reason::CloseFailed;
        }
    }
}

}  // namespace

FileSlot* SlotOf(FileId file) {
    return &(Setup.*KnownFiles[file].Slot);
}

const ReasonWords& WordsFor(Reason reason, FileKind kind) {
    for (const ReasonWords& words : Reasons) {
        if (words.Which == reason && (words.AnyKind || words.Kind == kind)) {
            return words;
        }
    }
    return Reasons[0];
}

const char* ErrorWords(int error) {
    for (const ErrorText& text : ErrorTexts) {
        if (text.Error == error) {
            return text.Words;
        }
    }
    return nullptr;
}

void StartChange(Change* change, Teller tell, bool dryRun, bool backup) {
    change->Tell = tell;
    change->DryRun = dryRun;
    change->Backup = backup;
    change->Count = 0;
}

void ReasonText(const ChangeEntry& entry, char* text) {
    const KnownFile& file = Known(entry);
    text[0] = 0;
    const bool missing = entry.Error == IoFileNotFound || entry.Error == IoPathNotFound;
    if (entry.Why == Reason::CannotOpen && missing) {
        Append(text, NotFound);
        Append(text, file.Name);
        if (entry.LookedInFormats) {
            Append(text, " and ");
            Append(text, FormatsPrefix);
            Append(text, file.Name);
        }
        Append(text, ")");
        return;
    }
    const ReasonWords& words = WordsFor(entry.Why, file.Kind);
    if (entry.Why == Reason::CannotOpen) {
        Append(text, CannotBeWritten);
    } else {
        Append(text, words.Before);
        if (words.NamesFile) {
            Append(text, file.Name);
        }
        Append(text, words.After);
    }
    if (entry.Why == Reason::CannotOpen || entry.Why == Reason::BackupFailed ||
        entry.Why == Reason::BackupUnreadable) {
        if (const char* more = ErrorWords(entry.Error)) {
            Append(text, ": ");
            Append(text, more);
        }
    }
}

ChangeEntry* EntryOf(Change* change, FileId file) {
    for (int i = 0; i < change->Count; i++) {
        if (change->Files[i].File == file) {
            return &change->Files[i];
        }
    }
    return nullptr;
}

bool CheckFile(Change* change, FileId file) {
    const KnownFile& known = KnownFiles[file];
    FileSlot* slot = SlotOf(file);
    ChangeEntry* entry = &change->Files[change->Count++];
    *entry = ChangeEntry{file,  Outcome::Checked, Reason::None, IoOk, false, false, false, {},
                         false, FileStamp{}};
    Setup.CurrentFileName = known.Name;
    int opened = OpenFor(*change, known, slot, &entry->LookedInFormats);
    if (opened != IoOk) {
        return Refuse(change, entry, Reason::CannotOpen, opened);
    }
    bool passed = known.Kind == FileKind::Executable ? CheckExecutable(change, entry, slot)
                                                     : CheckPoolFile(change, entry, slot);
    if (!passed) {
        return false;
    }
    if (PastFileSizeLimit(slot)) {
        return Refuse(change, entry, Reason::TooLarge, IoDiskFull);
    }
    return true;
}

bool PastFileSizeLimit(const FileSlot* slot) {
    // A write past the process's file-size limit would fail half done.
    return uint64_t{slot->Checked.Offset} + static_cast<uint64_t>(slot->Checked.Count) >
           FileSizeLimit();
}

void SetNewBytes(Change* change, FileId file, const uint8_t* bytes, int count) {
    ChangeEntry* entry = EntryOf(change, file);
    if (entry == nullptr || entry->Result != Outcome::Checked) {
        return;
    }
    PatchPlace& place = SlotOf(file)->Checked;
    for (int i = 0; i < place.Count && i < count; i++) {
        place.Patch[i] = bytes[i];
    }
    entry->Wanted = true;
    entry->SameBytes = SamePatch(place);
}

void GiveStamp(Change* change, FileId file, FileStamp stamp) {
    ChangeEntry* entry = EntryOf(change, file);
    if (entry == nullptr || entry->Result != Outcome::Checked) {
        return;
    }
    entry->StampGiven = true;
    entry->Stamp = stamp;
}

void RefuseFile(Change* change, FileId file, Reason why, int error) {
    ChangeEntry* entry = EntryOf(change, file);
    if (entry != nullptr && entry->Result == Outcome::Checked) {
        Refuse(change, entry, why, error);
    }
}

int LeaveFile(Change* change, FileId file) {
    ChangeEntry* entry = EntryOf(change, file);
    if (entry == nullptr || entry->Result != Outcome::Checked) {
        return IoOk;
    }
    entry->Result = Outcome::Left;
    entry->Wanted = false;
    return Close(SlotOf(file));
}

bool AllChecked(const Change& change) {
    for (int i = 0; i < change.Count; i++) {
        if (change.Files[i].Result == Outcome::Refused) {
            return false;
        }
    }
    return true;
}

void CloseChange(Change* change) {
    for (int i = 0; i < change->Count; i++) {
        if (change->Files[i].Result == Outcome::Checked) {
            LeaveFile(change, change->Files[i].File);
        }
    }
}

bool CommitChange(Change* change) {
    for (int i = 0; i < change->Count; i++) {
        ChangeEntry* entry = &change->Files[i];
        if (entry->Result == Outcome::Checked && !entry->Wanted) {
            LeaveFile(change, entry->File);
        }
        // The command line writes no file that is as wanted already.
        if (change->Tell == Teller::CommandLine && entry->Result == Outcome::Checked &&
            entry->SameBytes) {
            entry->Result = Outcome::Unchanged;
            CloseUnwritten(SlotOf(entry->File));
        }
    }
    if (change->DryRun) {
        // The backups it would make; one that could not be made refuses the
        // change as it would refuse the change itself.
        for (int i = 0; change->Backup && i < change->Count; i++) {
            ChangeEntry* entry = &change->Files[i];
            if (entry->Result != Outcome::Checked) {
                continue;
            }
            int planned =
                InstalledFileOps()->PlanBackup(SlotOf(entry->File)->Path, entry->BackupPath);
            if (planned != IoOk) {
                for (int j = 0; j < change->Count; j++) {
                    change->Files[j].BackupPath[0] = 0;
                }
                Refuse(change, entry, Reason::BackupFailed, planned);
                CloseChange(change);
                return false;
            }
        }
        for (int i = 0; i < change->Count; i++) {
            ChangeEntry* entry = &change->Files[i];
            if (entry->Result == Outcome::Checked) {
                Close(SlotOf(entry->File));
                entry->Result = Outcome::WouldWrite;
            }
        }
        return AllChecked(*change);
    }
    // Right before the first write: every file is still the one checked. (A
    // file refused at its check is no part of the write: the command line
    // commits only when none was; the dialogue goes on without a pool file
    // that could not be opened.)
    bool all = true;
    for (int i = 0; i < change->Count; i++) {
        ChangeEntry* entry = &change->Files[i];
        if (entry->Result != Outcome::Checked) {
            continue;
        }
        Setup.CurrentFileName = Known(*entry).Name;
        int result = StillAsChecked(SlotOf(entry->File));
        if (result != IoOk) {
            // The dialogue ends here; the command line is told of every file.
            Refuse(change, entry, result == NotAsChecked ? Reason::Changed : Reason::FileError,
                   result == NotAsChecked ? IoOk : result);
            all = false;
        }
    }
    if (!all) {
        CloseChange(change);
        return false;
    }
    // Every check has passed and nothing is written yet: from here on the
    // files are written, each once its backup, if asked for, is made.
    if (change->Backup && !MakeBackups(change)) {
        CloseChange(change);
        return false;
    }
    HoldSignals();
    bool written = true;
    for (int i = 0; i < change->Count; i++) {
        ChangeEntry* entry = &change->Files[i];
        if (entry->Result == Outcome::Checked) {
            WriteEntry(change, entry);
            written = written && entry->Result == Outcome::Written;
        }
    }
    ReleaseSignals();
    return written;
}
