// The image fuzz target's described seeds reach what raw seeds of a few
// kilobytes cannot (a FAT32 volume, a partition past the first terabyte, a
// chain of tens of thousands of clusters, folders that loop), read through
// the reader itself; and its mutator keeps a description a description, each
// mutant run through the target with its invariants.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "image/fat_image.h"
#include "sparse_image.h"
#include "words/words.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed);

namespace {

std::mt19937 Flips(7);

}  // namespace

// libFuzzer's byte mutation as far as the mutator needs it: a few bytes
// changed, and now and then one more or one fewer.
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize) {
    if (size > 0) {
        for (int i = 0; i < 3; i++) {
            data[Flips() % size] = static_cast<uint8_t>(Flips());
        }
    }
    switch (Flips() % 4) {
        case 0:
            return size < maxSize ? size + 1 : size;
        case 1:
            return size > 0 ? size - 1 : size;
        default:
            return size;
    }
}

namespace {

std::vector<uint8_t> Seed(const std::string& name) {
    std::ifstream in(std::string(ORVEXSET_FAT_SEEDS) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

// A described seed opened through the reader, from memory.
struct Opened {
    sparse::Image Image;
    ImagePort Port{};
    DiskImage Disk{};
    FatVolume Volume{};
    ImageError Error = ImageError::Ok;

    explicit Opened(const std::string& name) {
        std::vector<uint8_t> bytes = Seed(name);
        if (!sparse::Parse(bytes.data(), bytes.size(), &Image)) {
            Error = ImageError::TooSmall;
            return;
        }
        Port.Context = &Image;
        Port.Size = Image.Size;
        Port.ReadAt = [](void* context, uint64_t offset, uint8_t* dest, uint32_t count) {
            sparse::Read(*static_cast<sparse::Image*>(context), offset, dest, count);
            return 0;
        };
        Error = OpenDiskImage(&Disk, &Port);
        if (Error == ImageError::Ok) {
            Error = OpenImageVolume(&Volume, &Disk, Disk.Bare ? 0 : Disk.Partitions[0].Number);
        }
    }

    ImageError Find(const char* folder, const char* name, FatEntry* found) {
        FatEntry dir;
        ImageError error = FatFindDirectory(&Volume, folder, &dir);
        return error != ImageError::Ok ? error : FatFindEntry(&Volume, &dir, name, found);
    }
};

TEST(FatImageSeeds, AFat32VolumeWithAFilePastCluster65535AndAChainRunningBackwards) {
    Opened seed("fat32");
    ASSERT_EQ(seed.Error, ImageError::Ok) << ImageErrorWords(seed.Error);
    EXPECT_TRUE(seed.Disk.Bare);
    EXPECT_EQ(seed.Volume.Type, FatType::Fat32);
    EXPECT_GE(seed.Volume.ClusterCount, 65525u);
    FatEntry pool, back;
    ASSERT_EQ(seed.Find("\\TEX\\BIN", "NOHELP.POO", &pool), ImageError::Ok);
    EXPECT_GT(pool.FirstCluster, 0xFFFFu);
    EXPECT_EQ(FatCheckChain(&seed.Volume, &pool), ImageError::Ok);
    ASSERT_EQ(seed.Find("\\TEX\\BIN", "BACK.DAT", &back), ImageError::Ok);
    ASSERT_EQ(FatCheckChain(&seed.Volume, &back), ImageError::Ok);
    ImageExtents extents;
    ASSERT_EQ(FatMapRange(&seed.Volume, &back, 500, 30, &extents), ImageError::Ok);
    ASSERT_EQ(extents.Count, 2);
    EXPECT_LT(extents.Extents[1].Offset, extents.Extents[0].Offset);
    FatEntry pool2;
    EXPECT_EQ(seed.Find("\\TEX\\BIN\\FORMATS", "TEX.POO", &pool2), ImageError::Ok);
}

TEST(FatImageSeeds, AChainOfTensOfThousandsOfClustersWithMirroringOff) {
    Opened seed("fat32-long-chain");
    ASSERT_EQ(seed.Error, ImageError::Ok) << ImageErrorWords(seed.Error);
    EXPECT_EQ(seed.Volume.Type, FatType::Fat32);
    EXPECT_EQ(seed.Volume.UsedFats, 1u);
    FatEntry file;
    ASSERT_EQ(seed.Find("\\", "LONG.DAT", &file), ImageError::Ok);
    EXPECT_GT(file.Size / seed.Volume.ClusterBytes, 50000u);
    EXPECT_EQ(FatCheckChain(&seed.Volume, &file), ImageError::Ok);
    // The stale second FAT is nowhere read: the seed describes none of it.
    for (const sparse::Chunk& c : seed.Image.Chunks) {
        const uint64_t second = seed.Volume.FatOffset + seed.Volume.FatBytes;
        EXPECT_FALSE(c.Offset < second + seed.Volume.FatBytes &&
                     c.Offset + c.Bytes.size() > second);
    }
}

TEST(FatImageSeeds, FoldersThatLoop) {
    Opened seed("fat32-directory-loop");
    ASSERT_EQ(seed.Error, ImageError::Ok) << ImageErrorWords(seed.Error);
    EXPECT_EQ(seed.Volume.Type, FatType::Fat32);
    // BIN's own chain loops, so a path through it is refused, however the
    // folders below lead back up (FORMATS leads back to \TEX).
    FatEntry dir;
    EXPECT_EQ(FatFindDirectory(&seed.Volume, "\\TEX\\BIN\\FORMATS\\BIN\\FORMATS\\BIN", &dir),
              ImageError::FolderLoops);
    EXPECT_EQ(FatFindDirectory(&seed.Volume, "\\TEX\\BIN", &dir), ImageError::FolderLoops);
    // Its listing, taken from its entry in \TEX, ends with the loop told.
    FatEntry tex;
    ASSERT_EQ(FatFindDirectory(&seed.Volume, "\\TEX", &tex), ImageError::Ok);
    ASSERT_EQ(FatFindEntry(&seed.Volume, &tex, "BIN", &dir), ImageError::Ok);
    FatDirCursor cursor;
    FatOpenDirectory(&seed.Volume, &dir, &cursor);
    FatEntry entry;
    ImageError error = ImageError::Ok;
    int listed = 0;
    for (; listed < 1000 && error == ImageError::Ok; listed++) {
        error = FatNextEntry(&seed.Volume, &cursor, &entry);
    }
    EXPECT_EQ(error, ImageError::ChainLoops) << ImageErrorWords(error) << " after " << listed;
}

TEST(FatImageSeeds, AFat32PartitionPastTheFirstTerabyte) {
    Opened seed("large-disk-fat32");
    ASSERT_EQ(seed.Error, ImageError::Ok) << ImageErrorWords(seed.Error);
    EXPECT_FALSE(seed.Disk.Bare);
    ASSERT_EQ(seed.Disk.PartitionCount, 1);
    EXPECT_GE(seed.Disk.Partitions[0].FirstSector * 512, uint64_t{1} << 40);
    EXPECT_EQ(seed.Volume.Type, FatType::Fat32);
    FatEntry tex;
    ASSERT_EQ(seed.Find("\\TEX\\BIN", "TEX.EXE", &tex), ImageError::Ok);
    EXPECT_EQ(FatCheckChain(&seed.Volume, &tex), ImageError::Ok);
}

// Mutants of every described seed, each the mutation of the one before:
// each is a whole description (what it says again is what it is) within the
// room it was given, and the target's invariants hold on it.
TEST(FatImageSeeds, TheMutatorKeepsADescriptionWhole) {
    for (const char* name :
         {"fat32", "fat32-long-chain", "fat32-directory-loop", "large-disk-fat32"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> input = Seed(name);
        ASSERT_FALSE(input.empty());
        const size_t room = input.size() + 4096;
        size_t size = input.size();
        input.resize(room);
        for (unsigned round = 0; round < 150; round++) {
            size = LLVMFuzzerCustomMutator(input.data(), size, room, round);
            ASSERT_LE(size, room);
            sparse::Image image;
            ASSERT_TRUE(sparse::Parse(input.data(), size, &image)) << "round " << round;
            ASSERT_TRUE(
                sparse::Describe(image) ==
                std::vector<uint8_t>(input.begin(), input.begin() + static_cast<long>(size)))
                << "round " << round << ": not a tidy description";
            LLVMFuzzerTestOneInput(input.data(), size);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
