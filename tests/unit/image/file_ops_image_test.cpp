// The image-backed file layer over an image held in memory (made by
// mkfs.fat and mtools): what its re-check right before a write sees, and
// how it tells this program's own writes from another program's.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "files/file_ops.h"
#include "image/file_ops_image.h"
#include "image/image_file.h"
#include "support/fat_tools.h"
#include "words/io_errors.h"
#include "words/words.h"

namespace {

using namespace fat_tools;
using Bytes = std::vector<uint8_t>;

// The image file: its bytes, and the identity that the system would give
// it, its times moved by every write as a file system moves them.
struct MemoryImage {
    Bytes Data;
    ImageFileIdentity Identity;
    uint64_t NamedInode;
};
MemoryImage Memory;

void Touch() {
    Memory.Identity.ModifyTime.Nanoseconds++;
    Memory.Identity.ChangeTime.Nanoseconds++;
}

// No backups here.
const ImageFilePort MemoryPort = {
    .Open =
        [](const char*, bool, int64_t* handle) {
            *handle = 3;
            return IoOk;
        },
    .Lock = [](int64_t, bool) { return IoOk; },
    .HoldFolder = [](const char*, FileSlot* folder) { folder->FolderOpen = false; },
    .ReleaseFolder = [](FileSlot*) {},
    .WriteError = [](const char*) { return IoOk; },
    .Identity =
        [](int64_t, ImageFileIdentity* identity) {
            *identity = Memory.Identity;
            return IoOk;
        },
    .PathIdentity =
        [](const char*, ImageFileIdentity* identity) {
            *identity = Memory.Identity;
            identity->Inode = Memory.NamedInode;
            return IoOk;
        },
    .ReadAt =
        [](int64_t, uint64_t at, uint8_t* dest, uint32_t n, uint32_t* done) {
            std::copy(Memory.Data.begin() + static_cast<std::ptrdiff_t>(at),
                      Memory.Data.begin() + static_cast<std::ptrdiff_t>(at + n), dest);
            *done = n;
            return IoOk;
        },
    .WriteAt =
        [](int64_t, uint64_t at, const uint8_t* source, uint32_t n, uint32_t* done) {
            std::copy(source, source + n, Memory.Data.begin() + static_cast<std::ptrdiff_t>(at));
            Touch();
            *done = n;
            return IoOk;
        },
    .Sync = [](int64_t) { return IoOk; },
    .CloseImageFile = [](int64_t) { return IoOk; },
    .CreateCopy = nullptr,
    .OwnCopy = nullptr,
    .StampCopy = nullptr,
    .NameCopy = nullptr,
    .RemoveTemp = nullptr,
    .FlushFolder = nullptr,
};

class ImageFileOpsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!TheTools().All()) {
            return;
        }
        static ImageDir dir;
        std::string image = dir.Path("floppy.img");
        std::string file = dir.Path("tex.exe");
        made_ = WriteBytes(file, 5000) &&
                dir.Run(TheTools().MkfsFat + " -F 12 -s 1 -C " + Quote(image) + " 1440") == 0 &&
                dir.Run(TheTools().Mmd + " -i " + Quote(image) + " ::TEX") == 0 &&
                dir.Run(TheTools().Mcopy + " -m -i " + Quote(image) + " " + Quote(file) +
                        " ::TEX") == 0;
        if (made_) {
            std::ifstream in(image, std::ios::binary);
            pristine_ =
                Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
    }
    static bool WriteBytes(const std::string& path, size_t n) {
        std::ofstream out(path, std::ios::binary);
        for (size_t i = 0; i < n; i++) {
            out.put(static_cast<char>(i * 7));
        }
        return static_cast<bool>(out);
    }

    void SetUp() override {
        SKIP_WITHOUT_TOOLS();
        ASSERT_TRUE(made_);
        Memory.Data = pristine_;
        Memory.Identity = {7,        11,      static_cast<int64_t>(pristine_.size()), 0, 0, 0,
                           {100, 0}, {100, 0}};
        Memory.NamedInode = 11;
        InstallImageFile(&MemoryPort, InstalledFileOps());
        ImageStart start = StartImage("floppy.img", 0, "/TEX", false, false);
        ASSERT_EQ(start.Step, ImageStep::Done) << ImageErrorWords(start.Problem);
        ops_ = ImageFiles();
        ASSERT_EQ(ops_->OpenExisting(&slot_, nullptr, "TEX.EXE"), IoOk);
    }
    void TearDown() override {
        if (slot_.Open) {
            ops_->Close(&slot_);
        }
    }

    // Where the file's directory entry and its first FAT12 entries lie: the
    // entry found by its name in the folder's first sector, the FATs from
    // sector 1 (9 sectors each).
    size_t EntryOffset() const {
        for (size_t at = 0; at + 11 <= Memory.Data.size(); at += 32) {
            if (std::string(Memory.Data.begin() + static_cast<std::ptrdiff_t>(at),
                            Memory.Data.begin() + static_cast<std::ptrdiff_t>(at + 11)) ==
                "TEX     EXE") {
                return at;
            }
        }
        return 0;
    }

    static bool made_;
    static Bytes pristine_;
    const FileOps* ops_ = nullptr;
    FileSlot slot_ = {};
};
bool ImageFileOpsTest::made_ = false;
Bytes ImageFileOpsTest::pristine_;

// Each change of another program's that the re-check must see, and the
// image as this program left it, which it must not refuse.
TEST_F(ImageFileOpsTest, RecheckSeesEveryOtherChange) {
    EXPECT_TRUE(ops_->Unchanged(&slot_));
    const size_t entry = EntryOffset();
    ASSERT_NE(entry, 0u);
    const uint32_t first = Memory.Data[entry + 26] | (Memory.Data[entry + 27] << 8);
    struct Case {
        const char* Name;
        size_t Offset;  // a byte changed, 0 for none
        bool MoveTimes;
        bool Renamed;
        bool Moved = false;  // the chain whole, but through another cluster
    };
    const Case cases[] = {
        {"the entry's time", entry + 22, false, false},
        {"the entry's size", entry + 28, false, false},
        {"the entry's attributes", entry + 11, false, false},
        {"both FATs' chain", 0, false, false},
        {"the image file's times", 0, true, false},
        {"the image's name now another file", 0, false, true},
        {"the chain moved to another cluster", 0, false, false, true},
    };
    // A FAT12 entry set in both FATs.
    auto set = [](uint32_t cluster, uint32_t value) {
        for (size_t fat = 0; fat < 2; fat++) {
            uint8_t* p = &Memory.Data[512 + fat * 9 * 512 + cluster * 3 / 2];
            if (cluster % 2 == 0) {
                p[0] = static_cast<uint8_t>(value);
                p[1] = static_cast<uint8_t>((p[1] & 0xF0) | (value >> 8));
            } else {
                p[0] = static_cast<uint8_t>((p[0] & 0x0F) | ((value & 15) << 4));
                p[1] = static_cast<uint8_t>(value >> 4);
            }
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const MemoryImage kept = Memory;
        if (c.Moved) {
            // The second cluster's place taken by a free one near the end.
            set(first, 2800);
            set(2800, first + 2);
            set(first + 1, 0);
        } else if (c.Offset != 0) {
            Memory.Data[c.Offset] ^= 0x01;
        } else if (!c.MoveTimes && !c.Renamed) {
            // The chain's second entry made an end: the chain is too short.
            const size_t at = 512 + (first + 1) * 3 / 2;
            for (size_t fat = 0; fat < 2; fat++) {
                Memory.Data[at + fat * 9 * 512] ^= 0xFF;
                Memory.Data[at + 1 + fat * 9 * 512] ^= 0xFF;
            }
        }
        if (c.MoveTimes) {
            Touch();
        }
        if (c.Renamed) {
            Memory.NamedInode = 12;
        }
        EXPECT_FALSE(ops_->Unchanged(&slot_));
        Memory = kept;
        EXPECT_TRUE(ops_->Unchanged(&slot_));
    }
}

// This program's own flushed write is no other program's; a write after it
// is, and the close tells it.
TEST_F(ImageFileOpsTest, OwnWritesAreToldFromAnotherProgramsWrite) {
    const uint8_t patch[3] = {'A', 'B', 'C'};
    ASSERT_EQ(ops_->Seek(&slot_, 4095), IoOk);
    ASSERT_EQ(ops_->WriteBlock(&slot_, patch, 3), IoOk);
    ASSERT_EQ(ops_->Flush(&slot_), IoOk);
    EXPECT_TRUE(ops_->Unchanged(&slot_));
    EXPECT_TRUE(ops_->WrittenOnlyHere(&slot_));
    uint8_t back[3] = {};
    int got = 0;
    ASSERT_EQ(ops_->Seek(&slot_, 4095), IoOk);
    ASSERT_EQ(ops_->ReadBlock(&slot_, back, 3, &got), IoOk);
    EXPECT_EQ(std::string(back, back + got), "ABC");
    // Another program's write elsewhere in the image leaves this file's
    // write standing (the next file's re-check refuses the image changed);
    // one over the bytes written is told.
    Touch();
    EXPECT_TRUE(ops_->WrittenOnlyHere(&slot_));
    const uint8_t abc[3] = {'A', 'B', 'C'};
    auto at = std::search(Memory.Data.begin(), Memory.Data.end(), abc, abc + 3);
    ASSERT_NE(at, Memory.Data.end());
    at[1] = 'Z';
    Touch();
    EXPECT_FALSE(ops_->WrittenOnlyHere(&slot_));
    EXPECT_EQ(ops_->Close(&slot_), IoWrittenByOther);
}

// Sets FAT12 entry `cluster` to `value` in both FATs of the floppy.
void SetBothFats(uint32_t cluster, uint32_t value) {
    for (size_t fat = 0; fat < 2; fat++) {
        uint8_t* p = &Memory.Data[512 + fat * 9 * 512 + cluster * 3 / 2];
        if (cluster & 1) {
            p[0] = static_cast<uint8_t>((p[0] & 0x0F) | ((value & 0x0F) << 4));
            p[1] = static_cast<uint8_t>(value >> 4);
        } else {
            p[0] = static_cast<uint8_t>(value);
            p[1] = static_cast<uint8_t>((p[1] & 0xF0) | ((value >> 8) & 0x0F));
        }
    }
}

// Another program's write that cuts the file's chain short after this one's
// write, the written bytes still read back where they were: the chain is
// not the one checked, so the write is not taken to stand.
TEST_F(ImageFileOpsTest, AChainThatTurnedBadIsNotAWriteThatStands) {
    const size_t entry = EntryOffset();
    ASSERT_NE(entry, 0u);
    const uint32_t first = Memory.Data[entry + 26] | (Memory.Data[entry + 27] << 8);
    const uint8_t patch[3] = {'A', 'B', 'C'};
    ASSERT_EQ(ops_->Seek(&slot_, 4095), IoOk);
    ASSERT_EQ(ops_->WriteBlock(&slot_, patch, 3), IoOk);
    ASSERT_EQ(ops_->Flush(&slot_), IoOk);
    Touch();
    EXPECT_TRUE(ops_->WrittenOnlyHere(&slot_));
    // The ninth of its ten clusters (the last one written) made the end.
    SetBothFats(first + 8, 0xFFF);
    Touch();
    uint8_t back[3] = {};
    int got = 0;
    ASSERT_EQ(ops_->Seek(&slot_, 4095), IoOk);
    ASSERT_EQ(ops_->ReadBlock(&slot_, back, 3, &got), IoOk);
    EXPECT_EQ(std::string(back, back + got), "ABC");
    EXPECT_FALSE(ops_->WrittenOnlyHere(&slot_));
    EXPECT_EQ(ops_->Close(&slot_), IoWrittenByOther);
}

// A chain that runs backwards through the image: a patch across its first
// two clusters reaches furthest into the image file with its first bytes,
// and that is the end the file-size limit weighs.
TEST_F(ImageFileOpsTest, WriteEndOverAChainRunningBackwards) {
    ASSERT_EQ(ops_->Close(&slot_), IoOk);
    const size_t entry = EntryOffset();
    ASSERT_NE(entry, 0u);
    const uint32_t first = Memory.Data[entry + 26] | (Memory.Data[entry + 27] << 8);
    // Its ten clusters, first + 9 down to first.
    for (uint32_t i = 0; i < 10; i++) {
        SetBothFats(first + i, i == 0 ? 0xFFF : first + i - 1);
    }
    Memory.Data[entry + 26] = static_cast<uint8_t>(first + 9);
    Memory.Data[entry + 27] = static_cast<uint8_t>((first + 9) >> 8);
    ASSERT_EQ(ops_->OpenExisting(&slot_, nullptr, "TEX.EXE"), IoOk);
    // The floppy's data area: one reserved sector, two FATs of nine, 14 of
    // root entries.
    const uint64_t firstClusterEnd = (33 + uint64_t{first + 9 - 2}) * 512 + 512;
    EXPECT_EQ(ops_->WriteEnd(&slot_, 510, 2), firstClusterEnd);
    EXPECT_EQ(ops_->WriteEnd(&slot_, 512, 2), firstClusterEnd - 1024 + 2);
    EXPECT_EQ(ops_->WriteEnd(&slot_, 510, 4), firstClusterEnd);
}

}  // namespace
