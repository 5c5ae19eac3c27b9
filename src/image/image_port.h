// The bottom of the image stack: an image as a port (its size and
// functions that read and write bytes at an offset), and the errors every
// layer above returns. Nothing in the stack calls the system, and the bytes
// read depend on the path, the directories and the chains followed, never
// on the size of the image. Their words are with the program's others
// (ImageErrorWords, words.h).
#pragma once

#include <cstdint>

struct ImagePort {
    void* Context;
    // The image file's size in bytes.
    uint64_t Size;
    // Reads exactly `count` bytes at `offset` (inside Size); 0 or an error.
    int (*ReadAt)(void* context, uint64_t offset, uint8_t* dest, uint32_t count);
    // Writes exactly `count` bytes at `offset`; 0 or an error. May be null for
    // an image opened only to be read.
    int (*WriteAt)(void* context, uint64_t offset, const uint8_t* source, uint32_t count);
    // Puts what was written on the disk; 0 or an error. May be null as WriteAt.
    int (*Flush)(void* context);
};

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
