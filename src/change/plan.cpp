#include "change/plan.h"

#include "change/backup_match.h"
#include "files/file_access.h"
#include "files/file_names.h"
#include "files/file_ops.h"
#include "image/file_ops_image.h"
#include "words/io_errors.h"

namespace {

const FileId LookOrder[] = {FileTexExe, FileIniTexExe, FileTexPool, FileNoHelpPool};
const FileId DirectoryOrder[] = {FileTexExe, FileIniTexExe};
const FileId DriveOrder[] = {FileTexPool, FileNoHelpPool, FileTexExe, FileIniTexExe};

struct Order {
    const FileId* Files;
    int Count;
};

Order OrderOf(PlanKind kind) {
    switch (kind) {
        case PlanKind::Look:
            return {LookOrder, 4};
        case PlanKind::Directory:
            return {DirectoryOrder, 2};
        case PlanKind::Drive:
            break;
    }
    return {DriveOrder, 4};
}

bool Passed(Change* change, FileId file) {
    const ChangeEntry* entry = EntryOf(change, file);
    return entry != nullptr && entry->Result == Outcome::Checked;
}

// Opens, in `backup`, the backup of number `number` of the file at
// `filePath`, its path into `path` (FilePathSize bytes); IoFileNotFound
// when the file has none of that number.
int OpenRunBackup(FileSlot* backup, const char* filePath, uint32_t number, char* path) {
    if (!NameBackup(filePath, number, path)) {
        return IoPathNotFound;
    }
    return InstalledFileOps()->OpenBackup(backup, path);
}

// A file of the restore, just checked, against its backup open in
// `backup`: when it differs only at its patch places and has the
// backup's time, those places are given the backup's bytes and the write
// keeps that time; else the file is refused with the reason.
void MatchWithBackup(Change* change, FileId file, FileSlot* backup) {
    ChangeEntry& checked = *EntryOf(change, file);
    FileSlot* slot = &checked.Slot;
    const bool executable = KnownFiles[file].Kind == FileKind::Executable;
    // An executable's field; a pool file's two drive letters, where its
    // check (just now) found them.
    ByteSpan spans[2] = {{slot->Checked.Offset, slot->Checked.Count}, {0, 0}};
    int spanCount = 1;
    if (!executable) {
        const uint32_t fonts = slot->Checked.Offset + static_cast<uint32_t>(checked.FontLetterAt);
        spans[0] = {slot->Checked.Offset, 1};
        spans[1] = {fonts, 1};
        spanCount = 2;
    }
    uint8_t patch[PatchPlaceMax] = {};
    int error = IoOk;
    switch (MatchBackup(slot, backup, spans, spanCount, patch, &error)) {
        case BackupMatch::Same:
            break;
        case BackupMatch::Differs:
            RefuseFile(change, file, Reason::ChangedSinceBackup, IoOk);
            return;
        case BackupMatch::OtherTime:
            RefuseFile(change, file, Reason::TimeSinceBackup, IoOk);
            return;
        case BackupMatch::ReadFailed:
            RefuseFile(change, file, Reason::BackupUnreadable, error);
            return;
    }
    SetNewBytes(change, file, patch, slot->Checked.Count);
    GiveStamp(change, file, GetStamp(backup));
}

// Whether the backup open in `backup` is this program's backup of `file`,
// just checked.
BackupTrust TrustOf(const ChangeEntry& checked, const FileSlot* backup) {
    const FileOps* ops = InstalledFileOps();
    return ops->TrustBackup != nullptr ? ops->TrustBackup(&checked.Slot, backup)
                                       : BackupTrust::Trusted;
}

// Checks `file` as part of the restore of the backup at `backupPath`
// (`opened`: how its open in `backup` went); whether it passed its own
// check.
bool CheckAgainstBackup(Change* change, FileId file, FileSlot* backup, const char* backupPath,
                        int opened) {
    const bool passed = CheckFile(change, file);
    ChangeEntry* entry = EntryOf(change, file);
    AppendToPath(entry->BackupPath, backupPath);
    if (opened != IoOk) {
        RefuseFile(change, file, Reason::BackupUnreadable, opened);
    } else if (entry->Result == Outcome::Checked) {
        switch (TrustOf(*entry, backup)) {
            case BackupTrust::Trusted:
                MatchWithBackup(change, file, backup);
                break;
            case BackupTrust::OtherOwner:
                RefuseFile(change, file, Reason::BackupOtherOwner, IoOk);
                break;
            case BackupTrust::WiderAccess:
                RefuseFile(change, file, Reason::BackupWiderAccess, IoOk);
                break;
        }
    }
    return passed;
}

}  // namespace

void StartPlan(Plan* plan, PlanKind kind, bool checkAll, bool skipSame, bool dryRun, bool backup) {
    plan->Kind = kind;
    plan->CheckAll = checkAll;
    plan->Next = 0;
    StartChange(&plan->Files, skipSame, dryRun, backup);
}

void StartLookPlan(Plan* plan) {
    plan->Kind = PlanKind::Look;
    plan->CheckAll = true;
    plan->Next = 0;
    StartLook(&plan->Files);
}

const ChangeEntry* CheckNext(Plan* plan) {
    const Order order = OrderOf(plan->Kind);
    if (plan->Next >= order.Count) {
        return nullptr;
    }
    const FileId file = order.Files[plan->Next];
    if (plan->Kind == PlanKind::Drive && !plan->CheckAll &&
        KnownFiles[file].Kind == FileKind::Executable &&
        !(Passed(&plan->Files, FileTexPool) && Passed(&plan->Files, FileNoHelpPool))) {
        plan->Next = order.Count;
        return nullptr;
    }
    plan->Next++;
    if (plan->Kind == PlanKind::Look) {
        // Each file on its own: a look links no two names of one file.
        return LookAtFile(&plan->Files, file);
    }
    CheckFile(&plan->Files, file);
    return EntryOf(&plan->Files, file);
}

const ChangeEntry* LookAtFile(Change* look, FileId file) {
    StartLook(look);
    if (CheckFile(look, file)) {
        LeaveFile(look, file);
    }
    return EntryOf(look, file);
}

void PlanDirectory(Plan* plan, const uint8_t* field) {
    // Both executables receive the same field, each keeping its own stamp.
    GiveField(&plan->Files, FileTexExe, field);
    GiveField(&plan->Files, FileIniTexExe, field);
}

DriveMove PlanDrive(Plan* plan, uint8_t letter, DirString* moved, int* closeError,
                    FileId* closeFailed) {
    *closeError = IoOk;
    const DriveMove move = GiveDriveMove(&plan->Files, letter, moved);
    if (move != DriveMove::NoDrive) {
        return move;
    }
    // No drive letter to replace (an empty directory, or one on the current
    // drive): writing the new letter over its first character would break
    // the path, so both stay as they are.
    for (const FileId file : Executables) {
        const int closed = LeaveFile(&plan->Files, file);
        if (closed != IoOk && *closeError == IoOk) {
            *closeError = closed;
            *closeFailed = file;
        }
    }
    return move;
}

void StartRestore(RestorePlan* plan, uint32_t number, bool dryRun) {
    StartChange(&plan->Files, true, dryRun, false);
    plan->Next = 0;
    plan->Latest = 0;
    plan->LatestUnknown = false;
    Change look;
    for (int file = 0; file < FileCount; file++) {
        const ChangeEntry& looked = *LookAtFile(&look, static_cast<FileId>(file));
        plan->Looked[file] = looked;
        plan->Found[file] = FoundAtAll(looked);
        plan->Paths[file][0] = 0;
        plan->Listed[file] = IoOk;
        plan->HighestAny[file] = 0;
        if (!plan->Found[file]) {
            continue;
        }
        const FileSlot* slot = &looked.Slot;
        AppendToPath(plan->Paths[file], slot->Path);
        if (number != 0) {
            continue;
        }
        uint32_t n = 0;
        plan->Listed[file] = InstalledFileOps()->LatestBackup(plan->Paths[file], &slot->Identity,
                                                              BackupNumberMax, &n, nullptr);
        plan->Latest = n > plan->Latest ? n : plan->Latest;
        if (HighestListedBeside(&plan->Files, plan->Paths[file], &plan->HighestAny[file]) != IoOk) {
            plan->HighestAny[file] = 0;
        }
        plan->LatestUnknown = plan->LatestUnknown || plan->Listed[file] != IoOk;
    }
    plan->Number = number != 0 ? number : plan->Latest;
}

bool CheckNextForRestore(RestorePlan* plan, RestoreStep* step) {
    while (plan->Next < FileCount && (plan->Number != 0 || plan->LatestUnknown)) {
        const FileId file = static_cast<FileId>(plan->Next++);
        if (!plan->Found[file]) {
            continue;
        }
        *step = RestoreStep{file, false, false};
        const int listed = plan->Listed[file];
        if (listed != IoOk) {
            step->Passed = CheckFile(&plan->Files, file);
            RefuseFile(&plan->Files, file,
                       listed == IoNotListed ? Reason::LatestUnknown : Reason::BackupUnreadable,
                       listed == IoNotListed ? IoOk : listed);
            return true;
        }
        if (plan->Number == 0) {
            continue;
        }
        // The backup restored from, open only for this file's check.
        FileSlot backup = {};
        char backupPath[FilePathSize];
        const int opened = OpenRunBackup(&backup, plan->Paths[file], plan->Number, backupPath);
        if (opened == IoFileNotFound) {
            step->NotInRun = true;
            return true;
        }
        step->Passed = CheckAgainstBackup(&plan->Files, file, &backup, backupPath, opened);
        if (opened == IoOk) {
            CloseFileSlot(&backup);
        }
        return true;
    }
    return false;
}
