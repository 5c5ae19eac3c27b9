// The FAT image reader and patcher on images made here by mkfs.fat, sfdisk
// and mtools, which are also the oracles: fsck.fat finds the patched file
// system clean, mtools reads back the patched bytes and the kept times.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "image/fat_image.h"
#include "support/fat_tools.h"
#include "words/words.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using namespace fat_tools;

Bytes ReadAll(const std::string& path) {
    const std::string all = ReadWhole(path);
    return Bytes(all.begin(), all.end());
}

void WriteAll(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes RandomBytes(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(n);
    for (uint8_t& b : bytes) {
        b = static_cast<uint8_t>(random());
    }
    return bytes;
}

// The image file as the reader's port, counting what goes through it.
struct FilePort {
    std::fstream File;
    uint64_t BytesRead = 0;
    int Writes = 0;
    int Flushes = 0;
    ImagePort Port{};

    explicit FilePort(const std::string& path, bool writable = true) {
        File.open(path,
                  std::ios::binary | std::ios::in | (writable ? std::ios::out : std::ios::in));
        std::error_code error;
        Port.Context = this;
        Port.Size = fs::file_size(path, error);
        Port.ReadAt = ReadAt;
        Port.WriteAt = WriteAt;
        Port.Flush = Flush;
    }

    static int ReadAt(void* context, uint64_t offset, uint8_t* dest, uint32_t count) {
        FilePort* self = static_cast<FilePort*>(context);
        self->BytesRead += count;
        self->File.clear();
        self->File.seekg(static_cast<std::streamoff>(offset));
        self->File.read(reinterpret_cast<char*>(dest), count);
        return self->File ? 0 : 1;
    }
    static int WriteAt(void* context, uint64_t offset, const uint8_t* source, uint32_t count) {
        FilePort* self = static_cast<FilePort*>(context);
        self->Writes++;
        self->File.clear();
        self->File.seekp(static_cast<std::streamoff>(offset));
        self->File.write(reinterpret_cast<const char*>(source), count);
        return self->File ? 0 : 1;
    }
    static int Flush(void* context) {
        FilePort* self = static_cast<FilePort*>(context);
        self->Flushes++;
        self->File.flush();
        return self->File ? 0 : 1;
    }
};

// The DOS date and time mcopy -m keeps for the files put in here.
constexpr const char* FileTime = "1994-03-05 12:34:56";
constexpr uint16_t FileDate = ((1994 - 1980) << 9) | (3 << 5) | 5;
constexpr uint16_t FileClock = (12 << 11) | (34 << 5) | (56 / 2);

// What each volume holds, from files made here with their times set.
struct Contents {
    Bytes TexExe = RandomBytes(40000, 1);
    Bytes LongPoo = RandomBytes(700, 2);
    Bytes ReadOnly = RandomBytes(100, 3);
    Bytes A = RandomBytes(0, 0);  // sized per volume: three clusters
    Bytes B = RandomBytes(1000, 5);
    Bytes C = RandomBytes(0, 0);  // more than A
};

// Formats and fills one file system at byte `offset` of `image`: \TEX\BIN
// with TEX.EXE, a long-named file, a read-only one and, made fragmented on
// purpose, C.DAT (A and B copied, A deleted, C larger than A copied).
void Populate(const ImageDir& dir, const std::string& image, uint64_t offset, uint32_t clusterBytes,
              Contents* contents) {
    const Tools& t = TheTools();
    std::string at = Quote(image + "@@" + std::to_string(offset));
    contents->A = RandomBytes(3 * clusterBytes, 4);
    contents->C = RandomBytes(6 * clusterBytes - 7, 6);
    struct Put {
        const char* Name;
        const Bytes* Data;
    };
    for (const Put& put :
         {Put{"tex.exe", &contents->TexExe}, Put{"Long Name Tex.poo", &contents->LongPoo},
          Put{"ro.poo", &contents->ReadOnly}, Put{"a.dat", &contents->A},
          Put{"b.dat", &contents->B}, Put{"c.dat", &contents->C}}) {
        WriteAll(dir.Path(put.Name), *put.Data);
        ASSERT_EQ(dir.Run("touch -d " + Quote(FileTime) + " " + Quote(dir.Path(put.Name))), 0);
    }
    auto copy = [&](const char* name, const std::string& to) {
        ASSERT_EQ(dir.Run(t.Mcopy + " -m -i " + at + " " + Quote(dir.Path(name)) + " " + Quote(to)),
                  0)
            << dir.Output();
    };
    ASSERT_EQ(dir.Run(t.Mmd + " -i " + at + " ::TEX ::TEX/BIN ::DOS"), 0) << dir.Output();
    copy("tex.exe", "::TEX/BIN/TEX.EXE");
    copy("Long Name Tex.poo", "::TEX/BIN/Long Name Tex.poo");
    copy("ro.poo", "::TEX/BIN/RO.POO");
    ASSERT_EQ(dir.Run(t.Mattrib + " -i " + at + " +r ::TEX/BIN/RO.POO"), 0) << dir.Output();
    copy("a.dat", "::TEX/BIN/A.DAT");
    copy("b.dat", "::TEX/BIN/B.DAT");
    ASSERT_EQ(dir.Run(t.Mdel + " -i " + at + " ::TEX/BIN/A.DAT"), 0) << dir.Output();
    copy("c.dat", "::TEX/BIN/C.DAT");
    // A deleted file with a long name, its entries left behind marked free.
    copy("b.dat", "::TEX/BIN/Deleted Long Name.dat");
    ASSERT_EQ(dir.Run(t.Mdel + " -i " + at + " " + Quote("::TEX/BIN/Deleted Long Name.dat")), 0)
        << dir.Output();
}

struct Volume {
    const char* Name;
    int Number;  // 0: a bare file system
    uint64_t FirstSector;
    uint32_t Sectors;
    FatType Type;
    uint8_t PartitionType;
    const char* MkfsOptions;
    const char* Label;
    uint32_t ClusterBytes;
};

// The floppy is its own image; the others are partitions of one disk with a
// primary FAT16 and FAT32 partition and two logical ones, one of them of a
// hidden type.
const Volume Volumes[] = {
    {"floppy", 0, 0, 2880, FatType::Fat12, 0, "-F 12 -f 2 -r 224 -s 1", "FLOPPY", 512},
    {"primary_fat16", 1, 2048, 40960, FatType::Fat16, 0x06, "-F 16 -s 4", "DOSC", 2048},
    {"primary_fat32", 2, 43008, 81920, FatType::Fat32, 0x0C, "-F 32 -s 1", "DOSD", 512},
    {"logical_fat16", 5, 126976, 40960, FatType::Fat16, 0x0E, "-F 16 -s 2", "DOSE", 1024},
    {"logical_hidden_fat12", 6, 169984, 8192, FatType::Fat12, 0x11, "-F 12 -s 2", "DOSF", 1024},
};

void PrintTo(const Volume& v, std::ostream* out) {
    *out << v.Name;
}

// Makes the two images once: every test copies the one it changes.
class Images {
  public:
    static Images& Get() {
        static Images images;
        return images;
    }
    bool Ok() const { return ok_; }
    const ImageDir& Dir() const { return dir_; }
    std::string Floppy() const { return dir_.Path("floppy.img"); }
    std::string Disk() const { return dir_.Path("disk.img"); }
    const Contents& Of(const Volume& v) const {
        size_t i = 0;
        while (i + 1 < std::size(Volumes) && std::strcmp(Volumes[i].Name, v.Name) != 0) {
            i++;
        }
        return contents_[i];
    }

  private:
    Images() {
        const Tools& t = TheTools();
        if (!t.All()) {
            return;
        }
        ok_ = Make();
    }

    bool Make() {
        const Tools& t = TheTools();
        std::string disk = Disk();
        if (dir_.Run("truncate -s 100M " + Quote(disk)) != 0) {
            return false;
        }
        std::string table =
            "label: dos\\nunit: sectors\\n2048,40960,6\\n43008,81920,c\\n124928,,5\\n"
            "126976,40960,e\\n169984,8192,11\\n";
        if (dir_.Run("printf '" + table + "' | " + t.Sfdisk + " -q " + Quote(disk)) != 0) {
            return false;
        }
        for (const Volume& v : Volumes) {
            std::string image = v.Number == 0 ? Floppy() : disk;
            std::string command = t.MkfsFat + " " + v.MkfsOptions + " -n " + v.Label;
            if (v.Number == 0) {
                command += " -C " + Quote(image) + " 1440";
            } else {
                command += " -h " + std::to_string(v.FirstSector) +
                           " --offset=" + std::to_string(v.FirstSector) + " " + Quote(image) + " " +
                           std::to_string(v.Sectors / 2);
            }
            if (dir_.Run(command) != 0) {
                ADD_FAILURE() << command << "\n" << dir_.Output();
                return false;
            }
            Populate(dir_, image, v.FirstSector * 512, v.ClusterBytes, &contents_[&v - Volumes]);
            if (::testing::Test::HasFatalFailure()) {
                return false;
            }
        }
        return true;
    }

    ImageDir dir_;
    bool ok_ = false;
    Contents contents_[std::size(Volumes)];
};

std::string CopyImage(const std::string& from, const std::string& name) {
    std::string to = Images::Get().Dir().Path(name);
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    return to;
}

// The partition's bytes as an image of their own, for fsck.fat.
std::string ExtractPartition(const std::string& image, const Volume& v, const std::string& name) {
    Bytes all = ReadAll(image);
    uint64_t start = v.FirstSector * 512;
    uint64_t size = v.Number == 0 ? all.size() : uint64_t{v.Sectors} * 512;
    std::string out = Images::Get().Dir().Path(name);
    WriteAll(out, Bytes(all.begin() + static_cast<std::ptrdiff_t>(start),
                        all.begin() + static_cast<std::ptrdiff_t>(start + size)));
    return out;
}

class FatVolumeTest : public ::testing::TestWithParam<Volume> {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_TOOLS();
        ASSERT_TRUE(Images::Get().Ok()) << Images::Get().Dir().Output();
    }
};

std::string MtoolsAt(const std::string& image, const Volume& v) {
    return Quote(image + "@@" + std::to_string(v.FirstSector * 512));
}

TEST_P(FatVolumeTest, FindsChecksReadsAndPatchesInPlace) {
    const Volume& v = GetParam();
    const Contents& contents = Images::Get().Of(v);
    const ImageDir& dir = Images::Get().Dir();
    const Tools& t = TheTools();
    std::string pristine = v.Number == 0 ? Images::Get().Floppy() : Images::Get().Disk();
    std::string image = CopyImage(pristine, std::string("patch-") + v.Name + ".img");
    ASSERT_EQ(dir.Run(t.Mdir + " -i " + MtoolsAt(image, v) + " ::TEX/BIN"), 0) << dir.Output();
    const std::string listingBefore = dir.Output();
    const Bytes before = ReadAll(image);

    const uint32_t cb = v.ClusterBytes;
    // TEX.EXE inside one cluster; C.DAT across its third and fourth
    // clusters, which the deleted A.DAT and B.DAT part; C.DAT across its
    // first and second, which are adjacent.
    struct Patch {
        const char* Name;
        uint32_t Offset;
        Bytes New;
        int Extents;
    };
    const Patch patches[] = {{"tex.exe", 1000, Bytes{'C', ':', '\\', 'N', 'E', 'W'}, 1},
                             {"C.DAT", 3 * cb - 10, RandomBytes(20, 9), 2},
                             {"c.dat", cb - 3, RandomBytes(8, 10), 1}};
    std::vector<ImageExtents> written;
    {
        FilePort port(image);
        DiskImage disk;
        ASSERT_EQ(OpenDiskImage(&disk, &port.Port), ImageError::Ok);
        FatVolume volume;
        if (v.Number == 0) {
            EXPECT_TRUE(disk.Bare);
            EXPECT_EQ(OpenImageVolume(&volume, &disk, 1), ImageError::NoPartitionTable);
        } else {
            // fdisk's numbers and order; the extended partition is not listed.
            ASSERT_FALSE(disk.Bare);
            ASSERT_EQ(disk.PartitionCount, 4);
            const int numbers[] = {1, 2, 5, 6};
            for (int i = 0; i < 4; i++) {
                EXPECT_EQ(disk.Partitions[i].Number, numbers[i]);
                const Volume& other = Volumes[i + 1];
                EXPECT_EQ(disk.Partitions[i].Type, other.PartitionType);
                EXPECT_EQ(disk.Partitions[i].FirstSector, other.FirstSector);
                EXPECT_EQ(disk.Partitions[i].SectorCount, other.Sectors);
                EXPECT_STREQ(disk.Partitions[i].Label, other.Label);
            }
            EXPECT_EQ(OpenImageVolume(&volume, &disk, 0), ImageError::SeveralPartitions);
            EXPECT_EQ(OpenImageVolume(&volume, &disk, 3), ImageError::NoSuchPartition);
            EXPECT_EQ(OpenImageVolume(&volume, &disk, 7), ImageError::NoSuchPartition);
        }
        ASSERT_EQ(OpenImageVolume(&volume, &disk, v.Number), ImageError::Ok);
        EXPECT_EQ(volume.Type, v.Type);
        EXPECT_EQ(volume.ClusterBytes, cb);
        EXPECT_STREQ(volume.Label, v.Label);

        FatEntry bin;
        ASSERT_EQ(FatFindDirectory(&volume, "\\TEX\\BIN", &bin), ImageError::Ok);
        for (const char* path : {"/TEX/BIN", "TEX\\BIN", "tex/bin/", "\\TEX\\..\\TEX\\BIN"}) {
            FatEntry same;
            ASSERT_EQ(FatFindDirectory(&volume, path, &same), ImageError::Ok) << path;
            EXPECT_EQ(same.FirstCluster, bin.FirstCluster) << path;
        }
        FatEntry root;
        ASSERT_EQ(FatFindDirectory(&volume, "", &root), ImageError::Ok);
        EXPECT_TRUE(root.IsRoot);
        FatEntry found;
        EXPECT_EQ(FatFindDirectory(&volume, "\\TEX\\NONE", &found), ImageError::NotFound);
        EXPECT_EQ(FatFindDirectory(&volume, "\\TEX\\BIN\\TEX.EXE", &found),
                  ImageError::NotADirectory);
        // What the caller needs for a subfolder looked for only when no entry
        // of its name stands in the folder.
        EXPECT_EQ(FatFindEntry(&volume, &bin, "formats", &found), ImageError::NotFound);
        EXPECT_EQ(FatFindEntry(&volume, &root, "DOS", &found), ImageError::Ok);
        EXPECT_EQ(FatCheckPatchable(&found), ImageError::IsDirectory);

        ASSERT_EQ(FatFindEntry(&volume, &bin, "Tex.Exe", &found), ImageError::Ok);
        EXPECT_STREQ(found.ShortName, "TEX.EXE");
        EXPECT_EQ(found.Attributes & (FatReadOnly | FatDirectory | FatVolumeLabel), 0);
        EXPECT_EQ(found.Size, contents.TexExe.size());
        EXPECT_EQ(found.Date, FileDate);
        EXPECT_EQ(found.Time, FileClock);
        ASSERT_LT(found.EntryOffset + 32, before.size());
        EXPECT_EQ(std::memcmp(&before[found.EntryOffset], "TEX     EXE", 11), 0);
        EXPECT_EQ(FatCheckPatchable(&found), ImageError::Ok);
        EXPECT_EQ(FatCheckChain(&volume, &found), ImageError::Ok);
        Bytes read(found.Size);
        ASSERT_EQ(FatReadFile(&volume, &found, 0, read.data(), found.Size), ImageError::Ok);
        EXPECT_TRUE(read == contents.TexExe);
        EXPECT_EQ(FatReadFile(&volume, &found, 1, read.data(), found.Size),
                  ImageError::OutsideFile);

        ASSERT_EQ(FatFindEntry(&volume, &bin, "LONG NAME TEX.POO", &found), ImageError::Ok);
        EXPECT_STREQ(found.LongName, "Long Name Tex.poo");
        EXPECT_STREQ(found.ShortName, "LONGNA~1.POO");
        FatEntry byShort;
        ASSERT_EQ(FatFindEntry(&volume, &bin, "longna~1.poo", &byShort), ImageError::Ok);
        EXPECT_EQ(byShort.EntryOffset, found.EntryOffset);
        Bytes poo(found.Size);
        ASSERT_EQ(FatReadFile(&volume, &found, 0, poo.data(), found.Size), ImageError::Ok);
        EXPECT_TRUE(poo == contents.LongPoo);

        ASSERT_EQ(FatFindEntry(&volume, &bin, "ro.poo", &found), ImageError::Ok);
        EXPECT_NE(found.Attributes & FatReadOnly, 0);
        EXPECT_EQ(FatCheckPatchable(&found), ImageError::ReadOnlyFile);
        // Listed: neither the deleted file nor the volume label, and
        // nothing after the entry that ends the folder.
        auto names = [&](const FatEntry& folder) {
            std::string listed;
            FatDirCursor cursor;
            FatOpenDirectory(&volume, &folder, &cursor);
            FatEntry entry;
            ImageError error;
            while ((error = FatNextEntry(&volume, &cursor, &entry)) == ImageError::Ok) {
                listed += std::string(entry.ShortName) + " ";
            }
            EXPECT_EQ(error, ImageError::NotFound);
            return listed;
        };
        EXPECT_EQ(names(bin), ". .. TEX.EXE LONGNA~1.POO RO.POO C.DAT B.DAT ");
        EXPECT_EQ(names(root), "TEX DOS ");
        EXPECT_EQ(FatFindEntry(&volume, &bin, "Deleted Long Name.dat", &found),
                  ImageError::NotFound);

        for (const Patch& patch : patches) {
            SCOPED_TRACE(patch.Name);
            FatEntry file;
            ASSERT_EQ(FatFindEntry(&volume, &bin, patch.Name, &file), ImageError::Ok);
            ASSERT_EQ(FatCheckChain(&volume, &file), ImageError::Ok);
            ImageExtents extents;
            ASSERT_EQ(FatMapRange(&volume, &file, patch.Offset,
                                  static_cast<uint32_t>(patch.New.size()), &extents),
                      ImageError::Ok);
            if (v.Type != FatType::Fat32 || patch.Extents == 1) {
                // mtools fills freed clusters first, but on FAT32 goes on
                // from its hint of the next free one: C.DAT is fragmented on
                // FAT12 and FAT16 only.
                EXPECT_EQ(extents.Count, patch.Extents);
            }
            ASSERT_EQ(FatWriteExtents(&volume, &extents, patch.New.data()), ImageError::Ok);
            written.push_back(extents);
        }
        ASSERT_EQ(FatFlush(&volume), ImageError::Ok);
        EXPECT_EQ(port.Flushes, 1);
    }

    // Every byte outside the extents written as it was; inside, the patch.
    Bytes after = ReadAll(image);
    ASSERT_EQ(after.size(), before.size());
    Bytes expected = before;
    for (size_t i = 0; i < written.size(); i++) {
        const Bytes& bytes = patches[i].New;
        size_t k = 0;
        for (int e = 0; e < written[i].Count; e++) {
            for (uint32_t j = 0; j < written[i].Extents[e].Count; j++) {
                expected[written[i].Extents[e].Offset + j] = bytes[k++];
            }
        }
        EXPECT_EQ(k, bytes.size());
    }
    size_t differences = 0;
    for (size_t i = 0; i < after.size(); i++) {
        if (after[i] != expected[i] && differences++ < 5) {
            ADD_FAILURE() << "byte " << i << " is " << int{after[i]} << ", expected "
                          << int{expected[i]};
        }
    }

    // The oracles: the file system is clean, mtools reads the patched bytes,
    // and the listing (sizes, times) is as it was.
    std::string part = ExtractPartition(image, v, std::string("fsck-") + v.Name + ".img");
    EXPECT_EQ(dir.Run(t.FsckFat + " -n " + Quote(part)), 0) << dir.Output();
    Bytes tex = contents.TexExe;
    std::copy(patches[0].New.begin(), patches[0].New.end(), tex.begin() + patches[0].Offset);
    Bytes c = contents.C;
    for (int i = 1; i < 3; i++) {
        std::copy(patches[i].New.begin(), patches[i].New.end(), c.begin() + patches[i].Offset);
    }
    for (const auto& [name, want] : {std::pair{"TEX.EXE", &tex}, std::pair{"C.DAT", &c}}) {
        std::string out = dir.Path(std::string("out-") + v.Name + "-" + name);
        ASSERT_EQ(dir.Run(t.Mcopy + " -n -i " + MtoolsAt(image, v) + " ::TEX/BIN/" + name + " " +
                          Quote(out)),
                  0)
            << dir.Output();
        EXPECT_TRUE(ReadAll(out) == *want) << name;
    }
    ASSERT_EQ(dir.Run(t.Mdir + " -i " + MtoolsAt(image, v) + " ::TEX/BIN"), 0) << dir.Output();
    EXPECT_EQ(dir.Output(), listingBefore);
    EXPECT_NE(listingBefore.find("1994-03-05  12:34"), std::string::npos) << listingBefore;
}

INSTANTIATE_TEST_SUITE_P(Images, FatVolumeTest, ::testing::ValuesIn(Volumes),
                         [](const ::testing::TestParamInfo<Volume>& info) {
                             return std::string(info.param.Name);
                         });

}  // namespace

namespace {

// The whole way to a patch, as the program goes it: the first refusal, or
// Ok once the bytes are written and flushed.
ImageError TryPatch(FilePort* port, int number, const char* path, const char* name, uint32_t offset,
                    const Bytes& bytes) {
    DiskImage disk;
    ImageError error = OpenDiskImage(&disk, &port->Port);
    if (error != ImageError::Ok) {
        return error;
    }
    FatVolume volume;
    FatEntry dir, file;
    ImageExtents extents;
    if ((error = OpenImageVolume(&volume, &disk, number)) != ImageError::Ok ||
        (error = FatFindDirectory(&volume, path, &dir)) != ImageError::Ok ||
        (error = FatFindEntry(&volume, &dir, name, &file)) != ImageError::Ok ||
        (error = FatCheckPatchable(&file)) != ImageError::Ok ||
        (error = FatCheckChain(&volume, &file)) != ImageError::Ok ||
        (error = FatMapRange(&volume, &file, offset, static_cast<uint32_t>(bytes.size()),
                             &extents)) != ImageError::Ok ||
        (error = FatWriteExtents(&volume, &extents, bytes.data())) != ImageError::Ok) {
        return error;
    }
    return FatFlush(&volume);
}

// Where things lie in the pristine floppy, found by the reader itself.
struct FloppyMap {
    uint64_t Fat;  // the first FAT's image offset
    uint64_t FatBytes;
    uint32_t ClusterCount;
    std::vector<uint32_t> Chain;  // C.DAT's clusters
    uint64_t Entry;               // C.DAT's directory entry
    uint64_t LongEntry;           // the long-named file's short entry
    uint64_t ReadOnlyEntry;       // RO.POO's
    uint64_t BinEntry;            // \TEX\BIN's, in \TEX
    uint32_t BinCluster;
};

FloppyMap MapFloppy(const std::string& image) {
    FloppyMap map;
    FilePort port(image, false);
    FatVolume volume;
    EXPECT_EQ(OpenFatVolume(&volume, &port.Port, 0, port.Port.Size), ImageError::Ok);
    map.Fat = volume.FatOffset;
    map.FatBytes = volume.FatBytes;
    map.ClusterCount = volume.ClusterCount;
    FatEntry bin, c;
    EXPECT_EQ(FatFindDirectory(&volume, "TEX/BIN", &bin), ImageError::Ok);
    EXPECT_EQ(FatFindEntry(&volume, &bin, "C.DAT", &c), ImageError::Ok);
    map.Entry = c.EntryOffset;
    FatEntry poo;
    EXPECT_EQ(FatFindEntry(&volume, &bin, "Long Name Tex.poo", &poo), ImageError::Ok);
    map.LongEntry = poo.EntryOffset;
    FatEntry ro, tex, binEntry;
    EXPECT_EQ(FatFindEntry(&volume, &bin, "RO.POO", &ro), ImageError::Ok);
    map.ReadOnlyEntry = ro.EntryOffset;
    EXPECT_EQ(FatFindDirectory(&volume, "TEX", &tex), ImageError::Ok);
    EXPECT_EQ(FatFindEntry(&volume, &tex, "BIN", &binEntry), ImageError::Ok);
    map.BinEntry = binEntry.EntryOffset;
    map.BinCluster = binEntry.FirstCluster;
    // Each cluster's image offset tells its number.
    for (uint32_t at = 0; at < c.Size; at += volume.ClusterBytes) {
        ImageExtents e;
        EXPECT_EQ(FatMapRange(&volume, &c, at, 1, &e), ImageError::Ok);
        map.Chain.push_back(
            static_cast<uint32_t>((e.Extents[0].Offset - volume.DataOffset) / volume.ClusterBytes) +
            2);
    }
    return map;
}

void SetFat12(Bytes& image, uint64_t fat, uint32_t cluster, uint32_t value) {
    uint8_t* p = &image[fat + cluster + cluster / 2];
    if (cluster & 1) {
        p[0] = static_cast<uint8_t>((p[0] & 0x0F) | ((value & 0x0F) << 4));
        p[1] = static_cast<uint8_t>(value >> 4);
    } else {
        p[0] = static_cast<uint8_t>(value);
        p[1] = static_cast<uint8_t>((p[1] & 0xF0) | ((value >> 8) & 0x0F));
    }
}

void SetBoth(Bytes& image, const FloppyMap& m, uint32_t cluster, uint32_t value) {
    SetFat12(image, m.Fat, cluster, value);
    SetFat12(image, m.Fat + m.FatBytes, cluster, value);
}

void Put16(Bytes& image, uint64_t at, uint32_t value) {
    image[at] = static_cast<uint8_t>(value);
    image[at + 1] = static_cast<uint8_t>(value >> 8);
}

void Put32(Bytes& image, uint64_t at, uint32_t value) {
    Put16(image, at, value & 0xFFFF);
    Put16(image, at + 2, value >> 16);
}

void PutBe32(Bytes& image, uint64_t at, uint32_t value) {
    for (int i = 0; i < 4; i++) {
        image[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    }
}

// Appends `tail` (a copy made by resize and memcpy, which GCC's bounds
// warnings follow where vector::insert's do not).
void Append(Bytes& to, const Bytes& tail) {
    size_t at = to.size();
    to.resize(at + tail.size());
    std::memcpy(to.data() + at, tail.data(), tail.size());
}

// A VHD footer of the given disk type.
Bytes VhdFooter(uint32_t type) {
    Bytes footer(512, 0);
    std::memcpy(footer.data(), "conectix", 8);
    PutBe32(footer, 60, type);
    return footer;
}

// The floppy as partition 1 of a disk whose table is in sector 0.
Bytes InTable(const Bytes& floppy, uint32_t count) {
    Bytes disk(512, 0);
    disk[446 + 4] = 0x01;
    Put32(disk, 446 + 8, 1);
    Put32(disk, 446 + 12, count);
    disk[510] = 0x55;
    disk[511] = 0xAA;
    Append(disk, floppy);
    return disk;
}

struct Damage {
    const char* Name;
    void (*Change)(Bytes& image, const FloppyMap& map);
    ImageError Expected;
    const char* Path = "\\TEX\\BIN";
    const char* File = "C.DAT";
    int Number = 0;
    uint64_t VolumeAt = 512;  // the floppy's place in the disk when Number is not 0
};

const Damage Damages[] = {
    {"intact", [](Bytes&, const FloppyMap&) {}, ImageError::Ok},
    {"truncated", [](Bytes& i, const FloppyMap&) { i.resize(i.size() / 2); },
     ImageError::VolumePastEnd},
    {"chain_loops", [](Bytes& i, const FloppyMap& m) { SetBoth(i, m, m.Chain.back(), m.Chain[1]); },
     ImageError::ChainLoops},
    {"cluster_out_of_range",
     [](Bytes& i, const FloppyMap& m) { SetBoth(i, m, m.Chain[1], m.ClusterCount + 2); },
     ImageError::ClusterOutOfRange},
    {"free_cluster_in_chain", [](Bytes& i, const FloppyMap& m) { SetBoth(i, m, m.Chain[2], 0); },
     ImageError::FreeCluster},
    {"bad_cluster_in_chain", [](Bytes& i, const FloppyMap& m) { SetBoth(i, m, m.Chain[2], 0xFF7); },
     ImageError::BadCluster},
    {"size_longer_than_chain",
     [](Bytes& i, const FloppyMap& m) { Put32(i, m.Entry + 28, 6 * 512 + 1); },
     ImageError::ChainShorter},
    {"chain_longer_than_size",
     [](Bytes& i, const FloppyMap& m) { Put32(i, m.Entry + 28, 5 * 512); },
     ImageError::ChainLonger},
    {"chain_runs_on_past_its_size_to_a_free_cluster",
     [](Bytes& i, const FloppyMap& m) {
         // Refused at the first cluster past the size, not followed on.
         Put32(i, m.Entry + 28, 2 * 512);
         SetBoth(i, m, m.Chain[4], 0);
     },
     ImageError::ChainLonger, "\\TEX\\BIN", "C.DAT"},
    {"dots_in_the_path", [](Bytes&, const FloppyMap&) {}, ImageError::Ok, "./TEX/../TEX/./BIN"},
    {"dot_dot_above_the_root", [](Bytes&, const FloppyMap&) {}, ImageError::Ok, "..\\TEX\\BIN"},
    {"folder_entry_at_cluster_0",
     [](Bytes& i, const FloppyMap& m) { Put16(i, m.BinEntry + 26, 0); }, ImageError::FolderAtRoot},
    {"folder_chain_loops",
     [](Bytes& i, const FloppyMap& m) { SetBoth(i, m, m.BinCluster, m.BinCluster); },
     ImageError::FolderLoops},
    {"volume_label_named_like_the_file",
     [](Bytes& i, const FloppyMap& m) { i[m.ReadOnlyEntry + 11] = FatVolumeLabel; },
     ImageError::IsVolumeLabel, "\\TEX\\BIN", "RO.POO"},
    {"blank_inside_the_short_name",
     [](Bytes& i, const FloppyMap& m) { i[m.Entry + 2] = 'X'; },  // "C X     DAT"
     ImageError::NotFound},
    {"fats_disagree",
     [](Bytes& i, const FloppyMap& m) { SetFat12(i, m.Fat + m.FatBytes, m.Chain[3], 0xFFF); },
     ImageError::FatsDisagree},
    {"zero_bytes_per_sector", [](Bytes& i, const FloppyMap&) { Put16(i, 11, 0); },
     ImageError::BadSectorSize},
    {"bytes_per_sector_8192", [](Bytes& i, const FloppyMap&) { Put16(i, 11, 8192); },
     ImageError::BadSectorSize},
    {"zero_sectors_per_cluster", [](Bytes& i, const FloppyMap&) { i[13] = 0; },
     ImageError::BadClusterSize},
    {"three_sectors_per_cluster", [](Bytes& i, const FloppyMap&) { i[13] = 3; },
     ImageError::BadClusterSize},
    {"zero_reserved_sectors", [](Bytes& i, const FloppyMap&) { Put16(i, 14, 0); },
     ImageError::NoReservedSectors},
    {"zero_fats", [](Bytes& i, const FloppyMap&) { i[16] = 0; }, ImageError::NoFats},
    {"zero_root_entries", [](Bytes& i, const FloppyMap&) { Put16(i, 17, 0); },
     ImageError::NoRootEntries},
    {"zero_sectors", [](Bytes& i, const FloppyMap&) { Put16(i, 19, 0); }, ImageError::NoSectors},
    {"zero_fat_size",
     [](Bytes& i, const FloppyMap&) {
         // Both the 16-bit size and the 32-bit one that a 0 there defers to.
         Put16(i, 22, 0);
         Put32(i, 36, 0);
     },
     ImageError::NoFatSectors},
    {"sectors_past_the_image", [](Bytes& i, const FloppyMap&) { Put16(i, 19, 2881); },
     ImageError::VolumePastEnd},
    {"fats_past_the_volume", [](Bytes& i, const FloppyMap&) { Put16(i, 22, 2000); },
     ImageError::FatsPastVolume},
    {"no_signature", [](Bytes& i, const FloppyMap&) { i[510] = 0; }, ImageError::BadSignature},
    {"long_name_checksum_wrong",
     [](Bytes& i, const FloppyMap& m) {
         // Its two long name parts stand right before the short entry.
         i[m.LongEntry - 32 + 13]++;
         i[m.LongEntry - 64 + 13]++;
     },
     ImageError::NotFound, "\\TEX\\BIN", "Long Name Tex.poo"},
    {"long_name_part_next_to_its_entry_checksum_wrong",
     [](Bytes& i, const FloppyMap& m) { i[m.LongEntry - 32 + 13]++; }, ImageError::NotFound,
     "\\TEX\\BIN", "Long Name Tex.poo"},
    {"read_only_attribute", [](Bytes&, const FloppyMap&) {}, ImageError::ReadOnlyFile, "\\TEX\\BIN",
     "RO.POO"},
    {"a_folder", [](Bytes&, const FloppyMap&) {}, ImageError::IsDirectory, "\\TEX", "BIN"},
    {"in_a_table", [](Bytes& i, const FloppyMap&) { i = InTable(i, 2880); }, ImageError::Ok,
     "\\TEX\\BIN", "C.DAT", 1},
    // Boot code that starts as a boot sector's does (a jump, then NOP),
    // before a table and no file system's parameters.
    {"in_a_table_after_boot_code",
     [](Bytes& i, const FloppyMap&) {
         i = InTable(i, 2880);
         i[0] = 0xEB;
         i[1] = 0x63;
         i[2] = 0x90;
     },
     ImageError::Ok, "\\TEX\\BIN", "C.DAT", 1},
    // The floppy as the one logical partition of an extended partition of
    // type 0x85, whose boot record is sector 1.
    {"logical_in_extended_type_85",
     [](Bytes& i, const FloppyMap&) {
         Bytes disk(1024, 0);
         disk[446 + 4] = 0x85;
         Put32(disk, 446 + 8, 1);
         Put32(disk, 446 + 12, 1 + 2880);
         disk[510] = disk[512 + 510] = 0x55;
         disk[511] = disk[512 + 511] = 0xAA;
         disk[512 + 446 + 4] = 0x01;
         Put32(disk, 512 + 446 + 8, 1);
         Put32(disk, 512 + 446 + 12, 2880);
         Append(disk, i);
         i = disk;
     },
     ImageError::Ok, "\\TEX\\BIN", "C.DAT", 5, 1024},
    {"partition_past_the_end", [](Bytes& i, const FloppyMap&) { i = InTable(i, 2881); },
     ImageError::PartitionPastEnd, "\\TEX\\BIN", "C.DAT", 1},
    {"logical_chain_loops",
     [](Bytes& i, const FloppyMap&) {
         i = InTable(i, 2880);
         // An extended partition after the floppy, whose second boot record
         // links to itself.
         i[446 + 16 + 4] = 0x05;
         Put32(i, 446 + 16 + 8, 2881);
         Put32(i, 446 + 16 + 12, 2);
         Bytes record(512, 0);
         record[510] = 0x55;
         record[511] = 0xAA;
         record[446 + 16 + 4] = 0x05;
         Put32(record, 446 + 16 + 8, 1);
         Append(i, record);
         Append(i, record);
     },
     ImageError::BadPartitionTable, "\\TEX\\BIN", "C.DAT", 1},
    {"dynamic_vhd",
     [](Bytes& i, const FloppyMap&) {
         Bytes footer = VhdFooter(3);
         Append(i, footer);
     },
     ImageError::DynamicVhd},
    {"dynamic_vhd_copy_at_start",
     [](Bytes& i, const FloppyMap&) { std::memcpy(i.data(), VhdFooter(4).data(), 512); },
     ImageError::DynamicVhd},
    {"fixed_vhd",
     [](Bytes& i, const FloppyMap&) {
         Bytes footer = VhdFooter(2);
         Append(i, footer);
     },
     ImageError::Ok},
    {"qcow2", [](Bytes& i, const FloppyMap&) { std::memcpy(i.data(), "QFI\xfb\0\0\0\3", 8); },
     ImageError::Qcow2},
    {"vmdk_sparse", [](Bytes& i, const FloppyMap&) { std::memcpy(i.data(), "KDMV\1\0\0\0", 8); },
     ImageError::Vmdk},
    {"vmdk_descriptor",
     [](Bytes& i, const FloppyMap&) {
         const char text[] = "# Disk DescriptorFile\nversion=1\n";
         i.assign(text, text + sizeof(text) - 1);
         i.resize(1024, '\n');
     },
     ImageError::Vmdk},
    {"gzip", [](Bytes& i, const FloppyMap&) { std::memcpy(i.data(), "\x1f\x8b\x08\0", 4); },
     ImageError::Gzip},
    {"xz",
     [](Bytes& i, const FloppyMap&) {
         std::memcpy(i.data(),
                     "\xfd"
                     "7zXZ\0",
                     6);
     },
     ImageError::Xz},
    {"bzip2", [](Bytes& i, const FloppyMap&) { std::memcpy(i.data(), "BZh91AY&SY", 10); },
     ImageError::Bzip2},
    {"zstd", [](Bytes& i, const FloppyMap&) { std::memcpy(i.data(), "\x28\xb5\x2f\xfd", 4); },
     ImageError::Zstd},
    {"neither_file_system_nor_table",
     [](Bytes& i, const FloppyMap&) { i = RandomBytes(64 * 1024, 11); }, ImageError::NoFileSystem},
    {"too_small", [](Bytes& i, const FloppyMap&) { i.resize(511); }, ImageError::TooSmall},
};

class DamagedImageTest : public ::testing::TestWithParam<Damage> {};

void PrintTo(const Damage& d, std::ostream* out) {
    *out << d.Name;
}

TEST_P(DamagedImageTest, RefusedWithItsReasonAndNothingWritten) {
    SKIP_WITHOUT_TOOLS();
    ASSERT_TRUE(Images::Get().Ok()) << Images::Get().Dir().Output();
    const Damage& d = GetParam();
    const FloppyMap map = MapFloppy(Images::Get().Floppy());
    ASSERT_EQ(map.Chain.size(), 6u);
    Bytes image = ReadAll(Images::Get().Floppy());
    d.Change(image, map);
    std::string path = Images::Get().Dir().Path(std::string("damaged-") + d.Name + ".img");
    WriteAll(path, image);

    const Bytes patch = RandomBytes(20, 12);
    ImageError error;
    int writes;
    {
        FilePort port(path);
        error = TryPatch(&port, d.Number, d.Path, d.File, 3 * 512 - 10, patch);
        writes = port.Writes;
    }
    EXPECT_EQ(error, d.Expected) << "refused with \"" << ImageErrorWords(error) << "\", expected \""
                                 << ImageErrorWords(d.Expected) << "\"";
    Bytes after = ReadAll(path);
    if (d.Expected != ImageError::Ok) {
        EXPECT_EQ(writes, 0);
        EXPECT_TRUE(after == image) << "the image changed";
        return;
    }
    // The accepted ones: C.DAT as mtools reads it is patched.
    EXPECT_EQ(writes, 2);
    Bytes c = Images::Get().Of(Volumes[0]).C;
    std::copy(patch.begin(), patch.end(), c.begin() + 3 * 512 - 10);
    const ImageDir& dir = Images::Get().Dir();
    std::string out = dir.Path(std::string("out-") + d.Name);
    std::string at = Quote(path + "@@" + std::to_string(d.Number == 0 ? 0 : d.VolumeAt));
    ASSERT_EQ(dir.Run(TheTools().Mcopy + " -n -i " + at + " ::TEX/BIN/C.DAT " + Quote(out)), 0)
        << dir.Output();
    EXPECT_TRUE(ReadAll(out) == c);
    EXPECT_TRUE(std::equal(after.end() - 512, after.end(), image.end() - 512))
        << "the last sector changed";
}

INSTANTIATE_TEST_SUITE_P(Floppy, DamagedImageTest, ::testing::ValuesIn(Damages),
                         [](const ::testing::TestParamInfo<Damage>& info) {
                             return std::string(info.param.Name);
                         });

TEST(FatRecheckTest, TellsAChangedDirectoryEntry) {
    SKIP_WITHOUT_TOOLS();
    ASSERT_TRUE(Images::Get().Ok()) << Images::Get().Dir().Output();
    std::string image = CopyImage(Images::Get().Floppy(), "recheck.img");
    FilePort port(image);
    FatVolume volume;
    FatEntry bin, tex;
    ASSERT_EQ(OpenFatVolume(&volume, &port.Port, 0, port.Port.Size), ImageError::Ok);
    ASSERT_EQ(FatFindDirectory(&volume, "\\TEX\\BIN", &bin), ImageError::Ok);
    ASSERT_EQ(FatFindEntry(&volume, &bin, "TEX.EXE", &tex), ImageError::Ok);
    EXPECT_EQ(FatRecheckEntry(&volume, &tex), ImageError::Ok);
    // Each field another program may change: attributes, time, date, first
    // cluster, size; the name.
    for (uint64_t at : {11, 22, 24, 26, 28, 0}) {
        SCOPED_TRACE(at);
        uint8_t old;
        ASSERT_EQ(FilePort::ReadAt(&port, tex.EntryOffset + at, &old, 1), 0);
        uint8_t changed = static_cast<uint8_t>(old ^ 0x01);
        ASSERT_EQ(FilePort::WriteAt(&port, tex.EntryOffset + at, &changed, 1), 0);
        EXPECT_EQ(FatRecheckEntry(&volume, &tex), ImageError::EntryChanged);
        ASSERT_EQ(FilePort::WriteAt(&port, tex.EntryOffset + at, &old, 1), 0);
        EXPECT_EQ(FatRecheckEntry(&volume, &tex), ImageError::Ok);
    }
}

TEST(ImageErrorWordsTest, ForeignKindsAdviseARawImage) {
    for (ImageError kind : {ImageError::Qcow2, ImageError::Vmdk, ImageError::DynamicVhd}) {
        EXPECT_NE(std::strstr(ImageErrorWords(kind), "convert it to a raw image"), nullptr)
            << ImageErrorWords(kind);
    }
    for (ImageError kind :
         {ImageError::Gzip, ImageError::Xz, ImageError::Bzip2, ImageError::Zstd}) {
        EXPECT_NE(std::strstr(ImageErrorWords(kind), "uncompress it to a raw image"), nullptr)
            << ImageErrorWords(kind);
    }
}

}  // namespace

namespace {

// What a patch's checks read of an image holding \TEX\BIN\TEX.EXE in a
// FAT32 partition of `megabytes`: the bytes that went through the port.
uint64_t BytesReadForPatch(const ImageDir& dir, const std::string& name, uint64_t megabytes,
                           const Bytes& tex) {
    const Tools& t = TheTools();
    std::string image = dir.Path(name);
    uint64_t sectors = megabytes * 2048;
    std::string table = "label: dos\\nunit: sectors\\n2048," + std::to_string(sectors) + ",c\\n";
    std::string at = Quote(image + "@@" + std::to_string(2048 * 512));
    EXPECT_EQ(dir.Run("truncate -s " + std::to_string(megabytes + 2) + "M " + Quote(image)), 0);
    EXPECT_EQ(dir.Run("printf '" + table + "' | " + t.Sfdisk + " -q " + Quote(image)), 0)
        << dir.Output();
    EXPECT_EQ(dir.Run(t.MkfsFat + " -F 32 -s 8 --offset=2048 " + Quote(image) + " " +
                      std::to_string(sectors / 2)),
              0)
        << dir.Output();
    WriteAll(dir.Path("tex.exe"), tex);
    EXPECT_EQ(dir.Run(t.Mmd + " -i " + at + " ::TEX ::TEX/BIN"), 0) << dir.Output();
    EXPECT_EQ(
        dir.Run(t.Mcopy + " -i " + at + " " + Quote(dir.Path("tex.exe")) + " ::TEX/BIN/TEX.EXE"), 0)
        << dir.Output();

    FilePort port(image, false);
    DiskImage disk;
    FatVolume volume;
    FatEntry bin, file;
    ImageExtents extents;
    Bytes read(tex.size());
    EXPECT_EQ(OpenDiskImage(&disk, &port.Port), ImageError::Ok);
    EXPECT_EQ(OpenImageVolume(&volume, &disk, 0), ImageError::Ok);
    EXPECT_EQ(FatFindDirectory(&volume, "\\TEX\\BIN", &bin), ImageError::Ok);
    EXPECT_EQ(FatFindEntry(&volume, &bin, "TEX.EXE", &file), ImageError::Ok);
    EXPECT_EQ(FatCheckChain(&volume, &file), ImageError::Ok);
    EXPECT_EQ(FatReadFile(&volume, &file, 0, read.data(), file.Size), ImageError::Ok);
    EXPECT_EQ(FatMapRange(&volume, &file, 30000, 64, &extents), ImageError::Ok);
    EXPECT_TRUE(read == tex);
    // The volume counts what it reads itself; the port sees that and the
    // partition table's sectors.
    EXPECT_LE(volume.BytesRead, port.BytesRead);
    return port.BytesRead;
}

TEST(FatImageCostTest, BytesReadDoNotGrowWithTheImage) {
    SKIP_WITHOUT_TOOLS();
    ImageDir dir;
    const Bytes tex = RandomBytes(40000, 21);
    uint64_t small = BytesReadForPatch(dir, "small.img", 320, tex);
    uint64_t large = BytesReadForPatch(dir, "large.img", 8192, tex);
    // 320 MB hold 80000 clusters of 4 KB, as few as FAT32 may have; what is
    // read is the file's own 40000 bytes, once, and a few FAT blocks and
    // folder clusters around them.
    EXPECT_LT(small, 80u * 1024);
    EXPECT_LE(large, small + 4096) << "small image: " << small << " bytes read";
}

}  // namespace

namespace {

struct MemoryImage {
    Bytes Data;
    ImagePort Port{};
    explicit MemoryImage(Bytes data) : Data(std::move(data)) {
        Port.Context = this;
        Port.Size = Data.size();
        Port.ReadAt = [](void* context, uint64_t offset, uint8_t* dest, uint32_t count) {
            std::memcpy(dest, static_cast<MemoryImage*>(context)->Data.data() + offset, count);
            return 0;
        };
    }
};

// A file system of 512-byte sectors and one-sector clusters with `clusters`
// data clusters, FATs large enough for FAT32 entries, and nothing else.
Bytes FileSystemOf(uint32_t clusters, uint16_t rootEntries) {
    uint32_t fatSectors = ((clusters + 2) * 4 + 511) / 512;
    uint32_t rootSectors = (rootEntries * 32u + 511) / 512;
    uint32_t total = 1 + 2 * fatSectors + rootSectors + clusters;
    Bytes image(uint64_t{total} * 512, 0);
    image[0] = 0xEB;
    image[2] = 0x90;
    Put16(image, 11, 512);
    image[13] = 1;
    Put16(image, 14, 1);
    image[16] = 2;
    Put16(image, 17, rootEntries);
    Put32(image, 32, total);
    if (rootEntries != 0) {
        Put16(image, 22, fatSectors);
    } else {
        Put32(image, 36, fatSectors);
        Put32(image, 44, 2);
    }
    image[510] = 0x55;
    image[511] = 0xAA;
    return image;
}

TEST(FatTypeTest, TakenFromTheClusterCountAlone) {
    struct Case {
        uint32_t Clusters;
        uint16_t RootEntries;
        FatType Type;
    };
    for (const Case& c : {Case{4084, 224, FatType::Fat12}, Case{4085, 224, FatType::Fat16},
                          Case{65524, 512, FatType::Fat16}, Case{65525, 0, FatType::Fat32}}) {
        SCOPED_TRACE(c.Clusters);
        MemoryImage image(FileSystemOf(c.Clusters, c.RootEntries));
        DiskImage disk;
        ASSERT_EQ(OpenDiskImage(&disk, &image.Port), ImageError::Ok);
        EXPECT_TRUE(disk.Bare);
        FatVolume volume;
        ASSERT_EQ(OpenImageVolume(&volume, &disk, 0), ImageError::Ok);
        EXPECT_EQ(volume.ClusterCount, c.Clusters);
        EXPECT_EQ(volume.Type, c.Type);
    }
    // A FAT32 layout whose root directory cluster is out of range, and one
    // with fewer clusters than FAT32 has, taken as FAT16 without root entries.
    Bytes badRoot = FileSystemOf(65525, 0);
    Put32(badRoot, 44, 65525 + 2);
    MemoryImage bad(badRoot);
    FatVolume volume;
    EXPECT_EQ(OpenFatVolume(&volume, &bad.Port, 0, bad.Port.Size), ImageError::BadRootCluster);
    MemoryImage few(FileSystemOf(65524, 0));
    EXPECT_EQ(OpenFatVolume(&volume, &few.Port, 0, few.Port.Size), ImageError::NoRootEntries);
}

// A FAT32 volume with mirroring off keeps only its active FAT: the other
// one may be stale (here TEX.EXE's chain ends at its first cluster there)
// and is neither compared nor followed, whichever of the two is active.
TEST(FatMirroringTest, OnlyTheActiveFatIsRead) {
    SKIP_WITHOUT_TOOLS();
    ASSERT_TRUE(Images::Get().Ok()) << Images::Get().Dir().Output();
    const Volume& v = Volumes[2];
    ASSERT_EQ(v.Type, FatType::Fat32);
    const Bytes pristine = ReadAll(Images::Get().Disk());
    const uint64_t boot = v.FirstSector * 512;
    for (uint32_t active : {0u, 1u}) {
        SCOPED_TRACE("active FAT " + std::to_string(active));
        Bytes image = pristine;
        Put16(image, boot + 40, 0x80 | active);
        uint64_t staleLink;
        {
            MemoryImage memory(image);
            DiskImage disk;
            FatVolume volume;
            FatEntry bin, tex;
            ASSERT_EQ(OpenDiskImage(&disk, &memory.Port), ImageError::Ok);
            ASSERT_EQ(OpenImageVolume(&volume, &disk, v.Number), ImageError::Ok);
            ASSERT_EQ(FatFindDirectory(&volume, "\\TEX\\BIN", &bin), ImageError::Ok);
            ASSERT_EQ(FatFindEntry(&volume, &bin, "TEX.EXE", &tex), ImageError::Ok);
            staleLink = volume.Base + volume.FatOffset + (1 - active) * volume.FatBytes +
                        uint64_t{tex.FirstCluster} * 4;
        }
        Put32(image, staleLink, 0x0FFFFFFF);
        const std::string path = Images::Get().Dir().Path("mirroring-off.img");
        WriteAll(path, image);

        const Bytes patch = RandomBytes(20, 13);
        {
            FilePort port(path);
            EXPECT_EQ(TryPatch(&port, v.Number, "\\TEX\\BIN", "TEX.EXE", 30000, patch),
                      ImageError::Ok);
        }
        Bytes expected = Images::Get().Of(v).TexExe;
        std::copy(patch.begin(), patch.end(), expected.begin() + 30000);
        FilePort port(path, false);
        DiskImage disk;
        FatVolume volume;
        FatEntry bin, tex;
        ASSERT_EQ(OpenDiskImage(&disk, &port.Port), ImageError::Ok);
        ASSERT_EQ(OpenImageVolume(&volume, &disk, v.Number), ImageError::Ok);
        ASSERT_EQ(FatFindDirectory(&volume, "\\TEX\\BIN", &bin), ImageError::Ok);
        ASSERT_EQ(FatFindEntry(&volume, &bin, "TEX.EXE", &tex), ImageError::Ok);
        Bytes read(tex.Size);
        const ImageError readError = FatReadFile(&volume, &tex, 0, read.data(), tex.Size);
        EXPECT_EQ(readError, ImageError::Ok);
        EXPECT_TRUE(readError == ImageError::Ok && read == expected);
    }
}

}  // namespace
