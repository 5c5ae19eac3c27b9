// The system's image file calls as each system's file gives them
// (image_file_posix.cpp, image_file_win32.cpp; one of them is built): each is
// the ImageFilePort call of the same name. image_file.cpp makes the table.
#pragma once

#include <cstdint>

#include "image/image_file.h"
#include "setup_state.h"

namespace image_file_calls {

int Open(const char* path, bool write, int64_t* handle);
int Lock(int64_t handle, bool exclusive);
void HoldFolder(const char* path, FileSlot* folder);
void ReleaseFolder(FileSlot* folder);
int WriteError(const char* path);
int Identity(int64_t handle, ImageFileIdentity* identity);
int PathIdentity(const char* path, ImageFileIdentity* identity);
int ReadAt(int64_t handle, uint64_t offset, uint8_t* dest, uint32_t count, uint32_t* done);
int WriteAt(int64_t handle, uint64_t offset, const uint8_t* source, uint32_t count, uint32_t* done);
int Sync(int64_t handle);
int CloseImageFile(int64_t handle);
int CreateCopy(const FileSlot* beside, char* temp, int64_t* handle);
int OwnCopy(int64_t copy, int64_t image);
int StampCopy(int64_t copy, FileStamp stamp);
int NameCopy(const FileSlot* beside, const char* temp, const char* path);
void RemoveTemp(const FileSlot* beside, const char* temp);
int FlushFolder(const FileSlot* beside);

}  // namespace image_file_calls
