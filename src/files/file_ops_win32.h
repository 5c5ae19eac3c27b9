// The plain Windows file layer's calls that the image file is made of too
// (file_ops_win32.cpp, where each is described). Only Windows files include
// this.
#pragma once

#include <windows.h>

#include <cstdint>

#include "files/win32_error_map.h"
#include "setup_state.h"

namespace system_files {

int LastError(Win32Doing doing);
FileStamp StampOf(const FILETIME& time);
int PutStamp(HANDLE h, FileStamp stamp);
FileStamp ChangeTimeOf(HANDLE h);
int64_t SizeOf(const BY_HANDLE_FILE_INFORMATION& info);
int64_t HandleValue(HANDLE h);
// Where a read or write at `position` of a file goes.
OVERLAPPED OverlappedAt(uint64_t position);
int LockWhole(HANDLE h, bool exclusive);
void DeleteAnyFile(const char* path);
int CreateNew(const FileSlot* slot, const char* name, int64_t* handle);

}  // namespace system_files
