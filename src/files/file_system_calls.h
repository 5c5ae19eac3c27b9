// The system's files as each system's file layer gives them
// (file_ops_posix.cpp, file_ops_win32.cpp; one of them is built): each is
// the FileOps operation of the same name, but for the single reads and
// writes that the read and write loops are made of. SystemFiles
// (system_files.cpp) makes the table of them.
#pragma once

#include <cstdint>

#include "files/file_ops.h"
#include "setup_state.h"

namespace system_files {

// What the system needs before its files are used.
void PrepareSystemFiles();
int SystemOpenExisting(FileSlot* slot, const char* subdir, const char* name);
// One read or write at a position of the file open in the slot, as the
// read and write loops (file_layer.h) call them.
int ReadAt(const FileSlot* slot, uint8_t* dest, int count, uint32_t position, int* done);
int WriteAt(const FileSlot* slot, const uint8_t* source, int count, uint32_t position, int* done);
int Close(FileSlot* slot);
bool Unchanged(FileSlot* slot);
int OpenReadOnly(FileSlot* slot, const char* subdir, const char* name, int* writeError);
int ChangeDirectory(const char* path);
uint64_t WriteLimit();
int HighestBackup(FileSlot* slot, uint32_t* highest, LeftTemporaries* left);
int BackupFree(FileSlot* slot, uint32_t number);
int MakeBackup(FileSlot* slot, uint32_t number, char* backupPath);
int RemoveBackup(FileSlot* slot, const char* backupPath);
int Flush(FileSlot* slot);
bool WrittenOnlyHere(FileSlot* slot);
int OpenBackup(FileSlot* slot, const char* path);
int LatestBackup(const char* path, const FileIdentity* live, uint32_t atMost, uint32_t* highest,
                 LeftTemporaries* left);
int CurrentDirectory(char* path, int size);
BackupTrust TrustBackup(const FileSlot* live, const FileSlot* backup);
int HoldCurrentDirectory(int64_t* held);
int ReturnToHeld(int64_t held);

}  // namespace system_files
