// The FAT volume: its boot sector and parameter block checked, and the
// file allocation table read through its block cache, each link the same
// in every copy kept.
#include <cstring>

#include "image/fat_internal.h"

namespace fat_detail {

ImageError PortRead(const ImagePort* port, uint64_t offset, uint8_t* dest, uint32_t count,
                    uint64_t* counter) {
    if (offset > port->Size || count > port->Size - offset) {
        return ImageError::VolumePastEnd;
    }
    if (counter != nullptr) {
        *counter += count;
    }
    return port->ReadAt(port->Context, offset, dest, count) == 0 ? ImageError::Ok
                                                                 : ImageError::ReadFailed;
}

ImageError VolumeRead(FatVolume* volume, uint64_t offset, uint8_t* dest, uint32_t count) {
    volume->Reads++;
    return PortRead(&volume->Port, offset, dest, count, &volume->BytesRead);
}

// The label as kept: blanks trimmed, "NO NAME" for none.
void CopyLabel(char* label, const uint8_t* bytes) {
    int n = 11;
    while (n > 0 && (bytes[n - 1] == ' ' || bytes[n - 1] == 0)) {
        n--;
    }
    for (int i = 0; i < n; i++) {
        uint8_t c = bytes[i];
        label[i] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    label[n] = 0;
    if (std::strcmp(label, "NO NAME") == 0) {
        label[0] = 0;
    }
}

namespace {

// Reads one byte of FAT copy `copy` at `offset` in it, through the block
// cache.
ImageError FatByte(FatVolume* volume, uint32_t copy, uint64_t offset, uint8_t* byte) {
    int slot = copy == volume->FirstFat ? 0 : 1;
    uint64_t blockStart = offset - offset % FatBlockBytes;
    uint64_t at = volume->Base + volume->FatOffset + copy * volume->FatBytes + blockStart;
    for (int i = 0; i < FatCachedBlocks; i++) {
        if (volume->FatBlockValid[slot][i] && volume->FatBlockAt[slot][i] == at) {
            *byte = volume->FatBlock[slot][i][offset - blockStart];
            return ImageError::Ok;
        }
    }
    if (offset >= volume->FatBytes) {
        return ImageError::FatTooSmall;
    }
    int i = volume->FatBlockNext[slot];
    volume->FatBlockNext[slot] = (i + 1) % FatCachedBlocks;
    volume->FatBlockValid[slot][i] = false;
    // The FAT's size is whole sectors: a block stops at its end.
    uint64_t count = volume->FatBytes - blockStart;
    ImageError error =
        VolumeRead(volume, at, volume->FatBlock[slot][i],
                   count < FatBlockBytes ? static_cast<uint32_t>(count) : FatBlockBytes);
    if (error != ImageError::Ok) {
        return error;
    }
    volume->FatBlockValid[slot][i] = true;
    volume->FatBlockAt[slot][i] = at;
    *byte = volume->FatBlock[slot][i][offset - blockStart];
    return ImageError::Ok;
}

ImageError FatValue(FatVolume* volume, uint32_t copy, uint32_t cluster, uint32_t* value) {
    uint8_t b[4] = {0, 0, 0, 0};
    uint64_t offset;
    int width;
    switch (volume->Type) {
        case FatType::Fat12:
            offset = cluster + cluster / 2;
            width = 2;
            break;
        case FatType::Fat16:
            offset = static_cast<uint64_t>(cluster) * 2;
            width = 2;
            break;
        default:
            offset = static_cast<uint64_t>(cluster) * 4;
            width = 4;
            break;
    }
    for (int i = 0; i < width; i++) {
        ImageError error = FatByte(volume, copy, offset + i, &b[i]);
        if (error != ImageError::Ok) {
            return error;
        }
    }
    uint32_t raw = Le32(b);
    switch (volume->Type) {
        case FatType::Fat12:
            *value = (cluster & 1) != 0 ? (raw >> 4) & 0xFFF : raw & 0xFFF;
            break;
        case FatType::Fat16:
            *value = raw & 0xFFFF;
            break;
        default:
            *value = raw & 0x0FFFFFFF;
            break;
    }
    return ImageError::Ok;
}

}  // namespace

bool ClusterInRange(const FatVolume* volume, uint32_t cluster) {
    return cluster >= 2 && cluster - 2 < volume->ClusterCount;
}

// What follows `cluster` in the chain, the same in every FAT copy kept.
ImageError FollowLink(FatVolume* volume, uint32_t cluster, uint32_t* next, Link* link) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < volume->UsedFats; i++) {
        uint32_t copyValue;
        ImageError error = FatValue(volume, volume->FirstFat + i, cluster, &copyValue);
        if (error != ImageError::Ok) {
            return error;
        }
        if (i == 0) {
            value = copyValue;
        } else if (copyValue != value) {
            return ImageError::FatsDisagree;
        }
    }
    uint32_t bad = volume->Type == FatType::Fat12   ? 0xFF7
                   : volume->Type == FatType::Fat16 ? 0xFFF7
                                                    : 0x0FFFFFF7;
    *next = value;
    if (value == 0) {
        *link = Link::Free;
    } else if (value == bad) {
        *link = Link::Bad;
    } else if (value > bad) {
        *link = Link::End;
    } else if (ClusterInRange(volume, value)) {
        *link = Link::Next;
    } else {
        *link = Link::OutOfRange;
    }
    return ImageError::Ok;
}

}  // namespace fat_detail

using namespace fat_detail;

ImageError OpenFatVolume(FatVolume* volume, const ImagePort* port, uint64_t base, uint64_t extent) {
    std::memset(volume, 0, sizeof(*volume));
    volume->Port = *port;
    volume->Base = base;
    volume->Extent = extent;
    if (base > port->Size || extent > port->Size - base) {
        return ImageError::VolumePastEnd;
    }
    if (extent < 512) {
        return ImageError::VolumePastEnd;
    }
    uint8_t* boot = volume->DirBlock;
    ImageError error = VolumeRead(volume, base, boot, 512);
    if (error != ImageError::Ok) {
        return error;
    }
    if (!HasSignature(boot)) {
        return ImageError::BadSignature;
    }
    uint32_t bytesPerSector = Le16(boot + 11);
    if (!PowerOfTwo(bytesPerSector) || bytesPerSector < 512 || bytesPerSector > 4096) {
        return ImageError::BadSectorSize;
    }
    uint32_t perCluster = boot[13];
    if (!PowerOfTwo(perCluster)) {
        return ImageError::BadClusterSize;
    }
    uint32_t reserved = Le16(boot + 14);
    if (reserved == 0) {
        return ImageError::NoReservedSectors;
    }
    uint32_t fats = boot[16];
    if (fats == 0) {
        return ImageError::NoFats;
    }
    uint32_t rootEntries = Le16(boot + 17);
    uint64_t total = Le16(boot + 19) != 0 ? Le16(boot + 19) : Le32(boot + 32);
    if (total == 0) {
        return ImageError::NoSectors;
    }
    uint64_t fatSectors = Le16(boot + 22) != 0 ? Le16(boot + 22) : Le32(boot + 36);
    if (fatSectors == 0) {
        return ImageError::NoFatSectors;
    }
    uint64_t rootSectors = (rootEntries * 32 + bytesPerSector - 1) / bytesPerSector;
    uint64_t fatEnd = reserved + fats * fatSectors;
    if (fatEnd > total) {
        return ImageError::FatsPastVolume;
    }
    uint64_t dataStart = fatEnd + rootSectors;
    if (dataStart > total) {
        return ImageError::RootPastVolume;
    }
    if (total * bytesPerSector > extent) {
        return ImageError::VolumePastEnd;
    }
    uint64_t clusters = (total - dataStart) / perCluster;
    if (clusters == 0) {
        return ImageError::NoClusters;
    }
    FatType type = clusters < 4085    ? FatType::Fat12
                   : clusters < 65525 ? FatType::Fat16
                                      : FatType::Fat32;
    // Clusters past the largest number FAT32's 28 bits can hold are not there.
    if (clusters > 0x0FFFFFF5) {
        clusters = 0x0FFFFFF5;
    }
    uint64_t entries = clusters + 2;
    uint64_t needed = type == FatType::Fat12   ? (entries * 3 + 1) / 2
                      : type == FatType::Fat16 ? entries * 2
                                               : entries * 4;
    if (fatSectors * bytesPerSector < needed) {
        return ImageError::FatTooSmall;
    }

    volume->Type = type;
    volume->BytesPerSector = bytesPerSector;
    volume->SectorsPerCluster = perCluster;
    volume->ClusterBytes = bytesPerSector * perCluster;
    volume->FatCount = fats;
    volume->FirstFat = 0;
    volume->UsedFats = fats;
    volume->FatBytes = fatSectors * bytesPerSector;
    volume->FatOffset = static_cast<uint64_t>(reserved) * bytesPerSector;
    volume->RootOffset = fatEnd * bytesPerSector;
    volume->RootEntries = rootEntries;
    volume->DataOffset = dataStart * bytesPerSector;
    volume->TotalSectors = total;
    volume->ClusterCount = static_cast<uint32_t>(clusters);

    const uint8_t* label = nullptr;
    if (type == FatType::Fat32) {
        volume->RootCluster = Le32(boot + 44) & 0x0FFFFFFF;
        if (!ClusterInRange(volume, volume->RootCluster)) {
            return ImageError::BadRootCluster;
        }
        uint16_t flags = Le16(boot + 40);
        if ((flags & 0x80) != 0) {
            // Mirroring off: only the active FAT is kept.
            volume->FirstFat = flags & 0x0F;
            volume->UsedFats = 1;
            if (volume->FirstFat >= fats) {
                return ImageError::BadActiveFat;
            }
        }
        if (boot[66] == 0x29) {
            label = boot + 71;
        }
    } else {
        if (rootEntries == 0) {
            return ImageError::NoRootEntries;
        }
        if (boot[38] == 0x29) {
            label = boot + 43;
        }
    }
    if (label != nullptr) {
        CopyLabel(volume->Label, label);
    }
    FatDropCaches(volume);
    RootLabel(volume);
    return ImageError::Ok;
}

void FatDropCaches(FatVolume* volume) {
    for (auto& valid : volume->FatBlockValid) {
        for (bool& block : valid) {
            block = false;
        }
    }
    volume->DirBlockLength = 0;
}
