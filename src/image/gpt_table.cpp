#include "image/gpt_table.h"

#include <cstring>

#include "image/fat_internal.h"

using fat_detail::Le32;

namespace {

constexpr uint32_t Sector = 512;
// The entry array is read a sector at a time; more entries than this is no
// table a partitioning tool makes.
constexpr uint32_t MaxEntries = 1024;

const uint8_t BasicDataGuid[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                   0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
const uint8_t EfiSystemGuid[16] = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                                   0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};

uint64_t Le64(const uint8_t* p) {
    return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32);
}

bool ReadSector(const DiskImage* disk, uint64_t lba, uint8_t* sector) {
    const uint64_t sectors = disk->DataSize / Sector;
    return lba < sectors &&
           disk->Port.ReadAt(disk->Port.Context, lba * Sector, sector, Sector) == 0;
}

struct Header {
    uint64_t FirstUsable;
    uint64_t LastUsable;
    uint64_t EntriesLba;
    uint32_t EntryCount;
    uint32_t EntrySize;
    uint32_t EntriesCrc;
};

// The header at `lba`: its signature, its size and its checksum, and an
// entry array of a size that can be read.
bool ReadHeader(const DiskImage* disk, uint64_t lba, Header* header) {
    uint8_t sector[Sector];
    if (!ReadSector(disk, lba, sector) || std::memcmp(sector, "EFI PART", 8) != 0) {
        return false;
    }
    const uint32_t size = Le32(sector + 12);
    if (size < 92 || size > Sector || Le64(sector + 24) != lba) {
        return false;
    }
    const uint32_t crc = Le32(sector + 16);
    std::memset(sector + 16, 0, 4);
    if (GptCrc32(0, sector, size) != crc) {
        return false;
    }
    *header = {Le64(sector + 40), Le64(sector + 48), Le64(sector + 72),
               Le32(sector + 80), Le32(sector + 84), Le32(sector + 88)};
    return header->EntrySize >= 128 && header->EntrySize <= Sector &&
           Sector % header->EntrySize == 0 && header->EntryCount <= MaxEntries;
}

// Goes through the header's entry array: its checksum, and, when `disk` is
// to be filled, each FAT partition in it added.
ImageError ReadEntries(DiskImage* disk, const Header& header, bool fill) {
    const uint32_t perSector = Sector / header.EntrySize;
    const uint64_t sectors = disk->DataSize / Sector;
    uint8_t sector[Sector];
    uint32_t crc = 0;
    for (uint32_t i = 0; i < header.EntryCount; i++) {
        if (i % perSector == 0 && !ReadSector(disk, header.EntriesLba + i / perSector, sector)) {
            return ImageError::GptDamaged;
        }
        const uint8_t* entry = sector + (i % perSector) * header.EntrySize;
        crc = GptCrc32(crc, entry, header.EntrySize);
        if (!fill) {
            continue;
        }
        const GptType type = std::memcmp(entry, BasicDataGuid, 16) == 0   ? GptType::BasicData
                             : std::memcmp(entry, EfiSystemGuid, 16) == 0 ? GptType::EfiSystem
                                                                          : GptType::None;
        const uint64_t first = Le64(entry + 32);
        const uint64_t last = Le64(entry + 40);
        if (type == GptType::None) {
            continue;
        }
        if (last < first || last >= sectors) {
            return ImageError::PartitionPastEnd;
        }
        if (disk->PartitionCount >= MaxPartitions) {
            return ImageError::BadPartitionTable;
        }
        FatPartition* part = &disk->Partitions[disk->PartitionCount++];
        part->Number = static_cast<int>(i + 1);
        // The MBR type byte that stands for each.
        part->Type = type == GptType::EfiSystem ? 0xEF : 0x0C;
        part->Gpt = type;
        part->FirstSector = first;
        part->SectorCount = last - first + 1;
        part->Label[0] = 0;
    }
    return crc == header.EntriesCrc ? ImageError::Ok : ImageError::GptDamaged;
}

}  // namespace

uint32_t GptCrc32(uint32_t crc, const uint8_t* bytes, uint32_t count) {
    crc = ~crc;
    for (uint32_t i = 0; i < count; i++) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; bit++) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }
    }
    return ~crc;
}

ImageError ReadGptPartitions(DiskImage* disk) {
    Header header;
    // The entry array's checksum is checked before anything of it is taken.
    if (ReadHeader(disk, 1, &header) && ReadEntries(disk, header, false) == ImageError::Ok) {
        return ReadEntries(disk, header, true);
    }
    const uint64_t sectors = disk->DataSize / Sector;
    Header backup;
    return sectors > 2 && ReadHeader(disk, sectors - 1, &backup) &&
                   ReadEntries(disk, backup, false) == ImageError::Ok
               ? ImageError::GptPrimaryDamaged
               : ImageError::GptDamaged;
}
