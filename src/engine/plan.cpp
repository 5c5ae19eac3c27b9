#include "plan.h"

#include "io_errors.h"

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
