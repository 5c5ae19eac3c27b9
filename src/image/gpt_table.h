// A GPT partition table: its header and entry array read through the disk's
// port, both checksums checked, and its FAT partitions (basic data and EFI
// system, by type GUID) added to the disk, numbered by their entry's place
// as sfdisk lists them. The backup header at the disk's end is read only to
// tell a damaged primary from a damaged table.
#pragma once

#include "image/disk_image.h"

ImageError ReadGptPartitions(DiskImage* disk);

// The CRC-32 of GPT headers and entry arrays (as zlib's), carried on from
// `crc` (0 to start).
uint32_t GptCrc32(uint32_t crc, const uint8_t* bytes, uint32_t count);
