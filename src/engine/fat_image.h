// Files inside a FAT12, FAT16 or FAT32 file system held in a disk image:
// the image's kind, its partition table, the file system's parameters, the
// directories along a path, a file's cluster chain, and in-place patches of
// existing file bytes. No allocation and no directory write, so every file
// keeps its directory entry (and its DOS time) exactly.
//
// Everything goes through an ImagePort: the image's size and functions that
// read and write bytes at an offset. Nothing here calls the system, and the
// bytes read depend on the path, the directories and the chains followed,
// never on the size of the image.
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

// Words that name what is wrong, for a message after the image's or the
// file's name: "a qcow2 image: convert it to a raw image (qemu-img convert
// -O raw)", "the two FAT copies disagree on the file's chain".
const char* ImageErrorWords(ImageError error);

// ---- The disk image and its partitions -------------------------------------

enum class FatType : uint8_t { Fat12, Fat16, Fat32 };

constexpr int FatLabelSize = 12;  // 11 characters and a 0
// Primary partitions 1-4 by their slot, logical ones from 5 in the order of
// their chain, as fdisk -l numbers them.
constexpr int MaxLogicalPartitions = 60;
constexpr int MaxPartitions = 4 + MaxLogicalPartitions;

// A GPT partition's type, by its GUID.
enum class GptType : uint8_t { None, BasicData, EfiSystem };

struct FatPartition {
    int Number;
    uint8_t Type;          // the partition table's type byte
    GptType Gpt;           // None on an MBR disk
    uint64_t FirstSector;  // in 512-byte sectors from the image's start
    uint64_t SectorCount;
    // The volume label (root directory entry, else the boot sector's), blanks
    // trimmed; empty when none or when the file system cannot be read.
    char Label[FatLabelSize];
};

struct DiskImage {
    ImagePort Port;
    // The image's raw bytes: the whole file, less a fixed VHD's footer.
    uint64_t DataSize;
    bool FixedVhd;
    // A bare file system at offset 0, or a partition table whose FAT
    // partitions are listed (others are passed over, keeping their numbers).
    bool Bare;
    // The MBR's extended partition by its slot (1-4), 0 for none.
    int ExtendedNumber;
    int PartitionCount;
    FatPartition Partitions[MaxPartitions];
};

// Whether a partition type byte is one of FAT's, hidden ones included.
bool IsFatPartitionType(uint8_t type);

// Tells the image's kind and reads its partition table. Refuses images that
// are not raw (qcow2, VMDK, dynamic VHD, compressed) by name.
ImageError OpenDiskImage(DiskImage* disk, const ImagePort* port);

// ---- The file system -------------------------------------------------------

constexpr uint32_t FatMaxSectorSize = 4096;
// The FAT is read in blocks of this many bytes (whole sectors), a few of
// them kept; a directory in runs of adjacent clusters up to the other.
constexpr uint32_t FatBlockBytes = 4096;
constexpr int FatCachedBlocks = 32;
constexpr uint32_t FatDirBlockBytes = 32768;

struct FatVolume {
    ImagePort Port;
    uint64_t Base;    // image offset of the boot sector
    uint64_t Extent;  // bytes the file system may occupy from Base
    FatType Type;
    uint32_t BytesPerSector;
    uint32_t SectorsPerCluster;
    uint32_t ClusterBytes;
    uint32_t FatCount;
    // The FAT copies that are kept (all of them, or a FAT32's active one).
    uint32_t FirstFat;
    uint32_t UsedFats;
    uint64_t FatBytes;    // one copy
    uint64_t FatOffset;   // from Base
    uint64_t RootOffset;  // FAT12/16: the root directory region, from Base
    uint32_t RootEntries;
    uint32_t RootCluster;  // FAT32
    uint64_t DataOffset;   // cluster 2, from Base
    uint64_t TotalSectors;
    uint32_t ClusterCount;  // clusters 2 .. ClusterCount+1 exist
    char Label[FatLabelSize];
    // Bytes read through the port so far, and the reads, for the cost's
    // tests.
    uint64_t BytesRead;
    uint64_t Reads;
    // Blocks of the FAT read, of the first copy and of the others, each
    // with its image offset, taken in turn; and the last run of directory
    // bytes read (as many adjacent clusters as fit).
    uint8_t FatBlock[2][FatCachedBlocks][FatBlockBytes];
    uint64_t FatBlockAt[2][FatCachedBlocks];
    bool FatBlockValid[2][FatCachedBlocks];
    int FatBlockNext[2];
    uint8_t DirBlock[FatDirBlockBytes];
    uint64_t DirBlockAt;
    uint32_t DirBlockLength;
};

// Forgets what the volume holds of the FAT and the directories, so that
// they are read again from the image.
void FatDropCaches(FatVolume* volume);

// Checks the boot sector at `base` (`extent` bytes available from there)
// and its parameter block, and reads the volume label.
ImageError OpenFatVolume(FatVolume* volume, const ImagePort* port, uint64_t base, uint64_t extent);

// Opens the disk's file system: number 0 for a bare file system or the only
// FAT partition, otherwise the partition of that number.
ImageError OpenImageVolume(FatVolume* volume, const DiskImage* disk, int number);

// ---- Directories -----------------------------------------------------------

constexpr uint8_t FatReadOnly = 0x01;
constexpr uint8_t FatHidden = 0x02;
constexpr uint8_t FatSystem = 0x04;
constexpr uint8_t FatVolumeLabel = 0x08;
constexpr uint8_t FatDirectory = 0x10;
constexpr uint8_t FatArchive = 0x20;

constexpr int FatShortNameSize = 13;      // "NAME.EXT" and a 0
constexpr int FatLongNameSize = 256 * 3;  // UTF-8 of 255 UTF-16 units, and a 0
constexpr uint32_t FatMaxDirectoryEntries = 65536;

struct FatChainRuns;

struct FatEntry {
    char ShortName[FatShortNameSize];
    char LongName[FatLongNameSize];  // empty when it has none
    uint8_t Attributes;
    uint32_t Size;
    uint32_t FirstCluster;
    uint16_t Date;  // DOS date and time of the last write
    uint16_t Time;
    uint64_t EntryOffset;  // image offset of the 32-byte short entry
    // The root directory (no entry of its own).
    bool IsRoot;
    // The chain as its check found it, when it was kept: then read and
    // mapped from here, and compared at each check after.
    const FatChainRuns* Runs;
};

// A walk through one directory's entries.
struct FatDirCursor {
    bool Root16;       // the fixed FAT12/16 root region
    uint32_t Cluster;  // the cluster being read (chains)
    uint32_t Index;    // entries passed
    uint32_t Steps;    // clusters passed, and a loop's watch
    uint32_t Saved;
    uint32_t Power;
    bool Done;
    bool BadStart;  // a first cluster out of range
    bool Labels;    // volume labels are entries too
    // A long name being gathered: UTF-16 units, its checksum and the
    // sequence number expected next.
    uint16_t Long[260];
    uint8_t LongChecksum;
    uint8_t LongNext;
    uint8_t LongCount;
};

FatEntry FatRootEntry(const FatVolume* volume);
void FatOpenDirectory(const FatVolume* volume, const FatEntry* dir, FatDirCursor* cursor);
// The next entry in use (deleted entries, volume labels and long name parts
// passed over): Ok with *found, or NotFound at the directory's end.
ImageError FatNextEntry(FatVolume* volume, FatDirCursor* cursor, FatEntry* found);

// Finds `name` in the directory, matched against its short and long names
// without regard to ASCII letter case. NotFound when no entry has the name.
// A volume label of that name is found only when no other entry has it.
ImageError FatFindEntry(FatVolume* volume, const FatEntry* dir, const char* name, FatEntry* found);
// Finds each of `count` names (at most FatMaxNames) in one pass over the
// directory, as FatFindEntry finds one: errors[i] Ok with found[i], or why
// not.
constexpr int FatMaxNames = 8;
ImageError FatFindEntries(FatVolume* volume, const FatEntry* dir, const char* const* names,
                          int count, FatEntry* found, ImageError* errors);

// The folders passed through from the root to a folder, each with the last
// cluster of its chain (0 for the fixed FAT12/16 root), so that a file's
// chain can be held against them.
constexpr int FatPathSize = 260;
constexpr int FatMaxDepth = 64;

struct FatFolderWalk {
    FatEntry Folder;  // the folder reached
    int Depth;        // folders below the root
    uint32_t First[FatMaxDepth + 1];
    uint32_t Last[FatMaxDepth + 1];
    // Each folder's path ends at NameEnd in Path ("\TEX\BIN").
    uint16_t NameEnd[FatMaxDepth + 1];
    char Path[FatPathSize];
};

// Starts at the root, its chain walked to its end.
ImageError FatWalkRoot(FatVolume* volume, FatFolderWalk* walk);
// Goes into the folder `name` of the folder reached ("." stays, ".." goes
// up, the root's ".." being the root), its whole chain walked: a chain
// that loops, a folder entry that gives cluster 0 (the root's) and a path
// deeper than FatMaxDepth are refused.
ImageError FatWalkInto(FatVolume* volume, FatFolderWalk* walk, const char* name);
// The same for the entry `found` of that name, found already.
ImageError FatWalkEnter(FatVolume* volume, FatFolderWalk* walk, const char* name,
                        const FatEntry& found);
// The walk to `path` from the root: "\TEX\BIN", "/TEX/BIN", "TEX\BIN",
// "./TEX/../TEX/BIN"; empty or null for the root.
ImageError FatWalkPath(FatVolume* volume, const char* path, FatFolderWalk* walk);
// The folder at `path`, as FatWalkPath reaches it.
ImageError FatFindDirectory(FatVolume* volume, const char* path, FatEntry* dir);

// Refuses what cannot be patched as a file: a volume label, a directory, a
// read-only file.
ImageError FatCheckPatchable(const FatEntry* entry);

// Reads the entry's 32 bytes again from the image: Ok when its name,
// attributes, time, date, first cluster and size are as `entry` holds them,
// else EntryChanged. For the re-check right before a write, beside
// FatCheckChain.
ImageError FatRecheckEntry(FatVolume* volume, const FatEntry* entry);

// ---- Files -----------------------------------------------------------------

// Follows the file's chain: every cluster in range, neither free nor bad, no
// loop, exactly as many clusters as its size needs (refused at the first
// cluster past them), and the FAT copies agreeing on each entry.
ImageError FatCheckChain(FatVolume* volume, const FatEntry* file);
// The same, giving the chain's last cluster (0 for an empty file). Two
// chains that share any cluster share their last one, since each cluster
// has one successor.
ImageError FatCheckChainEnd(FatVolume* volume, const FatEntry* file, uint32_t* last);
// A chain as runs of adjacent clusters, as many as fit (Complete false
// when they did not).
constexpr int FatMaxRuns = 512;

struct FatRun {
    uint32_t First;
    uint32_t Count;
};

struct FatChainRuns {
    int Count;
    bool Complete;
    FatRun Runs[FatMaxRuns];
};

// FatCheckChainEnd, keeping the chain in `runs`.
ImageError FatCheckChainRuns(FatVolume* volume, const FatEntry* file, uint32_t* last,
                             FatChainRuns* runs);

// Whether the chain from `first` reaches `cluster` within `limit`
// clusters; a chain that breaks off first does not.
bool FatChainReaches(FatVolume* volume, uint32_t first, uint32_t limit, uint32_t cluster);
// The last cluster of the chain from `first`, followed for at most `limit`
// clusters: 0 when it breaks off or runs on past them.
uint32_t FatChainEnd(FatVolume* volume, uint32_t first, uint32_t limit);

// Reads `count` bytes of the file from `offset` through its chain.
ImageError FatReadFile(FatVolume* volume, const FatEntry* file, uint32_t offset, uint8_t* dest,
                       uint32_t count);

constexpr int MaxImageExtents = 8;

struct ImageExtent {
    uint64_t Offset;  // in the image
    uint32_t Count;
};

// Where a range of a file's bytes lies in the image: one extent per run of
// adjacent clusters.
struct ImageExtents {
    int Count;
    ImageExtent Extents[MaxImageExtents];
};

ImageError FatMapRange(FatVolume* volume, const FatEntry* file, uint32_t offset, uint32_t count,
                       ImageExtents* extents);

// Writes `bytes` (as long as the extents together) at the extents, in order.
ImageError FatWriteExtents(FatVolume* volume, const ImageExtents* extents, const uint8_t* bytes);

// Flushes the image.
ImageError FatFlush(FatVolume* volume);
