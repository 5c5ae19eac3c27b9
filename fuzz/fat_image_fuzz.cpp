// The FAT image reader over arbitrary images. Input: the image's bytes. Every
// FAT partition (or the bare file system) is opened, the root and the folders
// in it are listed, and every file whose chain is accepted is read whole,
// mapped and patched in a copy: the reader never reads outside the image,
// every mapped byte is the file's byte read through the chain, and a patch
// changes nothing but the bytes mapped. The image-backed file layer then
// opens the four files in \TEX\BIN of each volume only to look, reads each
// whole and re-checks it: a file it opens reads to its size and passes its
// re-check while nothing changes.
#include <cstring>
#include <vector>

#include "engine/fat_image.h"
#include "engine/file_ops_image.h"
#include "engine/image_file.h"
#include "engine/io_errors.h"
#include "fuzz_support.h"

namespace {

struct Memory {
    const uint8_t* Data;
    size_t Size;
    std::vector<uint8_t>* Copy;  // where writes go; null: none expected
};

int MemoryRead(void* context, uint64_t offset, uint8_t* dest, uint32_t count) {
    Memory* m = static_cast<Memory*>(context);
    FUZZ_CHECK(offset <= m->Size && count <= m->Size - offset,
               "read of %u bytes at %llu, past the image's %zu", count,
               static_cast<unsigned long long>(offset), m->Size);
    std::memcpy(dest, m->Data + offset, count);
    return 0;
}

int MemoryWrite(void* context, uint64_t offset, const uint8_t* source, uint32_t count) {
    Memory* m = static_cast<Memory*>(context);
    FUZZ_CHECK(m->Copy != nullptr, "a write while only reading");
    FUZZ_CHECK(offset <= m->Size && count <= m->Size - offset,
               "write of %u bytes at %llu, past the image's %zu", count,
               static_cast<unsigned long long>(offset), m->Size);
    std::memcpy(m->Copy->data() + offset, source, count);
    return 0;
}

int MemoryFlush(void*) {
    return 0;
}

FatVolume Volume;
FatEntry Found;

void CheckRange(const ImagePort* port, Memory* memory, const FatEntry& file,
                const std::vector<uint8_t>& bytes, uint32_t offset);

// Checks the file: reads it whole, maps ranges of it and patches each range
// in a copy of the image.
void CheckFile(const ImagePort* port, Memory* memory, const FatEntry& file) {
    if (FatCheckPatchable(&file) != ImageError::Ok ||
        FatCheckChain(&Volume, &file) != ImageError::Ok) {
        return;
    }
    // An accepted chain holds the size: it fits in the image.
    FUZZ_CHECK(file.Size <= memory->Size, "a file of %u bytes in an image of %zu", file.Size,
               memory->Size);
    std::vector<uint8_t> bytes(file.Size);
    FUZZ_CHECK(FatReadFile(&Volume, &file, 0, bytes.data(), file.Size) == ImageError::Ok,
               "an accepted chain could not be read");
    // A range in the middle, and one across the start of the last cluster.
    uint32_t last =
        file.Size == 0 ? 0 : (file.Size - 1) / Volume.ClusterBytes * Volume.ClusterBytes;
    CheckRange(port, memory, file, bytes, file.Size / 3);
    CheckRange(port, memory, file, bytes, last > 35 ? last - 35 : 0);
}

void CheckRange(const ImagePort* port, Memory* memory, const FatEntry& file,
                const std::vector<uint8_t>& bytes, uint32_t offset) {
    uint32_t count = file.Size - offset < 70 ? file.Size - offset : 70;
    ImageExtents extents;
    ImageError mapped = FatMapRange(&Volume, &file, offset, count, &extents);
    FUZZ_CHECK(mapped == ImageError::Ok, "an accepted chain could not be mapped (%s)",
               ImageErrorWords(mapped));
    uint32_t total = 0;
    for (int i = 0; i < extents.Count; i++) {
        const ImageExtent& e = extents.Extents[i];
        FUZZ_CHECK(e.Offset >= Volume.Base + Volume.DataOffset && e.Offset + e.Count <= port->Size,
                   "extent %d at %llu outside the data area", i,
                   static_cast<unsigned long long>(e.Offset));
        FUZZ_CHECK(
            std::memcmp(memory->Data + e.Offset, bytes.data() + offset + total, e.Count) == 0,
            "the image's bytes at extent %d are not the file's", i);
        total += e.Count;
    }
    FUZZ_CHECK(total == count, "extents hold %u bytes of %u", total, count);

    std::vector<uint8_t> copy(memory->Data, memory->Data + memory->Size);
    std::vector<uint8_t> patch(count);
    for (uint32_t i = 0; i < count; i++) {
        patch[i] = static_cast<uint8_t>(~bytes[offset + i]);
    }
    memory->Copy = &copy;
    FUZZ_CHECK(FatWriteExtents(&Volume, &extents, patch.data()) == ImageError::Ok,
               "the mapped patch could not be written");
    memory->Copy = nullptr;
    size_t changed = 0;
    for (size_t i = 0; i < copy.size(); i++) {
        changed += copy[i] != memory->Data[i];
    }
    FUZZ_CHECK(changed == count, "%zu bytes changed by a patch of %u", changed, count);
}

void ListDirectory(const ImagePort* port, Memory* memory, const FatEntry& dir, int depth) {
    FatDirCursor cursor;
    FatOpenDirectory(&Volume, &dir, &cursor);
    FatEntry entries[4];
    int folders = 0;
    for (int n = 0; n < 64; n++) {
        if (FatNextEntry(&Volume, &cursor, &Found) != ImageError::Ok) {
            break;
        }
        FUZZ_CHECK((Found.Attributes & FatVolumeLabel) == 0, "a volume label listed");
        FUZZ_CHECK(Found.EntryOffset + 32 <= port->Size, "an entry past the image");
        if ((Found.Attributes & FatDirectory) != 0) {
            if (Found.ShortName[0] != '.' && folders < 4) {
                entries[folders++] = Found;
            }
            continue;
        }
        FatEntry file = Found;
        FUZZ_CHECK(FatRecheckEntry(&Volume, &file) == ImageError::Ok,
                   "%s listed, but its entry reads otherwise again", file.ShortName);
        CheckFile(port, memory, file);
        // Found again by its names.
        FatEntry again;
        FUZZ_CHECK(FatFindEntry(&Volume, &dir, file.ShortName, &again) == ImageError::Ok,
                   "%s listed but not found", file.ShortName);
    }
    if (depth > 0) {
        for (int i = 0; i < folders; i++) {
            ListDirectory(port, memory, entries[i], depth - 1);
        }
    }
}

DiskImage Disk;

// The fuzzed image as the image file, for the file layer: read only.
Memory* Layer = nullptr;

int LayerRead(int64_t, uint64_t offset, uint8_t* dest, uint32_t count, uint32_t* done) {
    *done = count;
    return MemoryRead(Layer, offset, dest, count);
}

int LayerWrite(int64_t, uint64_t, const uint8_t*, uint32_t, uint32_t*) {
    FUZZ_CHECK(false, "the file layer wrote while only looking");
    return IoWriteFault;
}

int LayerIdentity(int64_t, ImageFileIdentity* identity) {
    *identity = {1, 2, static_cast<int64_t>(Layer->Size), {3, 0}, {3, 0}, 0, 0, 0};
    return IoOk;
}

// No backups: only looking.
const ImageFilePort LayerPort = {
    .Open =
        [](const char*, bool, int64_t* handle) {
            *handle = 0;
            return IoOk;
        },
    .Lock = [](int64_t, bool) { return IoOk; },
    .HoldFolder = [](const char*, FileSlot* folder) { folder->FolderOpen = false; },
    .ReleaseFolder = [](FileSlot*) {},
    .WriteError = [](const char*) { return IoOk; },
    .Identity = LayerIdentity,
    .PathIdentity = [](const char*,
                       ImageFileIdentity* identity) { return LayerIdentity(0, identity); },
    .ReadAt = LayerRead,
    .WriteAt = LayerWrite,
    .Sync = [](int64_t) { return IoOk; },
    .Close = [](int64_t) { return IoOk; },
    .CreateCopy = nullptr,
    .OwnCopy = nullptr,
    .StampCopy = nullptr,
    .NameCopy = nullptr,
    .RemoveTemp = nullptr,
    .FlushFolder = nullptr,
};

void CheckFileLayer(Memory* memory, int partition) {
    Layer = memory;
    InstallImageFile(&LayerPort);
    if (StartImage("fuzz.img", partition, "\\TEX\\BIN", true, false).Step != ImageStep::Done) {
        return;
    }
    const FileOps* ops = ImageFiles();
    const char* const names[4][2] = {{nullptr, "TEX.EXE"},
                                     {nullptr, "initex.exe"},
                                     {"formats", "TEX.POO"},
                                     {nullptr, "nohelp.poo"}};
    for (const auto& name : names) {
        FileSlot slot = {};
        int writeError = IoOk;
        if (ops->OpenReadOnly(&slot, name[0], name[1], &writeError) != IoOk) {
            continue;
        }
        const uint32_t size = ops->FileSize(&slot);
        uint8_t chunk[4096];
        uint32_t total = 0;
        for (;;) {
            int got = 0;
            FUZZ_CHECK(ops->ReadBlock(&slot, chunk, sizeof chunk, &got) == IoOk,
                       "an opened file could not be read");
            if (got == 0) {
                break;
            }
            total += static_cast<uint32_t>(got);
        }
        FUZZ_CHECK(total == size, "%u bytes read of a file of %u", total, size);
        FUZZ_CHECK(ops->Unchanged(&slot), "a file that nothing changed fails its re-check");
        FUZZ_CHECK(ops->Close(&slot) == IoOk, "a look-only close failed");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Memory memory{data, size, nullptr};
    ImagePort port{&memory, size, MemoryRead, MemoryWrite, MemoryFlush};
    ImageError error = OpenDiskImage(&Disk, &port);
    FUZZ_CHECK(ImageErrorWords(error)[0] != 0, "no words for error %d", static_cast<int>(error));
    if (error != ImageError::Ok) {
        return 0;
    }
    FUZZ_CHECK(Disk.DataSize <= size, "data of %llu bytes in an image of %zu",
               static_cast<unsigned long long>(Disk.DataSize), size);
    int count = Disk.Bare ? 1 : Disk.PartitionCount;
    for (int p = 0; p < count; p++) {
        int number = Disk.Bare ? 0 : Disk.Partitions[p].Number;
        if (OpenImageVolume(&Volume, &Disk, number) != ImageError::Ok) {
            continue;
        }
        FUZZ_CHECK(Volume.Base + Volume.Extent <= Disk.DataSize,
                   "the volume past the image's data");
        FUZZ_CHECK(
            Volume.DataOffset + static_cast<uint64_t>(Volume.ClusterCount) * Volume.ClusterBytes <=
                Volume.Extent,
            "clusters past the volume");
        FatEntry root = FatRootEntry(&Volume);
        ListDirectory(&port, &memory, root, 2);
        FatEntry dir;
        if (FatFindDirectory(&Volume, "\\TEX\\BIN", &dir) == ImageError::Ok &&
            FatFindEntry(&Volume, &dir, "tex.exe", &Found) == ImageError::Ok) {
            FatEntry file = Found;
            CheckFile(&port, &memory, file);
        }
        CheckFileLayer(&memory, number);
    }
    return 0;
}
