// The program-wide state record and the small types it is made of.
// Every procedure of the program works on the one `Setup` record.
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

constexpr int PatchBufferSize = 32768;

// The longest absolute path of a folder a run names.
constexpr int FolderPathSize = 4096;

struct SetupState {
    uint8_t PatchBuffer[PatchBufferSize];
    uint16_t BytesRead;

    FileSlot TexFile;     // tex.exe
    FileSlot IniTexFile;  // initex.exe
    // The pool files have slots of their own: P keeps them open, checked,
    // while it checks the executables.
    FileSlot TexPoolFile;     // tex.poo
    FileSlot NoHelpPoolFile;  // nohelp.poo
    FileSlot BackupFile;      // a backup that a restore reads

    // The command line's --dir, as NormaliseEntry leaves it, and --drive's
    // letter, as parsed; the command is given them.
    EditString NewDir;
    uint8_t NewDrive;
    uint8_t Key;

    // The command line's choice, and for a run without the dialogue whether
    // it only tells what it would change, backs up the files it writes, and
    // tells it all as one JSON document.
    uint8_t Action;
    bool DryRun;
    bool Backup;
    bool Json;
    // -q: the run prints only what went wrong (its problems, and of --show
    // the files that could not be patched).
    bool Quiet;
    // The backups a restore puts back: NAME.~N~; 0 for the latest.
    uint32_t RestoreNumber;
    // --keep-backups=K: how many of the newest backup sets stay.
    uint32_t KeepSets;
    // The folders given as operands (none: the current directory), the one
    // being worked in as given, shown safely (control bytes as '?') at the
    // start of each line when there are several, and as an absolute path
    // for the JSON document, which holds one entry per folder when there
    // are several.
    char** Folders;
    int FolderCount;
    bool SeveralFolders;
    char FolderShown[FolderPathSize];
    char Folder[FolderPathSize];
    // The disk image whose files the run works on (--image), else null; the
    // FileOps installed are then the image's, and a file's stamp is its
    // directory entry's DOS date (high 16 bits) and time (low 16 bits).
    const char* Image;
    // The image's path made absolute, for the JSON document.
    const char* ImageAbsolute;

    int32_t TailBase;
    uint16_t BannerPos;
    uint16_t SpacingPos;
    uint16_t InputsPos;
    uint16_t FontsPos;
};

extern SetupState Setup;
