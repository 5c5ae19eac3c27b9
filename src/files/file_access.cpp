#include "files/file_access.h"

#include "files/file_names.h"
#include "files/file_ops.h"
#include "words/io_errors.h"

namespace {

// The invocation's one file layer, installed once before anything is opened
// (the system's files by main, a test's layer by a test), through which the
// engine opens and works its files.
const FileOps* Ops = nullptr;

}  // namespace

int NoteLeftTemporaries(LeftTemporaries* left, const char* beside, const bool* taken) {
    int count = 0;
    for (int i = 0; i < TemporaryNameCount; i++) {
        count += taken[i] ? 1 : 0;
        if (left != nullptr) {
            left->Taken[i] = taken[i];
        }
    }
    if (left != nullptr) {
        left->Beside[0] = 0;
        left->Count = count;
        // A path too long to name them by: none can be told.
        if (!AppendToPath(left->Beside, beside)) {
            left->Count = 0;
            for (bool& taken : left->Taken) {
                taken = false;
            }
        }
    }
    return count;
}

bool LeftTemporaryPath(const LeftTemporaries& left, int index, char* path) {
    path[0] = 0;
    return left.Taken[index] && AppendToPath(path, left.Beside) &&
           AppendTemporarySuffix(path, index);
}

void InstallFileOps(const FileOps* ops) {
    Ops = ops;
}
const FileOps* InstalledFileOps() {
    return Ops;
}

bool NameBackup(const char* filePath, uint32_t number, char* path) {
    if (Ops->NameBackup != nullptr) {
        return Ops->NameBackup(filePath, number, path);
    }
    path[0] = 0;
    if (!AppendToPath(path, filePath) || !AppendBackupSuffix(path, number)) {
        path[0] = 0;
        return false;
    }
    return true;
}

int CurrentWorkingDirectory(char* path, int size) {
    path[0] = 0;
    return Ops->CurrentDirectory == nullptr ? IoHardware : Ops->CurrentDirectory(path, size);
}

int HoldCurrentFolder(int64_t* held) {
    return Ops->HoldCurrentDirectory == nullptr ? IoHardware : Ops->HoldCurrentDirectory(held);
}

int ReturnToFolder(int64_t held) {
    return Ops->ReturnToHeld == nullptr ? IoHardware : Ops->ReturnToHeld(held);
}

int ReadBytes(FileSlot* slot, uint8_t* buffer, int count, uint16_t* bytesRead) {
    if (count > UINT16_MAX) {
        count = UINT16_MAX;
    }
    int got = 0;
    int result = Ops->ReadBlock(slot, buffer, count, &got);
    if (got < 0 || got > count) {
        got = 0;
    }
    *bytesRead = static_cast<uint16_t>(got);
    return result;
}

void NoteChecked(FileSlot* slot, uint32_t offset, const uint8_t* found, int count) {
    if (count > PatchPlaceMax) {
        count = PatchPlaceMax;
    }
    slot->Checked.Offset = offset;
    slot->Checked.Count = count;
    for (int i = 0; i < count; i++) {
        slot->Checked.Found[i] = found[i];
    }
}

int StillAsChecked(FileSlot* slot) {
    const PatchPlace& place = slot->Checked;
    if (!Ops->Unchanged(slot)) {
        return NotAsChecked;
    }
    uint8_t now[PatchPlaceMax];
    int got = 0;
    int result = Ops->Seek(slot, place.Offset);
    if (result == IoOk) {
        result = Ops->ReadBlock(slot, now, place.Count, &got);
    }
    if (result == IoOk) {
        result = Ops->Seek(slot, place.Offset);
    }
    if (result != IoOk) {
        return result;
    }
    bool same = got == place.Count;
    for (int i = 0; same && i < place.Count; i++) {
        same = now[i] == place.Found[i];
    }
    return same ? IoOk : NotAsChecked;
}

uint64_t FileSizeLimit() {
    return Ops->WriteLimit != nullptr ? Ops->WriteLimit() : UINT64_MAX;
}

uint64_t CheckedPatchEnd(const FileSlot* slot) {
    const PatchPlace& place = slot->Checked;
    return Ops->WriteEnd != nullptr ? Ops->WriteEnd(slot, place.Offset, place.Count)
                                    : uint64_t{place.Offset} + static_cast<uint64_t>(place.Count);
}
