// A FAT volume's directories: entries with their long names, names looked
// up without regard to letter case, and the folders along a path walked
// from the root.
#pragma once

#include <cstdint>

#include "image/fat_volume.h"

constexpr uint8_t FatReadOnly = 0x01;
constexpr uint8_t FatHidden = 0x02;
constexpr uint8_t FatSystem = 0x04;
constexpr uint8_t FatVolumeLabel = 0x08;
constexpr uint8_t FatDirectory = 0x10;
constexpr uint8_t FatArchive = 0x20;

constexpr int FatShortNameSize = 13;      // "NAME.EXT" and a 0
constexpr int FatLongNameSize = 256 * 3;  // UTF-8 of 255 UTF-16 units, and a 0
constexpr uint32_t FatMaxDirectoryEntries = 65536;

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
    bool Root16;     // the fixed FAT12/16 root region
    ChainWalk Walk;  // the chain's walk, at the cluster being read
    uint32_t Index;  // entries passed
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
