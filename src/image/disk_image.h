// The disk image under a file system: its container (raw, or a fixed VHD
// whose footer is passed over; other kinds refused by name) and its
// partition table (MBR with extended boot records, or a GPT, gpt_table.h),
// each FAT partition a slice of the raw bytes that a volume is opened in.
// A new container (image_container.cpp) or partition table
// (partition_table.cpp, beside gpt_table.cpp) goes here.
#pragma once

#include <cstdint>

#include "image/fat_volume.h"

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

// The container's layer: reads the image's first sector into `head` (512
// bytes) and tells its kind, refusing images that are not raw by name; a
// fixed VHD's footer is left out of `data`, the port of the raw bytes.
ImageError OpenImageContainer(const ImagePort* port, uint8_t* head, ImagePort* data,
                              bool* fixedVhd);

// Where a volume lies: the port of the raw bytes, and the volume's offset
// and length in them.
struct ImageSlice {
    ImagePort Port;
    uint64_t Offset;
    uint64_t Limit;
};

// The slice of the disk's file system: number 0 for a bare file system or
// the only FAT partition, otherwise the partition of that number.
ImageError ChoosePartition(const DiskImage* disk, int number, ImageSlice* slice);

// Opens the disk's file system, the partition ChoosePartition chooses.
ImageError OpenImageVolume(FatVolume* volume, const DiskImage* disk, int number);
