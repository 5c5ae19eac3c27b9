#include "fat_image.h"

#include <cstring>

#include "gpt_table.h"

namespace {

uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint32_t Be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

bool PowerOfTwo(uint32_t n) {
    // Clearing the lowest set bit leaves zero just when one bit was set: 512 & 511 is 0, 768 & 767
    // is 512. Zero has to be excluded by itself, since it would pass the second test.
    return n != 0 && (n & (n - 1)) == 0;
}

bool Starts(const uint8_t* bytes, const char* magic, size_t n) {
    return std::memcmp(bytes, magic, n) == 0;
}

char UpperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameName(const char* a, const char* b) {
    for (;; a++, b++) {
        // Case folding covers ASCII letters alone; bytes from 0x80 up must match exactly, so
        // accented letters in different case do not compare equal.
        if (UpperAscii(*a) != UpperAscii(*b)) {
            return false;
        }
        if (*a == 0) {
            return true;
        }
    }
}

// Reads through the port what lies inside the image, counting it.
ImageError PortRead(const ImagePort* port, uint64_t offset, uint8_t* dest, uint32_t count,
                    uint64_t* counter) {
    // Subtracting from Size after the first test keeps the sum offset + count from wrapping round
    // for huge offsets.
    if (offset > port->Size || count > port->Size - offset) {
        return ImageError::VolumePastEnd;
    }
    // The count is raised before the read, so bytes of a failed read are included. A null counter
    // means that nobody is counting, as while the partition table is read.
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

// ---- The image's kind --------------------------------------------------

ImageError KindFromHead(const uint8_t* head) {
    if (Starts(head, "QFI\xfb", 4)) {
        return ImageError::Qcow2;
    }
    if (Starts(head, "KDMV", 4) || Starts(head, "# Disk DescriptorFile", 21)) {
        return ImageError::Vmdk;
    }
    if (Le32(head + 0x40) == 0xbeda107f) {
        return ImageError::Vdi;
    }
    if (Starts(head, "vhdxfile", 8)) {
        return ImageError::Vhdx;
    }
    if (head[0] == 0x1f && head[1] == 0x8b) {
        return ImageError::Gzip;
    }
    if (Starts(head,
               "\xfd"
               "7zXZ\0",
               6)) {
        return ImageError::Xz;
    }
    if (Starts(head, "BZh", 3) && head[3] >= '1' && head[3] <= '9') {
        return ImageError::Bzip2;
    }
    if (Starts(head, "\x28\xb5\x2f\xfd", 4)) {
        return ImageError::Zstd;
    }
    return ImageError::Ok;
}

// A VHD footer's verdict: Ok when it is none.
ImageError VhdFooter(const uint8_t* sector, bool* fixed) {
    *fixed = false;
    if (!Starts(sector, "conectix", 8)) {
        return ImageError::Ok;
    }
    // VHD fields are big-endian, unlike those of the FAT structures. Type 2 is a fixed disk, whose
    // data is a plain raw image in front of the footer; types 3 and 4 are dynamic and differencing
    // disks, which keep their data in blocks.
    uint32_t type = Be32(sector + 60);
    if (type == 2) {
        *fixed = true;
        return ImageError::Ok;
    }
    return type == 3 || type == 4 ? ImageError::DynamicVhd : ImageError::UnknownVhd;
}

// ---- The partition table -----------------------------------------------

bool IsExtendedType(uint8_t type) {
    return type == 0x05 || type == 0x0F || type == 0x85;
}

// A boot sector's start: a jump to its code.
bool LooksLikeBootSector(const uint8_t* sector) {
    // EB is a short jump of two bytes, padded with a NOP (90) in the third; E9 is a near jump that
    // fills all three bytes.
    return (sector[0] == 0xEB && sector[2] == 0x90) || sector[0] == 0xE9;
}

bool PlausibleParameters(const uint8_t* sector) {
    // A loose test used just to tell a FAT boot sector from a partition table; OpenFatVolume
    // repeats these checks with a separate error for each.
    uint32_t bytes = Le16(sector + 11);
    return PowerOfTwo(bytes) && bytes >= 512 && bytes <= 4096 && PowerOfTwo(sector[13]) &&
           Le16(sector + 14) != 0 && sector[16] != 0;
}

bool HasSignature(const uint8_t* sector) {
    return sector[510] == 0x55 && sector[511] == 0xAA;
}

bool PlausibleTable(const uint8_t* sector) {
    if (!HasSignature(sector)) {
        return false;
    }
    bool any = false;
    for (int i = 0; i < 4; i++) {
        // Four entries of 16 bytes start at 446 and end at 510, where the signature begins. Byte 0
        // is the boot flag, which can be 00 or 80 alone; other values show that these bytes are
        // code or text and no table.
        const uint8_t* entry = sector + 446 + 16 * i;
        if (entry[0] != 0x00 && entry[0] != 0x80) {
            return false;
        }
        // An entry counts when it has both a type and a sector count. A table with four empty
        // entries is refused, so a sector that merely bears the signature does not pass as
        // partitioned.
        if (entry[4] != 0 && Le32(entry + 12) != 0) {
            any = true;
        }
    }
    return any;
}

// The label as kept: blanks trimmed, "NO NAME" for none.
void CopyLabel(char* label, const uint8_t* bytes) {
    // The label field has 11 bytes and no terminator, so `label` must have room for 12.
    int n = 11;
    while (n > 0 && (bytes[n - 1] == ' ' || bytes[n - 1] == 0)) {
        n--;
    }
    for (int i = 0; i < n; i++) {
        uint8_t c = bytes[i];
        label[i] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    label[n] = 0;
    // Compared after trimming, because the placeholder is padded with blanks on disk.
    if (std::strcmp(label, "NO NAME") == 0) {
        label[0] = 0;
    }
}

ImageError AddPartition(DiskImage* disk, int number, const uint8_t* entry, uint64_t base,
                        uint64_t limit) {
    uint64_t first = base + Le32(entry + 8);
    uint64_t count = Le32(entry + 12);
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
    // Logical partitions are numbered from 5 whatever the number of primary ones, since 1 to 4
    // belong to the table's slots.
    int number = 5;
    for (int records = 0;; records++) {
        // This bound also ends a chain whose links form a loop, which would otherwise be followed
        // for ever.
        if (records >= MaxLogicalPartitions) {
            return ImageError::BadPartitionTable;
        }
        // Each record must lie inside the extended partition and inside the image's data; the
        // second test guards the 512-byte read that follows.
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
        // The first entry of a boot record describes its logical partition and the second links to
        // the next record; the other two are ignored.
        const uint8_t* logical = sector + 446;
        const uint8_t* link = sector + 462;
        // A record without a logical partition uses up no number, and its link is still followed.
        if (logical[4] != 0) {
            error = AddPartition(disk, number++, logical, record, start + count);
            if (error != ImageError::Ok) {
                return error;
            }
        }
        if (link[4] == 0 || Le32(link + 8) == 0) {
            return ImageError::Ok;
        }
        // Two bases are in play: the link counts from the extended partition's start, the logical
        // entry above from its own record. With start 2048 and a link of 10000 the next record is
        // at sector 12048.
        record = start + Le32(link + 8);
    }
}

ImageError ReadPartitionTable(DiskImage* disk, const uint8_t* mbr) {
    uint64_t sectors = disk->DataSize / 512;
    // A protective MBR stands for the GPT behind it.
    for (int i = 0; i < 4; i++) {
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
        for (; j > 0 && disk->Partitions[j - 1].Number > moving.Number; j--) {
            disk->Partitions[j] = disk->Partitions[j - 1];
        }
        disk->Partitions[j] = moving;
    }
    return disk->PartitionCount == 0 ? ImageError::NoFatPartition : ImageError::Ok;
}

// ---- The file allocation table -----------------------------------------

enum class Link : uint8_t { Next, End, Free, Bad, OutOfRange };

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
            // FAT12 packs two entries into three bytes. Cluster 4 starts at byte 6 and cluster 5
            // at byte 7, sharing byte 7 between them.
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
    // Fetched byte by byte because a FAT12 entry can straddle sectors: with 512-byte sectors,
    // cluster 341 occupies bytes 511 and 512. The cache keeps this from costing one read per byte.
    for (int i = 0; i < width; i++) {
        ImageError error = FatByte(volume, copy, offset + i, &b[i]);
        if (error != ImageError::Ok) {
            return error;
        }
    }
    uint32_t raw = Le32(b);
    // An odd FAT12 cluster has the upper 12 of the 16 bits and an even one the lower 12. FAT32
    // entries use 28 bits; the top four are reserved and must not influence the result.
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

bool ClusterInRange(const FatVolume* volume, uint32_t cluster) {
    // Cluster numbers start at 2, so a count of 100 allows 2 to 101. The first test must stand in
    // front, because cluster - 2 would wrap for 0 and 1.
    return cluster >= 2 && cluster - 2 < volume->ClusterCount;
}

// What follows `cluster` in the chain, the same in every FAT copy kept.
ImageError FollowLink(FatVolume* volume, uint32_t cluster, uint32_t* next, Link* link) {
    uint32_t value = 0;
    // UsedFats is the count of all copies when they are mirrored and 1 when a single copy is
    // active. A difference is an error and not a vote, since nothing here tells which copy is
    // right.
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
    // Values above the bad mark end a chain, as 0xFF8 to 0xFFF do on FAT12. The special values are
    // therefore sorted out before the range test, and a value of 1 or one past the last cluster
    // ends up as OutOfRange.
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

// A walk along a chain, watching for a loop (Brent's way: a cluster kept at
// each power of two of steps; meeting it again is a loop).
struct ChainWalk {
    // The cluster reached so far; a StepWalk that meets the end or an error leaves it unchanged.
    uint32_t Cluster;
    uint32_t Count;  // clusters reached, this one included
    // The cluster kept for comparison; coming back to it proves a loop.
    uint32_t Saved;
    // How many steps are made before Saved moves on; doubled at each move, so that a loop of
    // whatever length is at last spanned.
    uint32_t Power;
    // Steps made since Saved last moved.
    uint32_t Steps;
};

ImageError StartWalk(const FatVolume* volume, uint32_t first, ChainWalk* walk) {
    // StepWalk and ClusterOffset rely on a cluster in range. The start comes from a directory
    // entry and is checked here; later ones are checked by FollowLink.
    if (!ClusterInRange(volume, first)) {
        return ImageError::ClusterOutOfRange;
    }
    *walk = ChainWalk{first, 1, first, 1, 0};
    return ImageError::Ok;
}

// Moves to the next cluster; *end when the chain ends at this one.
ImageError StepWalk(FatVolume* volume, ChainWalk* walk, bool* end) {
    uint32_t next;
    Link link;
    // A link to a free, bad or impossible cluster is an error of its own, so that callers can tell
    // kinds of damage apart and do not take them for a normal end.
    ImageError error = FollowLink(volume, walk->Cluster, &next, &link);
    if (error != ImageError::Ok) {
        return error;
    }
    *end = false;
    switch (link) {
        case Link::End:
            *end = true;
            return ImageError::Ok;
        case Link::Free:
            return ImageError::FreeCluster;
        case Link::Bad:
            return ImageError::BadCluster;
        case Link::OutOfRange:
            return ImageError::ClusterOutOfRange;
        case Link::Next:
            break;
    }
    // The count is a second bound: a chain cannot hold more different clusters than the volume
    // has, so a further link at that point must repeat one.
    if (next == walk->Saved || walk->Count >= volume->ClusterCount) {
        return ImageError::ChainLoops;
    }
    walk->Cluster = next;
    walk->Count++;
    // Saved becomes the 2nd, 4th, 8th cluster and so on. This finds a loop with constant memory,
    // at the price of going round it for a while first.
    if (++walk->Steps == walk->Power) {
        walk->Saved = next;
        walk->Power *= 2;
        walk->Steps = 0;
    }
    return ImageError::Ok;
}

uint64_t ClusterOffset(const FatVolume* volume, uint32_t cluster) {
    // `cluster` must be at least 2, or the subtraction wraps. With clusters of 2048 bytes, cluster
    // 5 lies 6144 bytes after the start of the data area.
    return volume->Base + volume->DataOffset +
           static_cast<uint64_t>(cluster - 2) * volume->ClusterBytes;
}

// ---- Directories -------------------------------------------------------

uint8_t ShortChecksum(const uint8_t* name) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; i++) {
        // Rotates the sum right by one bit and adds the next byte, modulo 256, over the 11 raw
        // bytes of the short name. The long name parts carry the same sum, which ties them to
        // their entry.
        sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
    }
    return sum;
}

// The 8.3 name as it stands: only trailing blanks are padding, so a blank
// inside ("TEX Q   EXE") stays and the name is "TEX Q.EXE", not "TEX.EXE".
void ShortName(const uint8_t* raw, char* out) {
    int base = 8;
    while (base > 0 && raw[base - 1] == ' ') {
        base--;
    }
    int extension = 3;
    while (extension > 0 && raw[8 + extension - 1] == ' ') {
        extension--;
    }
    int n = 0;
    for (int i = 0; i < base; i++) {
        uint8_t c = i == 0 && raw[0] == 0x05 ? 0xE5 : raw[i];
        out[n++] = static_cast<char>(c);
    }
    if (extension > 0) {
        out[n++] = '.';
        for (int i = 8; i < 8 + extension; i++) {
            out[n++] = static_cast<char>(raw[i]);
        }
    }
    out[n] = 0;
}

void PutUtf8(char* out, int* n, uint32_t code) {
    // Appends one to four bytes without a terminator or a bounds check; the caller keeps the room.
    // Code 0x20AC takes the third branch and gives E2 82 AC.
    if (code < 0x80) {
        out[(*n)++] = static_cast<char>(code);
    } else if (code < 0x800) {
        out[(*n)++] = static_cast<char>(0xC0 | (code >> 6));
        out[(*n)++] = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out[(*n)++] = static_cast<char>(0xE0 | (code >> 12));
        out[(*n)++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out[(*n)++] = static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out[(*n)++] = static_cast<char>(0xF0 | (code >> 18));
        out[(*n)++] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out[(*n)++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out[(*n)++] = static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The gathered long name as UTF-8 (a unit that cannot be one, '?').
void LongName(const uint16_t* units, int count, char* out) {
    int n = 0;
    for (int i = 0; i < count && units[i] != 0; i++) {
        uint32_t code = units[i];
        // A high surrogate followed by a low one makes a single code: D83D DE00 becomes 0x1F600,
        // and the extra i++ passes over the second unit. A surrogate without its partner falls to
        // the next branch.
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < count && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            i++;
        } else if (code >= 0xD800 && code < 0xE000) {
            code = '?';
        }
        // Room is kept for the longest code, four bytes, and the terminator. A name that would not
        // fit is cut between characters, never inside one.
        if (n + 4 >= FatLongNameSize) {
            break;
        }
        PutUtf8(out, &n, code);
    }
    out[n] = 0;
}

void ForgetLongName(FatDirCursor* cursor) {
    // A LongCount of 0 tells FillEntry that there is no long name, and a LongNext of 0 makes
    // GatherLongName refuse a part that does not start a new name.
    cursor->LongCount = 0;
    cursor->LongNext = 0;
}

// Takes one long name part into the name being gathered.
void GatherLongName(FatDirCursor* cursor, const uint8_t* raw) {
    uint8_t order = raw[0];
    int sequence = order & 0x1F;
    // Parts are stored last first, just in front of the short entry. The one flagged 0x40
    // therefore comes first, and its number is the count of parts; the rest must follow in
    // descending order with the same checksum.
    if ((order & 0x40) != 0) {
        // The limit of 20 parts keeps the highest index written below at 259: 19 * 13 + 12.
        if (sequence == 0 || sequence > 20) {
            ForgetLongName(cursor);
            return;
        }
        cursor->LongCount = static_cast<uint8_t>(sequence);
        cursor->LongNext = static_cast<uint8_t>(sequence);
        cursor->LongChecksum = raw[13];
        for (uint16_t& unit : cursor->Long) {
            unit = 0;
        }
    } else if (cursor->LongNext == 0 || sequence != cursor->LongNext ||
               raw[13] != cursor->LongChecksum) {
        ForgetLongName(cursor);
        return;
    }
    if (sequence != cursor->LongNext) {
        ForgetLongName(cursor);
        return;
    }
    // The 13 characters sit in three groups, between the bytes that hold the order, attributes,
    // type, checksum and a cluster field.
    static const uint8_t places[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int i = 0; i < 13; i++) {
        // Placed by part number and not by arrival, so part 2 fills units 13 to 25.
        cursor->Long[(sequence - 1) * 13 + i] = Le16(raw + places[i]);
    }
    // Reaches 0 when part 1 is in, which FillEntry takes as the sign of a complete name.
    cursor->LongNext--;
}

// Reads the directory entry at `offset` through the directory cache; on a
// miss, `available` bytes of the directory lie there one after another, and
// as many of them as the cache holds are read at once.
ImageError DirectoryBytes(FatVolume* volume, uint64_t offset, uint32_t available,
                          const uint8_t** raw) {
    if (volume->DirBlockLength == 0 || offset < volume->DirBlockAt ||
        offset + 32 > volume->DirBlockAt + volume->DirBlockLength) {
        volume->DirBlockLength = 0;
        uint32_t count = available < FatDirBlockBytes ? available : FatDirBlockBytes;
        ImageError error = VolumeRead(volume, offset, volume->DirBlock, count);
        if (error != ImageError::Ok) {
            return error;
        }
        volume->DirBlockAt = offset;
        volume->DirBlockLength = count;
    }
    *raw = volume->DirBlock + (offset - volume->DirBlockAt);
    return ImageError::Ok;
}

bool DirectoryCached(const FatVolume* volume, uint64_t offset) {
    return volume->DirBlockLength != 0 && offset >= volume->DirBlockAt &&
           offset + 32 <= volume->DirBlockAt + volume->DirBlockLength;
}

// The bytes of the clusters that follow `cluster` in its chain and lie
// right after it in the image, up to `limit`.
uint32_t AdjacentAfter(FatVolume* volume, uint32_t cluster, uint32_t limit) {
    uint32_t bytes = 0;
    while (bytes + volume->ClusterBytes <= limit) {
        uint32_t next;
        Link link;
        if (FollowLink(volume, cluster, &next, &link) != ImageError::Ok || link != Link::Next ||
            next != cluster + 1) {
            break;
        }
        bytes += volume->ClusterBytes;
        cluster = next;
    }
    return bytes;
}

void FillEntry(const FatVolume* volume, const FatDirCursor* cursor, const uint8_t* raw,
               uint64_t offset, FatEntry* entry) {
    ShortName(raw, entry->ShortName);
    entry->LongName[0] = 0;
    if (cursor->LongCount != 0 && cursor->LongNext == 0 &&
        cursor->LongChecksum == ShortChecksum(raw)) {
        LongName(cursor->Long, cursor->LongCount * 13, entry->LongName);
    }
    entry->Attributes = raw[11];
    entry->Time = Le16(raw + 22);
    entry->Date = Le16(raw + 24);
    uint32_t high = volume->Type == FatType::Fat32 ? Le16(raw + 20) : 0;
    entry->FirstCluster = (high << 16) | Le16(raw + 26);
    entry->Size = Le32(raw + 28);
    entry->EntryOffset = offset;
    entry->IsRoot = false;
    entry->Runs = nullptr;
}

// Scans the root directory for the volume label entry.
void RootLabel(FatVolume* volume) {
    FatEntry root = FatRootEntry(volume);
    FatDirCursor cursor;
    FatOpenDirectory(volume, &root, &cursor);
    // Labels are passed over by FatNextEntry: look at the raw entries.
    for (uint32_t i = 0; i < 4096; i++) {
        uint64_t offset;
        if (cursor.Root16) {
            if (i >= volume->RootEntries) {
                return;
            }
            offset = volume->Base + volume->RootOffset + static_cast<uint64_t>(i) * 32;
        } else {
            uint32_t perCluster = volume->ClusterBytes / 32;
            if (i >= perCluster) {
                return;  // a label is kept near the start: the first cluster only
            }
            offset = ClusterOffset(volume, cursor.Cluster) + static_cast<uint64_t>(i) * 32;
        }
        const uint8_t* raw;
        const uint32_t left =
            cursor.Root16 ? (volume->RootEntries - i) * 32 : volume->ClusterBytes - i * 32;
        if (DirectoryBytes(volume, offset, left, &raw) != ImageError::Ok || raw[0] == 0) {
            return;
        }
        if (raw[0] != 0xE5 && raw[11] != 0x0F && (raw[11] & FatVolumeLabel) != 0) {
            CopyLabel(volume->Label, raw);
            return;
        }
    }
}

}  // namespace

const char* ImageErrorWords(ImageError error) {
    switch (error) {
        case ImageError::Ok:
            return "no error";
        case ImageError::ReadFailed:
            return "the image could not be read";
        case ImageError::WriteFailed:
            return "the image could not be written";
        case ImageError::FlushFailed:
            return "the image could not be flushed to disk";
        case ImageError::NotWritable:
            return "the image is open for reading only";
        case ImageError::TooSmall:
            return "too small for a disk image (fewer than 512 bytes)";
        case ImageError::Qcow2:
            return "a qcow2 image: convert it to a raw image (qemu-img convert -O raw)";
        case ImageError::Vmdk:
            return "a VMDK image: convert it to a raw image (qemu-img convert -O raw)";
        case ImageError::DynamicVhd:
            return "a dynamic VHD image: convert it to a raw image (qemu-img convert -O raw)";
        case ImageError::Vdi:
            return "a VDI image: convert it to a raw image (qemu-img convert -O raw)";
        case ImageError::Vhdx:
            return "a VHDX image: convert it to a raw image (qemu-img convert -O raw)";
        case ImageError::UnknownVhd:
            return "a VHD image of an unknown disk type: convert it to a raw image";
        case ImageError::Gzip:
            return "a gzip-compressed image: uncompress it to a raw image";
        case ImageError::Xz:
            return "an xz-compressed image: uncompress it to a raw image";
        case ImageError::Bzip2:
            return "a bzip2-compressed image: uncompress it to a raw image";
        case ImageError::Zstd:
            return "a zstd-compressed image: uncompress it to a raw image";
        case ImageError::NoFileSystem:
            return "neither a FAT file system nor a partition table at the image's start";
        case ImageError::BadPartitionTable:
            return "a logical partition's boot record is damaged, or their chain loops";
        case ImageError::PartitionPastEnd:
            return "a partition reaches past the end of the image (truncated?)";
        case ImageError::NoFatPartition:
            return "no FAT partition in the image's partition table";
        case ImageError::SeveralPartitions:
            return "several FAT partitions: name one by its number";
        case ImageError::NoSuchPartition:
            return "no FAT partition of that number";
        case ImageError::NoPartitionTable:
            return "a bare file system, with no partition table to pick from";
        case ImageError::GptPrimaryDamaged:
            return "the GPT's primary header or partition entries are damaged (their checksum "
                   "fails) while its backup at the disk's end is whole: repair the table first "
                   "(sgdisk -e, or gdisk's recovery menu)";
        case ImageError::GptDamaged:
            return "the GPT's headers or partition entries are damaged (their checksums fail)";
        case ImageError::BadSignature:
            return "the boot sector lacks its 55 AA signature";
        case ImageError::BadSectorSize:
            return "bytes per sector is not a power of two from 512 to 4096";
        case ImageError::BadClusterSize:
            return "sectors per cluster is not a power of two";
        case ImageError::NoReservedSectors:
            return "the count of reserved sectors is 0";
        case ImageError::NoFats:
            return "the count of FATs is 0";
        case ImageError::NoFatSectors:
            return "the FAT size is 0 sectors";
        case ImageError::NoSectors:
            return "the file system's count of sectors is 0";
        case ImageError::FatsPastVolume:
            return "the reserved and FAT sectors reach past the file system's end";
        case ImageError::NoRootEntries:
            return "the root directory has room for no entry";
        case ImageError::RootPastVolume:
            return "the root directory reaches past the file system's end";
        case ImageError::NoClusters:
            return "the file system has no data cluster";
        case ImageError::FatTooSmall:
            return "the FAT is too small for the file system's clusters";
        case ImageError::BadRootCluster:
            return "the root directory's first cluster is out of range";
        case ImageError::BadActiveFat:
            return "the active FAT's number is past the count of FATs";
        case ImageError::VolumePastEnd:
            return "the file system reaches past the end of its partition or image (truncated?)";
        case ImageError::BadPath:
            return "a folder name in the path is too long";
        case ImageError::NotFound:
            return "no entry of that name";
        case ImageError::NotADirectory:
            return "not a folder";
        case ImageError::DirectoryTooLong:
            return "a folder has more than 65536 entries";
        case ImageError::PathTooDeep:
            return "the path goes through more than 64 folders";
        case ImageError::FolderAtRoot:
            return "a folder's entry gives the root's cluster 0 as its first; run fsck.fat";
        case ImageError::FolderLoops:
            return "a folder's chain loops; run fsck.fat";
        case ImageError::ClusterOutOfRange:
            return "a cluster of the chain is out of range";
        case ImageError::FreeCluster:
            return "the chain reaches a free cluster";
        case ImageError::BadCluster:
            return "the chain reaches a cluster marked bad";
        case ImageError::ChainLoops:
            return "the chain loops";
        case ImageError::ChainShorter:
            return "the chain is shorter than the file's size needs";
        case ImageError::ChainLonger:
            return "the chain is longer than the file's size needs";
        case ImageError::FatsDisagree:
            return "the FAT copies disagree on the chain";
        case ImageError::ReadOnlyFile:
            return "the file has the read-only attribute";
        case ImageError::IsDirectory:
            return "a folder, not a file";
        case ImageError::IsVolumeLabel:
            return "a volume label, not a file";
        case ImageError::OutsideFile:
            return "the bytes asked for lie past the file's end";
        case ImageError::PatchTooScattered:
            return "the bytes asked for lie in too many pieces of the image";
        case ImageError::EntryChanged:
            return "the file's directory entry changed meanwhile";
        case ImageError::ChainChanged:
            return "the file's cluster chain changed meanwhile";
        case ImageError::SharedClusters:
            return "its clusters are shared with another file or folder; run fsck.fat";
    }
    return "an unknown image error";
}

bool IsFatPartitionType(uint8_t type) {
    // Dropping bit 0x10 makes the hidden variants count as well: 0x1B is taken as 0x0B.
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
    if (port->Size < 512) {
        return ImageError::TooSmall;
    }
    uint8_t head[512];
    ImageError error = PortRead(port, 0, head, 512, nullptr);
    if (error != ImageError::Ok) {
        return error;
    }
    error = KindFromHead(head);
    bool fixed;
    if (error == ImageError::Ok) {
        // A dynamic VHD keeps a copy of its footer at its start.
        error = VhdFooter(head, &fixed);
        if (error == ImageError::Ok && fixed) {
            error = ImageError::UnknownVhd;
        }
    }
    if (error != ImageError::Ok) {
        return error;
    }
    uint8_t tail[512];
    error = PortRead(port, port->Size - 512, tail, 512, nullptr);
    if (error == ImageError::Ok) {
        error = VhdFooter(tail, &fixed);
    }
    if (error != ImageError::Ok) {
        return error;
    }
    if (fixed) {
        disk->FixedVhd = true;
        disk->DataSize = port->Size - 512;
        if (disk->DataSize < 512) {
            return ImageError::TooSmall;
        }
    }

    bool table = PlausibleTable(head);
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
    ImagePort data = disk->Port;
    data.Size = disk->DataSize;
    for (int i = 0; i < disk->PartitionCount; i++) {
        FatPartition* part = &disk->Partitions[i];
        if (OpenFatVolume(&volume, &data, part->FirstSector * 512, part->SectorCount * 512) ==
            ImageError::Ok) {
            std::memcpy(part->Label, volume.Label, FatLabelSize);
        }
    }
    return ImageError::Ok;
}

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

ImageError OpenImageVolume(FatVolume* volume, const DiskImage* disk, int number) {
    // The port is copied with its size cut to DataSize, which keeps a VHD footer out of reach of
    // the volume.
    ImagePort data = disk->Port;
    data.Size = disk->DataSize;
    if (disk->Bare) {
        if (number != 0) {
            return ImageError::NoPartitionTable;
        }
        return OpenFatVolume(volume, &data, 0, disk->DataSize);
    }
    const FatPartition* chosen = nullptr;
    // Number 0 means the sole FAT partition; with several the caller has to choose, and none is
    // picked by guess. On a bare file system 0 is the one number accepted.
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
        // An empty list is told apart from a wrong number, so that the message fits the cause.
        return disk->PartitionCount == 0 ? ImageError::NoFatPartition : ImageError::NoSuchPartition;
    }
    return OpenFatVolume(volume, &data, chosen->FirstSector * 512, chosen->SectorCount * 512);
}

void FatDropCaches(FatVolume* volume) {
    for (auto& valid : volume->FatBlockValid) {
        for (bool& block : valid) {
            block = false;
        }
    }
    volume->DirBlockLength = 0;
}

FatEntry FatRootEntry(const FatVolume* volume) {
    FatEntry root;
    // The root has no directory entry on disk, so this one is made up: EntryOffset stays 0, and
    // IsRoot is what FatOpenDirectory and FatRecheckEntry go by.
    std::memset(&root, 0, sizeof(root));
    root.ShortName[0] = '\\';
    root.Attributes = FatDirectory;
    root.FirstCluster = volume->Type == FatType::Fat32 ? volume->RootCluster : 0;
    root.IsRoot = true;
    return root;
}

void FatOpenDirectory(const FatVolume* volume, const FatEntry* dir, FatDirCursor* cursor) {
    std::memset(cursor, 0, sizeof(*cursor));
    uint32_t first = dir->FirstCluster;
    // A ".." entry names the root as cluster 0.
    if (dir->IsRoot || first == 0) {
        if (volume->Type == FatType::Fat32) {
            first = volume->RootCluster;
        } else {
            cursor->Root16 = true;
            return;
        }
    }
    cursor->Cluster = first;
    // Saved, Power and the zeroed Steps match the state StartWalk sets up, as FatNextEntry
    // rebuilds a ChainWalk from them.
    cursor->Saved = first;
    cursor->Power = 1;
    // Nothing can be returned here, so a bad start is noted and reported by the first
    // FatNextEntry.
    cursor->BadStart = !ClusterInRange(volume, first);
}

ImageError FatNextEntry(FatVolume* volume, FatDirCursor* cursor, FatEntry* found) {
    uint32_t perCluster = volume->ClusterBytes / 32;
    for (;;) {
        if (cursor->BadStart) {
            return ImageError::ClusterOutOfRange;
        }
        if (cursor->Done) {
            return ImageError::NotFound;
        }
        if (cursor->Index >= FatMaxDirectoryEntries) {
            return ImageError::DirectoryTooLong;
        }
        uint64_t offset;
        uint32_t available;
        if (cursor->Root16) {
            if (cursor->Index >= volume->RootEntries) {
                cursor->Done = true;
                continue;
            }
            offset = volume->Base + volume->RootOffset + static_cast<uint64_t>(cursor->Index) * 32;
            available = (volume->RootEntries - cursor->Index) * 32;
        } else {
            uint32_t inCluster = cursor->Index % perCluster;
            if (inCluster == 0 && cursor->Index != 0) {
                ChainWalk walk{cursor->Cluster, cursor->Index / perCluster, cursor->Saved,
                               cursor->Power, cursor->Steps};
                bool end;
                ImageError error = StepWalk(volume, &walk, &end);
                if (error != ImageError::Ok) {
                    return error;
                }
                if (end) {
                    cursor->Done = true;
                    continue;
                }
                cursor->Cluster = walk.Cluster;
                cursor->Saved = walk.Saved;
                cursor->Power = walk.Power;
                cursor->Steps = walk.Steps;
            }
            offset = ClusterOffset(volume, cursor->Cluster) + static_cast<uint64_t>(inCluster) * 32;
            available = (perCluster - inCluster) * 32;
            if (!DirectoryCached(volume, offset)) {
                available += AdjacentAfter(volume, cursor->Cluster, FatDirBlockBytes - available);
            }
        }
        const uint8_t* raw;
        ImageError error = DirectoryBytes(volume, offset, available, &raw);
        if (error != ImageError::Ok) {
            return error;
        }
        cursor->Index++;
        if (raw[0] == 0x00) {
            cursor->Done = true;
            continue;
        }
        if (raw[0] == 0xE5) {
            ForgetLongName(cursor);
            continue;
        }
        if ((raw[11] & 0x3F) == 0x0F) {
            GatherLongName(cursor, raw);
            continue;
        }
        if ((raw[11] & FatVolumeLabel) != 0 && !cursor->Labels) {
            ForgetLongName(cursor);
            continue;
        }
        FillEntry(volume, cursor, raw, offset, found);
        ForgetLongName(cursor);
        return ImageError::Ok;
    }
}

ImageError FatFindEntries(FatVolume* volume, const FatEntry* dir, const char* const* names,
                          int count, FatEntry* found, ImageError* errors) {
    // A name found as a label only so far is looked for on.
    bool label[FatMaxNames] = {};
    int left = count < FatMaxNames ? count : FatMaxNames;
    for (int i = 0; i < left; i++) {
        errors[i] = ImageError::NotFound;
    }
    FatDirCursor cursor;
    FatOpenDirectory(volume, dir, &cursor);
    cursor.Labels = true;
    FatEntry entry;
    for (int open = left; open > 0;) {
        ImageError error = FatNextEntry(volume, &cursor, &entry);
        if (error != ImageError::Ok) {
            for (int i = 0; i < left; i++) {
                if (errors[i] == ImageError::NotFound && error != ImageError::NotFound) {
                    errors[i] = error;
                }
            }
            break;
        }
        const bool isLabel = (entry.Attributes & FatVolumeLabel) != 0;
        for (int i = 0; i < left; i++) {
            const bool named = SameName(entry.ShortName, names[i]) ||
                               (entry.LongName[0] != 0 && SameName(entry.LongName, names[i]));
            // The first entry of the name, or the first that is no label
            // after a label of the name.
            if (!named || (errors[i] == ImageError::Ok && (isLabel || !label[i]))) {
                continue;
            }
            found[i] = entry;
            errors[i] = ImageError::Ok;
            label[i] = isLabel;
            open -= isLabel ? 0 : 1;
        }
    }
    return ImageError::Ok;
}

ImageError FatFindEntry(FatVolume* volume, const FatEntry* dir, const char* name, FatEntry* found) {
    ImageError error = ImageError::NotFound;
    FatFindEntries(volume, dir, &name, 1, found, &error);
    return error;
}

namespace {

// The last cluster of the folder's chain, walked whole: no more clusters
// than the most entries a folder may have need.
ImageError FolderEnd(FatVolume* volume, uint32_t first, uint32_t* last) {
    *last = 0;
    if (first == 0) {
        return ImageError::Ok;
    }
    const uint32_t most = FatMaxDirectoryEntries / (volume->ClusterBytes / 32);
    ChainWalk walk{};
    ImageError error = StartWalk(volume, first, &walk);
    for (bool end = false; error == ImageError::Ok && !end;) {
        if (walk.Count > most) {
            return ImageError::DirectoryTooLong;
        }
        error = StepWalk(volume, &walk, &end);
    }
    if (error != ImageError::Ok) {
        return error == ImageError::ChainLoops ? ImageError::FolderLoops : error;
    }
    *last = walk.Cluster;
    return ImageError::Ok;
}

// A folder of the walk as an entry: the root, or a folder by its first
// cluster.
FatEntry FolderEntry(const FatVolume* volume, const FatFolderWalk* walk) {
    FatEntry dir = FatRootEntry(volume);
    if (walk->Depth > 0) {
        dir.IsRoot = false;
        dir.FirstCluster = walk->First[walk->Depth];
        dir.ShortName[0] = 0;
    }
    return dir;
}

bool IsName(const char* name, const char* dots) {
    return std::strcmp(name, dots) == 0;
}

}  // namespace

ImageError FatWalkRoot(FatVolume* volume, FatFolderWalk* walk) {
    walk->Folder = FatRootEntry(volume);
    walk->Depth = 0;
    walk->First[0] = walk->Folder.FirstCluster;
    walk->Path[0] = '\\';
    walk->Path[1] = 0;
    walk->NameEnd[0] = 1;
    return FolderEnd(volume, walk->First[0], &walk->Last[0]);
}

ImageError FatWalkInto(FatVolume* volume, FatFolderWalk* walk, const char* name) {
    if (IsName(name, ".")) {
        return ImageError::Ok;
    }
    if (IsName(name, "..")) {
        if (walk->Depth > 0) {
            walk->Depth--;
            walk->Folder = FolderEntry(volume, walk);
            walk->Path[walk->NameEnd[walk->Depth]] = 0;
        }
        return ImageError::Ok;
    }
    FatEntry found;
    ImageError error = FatFindEntry(volume, &walk->Folder, name, &found);
    if (error != ImageError::Ok) {
        return error;
    }
    return FatWalkEnter(volume, walk, name, found);
}

ImageError FatWalkEnter(FatVolume* volume, FatFolderWalk* walk, const char* name,
                        const FatEntry& found) {
    if ((found.Attributes & (FatDirectory | FatVolumeLabel)) != FatDirectory) {
        return ImageError::NotADirectory;
    }
    // Only a ".." entry may name the root by cluster 0; a folder that does
    // would be the root read again under another name.
    if (found.FirstCluster == 0) {
        return ImageError::FolderAtRoot;
    }
    if (walk->Depth == FatMaxDepth) {
        return ImageError::PathTooDeep;
    }
    uint32_t last;
    ImageError error = FolderEnd(volume, found.FirstCluster, &last);
    if (error != ImageError::Ok) {
        return error;
    }
    int n = walk->NameEnd[walk->Depth];
    if (walk->Depth > 0) {
        if (n + 1 >= FatPathSize) {
            return ImageError::BadPath;
        }
        walk->Path[n++] = '\\';
    }
    // Named as the directory spells it: its long name, else its short one.
    const char* spelled =
        found.LongName[0] != 0 && SameName(found.LongName, name) ? found.LongName : found.ShortName;
    for (const char* p = spelled; *p != 0; p++) {
        if (n + 1 >= FatPathSize) {
            return ImageError::BadPath;
        }
        walk->Path[n++] = *p;
    }
    walk->Path[n] = 0;
    walk->Depth++;
    walk->First[walk->Depth] = found.FirstCluster;
    walk->Last[walk->Depth] = last;
    walk->NameEnd[walk->Depth] = static_cast<uint16_t>(n);
    walk->Folder = found;
    return ImageError::Ok;
}

ImageError FatWalkPath(FatVolume* volume, const char* path, FatFolderWalk* walk) {
    ImageError error = FatWalkRoot(volume, walk);
    if (error != ImageError::Ok || path == nullptr) {
        return error;
    }
    char part[FatLongNameSize];
    const char* p = path;
    for (;;) {
        while (*p == '\\' || *p == '/') {
            p++;
        }
        if (*p == 0) {
            return ImageError::Ok;
        }
        int n = 0;
        for (; *p != 0 && *p != '\\' && *p != '/'; p++) {
            if (n + 1 >= FatLongNameSize) {
                return ImageError::BadPath;
            }
            part[n++] = *p;
        }
        part[n] = 0;
        error = FatWalkInto(volume, walk, part);
        if (error != ImageError::Ok) {
            return error;
        }
    }
}

ImageError FatFindDirectory(FatVolume* volume, const char* path, FatEntry* dir) {
    FatFolderWalk walk;
    ImageError error = FatWalkPath(volume, path, &walk);
    if (error == ImageError::Ok) {
        *dir = walk.Folder;
    }
    return error;
}

ImageError FatCheckPatchable(const FatEntry* entry) {
    if ((entry->Attributes & FatVolumeLabel) != 0) {
        return ImageError::IsVolumeLabel;
    }
    if ((entry->Attributes & FatDirectory) != 0 || entry->IsRoot) {
        return ImageError::IsDirectory;
    }
    if ((entry->Attributes & FatReadOnly) != 0) {
        return ImageError::ReadOnlyFile;
    }
    return ImageError::Ok;
}

ImageError FatRecheckEntry(FatVolume* volume, const FatEntry* entry) {
    if (entry->IsRoot) {
        return ImageError::Ok;
    }
    uint8_t raw[32];
    // Read straight from the image and not through DirectoryBytes, whose cache could return the
    // very bytes the entry was made from and hide a change.
    ImageError error = VolumeRead(volume, entry->EntryOffset, raw, 32);
    if (error != ImageError::Ok) {
        return error;
    }
    // With an empty cursor FillEntry yields no long name, so the comparison rests on the fields of
    // the 32-byte entry.
    FatDirCursor none{};
    FatEntry now;
    FillEntry(volume, &none, raw, entry->EntryOffset, &now);
    bool same = std::strcmp(now.ShortName, entry->ShortName) == 0 &&
                now.Attributes == entry->Attributes && now.Time == entry->Time &&
                now.Date == entry->Date && now.FirstCluster == entry->FirstCluster &&
                now.Size == entry->Size;
    return same ? ImageError::Ok : ImageError::EntryChanged;
}

namespace {

// Adds the next cluster of a chain to its runs.
void KeepCluster(FatChainRuns* runs, uint32_t cluster) {
    if (runs->Count > 0 &&
        runs->Runs[runs->Count - 1].First + runs->Runs[runs->Count - 1].Count == cluster) {
        runs->Runs[runs->Count - 1].Count++;
    } else if (runs->Count < FatMaxRuns) {
        runs->Runs[runs->Count++] = FatRun{cluster, 1};
    } else {
        runs->Complete = false;
    }
}

// Whether the next cluster of a chain is the one its kept runs have at
// (*run, *step), moving on.
bool AsKept(const FatChainRuns* runs, int* run, uint32_t* step, uint32_t cluster) {
    if (*run >= runs->Count || runs->Runs[*run].First + *step != cluster) {
        return false;
    }
    if (++*step == runs->Runs[*run].Count) {
        ++*run;
        *step = 0;
    }
    return true;
}

}  // namespace

ImageError FatCheckChainEnd(FatVolume* volume, const FatEntry* file, uint32_t* last) {
    return FatCheckChainRuns(volume, file, last, nullptr);
}

ImageError FatCheckChainRuns(FatVolume* volume, const FatEntry* file, uint32_t* last,
                             FatChainRuns* runs) {
    *last = 0;
    if (runs != nullptr) {
        runs->Count = 0;
        runs->Complete = true;
    }
    int keptRun = 0;
    uint32_t keptStep = 0;
    uint64_t needed =
        (static_cast<uint64_t>(file->Size) + volume->ClusterBytes - 1) / volume->ClusterBytes;
    if (file->FirstCluster == 0) {
        return needed == 0 ? ImageError::Ok : ImageError::ChainShorter;
    }
    ChainWalk walk;
    ImageError error = StartWalk(volume, file->FirstCluster, &walk);
    for (bool end = false; error == ImageError::Ok && !end;) {
        if (walk.Count <= needed && runs != nullptr) {
            KeepCluster(runs, walk.Cluster);
        }
        if (walk.Count <= needed && file->Runs != nullptr &&
            !AsKept(file->Runs, &keptRun, &keptStep, walk.Cluster)) {
            return ImageError::ChainChanged;
        }
        if (walk.Count > needed) {
            // One cluster past what the size needs: a loop when it is one
            // of those before it, else a chain that runs on.
            return FatChainReaches(volume, file->FirstCluster, static_cast<uint32_t>(needed),
                                   walk.Cluster)
                       ? ImageError::ChainLoops
                       : ImageError::ChainLonger;
        }
        error = StepWalk(volume, &walk, &end);
    }
    if (error != ImageError::Ok) {
        return error;
    }
    if (walk.Count < needed) {
        return ImageError::ChainShorter;
    }
    *last = walk.Cluster;
    return ImageError::Ok;
}

ImageError FatCheckChain(FatVolume* volume, const FatEntry* file) {
    uint32_t last;
    return FatCheckChainEnd(volume, file, &last);
}

bool FatChainReaches(FatVolume* volume, uint32_t first, uint32_t limit, uint32_t cluster) {
    ChainWalk walk;
    if (limit == 0 || StartWalk(volume, first, &walk) != ImageError::Ok) {
        return false;
    }
    for (;;) {
        if (walk.Cluster == cluster) {
            return true;
        }
        bool end;
        if (walk.Count >= limit || StepWalk(volume, &walk, &end) != ImageError::Ok || end) {
            return false;
        }
    }
}

uint32_t FatChainEnd(FatVolume* volume, uint32_t first, uint32_t limit) {
    ChainWalk walk;
    if (StartWalk(volume, first, &walk) != ImageError::Ok) {
        return 0;
    }
    for (;;) {
        bool end;
        if (StepWalk(volume, &walk, &end) != ImageError::Ok) {
            return 0;
        }
        if (end) {
            return walk.Cluster;
        }
        if (walk.Count > limit) {
            return 0;
        }
    }
}

namespace {

// Walks the file's chain to the cluster that holds `offset`; *inCluster is
// the offset's place in it.
ImageError SeekCluster(FatVolume* volume, const FatEntry* file, uint32_t offset, ChainWalk* walk,
                       uint32_t* inCluster) {
    ImageError error = StartWalk(volume, file->FirstCluster, walk);
    if (error != ImageError::Ok) {
        return error;
    }
    // Each call walks from the file's start, as a FAT chain can only be followed forwards. Offset
    // 5000 with clusters of 2048 takes 2 steps and lands 904 bytes into the third cluster.
    for (uint32_t skip = offset / volume->ClusterBytes; skip > 0; skip--) {
        bool end;
        error = StepWalk(volume, walk, &end);
        if (error != ImageError::Ok) {
            return error;
        }
        if (end) {
            return ImageError::ChainShorter;
        }
    }
    *inCluster = offset % volume->ClusterBytes;
    return ImageError::Ok;
}

// Calls `visit` for each piece of the file's bytes [offset, offset+count)
// with its image offset, in order.
template <typename Visit>
ImageError WalkRange(FatVolume* volume, const FatEntry* file, uint32_t offset, uint32_t count,
                     Visit visit) {
    if (offset > file->Size || count > file->Size - offset) {
        return ImageError::OutsideFile;
    }
    if (count == 0) {
        return ImageError::Ok;
    }
    if (file->Runs != nullptr) {
        // From the runs kept at the check: each run's rest one piece.
        const FatChainRuns* runs = file->Runs;
        uint32_t step = offset / volume->ClusterBytes;
        uint32_t within = offset % volume->ClusterBytes;
        int run = 0;
        while (run < runs->Count && step >= runs->Runs[run].Count) {
            step -= runs->Runs[run++].Count;
        }
        for (uint32_t done = 0; run < runs->Count; run++, step = 0, within = 0) {
            const uint64_t rest =
                static_cast<uint64_t>(runs->Runs[run].Count - step) * volume->ClusterBytes - within;
            const uint32_t piece = rest < count - done ? static_cast<uint32_t>(rest) : count - done;
            ImageError error =
                visit(ClusterOffset(volume, runs->Runs[run].First + step) + within, piece, done);
            if (error != ImageError::Ok) {
                return error;
            }
            done += piece;
            if (done == count) {
                return ImageError::Ok;
            }
        }
        return ImageError::ChainShorter;
    }
    ChainWalk walk;
    uint32_t inCluster;
    ImageError error = SeekCluster(volume, file, offset, &walk, &inCluster);
    if (error != ImageError::Ok) {
        return error;
    }
    uint32_t done = 0;
    for (;;) {
        uint32_t piece = volume->ClusterBytes - inCluster;
        if (piece > count - done) {
            piece = count - done;
        }
        error = visit(ClusterOffset(volume, walk.Cluster) + inCluster, piece, done);
        if (error != ImageError::Ok) {
            return error;
        }
        done += piece;
        if (done == count) {
            return ImageError::Ok;
        }
        inCluster = 0;
        bool end;
        error = StepWalk(volume, &walk, &end);
        if (error != ImageError::Ok) {
            return error;
        }
        if (end) {
            return ImageError::ChainShorter;
        }
    }
}

}  // namespace

ImageError FatReadFile(FatVolume* volume, const FatEntry* file, uint32_t offset, uint8_t* dest,
                       uint32_t count) {
    // Pieces that lie one after another in the image are read at once.
    uint64_t runAt = 0;
    uint32_t runLength = 0;
    uint32_t runDone = 0;
    ImageError error =
        WalkRange(volume, file, offset, count, [&](uint64_t at, uint32_t piece, uint32_t done) {
            if (runLength != 0 && runAt + runLength == at) {
                runLength += piece;
                return ImageError::Ok;
            }
            ImageError read = runLength == 0 ? ImageError::Ok
                                             : VolumeRead(volume, runAt, dest + runDone, runLength);
            runAt = at;
            runLength = piece;
            runDone = done;
            return read;
        });
    if (error != ImageError::Ok || runLength == 0) {
        return error;
    }
    return VolumeRead(volume, runAt, dest + runDone, runLength);
}

ImageError FatMapRange(FatVolume* volume, const FatEntry* file, uint32_t offset, uint32_t count,
                       ImageExtents* extents) {
    extents->Count = 0;
    return WalkRange(volume, file, offset, count, [&](uint64_t at, uint32_t piece, uint32_t) {
        if (extents->Count > 0) {
            ImageExtent* last = &extents->Extents[extents->Count - 1];
            // Clusters that follow each other in the image are joined into one extent, so an
            // unfragmented range takes a single one however many clusters it spans.
            if (last->Offset + last->Count == at) {
                last->Count += piece;
                return ImageError::Ok;
            }
        }
        // Reached when a piece cannot be joined to the last extent; a full list therefore still
        // accepts adjoining pieces. After this error the list covers just part of the range.
        if (extents->Count == MaxImageExtents) {
            return ImageError::PatchTooScattered;
        }
        extents->Extents[extents->Count++] = ImageExtent{at, piece};
        return ImageError::Ok;
    });
}

ImageError FatWriteExtents(FatVolume* volume, const ImageExtents* extents, const uint8_t* bytes) {
    if (volume->Port.WriteAt == nullptr) {
        return ImageError::NotWritable;
    }
    // The cluster area starts after the boot sector, the FATs and a fixed root directory, and ends
    // with the last whole cluster.
    uint64_t dataStart = volume->Base + volume->DataOffset;
    uint64_t dataEnd =
        dataStart + static_cast<uint64_t>(volume->ClusterCount) * volume->ClusterBytes;
    // Only cluster bytes of this file system are ever written.
    for (int i = 0; i < extents->Count; i++) {
        const ImageExtent& extent = extents->Extents[i];
        if (extent.Offset < dataStart || extent.Offset > dataEnd ||
            extent.Count > dataEnd - extent.Offset) {
            return ImageError::OutsideFile;
        }
    }
    for (int i = 0; i < extents->Count; i++) {
        const ImageExtent& extent = extents->Extents[i];
        // `bytes` holds the contents of the extents back to back, in list order. If a write fails,
        // the extents before it have already been changed and are not put back.
        if (volume->Port.WriteAt(volume->Port.Context, extent.Offset, bytes, extent.Count) != 0) {
            return ImageError::WriteFailed;
        }
        bytes += extent.Count;
    }
    return ImageError::Ok;
}

ImageError FatFlush(FatVolume* volume) {
    // FatWriteExtents does not flush, so a caller that needs the bytes on disk calls this after
    // it. A port without the callback is reported as NotWritable.
    if (volume->Port.Flush == nullptr) {
        return ImageError::NotWritable;
    }
    return volume->Port.Flush(volume->Port.Context) == 0 ? ImageError::Ok : ImageError::FlushFailed;
}
