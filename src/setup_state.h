// The small types the files' slots and the changes are made of: the texts
// of a directory field, a file's stamp and identity, its patch place, and
// the slot an open file lives in (each change keeps its own, in its
// entries: change/change.h). The options are not here: the command line parses them into
// its own record and passes it on (command_line/options.h); what a run of the
// command line works in is command_line/run_state.h.
#pragma once

#include <cstdint>

// A length-prefixed text: one length byte L, then the characters. As the
// format directory field of an executable it fills exactly 66 bytes.
constexpr int DirFieldSize = 66;
constexpr int DirMaxLength = DirFieldSize - 1;

struct DirString {
    uint8_t Bytes[DirFieldSize];
};

// The edit buffer for a typed directory: a length byte and up to 255
// characters; only its first 66 bytes ever reach a file.
constexpr int EditBufferSize = 256;

struct EditString {
    uint8_t Bytes[EditBufferSize];
};

// A file's time of last change, carried unchanged from the moment the file
// is opened to the moment it is closed. On POSIX it is the modification
// time to the nanosecond.
struct FileStamp {
    int64_t Seconds;
    int64_t Nanoseconds;
};

// The longest relative name of a file the engine opens ("formats/" and a
// name, each as found on disk).
constexpr int FilePathSize = 514;

// The most bytes one patch writes into a file (the directory field).
constexpr int PatchPlaceMax = DirFieldSize;

// The place in a file that its check read and a later write will change:
// what the check found there, and, where the check already knows it, what
// is to be written.
struct PatchPlace {
    uint32_t Offset;
    int Count;
    uint8_t Found[PatchPlaceMax];
    uint8_t Patch[PatchPlaceMax];
};

// What the system tells of a file: at its open, as its slot keeps it, or now,
// to compare. Who may change the file and how: on POSIX the owner, the group
// and the mode; on Windows the attributes. The change time tells that any of
// them, or the data, changed since.
struct FileIdentity {
    uint64_t Device;
    uint64_t Inode;
    int64_t Size;
    uint64_t Owner;
    uint64_t Group;
    uint32_t Mode;
    // The time of the last write (on a disk image, the entry's DOS date and
    // time).
    FileStamp ModifyTime;
    FileStamp ChangeTime;
};

// The most bytes of a file's capabilities that a slot keeps (a version 3
// record takes 24).
constexpr int KeptCapabilityMax = 32;

// An open (or closed) file of the engine. The handle, the name and the
// identity belong to the file layer; the stamp is taken when the file is
// opened, before anything is written, because the system renews it at each
// write. The file layer records the file's identity, size and stamp at the
// open so that a write much later can make sure it is still that file.
struct FileOps;

struct FileSlot {
    // The file layer whose open filled the slot: its calls serve it.
    const FileOps* Methods;
    int64_t Handle;
    bool Open;
    bool ReadOnly;  // opened only to look at it
    uint32_t Position;
    bool StampSet;
    FileStamp KeptStamp;
    char Path[FilePathSize];
    // The folder the file was found in, held open from its open to its close
    // where the system can, so that its backups go beside it whatever becomes
    // of the folder's name meanwhile.
    int64_t Folder;
    bool FolderOpen;
    // The file as its open found it, its stamp taken before anything is
    // written.
    FileIdentity Identity;
    PatchPlace Checked;
    // Whether Flush has put the file's time back and flushed it since its
    // last write, so that its close has only to compare and close; cleared
    // by every write.
    bool Flushed;
    // What the file was like after this program's own last write, as Flush
    // left it (the time put back, the mode given back) and noted it, so that
    // a later look can tell whether another program wrote to it since;
    // OtherWrite when Flush found one already.
    bool WriteNoted;
    bool OtherWrite;
    FileIdentity Written;
    // The file's capabilities, as the system keeps them (Linux's
    // security.capability attribute), read at its open for patching so
    // that the flush after a write, which drops them, can put them back;
    // KeptCapabilitySize 0 when it has none.
    uint8_t KeptCapability[KeptCapabilityMax];
    int KeptCapabilitySize;
    // What a disk image's file system has wrong where the file lies, in
    // words, when the file layer refused it with IoImageDamaged; a disk
    // server's words for a write into an image that it failed.
    const char* Damage;
};

// The longest absolute path of a folder a run names.
constexpr int FolderPathSize = 4096;
