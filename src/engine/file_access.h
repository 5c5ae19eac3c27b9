// The file operations as the patchers use them, over the installed FileOps.
// Each returns 0 or an I/O error number, except where said otherwise.
#pragma once

#include <cstdint>

#include "../setup_state.h"

int OpenExisting(FileSlot* slot, const char* name);
// The same file name in the subdirectory where the pool files may lie.
int OpenInFormats(FileSlot* slot, const char* name);
uint32_t FileSize(FileSlot* slot);
int Seek(FileSlot* slot, int64_t offset);
// Reads up to `count` bytes into PatchBuffer from offset 0; sets BytesRead.
int ReadBlock(FileSlot* slot, int count);
int WriteBlock(FileSlot* slot, const uint8_t* source, int count);
int Close(FileSlot* slot);
FileStamp GetStamp(FileSlot* slot);
void SetStamp(FileSlot* slot, FileStamp stamp);
