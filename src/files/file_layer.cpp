#include "files/file_layer.h"

#include "files/file_names.h"
#include "files/file_ops.h"
#include "files/file_slot.h"
#include "files/file_system_calls.h"
#include "words/io_errors.h"

bool SameStamp(FileStamp a, FileStamp b) {
    return a.Seconds == b.Seconds && a.Nanoseconds == b.Nanoseconds;
}

void TakeOpenFile(FileSlot* slot, int64_t handle, bool readOnly, const FileIdentity& id) {
    slot->Handle = handle;
    slot->Open = true;
    slot->ReadOnly = readOnly;
    slot->Identity = id;
}

uint32_t IdentityChanges(const FileIdentity& then, const FileIdentity& now) {
    uint32_t changed = 0;
    if (now.Device != then.Device || now.Inode != then.Inode) {
        changed |= PlaceChanged;
    }
    if (now.Owner != then.Owner) {
        changed |= OwnerChanged;
    }
    if (now.Group != then.Group) {
        changed |= GroupChanged;
    }
    if (now.Mode != then.Mode) {
        changed |= ModeChanged;
    }
    if (now.Size != then.Size) {
        changed |= SizeChanged;
    }
    if (!SameStamp(now.ModifyTime, then.ModifyTime)) {
        changed |= ModifyTimeChanged;
    }
    if (!SameStamp(now.ChangeTime, then.ChangeTime)) {
        changed |= ChangeTimeChanged;
    }
    return changed;
}

uint32_t ChangedSinceOpen(const FileSlot* slot, const FileIdentity& now, bool changeTimeKept) {
    const uint32_t changed = IdentityChanges(slot->Identity, now);
    return changeTimeKept ? changed : changed & ~uint32_t{ChangeTimeChanged};
}

BackupTrust ModeTrust(const FileIdentity& live, uint64_t owner, uint64_t group, uint32_t mode) {
    if (owner != live.Owner) {
        return BackupTrust::OtherOwner;
    }
    constexpr uint32_t SetUser = 04000;
    constexpr uint32_t SetGroup = 02000;
    const uint32_t liveGroup = (live.Mode >> 3) & 07;
    const uint32_t liveOthers = live.Mode & 07;
    const uint32_t groupBits = (mode >> 3) & 07;
    const uint32_t others = mode & 07;
    const bool sameGroup = group == live.Group;
    const uint32_t groupMay = sameGroup ? liveGroup : 0;
    const uint32_t othersMay = sameGroup ? liveOthers : liveOthers & liveGroup;
    const uint32_t setIdMay = live.Mode & (sameGroup ? SetUser | SetGroup : SetUser);
    const bool more = (groupBits & ~groupMay) != 0 || (others & ~othersMay) != 0 ||
                      (mode & (SetUser | SetGroup) & ~setIdMay) != 0;
    return more ? BackupTrust::WiderAccess : BackupTrust::Trusted;
}

int ResolveName(const char* subdir, const char* name, char* path, const char* separator,
                FindEntryCall find) {
    path[0] = 0;
    if (subdir == nullptr) {
        return find(".", name, path);
    }
    int found = find(".", subdir, path);
    if (found != IoOk) {
        return found == IoFileNotFound ? IoPathNotFound : found;
    }
    char dir[FilePathSize] = "";
    AppendToPath(dir, path);
    if (!AppendToPath(path, separator)) {
        return IoFileNotFound;
    }
    return find(dir, name, path);
}

int ReadLoop(FileSlot* slot, uint8_t* dest, int count, int* got, ReadAtCall readAt) {
    *got = 0;
    if (!slot->Open) {
        return IoBadHandle;
    }
    while (*got < count) {
        int n = 0;
        int error = readAt(slot, dest + *got, count - *got, slot->Position, &n);
        if (error != IoOk) {
            return error;
        }
        if (n == 0) {
            break;
        }
        *got += n;
        slot->Position += static_cast<uint32_t>(n);
        // Past the size known from the open: no further call just to find
        // the end.
        if (slot->Position >= slot->Identity.Size) {
            break;
        }
    }
    return IoOk;
}

int WriteLoop(FileSlot* slot, const uint8_t* source, int count, WriteAtCall writeAt) {
    if (!slot->Open) {
        return IoBadHandle;
    }
    slot->Flushed = false;
    slot->WriteNoted = false;
    SlotWriting(slot);
    int done = 0;
    while (done < count) {
        int n = 0;
        int error = writeAt(slot, source + done, count - done, slot->Position, &n);
        if (error != IoOk) {
            return error;
        }
        if (n == 0) {
            return IoDiskFull;
        }
        done += n;
        slot->Position += static_cast<uint32_t>(n);
    }
    return IoOk;
}

int CloseInOrder(FileSlot* slot, const CloseCalls& calls) {
    if (!slot->Open) {
        return IoBadHandle;
    }
    if (calls.Release != nullptr) {
        calls.Release(slot);
    }
    // A file only looked at has nothing to put back or flush.
    if (slot->ReadOnly) {
        calls.CloseFile(slot);
        slot->Open = false;
        slot->ReadOnly = false;
        return IoOk;
    }
    int result = IoOk;
    // The time is never put back over another program's write; a file
    // flushed since its write has its time back already.
    if (slot->StampSet && !calls.WrittenOnlyHere(slot)) {
        result = IoWrittenByOther;
    } else if (slot->StampSet && !slot->Flushed) {
        result = calls.PutStamp(slot, slot->KeptStamp);
    }
    if (!slot->Flushed) {
        int flushed = calls.FlushFile(slot);
        if (result == IoOk) {
            result = flushed;
        }
    }
    int closed = calls.CloseFile(slot);
    if (result == IoOk) {
        result = closed;
    }
    slot->Open = false;
    return result;
}

namespace {

// What a write of this program's leaves as it was: the place, owner, group,
// size and mode (its times are put back or renewed).
constexpr uint32_t KeptByOwnWrite =
    PlaceChanged | OwnerChanged | GroupChanged | ModeChanged | SizeChanged;

}  // namespace

int FlushInOrder(FileSlot* slot, const FlushCalls& calls) {
    if (!slot->Open) {
        return IoBadHandle;
    }
    slot->Flushed = false;
    slot->WriteNoted = false;
    // The time and what the write took are put back first, so that the look
    // after them notes the file whole, its change time included: a write
    // landing from then on, during the flush too, shows at the close, even
    // one that gives the file back its time. (A write landing between this
    // program's write and the time put back right after it is not told from
    // it; the calls come one right after the other.)
    if (slot->StampSet) {
        int result = calls.PutStamp(slot, slot->KeptStamp);
        if (result != IoOk) {
            return result;
        }
    }
    if (calls.PutBackKept != nullptr) {
        int result = calls.PutBackKept(slot);
        if (result != IoOk) {
            return result;
        }
    }
    FileIdentity now = slot->Identity;
    if (calls.Identity != nullptr) {
        int result = calls.Identity(slot, &now);
        if (result != IoOk) {
            return result;
        }
        // The file is as the open found it, but for the change time (and the
        // time, where none was kept): anything else is another program's
        // doing.
        if ((IdentityChanges(slot->Identity, now) & KeptByOwnWrite) != 0 ||
            (slot->StampSet && !SameStamp(now.ModifyTime, slot->KeptStamp))) {
            slot->OtherWrite = true;
            // The kept time, put back already, must not hide that write: the
            // file gets the time of its last change.
            if (slot->StampSet && SameStamp(now.ModifyTime, slot->KeptStamp)) {
                calls.PutStamp(slot, now.ChangeTime);
            }
            return IoWrittenByOther;
        }
    }
    slot->Written = now;
    slot->WriteNoted = true;
    int result = calls.FlushFile(slot);
    if (result != IoOk) {
        return result;
    }
    slot->Flushed = true;
    return IoOk;
}

bool NoWriteButOurs(const FileSlot* slot, IdentityCall identity) {
    if (slot->OtherWrite) {
        return false;
    }
    if (!slot->WriteNoted) {
        return true;
    }
    FileIdentity now;
    if (identity(slot, &now) != IoOk) {
        return false;
    }
    // Every write renews the modification and change times, and setting the
    // time back renews the change time: either moved since the flush noted
    // them tells of another program.
    return IdentityChanges(slot->Written, now) == 0;
}

bool BackupPathOf(const char* base, uint32_t number, char* path) {
    path[0] = 0;
    return AppendToPath(path, base) && AppendBackupSuffix(path, number);
}

int CreateTemporary(const FileSlot* slot, const char* base, char* temp, int64_t* handle,
                    CreateExclusiveCall create) {
    for (int tries = 0; tries < TemporaryNameCount; tries++) {
        temp[0] = 0;
        if (!AppendToPath(temp, base) || !AppendTemporarySuffix(temp, tries)) {
            return IoPathNotFound;
        }
        int made = create(slot, temp, handle);
        if (made != IoFileExists) {
            return made;
        }
    }
    return IoFileExists;
}

namespace {

bool AllZero(const uint8_t* bytes, int count) {
    for (int i = 0; i < count; i++) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

int CopyInBlocks(int64_t from, int64_t to, int64_t size, const CopyCalls& calls) {
    uint8_t buffer[16384];
    int64_t done = 0;
    while (done < size) {
        if (calls.NextData != nullptr) {
            const int64_t data = calls.NextData(from, done);
            if (data < 0) {
                break;  // a hole to the end
            }
            if (data > done) {
                done = data;
                continue;
            }
        }
        const int want = size - done < static_cast<int64_t>(sizeof buffer)
                             ? static_cast<int>(size - done)
                             : static_cast<int>(sizeof buffer);
        int got = 0;
        int result = calls.ReadAt(from, buffer, want, done, &got);
        if (result != IoOk) {
            return result;
        }
        if (got == 0) {
            // A file shorter than it was: not the file checked.
            return IoReadFault;
        }
        for (int put = 0; put < got && !AllZero(buffer, got);) {
            int n = 0;
            result = calls.WriteAt(to, buffer + put, got - put, done + put, &n);
            if (result != IoOk) {
                return result;
            }
            if (n == 0) {
                return IoDiskFull;
            }
            put += n;
        }
        done += got;
    }
    return calls.SetSize(to, size);
}

int BackupInOrder(BackupWork* work, const BackupCalls& calls) {
    int result = calls.CreateCopy(work);
    if (result != IoOk) {
        return result;
    }
    int (*const filling[])(BackupWork*) = {calls.CopyBytes, calls.OwnerAndMode, calls.PutTime,
                                           calls.FlushCopy};
    for (auto step : filling) {
        if (result == IoOk && step != nullptr) {
            result = step(work);
        }
    }
    if (calls.CloseBeforeNaming) {
        int closed = calls.CloseCopy(work);
        result = result != IoOk ? result : closed;
        if (result == IoOk && calls.AfterClose != nullptr) {
            result = calls.AfterClose(work);
        }
    }
    bool named = false;
    if (result == IoOk) {
        result = calls.NameCopy(work);
        named = result == IoOk;
    }
    if (calls.DropTemporary != nullptr) {
        calls.DropTemporary(work, named);
    }
    if (!calls.CloseBeforeNaming) {
        int closed = calls.CloseCopy(work);
        if (result == IoOk && closed != IoOk) {
            result = closed;
            calls.RemoveName(work);
        }
    }
    if (result != IoOk || calls.FlushFolder == nullptr) {
        return result;
    }
    result = calls.FlushFolder(work);
    if (result != IoOk) {
        calls.RemoveName(work);
    }
    return result;
}

bool StartWithPath(FileSlot* slot, const char* path) {
    ClearSlot(slot);
    slot->Path[0] = 0;
    return AppendToPath(slot->Path, path);
}
