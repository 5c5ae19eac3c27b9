// A directory's entries: the fixed FAT12/16 root or a chain of clusters,
// read in runs, long names gathered from their parts, and names looked up.
#include <cstring>

#include "image/fat_internal.h"

using namespace fat_detail;

namespace {

// Only a to z are folded; bytes from 0x80 up, such as those of UTF-8, are compared as they are.
char UpperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Turns the sum right by one bit before adding each byte (0x03 becomes 0x81). It is taken over the
// 11 raw bytes, padding included, and each long name part carries it to show which short entry it
// belongs to.
uint8_t ShortChecksum(const uint8_t* name) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; i++) {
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
        // A first byte of 0xE5 marks a deleted entry, so a name that really starts with it is
        // stored with 0x05.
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

// Appends one code point in 1 to 4 bytes without a check of the room left: LongName makes sure of
// that first.
void PutUtf8(char* out, int* n, uint32_t code) {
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
        // A high unit followed by a low one makes one code point: 0xD83D, 0xDE00 gives 0x10000 +
        // 0xF400 + 0x200 = 0x1F600. A half without its partner falls to the next branch.
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < count && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            i++;
        } else if (code >= 0xD800 && code < 0xE000) {
            code = '?';
        }
        // Room for the longest code point and the closing zero, so a name too long is cut between
        // characters and not inside one.
        if (n + 4 >= FatLongNameSize) {
            break;
        }
        PutUtf8(out, &n, code);
    }
    out[n] = 0;
}

// LongCount 0 means that no long name is held; FillEntry then leaves the long name empty.
void ForgetLongName(FatDirCursor* cursor) {
    cursor->LongCount = 0;
    cursor->LongNext = 0;
}

// Takes one long name part into the name being gathered.
void GatherLongName(FatDirCursor* cursor, const uint8_t* raw) {
    uint8_t order = raw[0];
    int sequence = order & 0x1F;
    // The parts lie on the disk last one first, and 0x40 marks that last one. A name of three
    // parts comes as 0x43, 0x02, 0x01, with LongNext going 3, 2, 1 and 0 when it is whole.
    if ((order & 0x40) != 0) {
        // Five bits can say up to 31; 20 parts of 13 units keep the writes to Long below index
        // 260.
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
    // The units lie in three groups, round the attribute, type and checksum bytes at 11 to 13 and
    // the cluster field at 26.
    static const uint8_t places[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int i = 0; i < 13; i++) {
        // Each part has its fixed place whatever the order of reading: part 2 fills units 13 to
        // 25.
        cursor->Long[(sequence - 1) * 13 + i] = Le16(raw + places[i]);
    }
    cursor->LongNext--;
}

// Reads the directory entry at `offset` through the directory cache; on a
// miss, `available` bytes of the directory lie there one after another, and
// as many of them as the cache holds are read at once.
ImageError DirectoryBytes(FatVolume* volume, uint64_t offset, uint32_t available,
                          const uint8_t** raw) {
    // The whole 32-byte entry must lie in the block. *raw points into the cache, so it holds only
    // until the next miss reads over it.
    if (volume->DirBlockLength == 0 || offset < volume->DirBlockAt ||
        offset + 32 > volume->DirBlockAt + volume->DirBlockLength) {
        // Emptied before the read, so that a failed read does not leave half-changed bytes that
        // pass for a cached block.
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

// The same test as DirectoryBytes makes, for FatNextEntry to know beforehand whether a read will
// be needed.
bool DirectoryCached(const FatVolume* volume, uint64_t offset) {
    return volume->DirBlockLength != 0 && offset >= volume->DirBlockAt &&
           offset + 32 <= volume->DirBlockAt + volume->DirBlockLength;
}

// The bytes of the clusters that follow `cluster` in its chain and lie
// right after it in the image, up to `limit`.
uint32_t AdjacentAfter(FatVolume* volume, uint32_t cluster, uint32_t limit) {
    uint32_t bytes = 0;
    // Whole clusters only: with clusters of 2048 bytes and a limit of 5000, at most 4096 bytes are
    // added.
    while (bytes + volume->ClusterBytes <= limit) {
        uint32_t next;
        Link link;
        // A broken link only ends the run here; the walk of the directory reports it if it gets
        // that far. As each cluster must be one higher than the last, this cannot go round in a
        // loop.
        if (FollowLink(volume, cluster, &next, &link) != ImageError::Ok || link != Link::Next ||
            next != cluster + 1) {
            break;
        }
        bytes += volume->ClusterBytes;
        cluster = next;
    }
    return bytes;
}

// Makes an entry of the 32 raw bytes and the long name gathered before them. Runs starts as null,
// which makes FatCheckChainRuns skip its comparison with kept runs.
void FillEntry(const FatVolume* volume, const FatDirCursor* cursor, const uint8_t* raw,
               uint64_t offset, FatEntry* entry) {
    ShortName(raw, entry->ShortName);
    entry->LongName[0] = 0;
    // The long name counts only when all its parts came and their checksum fits this short name. A
    // program that knows no long names may have renamed or replaced the short entry and left the
    // old parts before it.
    if (cursor->LongCount != 0 && cursor->LongNext == 0 &&
        cursor->LongChecksum == ShortChecksum(raw)) {
        LongName(cursor->Long, cursor->LongCount * 13, entry->LongName);
    }
    entry->Attributes = raw[11];
    entry->Time = Le16(raw + 22);
    entry->Date = Le16(raw + 24);
    // The upper half of the cluster number is there on FAT32 only; elsewhere these bytes may hold
    // something else and must not be taken for it. On FAT32 a high 0x0001 and a low 0x0005 give
    // 0x10005.
    uint32_t high = volume->Type == FatType::Fat32 ? Le16(raw + 20) : 0;
    entry->FirstCluster = (high << 16) | Le16(raw + 26);
    entry->Size = Le32(raw + 28);
    entry->EntryOffset = offset;
    entry->IsRoot = false;
    entry->Runs = nullptr;
}

}  // namespace

namespace fat_detail {

// The closing zero is compared like any character, so a name that is only the start of the other
// does not match.
bool SameName(const char* a, const char* b) {
    for (;; a++, b++) {
        if (UpperAscii(*a) != UpperAscii(*b)) {
            return false;
        }
        if (*a == 0) {
            return true;
        }
    }
}

// Sets volume->Label from the root's first label entry; when none is found, or a read fails, the
// label stays as it was.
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
            offset = ClusterOffset(volume, cursor.Walk.Cluster) + static_cast<uint64_t>(i) * 32;
        }
        const uint8_t* raw;
        // What is left of the fixed root or of this cluster, so that the cache is not filled from
        // beyond it.
        const uint32_t left =
            cursor.Root16 ? (volume->RootEntries - i) * 32 : volume->ClusterBytes - i * 32;
        if (DirectoryBytes(volume, offset, left, &raw) != ImageError::Ok || raw[0] == 0) {
            return;
        }
        // Long name parts have the attribute 0x0F, which has the label bit in it, so they must be
        // ruled out before that bit is looked at.
        if (raw[0] != 0xE5 && raw[11] != 0x0F && (raw[11] & FatVolumeLabel) != 0) {
            CopyLabel(volume->Label, raw);
            return;
        }
    }
}

}  // namespace fat_detail

// The root has no entry of its own on the disk, so one is made up. IsRoot tells the other calls
// not to trust its zero cluster or offset: on FAT12/16 the root is a fixed area and no chain.
FatEntry FatRootEntry(const FatVolume* volume) {
    FatEntry root;
    std::memset(&root, 0, sizeof(root));
    root.ShortName[0] = '\\';
    root.Attributes = FatDirectory;
    root.FirstCluster = volume->Type == FatType::Fat32 ? volume->RootCluster : 0;
    root.IsRoot = true;
    return root;
}

// Sets the cursor before the directory's first entry. Everything in it is cleared, so a caller
// that wants labels too must set Labels after this call, as FatFindEntries does.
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
    cursor->Walk = ChainWalk{first, 1, first, 1, 0};
    // There is no error to return from here, so a bad first cluster is remembered and FatNextEntry
    // reports it before reading anything.
    cursor->BadStart = !ClusterInRange(volume, first);
}

// Gives the next entry in use, taking in long name parts as it passes them. NotFound is the plain
// end of the directory, and stays the answer if called again; other errors mean that the directory
// could not be read to its end.
ImageError FatNextEntry(FatVolume* volume, FatDirCursor* cursor, FatEntry* found) {
    uint32_t perCluster = volume->ClusterBytes / 32;
    for (;;) {
        if (cursor->BadStart) {
            return ImageError::ClusterOutOfRange;
        }
        if (cursor->Done) {
            return ImageError::NotFound;
        }
        // Index counts raw entries, deleted ones and long name parts included, so this bounds the
        // work and not the number of files.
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
            // The chain is followed only when the first entry of a further cluster is wanted: with
            // clusters of 2048 bytes, at Index 64, 128 and so on. Index 0 is in the cluster the
            // walk starts on.
            if (inCluster == 0 && cursor->Index != 0) {
                bool end;
                ImageError error = StepWalk(volume, &cursor->Walk, &end);
                if (error != ImageError::Ok) {
                    return error;
                }
                if (end) {
                    cursor->Done = true;
                    continue;
                }
            }
            offset =
                ClusterOffset(volume, cursor->Walk.Cluster) + static_cast<uint64_t>(inCluster) * 32;
            available = (perCluster - inCluster) * 32;
            // Looking for neighbouring clusters means following links in the FAT, which is worth
            // it only when a read is about to happen.
            if (!DirectoryCached(volume, offset)) {
                available +=
                    AdjacentAfter(volume, cursor->Walk.Cluster, FatDirBlockBytes - available);
            }
        }
        const uint8_t* raw;
        ImageError error = DirectoryBytes(volume, offset, available, &raw);
        if (error != ImageError::Ok) {
            return error;
        }
        // Moved on before the entry is judged, so that each `continue` below goes to the next one.
        cursor->Index++;
        // A first byte of 0 means that neither this entry nor those after it were ever used.
        if (raw[0] == 0x00) {
            cursor->Done = true;
            continue;
        }
        // A deleted entry also breaks a row of long name parts, which must stand right before
        // their short entry.
        if (raw[0] == 0xE5) {
            ForgetLongName(cursor);
            continue;
        }
        // Must come before the label test, as 0x0F has the label bit set too.
        if ((raw[11] & 0x3F) == 0x0F) {
            GatherLongName(cursor, raw);
            continue;
        }
        if ((raw[11] & FatVolumeLabel) != 0 && !cursor->Labels) {
            ForgetLongName(cursor);
            continue;
        }
        FillEntry(volume, cursor, raw, offset, found);
        // Otherwise the next entry could be matched against parts that are already used.
        ForgetLongName(cursor);
        return ImageError::Ok;
    }
}

// Looks up several names in one pass of the directory. The outcome of each is in `errors`, the
// return value being Ok in any case; found[i] is set only where errors[i] is Ok. Names past
// FatMaxNames are not looked at, and their errors are not set.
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
    // `open` counts the names without an entry that is no label; at 0 the rest of the directory
    // need not be read.
    for (int open = left; open > 0;) {
        ImageError error = FatNextEntry(volume, &cursor, &entry);
        if (error != ImageError::Ok) {
            for (int i = 0; i < left; i++) {
                // After a failed read a missing name may still be in the part not seen, so it gets
                // that error and not NotFound. A name already found, even as a label, keeps its
                // result.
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

// One name through FatFindEntries; *found is left alone unless the result is Ok.
ImageError FatFindEntry(FatVolume* volume, const FatEntry* dir, const char* name, FatEntry* found) {
    ImageError error = ImageError::NotFound;
    FatFindEntries(volume, dir, &name, 1, found, &error);
    return error;
}

// The label comes first because FatFindEntries gives labels too: a name that only a label has is
// told as such, whatever its other attributes.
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

// Compares the entry on the disk with the one read earlier, to be called before relying on its
// cluster and size again. The root has no entry to compare.
ImageError FatRecheckEntry(FatVolume* volume, const FatEntry* entry) {
    if (entry->IsRoot) {
        return ImageError::Ok;
    }
    uint8_t raw[32];
    // Read by VolumeRead and not through DirectoryBytes, whose block may hold the bytes as they
    // were before.
    ImageError error = VolumeRead(volume, entry->EntryOffset, raw, 32);
    if (error != ImageError::Ok) {
        return error;
    }
    // An empty cursor holds no long name, so now.LongName is empty and the long name takes no part
    // in the comparison below.
    FatDirCursor none{};
    FatEntry now;
    FillEntry(volume, &none, raw, entry->EntryOffset, &now);
    bool same = std::strcmp(now.ShortName, entry->ShortName) == 0 &&
                now.Attributes == entry->Attributes && now.Time == entry->Time &&
                now.Date == entry->Date && now.FirstCluster == entry->FirstCluster &&
                now.Size == entry->Size;
    return same ? ImageError::Ok : ImageError::EntryChanged;
}
