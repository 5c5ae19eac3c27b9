// The system's files as one table, made of the calls of the system's file
// layer that is built (file_system_calls.h) and of the slot's own parts.
#include "file_ops.h"
#include "file_slot.h"
#include "file_system_calls.h"

namespace {

using namespace system_files;

const FileOps System = {OpenExisting,     SlotFileSize,    SlotSeek,
                        ReadBlock,        WriteBlock,      Close,
                        SlotGetStamp,     SlotSetStamp,    Unchanged,
                        OpenReadOnly,     ChangeDirectory, WriteLimit,
                        nullptr,          HighestBackup,   BackupFree,
                        MakeBackup,       RemoveBackup,    Flush,
                        WrittenOnlyHere,  OpenBackup,      LatestBackup,
                        CurrentDirectory, TrustBackup,     HoldCurrentDirectory,
                        ReturnToHeld};

}  // namespace

const FileOps* SystemFiles() {
    PrepareSystemFiles();
    return &System;
}
