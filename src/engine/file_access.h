// The file operations as the patchers use them, over the installed FileOps.
// Each returns 0 or an I/O error number, except where said otherwise.
#pragma once

#include <cstdint>

#include "../setup_state.h"

int OpenExisting(FileSlot* slot, const char* name);
// The same file name in the subdirectory where the pool files may lie.
int OpenInFormats(FileSlot* slot, const char* name);
// Read-only opens, for looking at a file without any right to change it;
// *writeError tells whether OpenExisting would open it (0) or not.
int OpenToLook(FileSlot* slot, const char* name, int* writeError);
int OpenToLookInFormats(FileSlot* slot, const char* name, int* writeError);
int ChangeWorkingDirectory(const char* path);
// The current directory's absolute path, NUL-ended, in `size` bytes.
int CurrentWorkingDirectory(char* path, int size);
uint32_t FileSize(FileSlot* slot);
int Seek(FileSlot* slot, int64_t offset);
// Reads up to `count` bytes into PatchBuffer from offset 0; sets BytesRead.
int ReadBlock(FileSlot* slot, int count);
int WriteBlock(FileSlot* slot, const uint8_t* source, int count);
int Close(FileSlot* slot);
FileStamp GetStamp(FileSlot* slot);
void SetStamp(FileSlot* slot, FileStamp stamp);

// Notes in the slot the `count` bytes (at most PatchPlaceMax) at file offset
// `offset` that the file's check read and that a write will replace.
void NoteChecked(FileSlot* slot, uint32_t offset, const uint8_t* found, int count);
// StillAsChecked's answer for a file that is no longer the one checked.
constexpr int NotAsChecked = -1;
// Whether, right before a write, the open file is still the one its check
// saw: its name leads to it, with the owner, group, permissions, size and
// times it had when opened, and the noted bytes are still there (read
// again). 0 when it is, with the position at the noted place; NotAsChecked
// when it is not; else the error of reading it again.
int StillAsChecked(FileSlot* slot);
// The furthest a file may reach that this process writes: the system's
// file-size limit; the largest number when there is none.
uint64_t FileSizeLimit();
