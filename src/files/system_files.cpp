// The system's files as one table, made of the calls of the system's file
// layer that is built (file_system_calls.h) and of the slot's own parts.
#include "files/file_layer.h"
#include "files/file_ops.h"
#include "files/file_slot.h"
#include "files/file_system_calls.h"

namespace {

using namespace system_files;

extern const FileOps System;

// A slot the system's layer opened (or tried to) is served by it.
int OpenedHere(FileSlot* slot, int result) {
    slot->Methods = &System;
    return result;
}

int OpenExistingHere(FileSlot* slot, const char* subdir, const char* name) {
    return OpenedHere(slot, SystemOpenExisting(slot, subdir, name));
}

int OpenReadOnlyHere(FileSlot* slot, const char* subdir, const char* name, int* writeError) {
    return OpenedHere(slot, OpenReadOnly(slot, subdir, name, writeError));
}

int OpenBackupHere(FileSlot* slot, const char* path) {
    return OpenedHere(slot, OpenBackup(slot, path));
}

int SystemReadBlock(FileSlot* slot, uint8_t* dest, int count, int* got) {
    return ReadLoop(slot, dest, count, got, ReadAt);
}

int WriteBlock(FileSlot* slot, const uint8_t* source, int count) {
    return WriteLoop(slot, source, count, WriteAt);
}

const FileOps System = {OpenExistingHere, SlotFileSize,    SlotSeek,
                        SystemReadBlock,  WriteBlock,      Close,
                        SlotGetStamp,     SlotSetStamp,    Unchanged,
                        OpenReadOnlyHere, ChangeDirectory, WriteLimit,
                        nullptr,          HighestBackup,   BackupFree,
                        MakeBackup,       RemoveBackup,    Flush,
                        WrittenOnlyHere,  OpenBackupHere,  LatestBackup,
                        CurrentDirectory, TrustBackup,     HoldCurrentDirectory,
                        ReturnToHeld,     nullptr};

}  // namespace

const FileOps* SystemFiles() {
    PrepareSystemFiles();
    return &System;
}
