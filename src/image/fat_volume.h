// A FAT12, FAT16 or FAT32 file system in an image: its parameters from the
// boot sector, its FAT read through a cache of blocks, a cluster chain
// walked with a loop's watch and kept as runs, and in-place patches of
// existing file bytes. No allocation and no directory write, so every file
// keeps its directory entry (and its DOS time) exactly.
#pragma once

#include <cstdint>

#include "image/image_port.h"

enum class FatType : uint8_t { Fat12, Fat16, Fat32 };

constexpr int FatLabelSize = 12;  // 11 characters and a 0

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

// A walk along a chain, watching for a loop (Brent's way: a cluster kept at
// each power of two of steps; meeting it again is a loop).
struct ChainWalk {
    uint32_t Cluster;
    uint32_t Count;  // clusters reached, this one included
    uint32_t Saved;
    uint32_t Power;
    uint32_t Steps;
};

// ---- Files -----------------------------------------------------------------

struct FatEntry;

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
