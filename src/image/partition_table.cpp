// The partition table: an MBR with its chain of extended boot records, or
// a GPT behind a protective MBR (gpt_table.cpp); each FAT partition a slice
// of the container's bytes, from its first sector and as long as it is.
#include <cstring>

#include "image/fat_internal.h"
#include "image/gpt_table.h"

using namespace fat_detail;

namespace {

// The DOS, LBA and Linux codes for an extended partition; all three hold the same chain of boot
// records, so they are read alike.
bool IsExtendedType(uint8_t type) {
    return type == 0x05 || type == 0x0F || type == 0x85;
}

// A boot sector's start: a jump to its code.
bool LooksLikeBootSector(const uint8_t* sector) {
    // The byte between 0xEB and 0x90 is the jump's distance and differs between formatters, so it
    // is not compared.
    return (sector[0] == 0xEB && sector[2] == 0x90) || sector[0] == 0xE9;
}

// Checks the FAT parameter block: bytes per sector a power of two from 512 to 4096, sectors per
// cluster a power of two, and reserved sectors and FAT copies not zero. OpenDiskImage needs it
// because some MBRs start with a jump too.
bool PlausibleParameters(const uint8_t* sector) {
    uint32_t bytes = Le16(sector + 11);
    return PowerOfTwo(bytes) && bytes >= 512 && bytes <= 4096 && PowerOfTwo(sector[13]) &&
           Le16(sector + 14) != 0 && sector[16] != 0;
}

// The four 16-byte entries start at 446 and end at 510, just before the signature. One status byte
// other than 0x00 or 0x80 rejects the sector, since boot code or text lies there in a file
// system's boot sector. A table whose entries are all empty is rejected as well.
bool PlausibleTable(const uint8_t* sector) {
    if (!HasSignature(sector)) {
        return false;
    }
    bool any = false;
    for (int i = 0; i < 4; i++) {
        const uint8_t* entry = sector + 446 + 16 * i;
        if (entry[0] != 0x00 && entry[0] != 0x80) {
            return false;
        }
        if (entry[4] != 0 && Le32(entry + 12) != 0) {
            any = true;
        }
    }
    return any;
}

// Appends an entry if it is a FAT partition. The array's capacity is not checked here: callers
// bound the calls, by four primary slots and by MaxLogicalPartitions records.
ImageError AddPartition(DiskImage* disk, int number, const uint8_t* entry, uint64_t base,
                        uint64_t limit) {
    uint64_t first = base + Le32(entry + 8);
    uint64_t count = Le32(entry + 12);
    // Checked before the type, so a partition of another system that runs past the limit also
    // fails the whole table. The sums are 64-bit and cannot wrap.
    if (first + count > limit) {
        return ImageError::PartitionPastEnd;
    }
    if (!IsFatPartitionType(entry[4]) || count == 0) {
        return ImageError::Ok;
    }
    FatPartition* part = &disk->Partitions[disk->PartitionCount++];
    part->Number = number;
    part->Type = entry[4];
    part->Gpt = GptType::None;
    part->FirstSector = first;
    part->SectorCount = count;
    part->Label[0] = 0;
    return ImageError::Ok;
}

// The logical partitions in the chain of boot records that starts at the
// extended partition's first sector; links are relative to that sector.
ImageError ReadLogicalPartitions(DiskImage* disk, uint64_t start, uint64_t count) {
    uint8_t sector[512];
    uint64_t record = start;
    int number = 5;
    for (int records = 0;; records++) {
        // Bounds a chain whose links run in a circle, which would otherwise never end.
        if (records >= MaxLogicalPartitions) {
            return ImageError::BadPartitionTable;
        }
        // Each record must lie inside the extended partition and inside the image's data before it
        // is read.
        if (record < start || record >= start + count || (record + 1) * 512 > disk->DataSize) {
            return ImageError::PartitionPastEnd;
        }
        ImageError error = PortRead(&disk->Port, record * 512, sector, 512, nullptr);
        if (error != ImageError::Ok) {
            return error;
        }
        if (!HasSignature(sector)) {
            return ImageError::BadPartitionTable;
        }
        const uint8_t* logical = sector + 446;
        const uint8_t* link = sector + 462;
        if (logical[4] != 0) {
            // The entry's start is relative to its own record, unlike the links: with start 2048
            // and a link of 4096 the record is sector 6144, and an entry start of 63 gives sector
            // 6207. The number advances for partitions that are not FAT too, so the later ones
            // keep their usual numbers.
            error = AddPartition(disk, number++, logical, record, start + count);
            if (error != ImageError::Ok) {
                return error;
            }
        }
        // A link to relative sector 0 would lead back to the first record, so it ends the chain as
        // an empty link does.
        if (link[4] == 0 || Le32(link + 8) == 0) {
            return ImageError::Ok;
        }
        record = start + Le32(link + 8);
    }
}

ImageError ReadPartitionTable(DiskImage* disk, const uint8_t* mbr) {
    // Rounds down: a last piece shorter than 512 bytes belongs to no partition.
    uint64_t sectors = disk->DataSize / 512;
    // A protective MBR stands for the GPT behind it.
    for (int i = 0; i < 4; i++) {
        // All four slots are searched before any entry is added, so a 0xEE entry in any of them
        // leaves the other MBR entries unused.
        if (mbr[446 + 16 * i + 4] == 0xEE) {
            ImageError error = ReadGptPartitions(disk);
            return error != ImageError::Ok || disk->PartitionCount > 0 ? error
                                                                       : ImageError::NoFatPartition;
        }
    }
    bool extendedSeen = false;
    for (int i = 0; i < 4; i++) {
        const uint8_t* entry = mbr + 446 + 16 * i;
        uint8_t type = entry[4];
        if (type == 0) {
            continue;
        }
        uint64_t first = Le32(entry + 8);
        uint64_t count = Le32(entry + 12);
        if (IsExtendedType(type)) {
            if (first + count > sectors) {
                return ImageError::PartitionPastEnd;
            }
            // Only the first extended partition that is not empty is followed, as logical numbers
            // start at 5 once. A further one has its bounds checked and is then passed over.
            if (!extendedSeen && first != 0 && count != 0) {
                extendedSeen = true;
                disk->ExtendedNumber = i + 1;
                ImageError error = ReadLogicalPartitions(disk, first, count);
                if (error != ImageError::Ok) {
                    return error;
                }
            }
            continue;
        }
        ImageError error = AddPartition(disk, i + 1, entry, 0, sectors);
        if (error != ImageError::Ok) {
            return error;
        }
    }
    // Primary ones by slot, then logical ones: fdisk's order.
    for (int i = 1; i < disk->PartitionCount; i++) {
        FatPartition moving = disk->Partitions[i];
        int j = i;
        // Logical partitions were added when their slot was met, so with the extended partition in
        // slot 2 the numbers may stand as 1, 5, 6, 3; moving 3 shifts 6 and 5 up and gives 1, 3,
        // 5, 6.
        for (; j > 0 && disk->Partitions[j - 1].Number > moving.Number; j--) {
            disk->Partitions[j] = disk->Partitions[j - 1];
        }
        disk->Partitions[j] = moving;
    }
    return disk->PartitionCount == 0 ? ImageError::NoFatPartition : ImageError::Ok;
}

// The image's raw bytes from a partition's first sector, as long as it is;
// the whole of them for a bare file system (no partition).
ImageSlice PartitionSlice(const DiskImage* disk, const FatPartition* part) {
    ImageSlice slice{disk->Port, 0, disk->DataSize};
    // The copied port reports the size of the container's data, not that of the file it was opened
    // on.
    slice.Port.Size = disk->DataSize;
    if (part != nullptr) {
        slice.Offset = part->FirstSector * 512;
        slice.Limit = part->SectorCount * 512;
    }
    return slice;
}

}  // namespace

bool IsFatPartitionType(uint8_t type) {
    // Clearing bit 0x10 folds the hidden types onto the plain ones: 0x1B becomes 0x0B. The
    // extended types 0x05 and 0x0F match no case.
    switch (type & 0xEF) {
        case 0x01:
        case 0x04:
        case 0x06:
        case 0x0B:
        case 0x0C:
        case 0x0E:
            return true;
        default:
            return false;
    }
}

ImageError OpenDiskImage(DiskImage* disk, const ImagePort* port) {
    disk->Port = *port;
    disk->DataSize = port->Size;
    disk->FixedVhd = false;
    disk->Bare = false;
    disk->ExtendedNumber = 0;
    disk->PartitionCount = 0;
    uint8_t head[512];
    ImagePort data;
    ImageError error = OpenImageContainer(port, head, &data, &disk->FixedVhd);
    disk->DataSize = data.Size;
    if (error != ImageError::Ok) {
        return error;
    }

    bool table = PlausibleTable(head);
    // Sound parameters win even when the table looks plausible. A jump without them counts as a
    // bare file system only if there is no table either; its faults then show when the volume is
    // opened.
    if (LooksLikeBootSector(head) && (PlausibleParameters(head) || !table)) {
        disk->Bare = true;
        return ImageError::Ok;
    }
    if (!table) {
        return ImageError::NoFileSystem;
    }
    error = ReadPartitionTable(disk, head);
    if (error != ImageError::Ok) {
        return error;
    }
    FatVolume volume;
    for (int i = 0; i < disk->PartitionCount; i++) {
        FatPartition* part = &disk->Partitions[i];
        const ImageSlice slice = PartitionSlice(disk, part);
        // Opened only for the label. A partition that fails to open stays in the list without one,
        // and the image still opens.
        if (OpenFatVolume(&volume, &slice.Port, slice.Offset, slice.Limit) == ImageError::Ok) {
            std::memcpy(part->Label, volume.Label, FatLabelSize);
        }
    }
    return ImageError::Ok;
}

// Number 0 means that none was named: it takes the whole of a bare image or the only FAT
// partition, and is refused when there are several. Other numbers are compared with the
// partition's Number, not its place in the array, so 5 may be the second element.
ImageError ChoosePartition(const DiskImage* disk, int number, ImageSlice* slice) {
    if (disk->Bare) {
        if (number != 0) {
            return ImageError::NoPartitionTable;
        }
        *slice = PartitionSlice(disk, nullptr);
        return ImageError::Ok;
    }
    const FatPartition* chosen = nullptr;
    if (number == 0) {
        if (disk->PartitionCount > 1) {
            return ImageError::SeveralPartitions;
        }
        if (disk->PartitionCount == 1) {
            chosen = &disk->Partitions[0];
        }
    } else {
        for (int i = 0; i < disk->PartitionCount; i++) {
            if (disk->Partitions[i].Number == number) {
                chosen = &disk->Partitions[i];
            }
        }
    }
    if (chosen == nullptr) {
        return disk->PartitionCount == 0 ? ImageError::NoFatPartition : ImageError::NoSuchPartition;
    }
    *slice = PartitionSlice(disk, chosen);
    return ImageError::Ok;
}

ImageError OpenImageVolume(FatVolume* volume, const DiskImage* disk, int number) {
    ImageSlice slice;
    ImageError error = ChoosePartition(disk, number, &slice);
    if (error != ImageError::Ok) {
        return error;
    }
    return OpenFatVolume(volume, &slice.Port, slice.Offset, slice.Limit);
}
