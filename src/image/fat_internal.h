// What the image reader's files share among themselves and no one else:
// little-endian fields, reads through a port counted, the boot sector's
// signature and label, a FAT link followed and a chain walked, a cluster's
// offset, and the directory cache the volume's label is read through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "image/fat_image.h"

namespace fat_detail {

inline uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t Le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline uint32_t Be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

inline bool PowerOfTwo(uint32_t n) {
    return n != 0 && (n & (n - 1)) == 0;
}

inline bool Starts(const uint8_t* bytes, const char* magic, size_t n) {
    return std::memcmp(bytes, magic, n) == 0;
}

inline bool HasSignature(const uint8_t* sector) {
    return sector[510] == 0x55 && sector[511] == 0xAA;
}

// Names compared without regard to ASCII letter case.
bool SameName(const char* a, const char* b);

// Reads through the port what lies inside the image, counting it.
ImageError PortRead(const ImagePort* port, uint64_t offset, uint8_t* dest, uint32_t count,
                    uint64_t* counter);
ImageError VolumeRead(FatVolume* volume, uint64_t offset, uint8_t* dest, uint32_t count);

// The label as kept: blanks trimmed, "NO NAME" for none.
void CopyLabel(char* label, const uint8_t* bytes);

enum class Link : uint8_t { Next, End, Free, Bad, OutOfRange };

bool ClusterInRange(const FatVolume* volume, uint32_t cluster);
// What follows `cluster` in the chain, the same in every FAT copy kept.
ImageError FollowLink(FatVolume* volume, uint32_t cluster, uint32_t* next, Link* link);
uint64_t ClusterOffset(const FatVolume* volume, uint32_t cluster);

ImageError StartWalk(const FatVolume* volume, uint32_t first, ChainWalk* walk);
// Moves to the next cluster; *end when the chain ends at this one.
ImageError StepWalk(FatVolume* volume, ChainWalk* walk, bool* end);

// Scans the root directory for the volume label entry.
void RootLabel(FatVolume* volume);

}  // namespace fat_detail
