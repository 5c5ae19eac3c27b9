// The file operations as the patchers use them, over the installed FileOps.
// Each returns 0 or an I/O error number, except where said otherwise.
#pragma once

#include <cstdint>

#include "files/file_ops.h"
#include "setup_state.h"
#include "words/words.h"

// Each is the installed table's operation, in the current directory or in
// the subdirectory where the pool files may lie.
inline int OpenInFolder(FileSlot* slot, const char* name) {
    return InstalledFileOps()->OpenExisting(slot, nullptr, name);
}
inline int OpenInFormats(FileSlot* slot, const char* name) {
    return InstalledFileOps()->OpenExisting(slot, FORMATS_FOLDER, name);
}
// Read-only opens, for looking at a file without any right to change it;
// *writeError tells whether OpenInFolder would open it (0) or not.
inline int OpenToLook(FileSlot* slot, const char* name, int* writeError) {
    return InstalledFileOps()->OpenReadOnly(slot, nullptr, name, writeError);
}
inline int OpenToLookInFormats(FileSlot* slot, const char* name, int* writeError) {
    return InstalledFileOps()->OpenReadOnly(slot, FORMATS_FOLDER, name, writeError);
}
inline int ChangeWorkingDirectory(const char* path) {
    return InstalledFileOps()->ChangeDirectory(path);
}
// The current directory's absolute path, NUL-ended, in `size` bytes.
int CurrentWorkingDirectory(char* path, int size);
// The current directory held, to be made current again by ReturnToFolder:
// IoHardware where the file layer cannot hold one.
int HoldCurrentFolder(int64_t* held);
int ReturnToFolder(int64_t held);
inline uint32_t FileSize(FileSlot* slot) {
    return InstalledFileOps()->FileSize(slot);
}
inline int Seek(FileSlot* slot, int64_t offset) {
    return InstalledFileOps()->Seek(slot, offset);
}
// Reads up to `count` bytes (at most 65535) from the file's position into
// `buffer`; *bytesRead tells how many came.
int ReadBytes(FileSlot* slot, uint8_t* buffer, int count, uint16_t* bytesRead);
inline int WriteBlock(FileSlot* slot, const uint8_t* source, int count) {
    return InstalledFileOps()->WriteBlock(slot, source, count);
}
inline int CloseFileSlot(FileSlot* slot) {
    return InstalledFileOps()->Close(slot);
}
inline FileStamp GetStamp(FileSlot* slot) {
    return InstalledFileOps()->GetStamp(slot);
}
// Gives a file open for patching the time its close puts on it in place of
// the one it had when opened, which a written file otherwise keeps.
inline void GiveFileStamp(FileSlot* slot, FileStamp stamp) {
    InstalledFileOps()->SetStamp(slot, stamp);
}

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
// The path of backup `number` of the file at `filePath` (a slot's Path) as
// the installed file layer names it: PATH.~N~ beside a plain file; beside
// the image file, IMAGE.NAME.~N~, for a file inside the image. False, with
// `path` (FilePathSize bytes) empty, when it does not fit.
bool NameBackup(const char* filePath, uint32_t number, char* path);
// The furthest a file may reach that this process writes: the system's
// file-size limit; the largest number when there is none.
uint64_t FileSizeLimit();
// One past the furthest byte, in the file this process writes, that the
// write of the slot's checked patch reaches; weighed against FileSizeLimit.
uint64_t CheckedPatchEnd(const FileSlot* slot);
