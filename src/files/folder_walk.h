// Folders read one entry at a time, for the walk that finds distributions:
// the system's side as one small table, as the file layer's, which main
// hands to the command line. A folder is opened inside the folder open
// before it (its handle) or, with none, by its path from the current
// directory. Every call returns 0 or an I/O error number.
#pragma once

#include <cstdint>

#include "files/file_names.h"

enum class FolderEntryKind : uint8_t {
    Folder,
    File,  // a regular file
    Link,  // a symbolic link (a reparse point on Windows)
    Other,
};

struct FolderEntry {
    char Name[EntryNameSize];
    FolderEntryKind Kind;
    // A link that leads to a folder.
    bool LinkToFolder;
    // A regular file's size (0 for any other entry), read only when asked.
    uint64_t Size;
};

// What tells two folders apart however they are reached.
struct FolderKey {
    uint64_t Device;
    uint64_t Inode;
};

struct FolderPort {
    // Opens the folder `name` inside the open folder `parent` (-1: `name`
    // from the current directory) to be listed: through a symbolic link
    // only when `follow`, else IoNotRegular for a link. Its key into `key`.
    int (*Open)(int64_t parent, const char* name, bool follow, int64_t* handle, FolderKey* key);
    // The next entry but "." and ".."; false at the end, or with *error set
    // when the listing failed. Sizes only when `sizes`.
    bool (*Next)(int64_t handle, bool sizes, FolderEntry* entry, int* error);
    // Makes the open folder the current directory.
    int (*Enter)(int64_t handle);
    void (*CloseFolder)(int64_t handle);
};

// The system's folders (folder_walk_posix.cpp or folder_walk_win32.cpp).
const FolderPort* SystemFolders();
