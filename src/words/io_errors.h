// I/O error numbers, in the DOS tradition, that the file layer reports and
// that the run-time error report uses as exit code. Never ExitFatal or
// ExitBreak, which are the program's own exit codes.
#pragma once

#include <cstdint>

#include "console/exit_codes.h"

constexpr int IoOk = 0;
constexpr int IoFileNotFound = 2;        // no such file
constexpr int IoPathNotFound = 3;        // a directory on the way is missing
constexpr int IoAccessDenied = 5;        // no permission, no write permission bit, read-only
constexpr int IoBadHandle = 6;           // the slot is not open
constexpr int IoNotPermitted = 12;       // the operation is not permitted (append-only, immutable)
constexpr int IoNotRegular = 13;         // a directory or a device, not a regular file
constexpr int IoStampDenied = 32;        // the file's time cannot be set: another user owns it
constexpr int IoFileBusy = 33;           // in use: a program running from it, or held by another
constexpr int IoInUse = 36;              // locked by another program (another run of this one)
constexpr int IoWrittenByOther = 37;     // written by another program since this one wrote it
constexpr int IoSetIdNotKept = 38;       // a write would clear a set-group-id bit not ours to set
constexpr int IoCapabilityNotKept = 39;  // a write would drop capabilities not ours to set
constexpr int IoNoImageServer = 40;      // qemu-nbd, which serves an image container, is missing
constexpr int IoNoNbdLibrary = 41;       // libnbd, which talks to qemu-nbd, missing
constexpr int IoServerFailed = 42;       // qemu-nbd could not open the image container
constexpr int IoServerLost = 43;         // qemu-nbd failed a request or ended meanwhile
constexpr int IoNotListed = 18;          // a folder that cannot be listed
constexpr int IoReadOnlyAttribute = 19;  // a file in a disk image marked read-only
constexpr int IoSeekError = 25;          // position out of range
constexpr int IoReadFault = 30;          // read failed
constexpr int IoImageDamaged = 31;       // a file's place in a disk image is damaged
constexpr int IoWriteFault = OutputWriteFault;  // write failed or wrote fewer bytes
constexpr int IoFileExists = 80;                // a new name that is taken already
constexpr int IoNoTemporaryName = 84;           // every temporary name beside a file is taken
constexpr int IoDiskFull = OutputDiskFull;      // no space left on the device
constexpr int IoWriteProtected = 150;           // read-only file system
constexpr int IoNotReady = 152;                 // device went away
constexpr int IoHardware = 162;                 // any other failure of the device

// What is wrong inside a disk image, as every layer of the image stack
// returns it; its words are ImageErrorWords (words.h).
enum class ImageError : uint8_t {
    Ok,
    ReadFailed,
    WriteFailed,
    FlushFailed,
    NotWritable,
    // The image's kind.
    TooSmall,
    Qcow2,
    Vmdk,
    DynamicVhd,
    Vdi,
    Vhdx,
    UnknownVhd,
    Gzip,
    Xz,
    Bzip2,
    Zstd,
    // The partition table.
    NoFileSystem,
    BadPartitionTable,
    PartitionPastEnd,
    NoFatPartition,
    SeveralPartitions,
    NoSuchPartition,
    NoPartitionTable,
    GptPrimaryDamaged,
    GptDamaged,
    // The boot sector and its parameter block.
    BadSignature,
    BadSectorSize,
    BadClusterSize,
    NoReservedSectors,
    NoFats,
    NoFatSectors,
    NoSectors,
    FatsPastVolume,
    NoRootEntries,
    RootPastVolume,
    NoClusters,
    FatTooSmall,
    BadRootCluster,
    BadActiveFat,
    VolumePastEnd,
    // Directories and names.
    BadPath,
    NotFound,
    NotADirectory,
    DirectoryTooLong,
    PathTooDeep,
    FolderAtRoot,
    FolderLoops,
    // A chain.
    ClusterOutOfRange,
    FreeCluster,
    BadCluster,
    ChainLoops,
    ChainShorter,
    ChainLonger,
    FatsDisagree,
    // A file that is to be patched, and the patch.
    ReadOnlyFile,
    IsDirectory,
    IsVolumeLabel,
    OutsideFile,
    PatchTooScattered,
    EntryChanged,
    ChainChanged,
    SharedClusters,
};
