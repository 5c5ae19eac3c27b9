// The FAT image reader over arbitrary images. Input: the image's bytes, or
// a sparse description of a larger image (sparse_image.h), which a mutator
// of its own keeps whole, so that FAT32 volumes and partitions far into a
// large disk are reached. Every FAT partition (or the bare file system) is
// opened, the root and the folders in it are listed, and every file whose
// chain is accepted is read, mapped and patched in a copy: the reader never
// reads outside the image, every mapped byte is the file's byte read
// through the chain, and a patch changes nothing but the bytes mapped. The
// image-backed file layer then opens the four files in \TEX\BIN of each
// volume only to look, reads each whole and re-checks it: a file it opens
// reads to its size and passes its re-check while nothing changes.
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "fuzz_support.h"
#include "image/fat_image.h"
#include "image/file_ops_image.h"
#include "image/image_file.h"
#include "sparse_image.h"
#include "words/io_errors.h"
#include "words/words.h"

namespace {

// Files larger than this are read only where they are mapped.
constexpr uint32_t WholeReadMax = 1 << 20;

struct Memory {
    const sparse::Image* Image;
    uint64_t Size;
    std::map<uint64_t, uint8_t>* Copy;  // the bytes written over the image; null: none expected
};

int MemoryRead(void* context, uint64_t offset, uint8_t* dest, uint32_t count) {
    Memory* m = static_cast<Memory*>(context);
    FUZZ_CHECK(offset <= m->Size && count <= m->Size - offset,
               "read of %u bytes at %llu, past the image's %llu", count,
               static_cast<unsigned long long>(offset), static_cast<unsigned long long>(m->Size));
    sparse::Read(*m->Image, offset, dest, count);
    return 0;
}

int MemoryWrite(void* context, uint64_t offset, const uint8_t* source, uint32_t count) {
    Memory* m = static_cast<Memory*>(context);
    FUZZ_CHECK(m->Copy != nullptr, "a write while only reading");
    FUZZ_CHECK(offset <= m->Size && count <= m->Size - offset,
               "write of %u bytes at %llu, past the image's %llu", count,
               static_cast<unsigned long long>(offset), static_cast<unsigned long long>(m->Size));
    for (uint32_t i = 0; i < count; i++) {
        (*m->Copy)[offset + i] = source[i];
    }
    return 0;
}

int MemoryFlush(void*) {
    return 0;
}

// Both are shared by the functions below. Volume must be opened before any of them runs, and Found
// is overwritten by each listed entry, also in nested folders, so whatever must outlive the next
// step is copied out of it.
FatVolume Volume;
FatEntry Found;

void CheckRange(const ImagePort* port, Memory* memory, const FatEntry& file,
                const std::vector<uint8_t>& whole, uint32_t offset);

// Checks the file: reads it (whole when it is not large), maps ranges of it
// and patches each range in a copy of the image.
void CheckFile(const ImagePort* port, Memory* memory, const FatEntry& file) {
    if (FatCheckPatchable(&file) != ImageError::Ok ||
        FatCheckChain(&Volume, &file) != ImageError::Ok) {
        return;
    }
    // An accepted chain holds the size: it fits in the image.
    FUZZ_CHECK(file.Size <= memory->Size, "a file of %u bytes in an image of %llu", file.Size,
               static_cast<unsigned long long>(memory->Size));
    std::vector<uint8_t> whole;
    if (file.Size <= WholeReadMax) {
        whole.resize(file.Size);
        FUZZ_CHECK(FatReadFile(&Volume, &file, 0, whole.data(), file.Size) == ImageError::Ok,
                   "an accepted chain could not be read");
    }
    // A range in the middle, and one across the start of the last cluster.
    uint32_t last =
        file.Size == 0 ? 0 : (file.Size - 1) / Volume.ClusterBytes * Volume.ClusterBytes;
    CheckRange(port, memory, file, whole, file.Size / 3);
    CheckRange(port, memory, file, whole, last > 35 ? last - 35 : 0);
}

void CheckRange(const ImagePort* port, Memory* memory, const FatEntry& file,
                const std::vector<uint8_t>& whole, uint32_t offset) {
    uint32_t count = file.Size - offset < 70 ? file.Size - offset : 70;
    uint8_t bytes[70];
    FUZZ_CHECK(FatReadFile(&Volume, &file, offset, bytes, count) == ImageError::Ok,
               "a range of an accepted chain could not be read");
    FUZZ_CHECK(whole.empty() || std::memcmp(whole.data() + offset, bytes, count) == 0,
               "a range read alone differs from the file read whole");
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
        FUZZ_CHECK(total + e.Count <= count, "extents hold more than the %u bytes mapped", count);
        uint8_t there[70];
        sparse::Read(*memory->Image, e.Offset, there, e.Count);
        FUZZ_CHECK(std::memcmp(there, bytes + total, e.Count) == 0,
                   "the image's bytes at extent %d are not the file's", i);
        total += e.Count;
    }
    FUZZ_CHECK(total == count, "extents hold %u bytes of %u", total, count);

    std::map<uint64_t, uint8_t> copy;
    uint8_t patch[70];
    for (uint32_t i = 0; i < count; i++) {
        patch[i] = static_cast<uint8_t>(~bytes[i]);
    }
    memory->Copy = &copy;
    FUZZ_CHECK(FatWriteExtents(&Volume, &extents, patch) == ImageError::Ok,
               "the mapped patch could not be written");
    memory->Copy = nullptr;
    size_t changed = 0;
    for (const auto& [at, value] : copy) {
        uint8_t old;
        sparse::Read(*memory->Image, at, &old, 1);
        changed += old != value;
    }
    FUZZ_CHECK(changed == count, "%zu bytes changed by a patch of %u", changed, count);
}

// Files are checked during the scan and folders afterwards, from their copies. An arbitrary image
// can hold folders that lead back to themselves, so depth, 64 entries and 4 folders per directory
// bound the work: depth 2 lists at most 1 + 4 + 16 = 21 directories.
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
            // Skips the dot entries, which lead back to the folder itself and its parent and would
            // use up two of the four places.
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
        // Only success is required, not the same entry, because an arbitrary directory may hold
        // the same name twice.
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
    // Either copies the whole count or aborts, so done can be set beforehand and the layer never
    // sees a short read.
    return MemoryRead(Layer, offset, dest, count);
}

int LayerWrite(int64_t, uint64_t, const uint8_t*, uint32_t, uint32_t*) {
    FUZZ_CHECK(false, "the file layer wrote while only looking");
    return IoWriteFault;
}

int LayerIdentity(int64_t, ImageFileIdentity* identity) {
    *identity = {1, 2, static_cast<int64_t>(Layer->Size), 0, 0, 0, {3, 0}, {3, 0}};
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
    .CloseImageFile = [](int64_t) { return IoOk; },
    .CreateCopy = nullptr,
    .OwnCopy = nullptr,
    .StampCopy = nullptr,
    .NameCopy = nullptr,
    .RemoveTemp = nullptr,
    .FlushFolder = nullptr,
};

void CheckFileLayer(Memory* memory, int partition) {
    Layer = memory;
    InstallImageFile(&LayerPort, InstalledFileOps());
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

// The input as an image: its description, or its bytes as they are.
sparse::Image Input;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!sparse::Parse(data, size, &Input)) {
        Input.Size = size;
        Input.Chunks.assign(1, {0, std::vector<uint8_t>(data, data + size)});
    }
    Memory memory{&Input, Input.Size, nullptr};
    ImagePort port{&memory, Input.Size, MemoryRead, MemoryWrite, MemoryFlush};
    ImageError error = OpenDiskImage(&Disk, &port);
    FUZZ_CHECK(ImageErrorWords(error)[0] != 0, "no words for error %d", static_cast<int>(error));
    if (error != ImageError::Ok) {
        return 0;
    }
    FUZZ_CHECK(Disk.DataSize <= Input.Size, "data of %llu bytes in an image of %llu",
               static_cast<unsigned long long>(Disk.DataSize),
               static_cast<unsigned long long>(Input.Size));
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

// libFuzzer's own mutation of a byte range (absent from the plain builds that
// run the seeds, which never mutate with it).
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize)
    __attribute__((weak));

// Mutates a description as a description: the bytes of one chunk, where a
// chunk lies, a chunk copied elsewhere or dropped, a new one, or the size;
// anything else by bytes.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    sparse::Image image;
    if (LLVMFuzzerMutate == nullptr) {
        return size;
    }
    if (!sparse::Parse(data, size, &image) || image.Size == 0) {
        return LLVMFuzzerMutate(data, size, maxSize);
    }
    std::minstd_rand random(seed);
    auto pick = [&random](uint64_t n) { return n == 0 ? 0 : random() % n; };
    const size_t count = image.Chunks.size();
    sparse::Chunk* chunk = count == 0 ? nullptr : &image.Chunks[pick(count)];
    switch (pick(8)) {
        case 0:
        case 1:
        case 2:
            if (chunk != nullptr) {
                // Its bytes, growing by a little at most.
                size_t n = chunk->Bytes.size();
                chunk->Bytes.resize(std::min(n + 64, sparse::MaxChunk));
                chunk->Bytes.resize(LLVMFuzzerMutate(chunk->Bytes.data(), n, chunk->Bytes.size()));
                break;
            }
            [[fallthrough]];
        case 3:
            if (chunk != nullptr) {
                // Moved by a few bytes, by sectors, or anywhere.
                const uint64_t steps[] = {1, 4, 512, 4096, 1 << 20};
                const uint64_t step = steps[pick(std::size(steps))];
                const uint64_t by = step * (1 + pick(8));
                chunk->Offset = pick(4) == 0          ? pick(image.Size) & ~uint64_t{511}
                                : random() % 2 == 0   ? chunk->Offset + by
                                : chunk->Offset >= by ? chunk->Offset - by
                                                      : 0;
                break;
            }
            [[fallthrough]];
        case 4:
            if (chunk != nullptr) {
                // A copy at another sector: another FAT's sector, a folder's.
                sparse::Chunk copy = *chunk;
                copy.Offset = pick(image.Size) & ~uint64_t{511};
                image.Chunks.push_back(copy);
                break;
            }
            [[fallthrough]];
        case 5:
            if (count > 1) {
                image.Chunks.erase(image.Chunks.begin() + static_cast<long>(pick(count)));
                break;
            }
            [[fallthrough]];
        case 6: {
            // A few new bytes somewhere.
            sparse::Chunk made{pick(image.Size), std::vector<uint8_t>(1 + pick(16))};
            for (uint8_t& b : made.Bytes) {
                b = static_cast<uint8_t>(random());
            }
            image.Chunks.push_back(made);
            break;
        }
        default: {
            const uint64_t sizes[] = {image.Size * 2, image.Size / 2, image.Size + 512,
                                      image.Size > 512 ? image.Size - 512 : image.Size,
                                      uint64_t{1} << (20 + pick(21))};
            image.Size = sizes[pick(std::size(sizes))];
            break;
        }
    }
    std::vector<uint8_t> out = sparse::Describe(image);
    // Grown past the room it has: chunks dropped until it fits.
    while (out.size() > maxSize && !image.Chunks.empty()) {
        image.Chunks.erase(image.Chunks.begin() + static_cast<long>(pick(image.Chunks.size())));
        out = sparse::Describe(image);
    }
    if (out.size() > maxSize) {
        return size;
    }
    std::memcpy(data, out.data(), out.size());
    return out.size();
}
