#include "change/change.h"

#include <cstring>

#include "console/console.h"
#include "file_kinds/dir_field.h"
#include "file_kinds/executable.h"
#include "file_kinds/pool_file.h"
#include "files/file_access.h"
#include "files/file_layer.h"
#include "files/file_names.h"
#include "files/file_ops.h"
#include "image/file_ops_image.h"
#include "words/io_errors.h"

const KnownFile KnownFiles[FileCount] = {
    {TEX_EXE_NAME, FileKind::Executable, false},
    {INITEX_EXE_NAME, FileKind::Executable, false},
    {TEX_POOL_NAME, FileKind::PoolFile, true},
    {NOHELP_POOL_NAME, FileKind::PoolFile, true},
};

namespace {

// Where a pool file is looked for when the directory has none, as the
// system writes paths.
#ifdef _WIN32
const char FormatsPrefix[] = FORMATS_FOLDER "\\";
#else
const char FormatsPrefix[] = FORMATS_FOLDER "/";
#endif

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

bool Refuse(ChangeEntry* entry, Reason why, int error) {
    entry->Result = Outcome::Refused;
    entry->Why = why;
    entry->Error = error;
    FileSlot* slot = &entry->Slot;
    if (slot->Open) {
        CloseFileSlot(slot);
    }
    return false;
}

// A refusal by a check of the commit, before anything is written: the first
// one is where the change stopped.
bool RefuseInCommit(Change* change, ChangeEntry* entry, Reason why, int error) {
    Refuse(entry, why, error);
    if (change->Stop.Index < 0) {
        change->Stop = ChangeStop{static_cast<int>(entry - change->Files), false, why, error, IoOk};
    }
    return false;
}

// Opens the file as the change needs it: for patching, or in a dry run or a
// look for looking only. A dry run refuses it as an open for patching
// would; a look keeps it open and tells that refusal in `writeError`.
int OpenFor(const Change& change, const KnownFile& file, FileSlot* slot, bool* inFormats,
            int* writeError) {
    *inFormats = false;
    *writeError = IoOk;
    if (!change.DryRun && !change.LookOnly) {
        int opened = OpenInFolder(slot, file.Name);
        if (opened == IoFileNotFound && file.AlsoInFormats) {
            *inFormats = true;
            opened = OpenInFormats(slot, file.Name);
        }
        return opened;
    }
    int opened = OpenToLook(slot, file.Name, writeError);
    if (opened == IoFileNotFound && file.AlsoInFormats) {
        *inFormats = true;
        opened = OpenToLookInFormats(slot, file.Name, writeError);
    }
    if (opened == IoOk && *writeError != IoOk && !change.LookOnly) {
        CloseFileSlot(slot);
        return *writeError;
    }
    return opened;
}

// Closes a checked file that is not written: nothing put back, nothing
// flushed, as for a file only looked at.
void CloseUnwritten(FileSlot* slot) {
    slot->ReadOnly = true;
    CloseFileSlot(slot);
}

// Removes the backups this change made, when it is refused after all.
void RemoveBackups(Change* change) {
    for (int i = 0; i < change->Count; i++) {
        ChangeEntry* entry = &change->Files[i];
        if (entry->BackupPath[0] != 0) {
            InstalledFileOps()->RemoveBackup(&entry->Slot, entry->BackupPath);
            entry->BackupPath[0] = 0;
        }
    }
}

// The number after `number`; past the range, the numbering starts again
// from 1, and only a free number is taken.
uint32_t NextBackupNumber(uint32_t number) {
    return number < BackupNumberMax ? number + 1 : 1;
}

// The next place in the change for the temporaries a listing finds.
// (Each file is listed once in a change.)
LeftTemporaries* NextLeft(Change* change) {
    if (change->LeftCount >= FileCount) {
        return nullptr;
    }
    LeftTemporaries* left = &change->Left[change->LeftCount];
    left->Count = 0;
    return left;
}

// Keeps what the listing just noted in NextLeft, when it found any.
void KeepLeft(Change* change) {
    if (change->LeftCount < FileCount && change->Left[change->LeftCount].Count > 0) {
        change->LeftCount++;
    }
}

// The highest backup number of one of the four files that is not open in
// the change, found by listing the folder where its check would find it:
// a file that cannot be opened (locked by another program, unreadable) has
// its backups counted all the same. 0 when it is not there or its folder
// cannot be listed.
uint32_t HighestOfAnother(Change* change, FileId file) {
    const KnownFile& known = KnownFiles[file];
    // Opened only to find where it is, and closed again at once.
    FileSlot found = {};
    FileSlot* slot = &found;
    int writeError = IoOk;
    int opened = OpenToLook(slot, known.Name, &writeError);
    if (opened == IoFileNotFound && known.AlsoInFormats) {
        opened = OpenToLookInFormats(slot, known.Name, &writeError);
    }
    if (opened == IoOk) {
        CloseFileSlot(slot);
    }
    // Where the name was found, even when the file could not be opened.
    if ((opened == IoFileNotFound || opened == IoPathNotFound) || slot->Path[0] == 0) {
        return 0;
    }
    uint32_t highest = 0;
    return HighestListedBeside(change, slot->Path, &highest) == IoOk ? highest : 0;
}

// The highest backup number among the four files (written or not, so that
// NAME.~N~ tells one run's set of backups); a file of the change whose
// folder cannot be listed has its error noted in `errors`.
uint32_t HighestBackup(Change* change, int* errors) {
    uint32_t highest = 0;
    bool open[FileCount] = {};
    for (int i = 0; i < change->Count; i++) {
        errors[i] = IoOk;
        if (change->Files[i].Result != Outcome::Checked) {
            continue;
        }
        open[change->Files[i].File] = true;
        uint32_t n = 0;
        errors[i] = InstalledFileOps()->HighestBackup(&change->Files[i].Slot, &n, NextLeft(change));
        KeepLeft(change);
        highest = n > highest ? n : highest;
    }
    for (int file = 0; file < FileCount; file++) {
        if (!open[file]) {
            uint32_t n = HighestOfAnother(change, static_cast<FileId>(file));
            highest = n > highest ? n : highest;
        }
    }
    return highest;
}

// Each file to be backed up, once the ones left are closed: its copy must
// stay within the file-size limit, as its patch must.
bool BackupsFitTheLimit(Change* change) {
    bool all = true;
    for (int i = 0; i < change->Count; i++) {
        ChangeEntry* entry = &change->Files[i];
        if (entry->Result == Outcome::Checked &&
            static_cast<uint64_t>(entry->Slot.Identity.Size) > FileSizeLimit()) {
            RefuseInCommit(change, entry, Reason::TooLarge, IoDiskFull);
            all = false;
        }
    }
    return all;
}

// The one number of this run's backups: after `highest`, the first whose
// names are free for every file to be backed up. 0, with the file that
// cannot be numbered refused, when there is none.
uint32_t NumberBackups(Change* change, uint32_t highest, const int* errors) {
    for (int i = 0; i < change->Count; i++) {
        ChangeEntry* entry = &change->Files[i];
        if (entry->Result == Outcome::Checked && errors[i] != IoOk) {
            RefuseInCommit(change, entry, Reason::BackupFailed, errors[i]);
            return 0;
        }
    }
    uint32_t number = NextBackupNumber(highest);
    for (int tries = 0; tries < 1000; tries++) {
        bool free = true;
        for (int i = 0; free && i < change->Count; i++) {
            ChangeEntry* entry = &change->Files[i];
            if (entry->Result != Outcome::Checked) {
                continue;
            }
            int result = InstalledFileOps()->BackupFree(&entry->Slot, number);
            if (result != IoOk && result != IoFileExists) {
                RefuseInCommit(change, entry, Reason::BackupFailed, result);
                return 0;
            }
            free = result == IoOk;
        }
        if (free) {
            return number;
        }
        number = NextBackupNumber(number);
    }
    for (int i = 0; i < change->Count; i++) {
        if (change->Files[i].Result == Outcome::Checked) {
            RefuseInCommit(change, &change->Files[i], Reason::BackupFailed, IoFileExists);
            break;
        }
    }
    return 0;
}

// Backs up every file about to be written, all under `number`; a name taken
// meanwhile moves them all on to the next number. False, with the one that
// could not be backed up refused and every backup made removed, when one
// fails.
bool MakeBackups(Change* change, uint32_t number) {
    for (int tries = 0; tries < 100; tries++) {
        bool taken = false;
        for (int i = 0; !taken && i < change->Count; i++) {
            ChangeEntry* entry = &change->Files[i];
            if (entry->Result != Outcome::Checked) {
                continue;
            }
            int made = InstalledFileOps()->MakeBackup(&entry->Slot, number, entry->BackupPath);
            if (made == IoFileExists) {
                taken = true;
            } else if (made != IoOk) {
                entry->BackupPath[0] = 0;
                RemoveBackups(change);
                RefuseInCommit(change, entry, Reason::BackupFailed, made);
                return false;
            }
        }
        if (!taken) {
            return true;
        }
        RemoveBackups(change);
        number = NextBackupNumber(number);
    }
    for (int i = 0; i < change->Count; i++) {
        if (change->Files[i].Result == Outcome::Checked) {
            RefuseInCommit(change, &change->Files[i], Reason::BackupFailed, IoFileExists);
            break;
        }
    }
    return false;
}

// The backups a dry run would make, named as the change would name them.
void NameBackups(Change* change, uint32_t number) {
    for (int i = 0; i < change->Count; i++) {
        ChangeEntry* entry = &change->Files[i];
        if (entry->Result != Outcome::Checked) {
            continue;
        }
        NameBackup(entry->Slot.Path, number, entry->BackupPath);
    }
}

// The checks a backup adds, and the number it takes: 0 with a file refused
// when a backup cannot be made.
uint32_t PlanBackups(Change* change, uint32_t highest, const int* errors) {
    if (!BackupsFitTheLimit(change)) {
        return 0;
    }
    return NumberBackups(change, highest, errors);
}

bool SamePatch(const PatchPlace& place) {
    for (int i = 0; i < place.Count; i++) {
        if (place.Found[i] != place.Patch[i]) {
            return false;
        }
    }
    return true;
}

// An executable's check: its window read, its keys found, its field noted.
bool CheckExecutable(ChangeEntry* entry, FileSlot* slot) {
    ExeCheck check = InspectExecutable(slot, &entry->Layout);
    if (check == ExeCheck::ReadFailed) {
        return Refuse(entry, Reason::FileError, IoOk);
    }
    entry->KeysRead = true;
    if (check != ExeCheck::Ok) {
        return Refuse(entry, check == ExeCheck::Invalid ? Reason::Invalid : Reason::FileError,
                      IoOk);
    }
    return true;
}

// A pool file's check: its area strings found, its 20 bytes and where its
// font letter stands among them noted.
bool CheckPoolFile(ChangeEntry* entry, FileSlot* slot) {
    PoolCheck check = InspectPoolFile(slot, &entry->Layout);
    if (check != PoolCheck::Ok) {
        return Refuse(entry, check == PoolCheck::Invalid ? Reason::Invalid : Reason::FileError,
                      IoOk);
    }
    entry->FontLetterAt = entry->Layout.FontsPos - entry->Layout.InputsPos;
    return true;
}

// Whether two identities are one file as far as a check can tell: the same
// place, owner, group, mode, size and time. The change time may differ: an
// open may renew it (the time set to itself, to find out whether it may be).
bool SameCheckedFile(const FileIdentity& a, const FileIdentity& b) {
    return a.Device == b.Device && a.Inode == b.Inode && a.Size == b.Size && a.Owner == b.Owner &&
           a.Group == b.Group && a.Mode == b.Mode && SameStamp(a.ModifyTime, b.ModifyTime);
}

// A file just checked that is a file checked before it under another name
// (a hard link): it is noted as that one's, and that one's slot takes the
// change time this open left, so that its re-check does not take this
// program's own open for another's change. A file layer that tells no files
// apart (no file number) has none. True, unless the file changed between
// the two opens: then it is refused as changed.
bool FindSameFile(Change* change, ChangeEntry* entry) {
    FileSlot* slot = &entry->Slot;
    for (int i = 0; i < change->Count && slot->Identity.Inode != 0; i++) {
        ChangeEntry* first = &change->Files[i];
        FileSlot* firstSlot = &first->Slot;
        if (first == entry || first->Result != Outcome::Checked || first->SameFileAs >= 0 ||
            firstSlot->Identity.Device != slot->Identity.Device ||
            firstSlot->Identity.Inode != slot->Identity.Inode) {
            continue;
        }
        if (!SameCheckedFile(firstSlot->Identity, slot->Identity)) {
            return Refuse(entry, Reason::Changed, IoOk);
        }
        firstSlot->Identity.ChangeTime = slot->Identity.ChangeTime;
        entry->SameFileAs = i;
        return true;
    }
    return true;
}

// Whether two names of one file are given the same bytes at the same place,
// and the same time: only then can the one write be both names' change.
bool SameChange(const ChangeEntry& a, const ChangeEntry& b) {
    const PatchPlace& x = a.Slot.Checked;
    const PatchPlace& y = b.Slot.Checked;
    if (x.Offset != y.Offset || x.Count != y.Count || a.StampGiven != b.StampGiven ||
        (a.StampGiven && !SameStamp(a.Stamp, b.Stamp))) {
        return false;
    }
    for (int i = 0; i < x.Count; i++) {
        if (x.Patch[i] != y.Patch[i]) {
            return false;
        }
    }
    return true;
}

// Every second name of a file in the change that is to get another change
// than its first is refused, before anything is written; false when one is.
bool OneChangePerFile(Change* change) {
    bool all = true;
    for (int i = 0; i < change->Count; i++) {
        ChangeEntry* entry = &change->Files[i];
        if (entry->SameFileAs < 0 || entry->Result != Outcome::Checked) {
            continue;
        }
        const ChangeEntry& first = change->Files[entry->SameFileAs];
        if (first.Result != Outcome::Checked || !SameChange(first, *entry)) {
            RefuseInCommit(change, entry, Reason::SameFileOtherSetting, IoOk);
            all = false;
        }
    }
    return all;
}

// A file's own re-check, write and flush, right before and as its part of
// the change; the file stays open. 0, NotAsChecked, or the error met; `why`
// tells which step failed.
int WriteAndFlush(ChangeEntry* entry, Reason* why) {
    FileSlot* slot = &entry->Slot;
    *why = Reason::Changed;
    int result = StillAsChecked(slot);
    if (result != IoOk) {
        if (result != NotAsChecked) {
            *why = Reason::FileError;
        }
        return result;
    }
    *why = Reason::WriteFailed;
    result = Seek(slot, slot->Checked.Offset);
    if (result == IoOk) {
        result = WriteBlock(slot, slot->Checked.Patch, slot->Checked.Count);
    }
    // The file layer puts back the time the file had when opened; a time
    // given (a restore's) is put in its place, whatever the write did.
    if (entry->StampGiven) {
        GiveFileStamp(slot, entry->Stamp);
    }
    if (result == IoOk) {
        result = InstalledFileOps()->Flush(slot);
        *why = result == IoWrittenByOther ? Reason::WrittenByOther : Reason::CloseFailed;
    }
    return result;
}

// Removes the backup made of a file that the change leaves as it was, while
// the file (and so its folder) is still open: a change that did not happen
// leaves no backup.
void DropBackup(ChangeEntry* entry) {
    if (entry->BackupPath[0] != 0) {
        InstalledFileOps()->RemoveBackup(&entry->Slot, entry->BackupPath);
        entry->BackupPath[0] = 0;
    }
}

// Writes back, through the file still open, the bytes its check found where
// the change wrote, flushes them and closes the file with its time kept: 0,
// or the error met. A file that another program wrote to since this one did
// is left as it is, and so is its backup.
int PutBackFile(ChangeEntry* entry, int* closed) {
    FileSlot* slot = &entry->Slot;
    if (!InstalledFileOps()->WrittenOnlyHere(slot)) {
        *closed = CloseFileSlot(slot);
        return IoWrittenByOther;
    }
    int result = Seek(slot, slot->Checked.Offset);
    if (result == IoOk) {
        result = WriteBlock(slot, slot->Checked.Found, slot->Checked.Count);
    }
    if (result == IoOk) {
        result = InstalledFileOps()->Flush(slot);
    }
    if (result == IoOk) {
        DropBackup(entry);
    }
    *closed = CloseFileSlot(slot);
    return result != IoOk ? result : *closed;
}

// Closes a written file, its time put back: a close that finds another
// program's write since puts no time back.
void CloseWritten(ChangeEntry* entry) {
    int closed = CloseFileSlot(&entry->Slot);
    if (closed == IoWrittenByOther) {
        entry->Result = Outcome::Failed;
        entry->Why = Reason::WrittenByOther;
        entry->Error = IoOk;
    } else if (closed != IoOk) {
        entry->Result = Outcome::Failed;
        entry->Why = Reason::CloseFailed;
        entry->Error = closed;
    }
}

// A second name of a file, once its first is written or put back: closed
// with nothing written through it, and told as its first is.
void FollowFirst(Change* change, ChangeEntry* entry) {
    const ChangeEntry& first = change->Files[entry->SameFileAs];
    // A change that did not happen leaves no backup under either name.
    if (first.Result != Outcome::Written && first.BackupPath[0] == 0) {
        DropBackup(entry);
    }
    FileSlot* slot = &entry->Slot;
    if (slot->Open) {
        CloseUnwritten(slot);
    }
    entry->Result = first.Result;
    entry->Why = first.Why;
    entry->Error = first.Error;
}

// A failed file whose put back failed too (`putBack`, its error) is
// recorded so in place of its first failure, since its patch place may hold
// part of the change; one that another program wrote to stays as that.
void NoteNotPutBack(ChangeEntry* entry, int putBack) {
    if (putBack == IoOk || entry->Why == Reason::WrittenByOther) {
        return;
    }
    entry->Why = putBack == IoWrittenByOther ? Reason::WrittenByOther : Reason::PutBackFailed;
    entry->Error = putBack == IoWrittenByOther ? IoOk : putBack;
}

// After `failed` failed its re-check, its write or its flush: every file
// written before it is put back, `failed` too where its write began, and
// the files after it are closed unwritten. Returns the close's error of
// `failed`, and in *failedPutBack the error of putting it back (0 when it
// was, or had nothing to put back).
int UndoChange(Change* change, ChangeEntry* failed, bool failedWrote, int* failedPutBack) {
    int failedClosed = IoOk;
    *failedPutBack = IoOk;
    for (int i = 0; i < change->Count; i++) {
        ChangeEntry* entry = &change->Files[i];
        FileSlot* slot = &entry->Slot;
        int closed = IoOk;
        if (entry == failed) {
            if (slot->Open && failedWrote) {
                // A write that failed before it moved a byte left nothing to
                // put back.
                const bool moved =
                    entry->Why != Reason::WriteFailed || slot->Position != slot->Checked.Offset;
                const int putBack = PutBackFile(entry, &failedClosed);
                *failedPutBack = moved ? putBack : IoOk;
            } else if (slot->Open) {
                DropBackup(entry);
                CloseUnwritten(slot);
            }
        } else if (entry->Result == Outcome::Written) {
            int result = PutBackFile(entry, &closed);
            entry->Result = result == IoOk ? Outcome::PutBack : Outcome::Failed;
            entry->Why = result == IoOk               ? Reason::PutBack
                         : result == IoWrittenByOther ? Reason::WrittenByOther
                                                      : Reason::PutBackFailed;
            entry->Error = result == IoOk || result == IoWrittenByOther ? IoOk : result;
        } else if (entry->Result == Outcome::Checked && entry->SameFileAs < 0) {
            DropBackup(entry);
            CloseUnwritten(slot);
            entry->Result = Outcome::Left;
            entry->Why = Reason::NotReached;
        }
    }
    return failedClosed;
}

// The writes, inside the hold: each file re-checked right before its own
// write, written and flushed, in order; then every file closed with its time
// kept, or, on a failure, the files written put back.
bool WriteFiles(Change* change) {
    ChangeEntry* failed = nullptr;
    bool failedWrote = false;
    for (int i = 0; i < change->Count && failed == nullptr; i++) {
        ChangeEntry* entry = &change->Files[i];
        // A second name of a file is written by its first's write.
        if (entry->Result != Outcome::Checked || entry->SameFileAs >= 0) {
            continue;
        }
        Reason why = Reason::None;
        int result = WriteAndFlush(entry, &why);
        if (result == IoOk) {
            entry->Result = Outcome::Written;
            continue;
        }
        failed = entry;
        failedWrote = why == Reason::WriteFailed || why == Reason::CloseFailed ||
                      why == Reason::WrittenByOther;
        entry->Result = failedWrote ? Outcome::Failed : Outcome::Refused;
        entry->Why = why;
        entry->Error = result == NotAsChecked || result == IoWrittenByOther ? IoOk : result;
    }
    bool written = failed == nullptr;
    int failedClosed = IoOk;
    int failedPutBack = IoOk;
    if (failed != nullptr) {
        failedClosed = UndoChange(change, failed, failedWrote, &failedPutBack);
    }
    for (int i = 0; i < change->Count && failed == nullptr; i++) {
        ChangeEntry* entry = &change->Files[i];
        if (entry->Result == Outcome::Written) {
            CloseWritten(entry);
            written = written && entry->Result == Outcome::Written;
        }
    }
    // Each second name once its first is closed (a record lock that belongs
    // to the process would go with any descriptor of the file closed).
    for (int i = 0; i < change->Count; i++) {
        ChangeEntry* entry = &change->Files[i];
        if (entry->SameFileAs >= 0 && entry->Result == Outcome::Checked) {
            FollowFirst(change, entry);
        }
    }
    // The failure as it happened, for a front end that tells the first
    // failure in its own words; the entry then tells that the file is not
    // put back.
    if (failed != nullptr) {
        change->Stop = ChangeStop{static_cast<int>(failed - change->Files), true, failed->Why,
                                  failed->Error, failedClosed};
        NoteNotPutBack(failed, failedPutBack);
    }
    return written;
}

}  // namespace

int HighestListedBeside(Change* change, const char* path, uint32_t* highest) {
    const int listed =
        InstalledFileOps()->LatestBackup(path, nullptr, BackupNumberMax, highest, NextLeft(change));
    KeepLeft(change);
    return listed;
}

void StartChange(Change* change, bool skipSame, bool dryRun, bool backup) {
    change->SkipSame = skipSame;
    change->DryRun = dryRun;
    change->LookOnly = false;
    change->Backup = backup;
    change->CallerReleases = false;
    change->Count = 0;
    change->Stop = ChangeStop{-1, false, Reason::None, IoOk, IoOk};
    change->SignalsHeld = false;
    change->LeftCount = 0;
}

void StartLook(Change* change) {
    StartChange(change, false, false);
    change->LookOnly = true;
}

void ReasonText(const ChangeEntry& entry, char* text) {
    const KnownFile& file = Known(entry);
    const ReasonWords& words = WordsFor(entry.Why);
    text[0] = 0;
    const bool missing = entry.Error == IoFileNotFound || entry.Error == IoPathNotFound;
    if (words.Missing != nullptr && missing) {
        Append(text, words.Missing);
        Append(text, file.Name);
        if (entry.LookedInFormats) {
            Append(text, " and ");
            Append(text, FormatsPrefix);
            Append(text, file.Name);
        }
        Append(text, ")");
        return;
    }
    // A file whose place in a disk image is damaged cannot be read soundly,
    // whatever else was asked of it: the file system wants checking.
    const bool damaged = words.SystemWords && entry.Error == IoImageDamaged;
    Append(text, damaged ? "cannot be read soundly" : PhraseFor(entry.Why, file.Kind));
    if (words.SystemWords) {
        const char* damage = entry.Slot.Damage;
        const char* more = damaged && damage != nullptr ? damage : ErrorWords(entry.Error);
        if (more != nullptr) {
            Append(text, ": ");
            Append(text, more);
        }
        // Damage whose own words already name the check is not told twice.
        if (damaged && std::strstr(more, "fsck.fat") == nullptr) {
            Append(text, " (check the file system with fsck.fat)");
        }
    } else if (entry.Why == Reason::WriteFailed && entry.Slot.Damage != nullptr) {
        // Why a write into an image failed, where its disk server tells.
        Append(text, ": ");
        Append(text, entry.Slot.Damage);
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

const FileLayout* LayoutOf(const Change& change, FileId file) {
    for (int i = 0; i < change.Count; i++) {
        if (change.Files[i].File == file) {
            return &change.Files[i].Layout;
        }
    }
    return nullptr;
}

bool CheckFile(Change* change, FileId file) {
    const KnownFile& known = KnownFiles[file];
    ChangeEntry* entry = &change->Files[change->Count++];
    *entry = ChangeEntry{file,
                         Outcome::Checked,
                         Reason::None,
                         IoOk,
                         false,
                         false,
                         false,
                         {},
                         false,
                         FileStamp{},
                         0,
                         false,
                         false,
                         -1,
                         FileLayout{},
                         FileSlot{}};
    FileSlot* slot = &entry->Slot;
    int writeError = IoOk;
    int opened = OpenFor(*change, known, slot, &entry->LookedInFormats, &writeError);
    if (opened != IoOk) {
        return Refuse(entry, Reason::CannotOpen, opened);
    }
    bool passed = known.Kind == FileKind::Executable ? CheckExecutable(entry, slot)
                                                     : CheckPoolFile(entry, slot);
    if (!passed) {
        return false;
    }
    entry->Inspected = true;
    if (writeError != IoOk) {
        // A look: found and read, but it could not be opened for patching.
        return Refuse(entry, Reason::CannotOpen, writeError);
    }
    if (PastFileSizeLimit(slot)) {
        return Refuse(entry, Reason::TooLarge, IoDiskFull);
    }
    return FindSameFile(change, entry);
}

bool PastFileSizeLimit(const FileSlot* slot) {
    // A write past the process's file-size limit would fail half done.
    return CheckedPatchEnd(slot) > FileSizeLimit();
}

void SetNewBytes(Change* change, FileId file, const uint8_t* bytes, int count) {
    ChangeEntry* entry = EntryOf(change, file);
    if (entry == nullptr || entry->Result != Outcome::Checked) {
        return;
    }
    PatchPlace& place = entry->Slot.Checked;
    for (int i = 0; i < place.Count && i < count; i++) {
        place.Patch[i] = bytes[i];
    }
    entry->Wanted = true;
    entry->SameBytes = SamePatch(place);
}

void GiveField(Change* change, FileId file, const uint8_t* field) {
    SetNewBytes(change, file, field, DirFieldSize);
}

void GiveDrive(Change* change, FileId file, uint8_t letter) {
    ChangeEntry* entry = EntryOf(change, file);
    if (entry == nullptr || entry->Result != Outcome::Checked) {
        return;
    }
    const PatchPlace& place = entry->Slot.Checked;
    uint8_t patch[PatchPlaceMax];
    for (int i = 0; i < place.Count; i++) {
        patch[i] = place.Found[i];
    }
    patch[0] = letter;
    patch[entry->FontLetterAt] = letter;
    SetNewBytes(change, file, patch, place.Count);
}

const uint8_t* FoundBytes(const Change& change, FileId file) {
    static const uint8_t None[PatchPlaceMax] = {};
    for (int i = 0; i < change.Count; i++) {
        if (change.Files[i].File == file) {
            return change.Files[i].Slot.Checked.Found;
        }
    }
    return None;
}

DriveMove GiveDriveMove(Change* change, uint8_t letter, DirString* moved) {
    GiveDrive(change, FileTexPool, letter);
    GiveDrive(change, FileNoHelpPool, letter);
    for (const FileId file : Executables) {
        ChangeEntry* entry = EntryOf(change, file);
        if (entry == nullptr || entry->Result != Outcome::Checked) {
            return DriveMove::NoExecutables;
        }
    }
    if (!MoveToDrive(FoundBytes(*change, FileTexExe), letter, moved)) {
        return DriveMove::NoDrive;
    }
    // Both executables receive the same field, each keeping its own stamp.
    GiveField(change, FileTexExe, moved->Bytes);
    GiveField(change, FileIniTexExe, moved->Bytes);
    return DriveMove::Moved;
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
        Refuse(entry, why, error);
    }
}

int LeaveFile(Change* change, FileId file) {
    ChangeEntry* entry = EntryOf(change, file);
    if (entry == nullptr || entry->Result != Outcome::Checked) {
        return IoOk;
    }
    entry->Result = Outcome::Left;
    entry->Wanted = false;
    return CloseFileSlot(&entry->Slot);
}

bool FoundAtAll(const ChangeEntry& entry) {
    return !(entry.Result == Outcome::Refused && entry.Why == Reason::CannotOpen &&
             (entry.Error == IoFileNotFound || entry.Error == IoPathNotFound));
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
    change->Stop = ChangeStop{-1, false, Reason::None, IoOk, IoOk};
    change->SignalsHeld = false;
    change->LeftCount = 0;
    // The numbers the files' backups have, while every file of the change is
    // open.
    int listErrors[FileCount] = {};
    const uint32_t highest = change->Backup ? HighestBackup(change, listErrors) : 0;
    for (int i = 0; i < change->Count; i++) {
        ChangeEntry* entry = &change->Files[i];
        if (entry->Result == Outcome::Checked && !entry->Wanted) {
            LeaveFile(change, entry->File);
        }
        if (change->SkipSame && entry->Result == Outcome::Checked && entry->SameBytes) {
            entry->Result = Outcome::Unchanged;
            CloseUnwritten(&entry->Slot);
        }
    }
    // Two names of one file take one change, or none.
    if (!OneChangePerFile(change)) {
        CloseChange(change);
        return false;
    }
    uint32_t number = 0;
    if (change->Backup) {
        number = PlanBackups(change, highest, listErrors);
        if (number == 0) {
            CloseChange(change);
            return false;
        }
    }
    if (change->DryRun) {
        // The backups it would make, named as the change would name them.
        if (change->Backup) {
            NameBackups(change, number);
        }
        for (int i = 0; i < change->Count; i++) {
            ChangeEntry* entry = &change->Files[i];
            if (entry->Result == Outcome::Checked) {
                CloseFileSlot(&entry->Slot);
                entry->Result = Outcome::WouldWrite;
            }
        }
        return AllChecked(*change);
    }
    // Before the backups, which copy the files: every file is still the one
    // checked. (A file refused at its check is no part of the write: the
    // command line commits only when none was; the dialogue goes on without
    // a pool file that could not be opened.) Without backups each file's own
    // re-check, right before its write, is the one.
    bool all = true;
    for (int i = 0; change->Backup && i < change->Count; i++) {
        ChangeEntry* entry = &change->Files[i];
        if (entry->Result != Outcome::Checked) {
            continue;
        }
        int result = StillAsChecked(&entry->Slot);
        if (result != IoOk) {
            // The dialogue ends here; the command line is told of every file.
            RefuseInCommit(change, entry,
                           result == NotAsChecked ? Reason::Changed : Reason::FileError,
                           result == NotAsChecked ? IoOk : result);
            all = false;
        }
    }
    if (!all) {
        CloseChange(change);
        return false;
    }
    // Every check has passed and nothing is written yet: from here on, with
    // the signals held, the backups are made, if asked for, and the files
    // written.
    HoldSignals();
    bool written = !change->Backup || MakeBackups(change, number);
    if (!written) {
        CloseChange(change);
    } else {
        written = WriteFiles(change);
    }
    change->SignalsHeld = change->CallerReleases;
    if (!change->CallerReleases) {
        ReleaseSignals();
    }
    return written;
}
