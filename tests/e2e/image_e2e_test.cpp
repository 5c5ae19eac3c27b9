// The program on distributions inside FAT disk images that the tests make
// with mkfs.fat, sfdisk and mtools: a FAT12 floppy, FAT16 and FAT32 primary
// partitions and a logical one of an MBR disk, one file fragmented on
// purpose. The same run on a plain copy of the distribution is the oracle
// for the bytes and the lines; fsck.fat and mtools check the image after.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "image/fat_image.h"
#include "sample_dist.h"
#include "scripted_run.h"
#include "support/backup_signal_points.h"
#include "support/fat_tools.h"
#include "support/program_in.h"
#include "support/unprivileged.h"

namespace {

using namespace e2e;
using namespace fat_tools;
using Bytes = std::vector<uint8_t>;

Bytes ReadBytes(const std::string& path) {
    std::optional<std::string> text = ReadFile(path);
    return text ? Bytes(text->begin(), text->end()) : Bytes{};
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
    ASSERT_TRUE(WriteFile(path, std::string(bytes.begin(), bytes.end()))) << path;
}

// tex.exe's field lies across a 512-byte cluster boundary (39399..39465),
// so that in the fragmented copy its patch is two writes.
sample::DistributionSpec Spec() {
    sample::DistributionSpec spec;
    spec.Tex.BannerWindowOffset = 380;
    spec.PoolsInFormats = true;
    return spec;
}

struct Volume {
    const char* Name;
    int Partition;  // 0: the floppy, a bare file system
    uint64_t FirstSector;
    uint32_t Sectors;
    const char* MkfsOptions;
    bool Fragmented;
};

const Volume Volumes[] = {
    {"floppy_fat12", 0, 0, 2880, "-F 12 -f 2 -r 224 -s 1", false},
    {"primary_fat16_fragmented", 1, 2048, 40960, "-F 16 -s 1", true},
    {"primary_fat32", 2, 43008, 81920, "-F 32 -s 1", false},
    {"logical_fat16", 5, 126976, 40960, "-F 16 -s 2", false},
};

void PrintTo(const Volume& v, std::ostream* out) {
    *out << v.Name;
}

const char* const FileNames[] = {"TEX.EXE", "INITEX.EXE", "FORMATS/TEX.POO", "FORMATS/NOHELP.POO"};

// mtools' name for the volume: the image at the partition's offset.
std::string MtoolsAt(const Volume& v, const std::string& image) {
    return Quote(image + "@@" + std::to_string(v.FirstSector * 512));
}

// The images and the plain distribution, made once; every test copies what
// it changes.
class Images {
  public:
    static Images& Get() {
        static Images images;
        return images;
    }
    bool Ok() const { return ok_; }
    const ImageDir& Dir() const { return dir_; }
    std::string Plain() const { return dir_.Path("plain"); }
    std::string Of(const Volume& v) const {
        return dir_.Path(v.Partition == 0 ? "floppy.img" : "disk.img");
    }

  private:
    Images() {
        if (TheTools().All()) {
            ok_ = Make();
        }
    }

    bool Make() {
        const Tools& t = TheTools();
        std::filesystem::create_directory(Plain());
        if (!sample::MakeDistribution(Plain(), Spec())) {
            return false;
        }
        std::string disk = dir_.Path("disk.img");
        std::string table =
            "label: dos\\nunit: sectors\\n2048,40960,6\\n43008,81920,c\\n124928,,5\\n"
            "126976,40960,e\\n";
        if (dir_.Run("truncate -s 100M " + Quote(disk)) != 0 ||
            dir_.Run("printf '" + table + "' | " + t.Sfdisk + " -q " + Quote(disk)) != 0 ||
            !WriteFile(dir_.Path("a.dat"), std::string(77 * 512, 'a')) ||
            !WriteFile(dir_.Path("b.dat"), std::string(100, 'b'))) {
            return false;
        }
        for (const Volume& v : Volumes) {
            std::string command = t.MkfsFat + " " + v.MkfsOptions + " -n DOS";
            if (v.Partition == 0) {
                command += " -C " + Quote(Of(v)) + " 1440";
            } else {
                command += " -h " + std::to_string(v.FirstSector) +
                           " --offset=" + std::to_string(v.FirstSector) + " " + Quote(disk) + " " +
                           std::to_string(v.Sectors / 2);
            }
            std::string at = MtoolsAt(v, Of(v));
            std::string plain = Plain() + "/";
            std::string bin = " ::TEX/BIN";
            if (dir_.Run(command) != 0 ||
                dir_.Run(t.Mmd + " -i " + at + " ::TEX ::TEX/BIN ::TEX/BIN/FORMATS") != 0) {
                return false;
            }
            if (v.Fragmented && (dir_.Run(t.Mcopy + " -i " + at + " " + Quote(dir_.Path("a.dat")) +
                                          " " + Quote(dir_.Path("b.dat")) + bin) != 0 ||
                                 dir_.Run(t.Mdel + " -i " + at + " ::TEX/BIN/A.DAT") != 0)) {
                return false;
            }
            if (dir_.Run(t.Mcopy + " -m -i " + at + " " + Quote(plain + "tex.exe") + " " +
                         Quote(plain + "initex.exe") + bin) != 0 ||
                dir_.Run(t.Mcopy + " -m -i " + at + " " + Quote(plain + "formats/tex.poo") + " " +
                         Quote(plain + "formats/nohelp.poo") + bin + "/FORMATS") != 0) {
                return false;
            }
        }
        return true;
    }

    ImageDir dir_;
    bool ok_ = false;
};

// Copies `from` into the images' folder as `name`, where the program runs.
std::string CopyOf(const std::string& from, const std::string& name) {
    std::string to = Images::Get().Dir().Path(name);
    std::filesystem::copy(from, to,
                          std::filesystem::copy_options::overwrite_existing |
                              std::filesystem::copy_options::recursive);
    return to;
}

// The arguments that name the volume and the folder in it.
std::vector<std::string> ImageArgs(const Volume& v, const std::string& image) {
    std::vector<std::string> args = {"--image", image};
    if (v.Partition != 0) {
        args.push_back("--partition");
        args.push_back(std::to_string(v.Partition));
    }
    args.push_back("-C");
    args.push_back("\\TEX\\BIN");
    return args;
}

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The directory listings of the distribution's two folders: names, sizes
// and DOS times.
std::string Listing(const Volume& v, const std::string& image) {
    const ImageDir& dir = Images::Get().Dir();
    std::string at = MtoolsAt(v, image);
    dir.Run(TheTools().Mdir + " -i " + at + " ::TEX/BIN ::TEX/BIN/FORMATS");
    return dir.Output();
}

// What a run changed, checked against the plain run's files: the file
// system clean, the files' bytes those of the plain run, the listing (DOS
// times) as before, and no image byte changed but the files' changed ones.
void ExpectImageAsPlain(const Volume& v, const std::string& before, const std::string& after,
                        const std::string& plainAfter, const std::string& listingBefore) {
    const ImageDir& dir = Images::Get().Dir();
    const Tools& t = TheTools();
    Bytes old = ReadBytes(before);
    Bytes now = ReadBytes(after);
    ASSERT_EQ(old.size(), now.size());
    Bytes part(now.begin() + static_cast<std::ptrdiff_t>(v.FirstSector * 512),
               v.Partition == 0
                   ? now.end()
                   : now.begin() + static_cast<std::ptrdiff_t>((v.FirstSector + v.Sectors) * 512));
    WriteBytes(dir.Path("part.img"), part);
    EXPECT_EQ(dir.Run(t.FsckFat + " -n " + Quote(dir.Path("part.img"))), 0) << dir.Output();
    size_t changedInFiles = 0;
    const std::string plainBefore = Images::Get().Plain();
    for (const char* name : FileNames) {
        SCOPED_TRACE(name);
        std::string lower = name;
        for (char& c : lower) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        std::string out = dir.Path("out.bin");
        std::filesystem::remove(out);
        ASSERT_EQ(dir.Run(t.Mcopy + " -n -i " + MtoolsAt(v, after) + " ::TEX/BIN/" + name + " " +
                          Quote(out)),
                  0)
            << dir.Output();
        Bytes got = ReadBytes(out);
        Bytes expected = ReadBytes(plainAfter + "/" + lower);
        Bytes original = ReadBytes(plainBefore + "/" + lower);
        EXPECT_TRUE(got == expected) << "the file's bytes are not the plain run's";
        for (size_t i = 0; i < original.size() && i < expected.size(); i++) {
            changedInFiles += original[i] != expected[i];
        }
    }
    size_t changedInImage = 0;
    for (size_t i = 0; i < old.size(); i++) {
        changedInImage += old[i] != now[i];
    }
    EXPECT_GT(changedInFiles, 0u);
    EXPECT_EQ(changedInImage, changedInFiles) << "image bytes changed outside the patch places";
    EXPECT_EQ(Listing(v, after), listingBefore) << "the DOS times or sizes moved";
}

class ImageTest : public ::testing::TestWithParam<Volume> {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_TOOLS();
        ASSERT_TRUE(Images::Get().Ok()) << Images::Get().Dir().Output();
    }
};

// The fixture is what it says: tex.exe's patch is two writes in the
// fragmented copy, one elsewhere.
TEST_P(ImageTest, TexFieldIsFragmentedWhereAsked) {
    const Volume& v = GetParam();
    Bytes image = ReadBytes(Images::Get().Of(v));
    ImagePort port = {&image, image.size(),
                      [](void* c, uint64_t at, uint8_t* dest, uint32_t n) {
                          std::memcpy(dest, static_cast<Bytes*>(c)->data() + at, n);
                          return 0;
                      },
                      nullptr, nullptr};
    static DiskImage disk;
    static FatVolume volume;
    ASSERT_EQ(OpenDiskImage(&disk, &port), ImageError::Ok);
    ASSERT_EQ(OpenImageVolume(&volume, &disk, v.Partition), ImageError::Ok);
    FatEntry bin;
    FatEntry tex;
    ASSERT_EQ(FatFindDirectory(&volume, "\\TEX\\BIN", &bin), ImageError::Ok);
    ASSERT_EQ(FatFindEntry(&volume, &bin, "TEX.EXE", &tex), ImageError::Ok);
    ImageExtents extents;
    ASSERT_EQ(FatMapRange(&volume, &tex, static_cast<uint32_t>(sample::FieldOffset(Spec().Tex)),
                          sample::FieldSize, &extents),
              ImageError::Ok);
    EXPECT_EQ(extents.Count, v.Fragmented ? 2 : 1);
}

// --dir and --drive (with --json) on every volume, as on plain files.
TEST_P(ImageTest, ChangesAsOnPlainFiles) {
    const Volume& v = GetParam();
    const std::vector<std::vector<std::string>> commands = {
        {"--dir", "D:\\NEW\\FMT"},
        {"--json", "--drive", "e"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command[0]);
        std::string plain = CopyOf(Images::Get().Plain(), "plain-run");
        std::string before = Images::Get().Of(v);
        std::string image = CopyOf(before, "run.img");
        const std::string listing = Listing(v, image);
        Result onPlain = RunIn(plain, command);
        ASSERT_EQ(onPlain.Status, ExitStatus::Code(0)) << onPlain.Err;
        Result onImage =
            RunIn(Images::Get().Dir().Path(""), Joined(ImageArgs(v, "run.img"), command));
        ASSERT_EQ(onImage.Status, ExitStatus::Code(0)) << onImage.Err;
        EXPECT_EQ(onImage.Err, "");
        if (command[0] == "--dir") {
            EXPECT_EQ(onImage.Out, onPlain.Out);
        } else {
            EXPECT_NE(onImage.Out.find("\"image\": "), std::string::npos) << onImage.Out;
            EXPECT_NE(onImage.Out.find("\"partition\": " + (v.Partition == 0
                                                                ? std::string("null")
                                                                : std::to_string(v.Partition))),
                      std::string::npos)
                << onImage.Out;
            EXPECT_NE(onImage.Out.find("\"dos_time\": \"2001-09-09T01:46:40\""), std::string::npos)
                << onImage.Out;
        }
        ExpectImageAsPlain(v, before, image, plain, listing);
    }
}

// The dialogue on the image writes exactly the screens it writes on plain
// files, and changes the same bytes.
TEST_P(ImageTest, DialogueAsOnPlainFiles) {
    const Volume& v = GetParam();
    const std::string keys = "xpeyq";
    std::string plain = CopyOf(Images::Get().Plain(), "plain-run");
    std::string before = Images::Get().Of(v);
    std::string image = CopyOf(before, "run.img");
    const std::string listing = Listing(v, image);
    Result onPlain = RunIn(plain, {}, ORVEXSET_BINARY, keys);
    ASSERT_EQ(onPlain.Status, ExitStatus::Code(0)) << onPlain.Err;
    Result onImage =
        RunIn(Images::Get().Dir().Path(""), ImageArgs(v, "run.img"), ORVEXSET_BINARY, keys);
    ASSERT_EQ(onImage.Status, ExitStatus::Code(0)) << onImage.Err;
    EXPECT_TRUE(SameBytes(onImage.Out, onPlain.Out));
    ExpectImageAsPlain(v, before, image, plain, listing);
}

// -n and --show write nothing, and --show names the image, the partition
// and each file's DOS time.
TEST_P(ImageTest, LookingWritesNothing) {
    const Volume& v = GetParam();
    std::string image = CopyOf(Images::Get().Of(v), "run.img");
    const Bytes before = ReadBytes(image);
    Result dry = RunIn(Images::Get().Dir().Path(""),
                       Joined(ImageArgs(v, "run.img"), {"-n", "--dir", "D:\\NEW\\"}));
    EXPECT_EQ(dry.Status, ExitStatus::Code(0)) << dry.Err;
    Result shown = RunIn(Images::Get().Dir().Path(""), Joined(ImageArgs(v, "run.img"), {"--show"}));
    const std::string type = std::string(v.Name).find("fat12") != std::string::npos   ? "FAT12"
                             : std::string(v.Name).find("fat16") != std::string::npos ? "FAT16"
                                                                                      : "FAT32";
    const std::string partition =
        v.Partition == 0 ? "" : ", partition " + std::to_string(v.Partition);
    EXPECT_TRUE(Ran(shown, 0,
                    "image: run.img" + partition + " (" + type + "), folder \\TEX\\BIN\n" +
                        "tex.exe: C:\\TEX\\FMT\\ (2001-09-09 01:46:40)\n"
                        "initex.exe: C:\\TEX\\FMT\\ (2001-09-10 02:47:40)\n"
                        "tex.poo: input C: font C: at FORMATS\\TEX.POO (2001-09-11 03:48:42)\n"
                        "nohelp.poo: input C: font C: at FORMATS\\NOHELP.POO "
                        "(2001-09-12 04:49:42)\n",
                    ""));
    EXPECT_TRUE(ReadBytes(image) == before);
}

// Where byte `at` of the file `name` (in `folder`) lies in the image.
uint64_t ImageOffsetOf(const Volume& v, const std::string& path, const char* name, uint32_t at,
                       const char* folder = "\\TEX\\BIN") {
    Bytes image = ReadBytes(path);
    ImagePort port = {&image, image.size(),
                      [](void* c, uint64_t offset, uint8_t* dest, uint32_t n) {
                          std::memcpy(dest, static_cast<Bytes*>(c)->data() + offset, n);
                          return 0;
                      },
                      nullptr, nullptr};
    static DiskImage disk;
    static FatVolume volume;
    FatEntry bin;
    FatEntry file;
    ImageExtents extents;
    if (OpenDiskImage(&disk, &port) != ImageError::Ok ||
        OpenImageVolume(&volume, &disk, v.Partition) != ImageError::Ok ||
        FatFindDirectory(&volume, folder, &bin) != ImageError::Ok ||
        FatFindEntry(&volume, &bin, name, &file) != ImageError::Ok ||
        FatMapRange(&volume, &file, at, 1, &extents) != ImageError::Ok) {
        ADD_FAILURE() << "no byte " << at << " of " << name;
        return 0;
    }
    return extents.Extents[0].Offset;
}

// The backups of a run on "bk.img": beside it, named after it and the file.
const char* const BackupStems[] = {"bk.img.tex.exe", "bk.img.initex.exe", "bk.img.tex.poo",
                                   "bk.img.nohelp.poo"};
const char* const PlainNames[] = {"tex.exe", "initex.exe", "formats/tex.poo", "formats/nohelp.poo"};
// The files' DOS times, 2001-09-09 01:46:40 and on, read as UTC.
const int64_t DosTimes[] = {1000000000, 1000090060, 1000180122, 1000270182};

// -b makes whole backups beside the image, of one number per run, with the
// files' DOS times; --restore gives back the image byte for byte, and is
// refused, writing nothing, when a file changed in the image since.
TEST_P(ImageTest, BackupsBesideTheImageAndRestore) {
    const Volume& v = GetParam();
    const ImageDir& dir = Images::Get().Dir();
    const std::string before = Images::Get().Of(v);
    const std::string image = CopyOf(before, "bk.img");
    for (const char* stem : BackupStems) {
        for (int n = 1; n <= 3; n++) {
            std::filesystem::remove(dir.Path(std::string(stem) + ".~" + std::to_string(n) + "~"));
        }
    }
    const std::string listing = Listing(v, image);
    Result made =
        RunIn(dir.Path(""), Joined(ImageArgs(v, "bk.img"), {"-b", "--json", "--drive", "E"}));
    ASSERT_EQ(made.Status, ExitStatus::Code(0)) << made.Err;
    EXPECT_NE(made.Out.find("\"backup\": \"bk.img.tex.exe.~1~\""), std::string::npos) << made.Out;
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(BackupStems[i]);
        const std::string backup = dir.Path(std::string(BackupStems[i]) + ".~1~");
        EXPECT_TRUE(ReadBytes(backup) == ReadBytes(Images::Get().Plain() + "/" + PlainNames[i]));
        struct stat st = {};
        ASSERT_EQ(stat(backup.c_str(), &st), 0);
        EXPECT_EQ(static_cast<int64_t>(st.st_mtime), DosTimes[i]);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path(""))) {
        EXPECT_EQ(entry.path().filename().string().find(".~t"), std::string::npos)
            << "a temporary left: " << entry.path();
    }
    EXPECT_FALSE(ReadBytes(image) == ReadBytes(before));

    Result restored = RunIn(dir.Path(""), Joined(ImageArgs(v, "bk.img"), {"--restore"}));
    ASSERT_EQ(restored.Status, ExitStatus::Code(0)) << restored.Err;
    EXPECT_TRUE(ReadBytes(image) == ReadBytes(before)) << "the image is not given back whole";
    EXPECT_EQ(Listing(v, image), listing);
    {
        Bytes now = ReadBytes(image);
        Bytes part(now.begin() + static_cast<std::ptrdiff_t>(v.FirstSector * 512),
                   v.Partition == 0 ? now.end()
                                    : now.begin() + static_cast<std::ptrdiff_t>(
                                                        (v.FirstSector + v.Sectors) * 512));
        WriteBytes(dir.Path("part.img"), part);
        EXPECT_EQ(dir.Run(TheTools().FsckFat + " -n " + Quote(dir.Path("part.img"))), 0)
            << dir.Output();
    }

    // A second run takes the next number for all four.
    Result again = RunIn(dir.Path(""), Joined(ImageArgs(v, "bk.img"), {"-b", "--drive", "F"}));
    ASSERT_EQ(again.Status, ExitStatus::Code(0)) << again.Err;
    for (const char* stem : BackupStems) {
        EXPECT_TRUE(std::filesystem::exists(dir.Path(std::string(stem) + ".~2~"))) << stem;
    }

    // Another program's write inside initex.exe, outside its field.
    const uint64_t at = ImageOffsetOf(v, image, "INITEX.EXE", 100);
    ASSERT_NE(at, 0u);
    ASSERT_EQ(dir.Run("printf ZZZZ | dd of=" + Quote(image) + " bs=1 seek=" + std::to_string(at) +
                      " conv=notrunc status=none"),
              0);
    const Bytes changed = ReadBytes(image);
    EXPECT_TRUE(Ran(RunIn(dir.Path(""), Joined(ImageArgs(v, "bk.img"), {"--restore"})), 9, "",
                    "orvexset: initex.exe: changed since its backup (from "
                    "bk.img.initex.exe.~2~)\n"));
    EXPECT_TRUE(ReadBytes(image) == changed) << "a refused restore wrote";
}

INSTANTIATE_TEST_SUITE_P(Volumes, ImageTest, ::testing::ValuesIn(Volumes),
                         [](const auto& info) { return std::string(info.param.Name); });

// Backups of the image's files beside it, made with every guarantee of the
// plain files' backups: in the folder the image was found in, held from its
// open; refused at the check where a plain file's would be; whole or none.
class ImageBackupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_TOOLS();
        ASSERT_TRUE(Images::Get().Ok()) << Images::Get().Dir().Output();
    }
    void TearDown() override {
        for (const std::string& folder : made_) {
            chmod(folder.c_str(), 0755);
            std::filesystem::remove_all(folder);
        }
    }

    // A new folder `name` in the images' folder holding the floppy (or the
    // image `from`) as fl.img.
    std::string Fresh(const std::string& name, const std::string& from = "") {
        std::string folder = Images::Get().Dir().Path(name);
        chmod(folder.c_str(), 0755);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directory(folder);
        made_.push_back(folder);
        std::filesystem::copy_file(from.empty() ? Images::Get().Of(Volumes[0]) : from,
                                   folder + "/fl.img");
        return folder;
    }

    static std::vector<std::string> Entries(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // fl.img and its four backups .~1~, each a whole copy of its file with
    // the file's DOS time.
    static void ExpectWholeBackups(const std::string& folder) {
        std::vector<std::string> want = {"fl.img"};
        for (int i = 0; i < 4; i++) {
            std::string name = std::string("fl.img.") +
                               std::filesystem::path(PlainNames[i]).filename().string() + ".~1~";
            SCOPED_TRACE(name);
            want.push_back(name);
            std::string backup = folder + "/" + name;
            EXPECT_TRUE(ReadBytes(backup) ==
                        ReadBytes(Images::Get().Plain() + "/" + PlainNames[i]));
            struct stat st = {};
            ASSERT_EQ(stat(backup.c_str(), &st), 0);
            EXPECT_EQ(static_cast<int64_t>(st.st_mtime), DosTimes[i]);
        }
        std::sort(want.begin(), want.end());
        EXPECT_EQ(Entries(folder), want);
    }

    // The program under strace with `inject`, in `dir`, on `image`.
    static Options Traced(const std::string& strace, const std::string& dir,
                          const std::string& inject, const std::string& image) {
        return TracedProgramIn(dir, strace, {"-qq", "-o", "/dev/null", "-e", "inject=" + inject},
                               {"--image", image, "-C", "\\TEX\\BIN", "-b", "--drive", "E"});
    }

    static std::string Strace() {
        const std::string strace = FindStrace();
        return !strace.empty() && Images::Get().Dir().Run(strace + " -qq -o /dev/null true") == 0
                   ? strace
                   : "";
    }

    void ExpectRefusedAsPlain(bool unlisted, size_t limit, const std::string& words,
                              const std::string& floppy = "", const std::string& plain = "");

    std::vector<std::string> made_;
};

// The image's folder swapped for a link to another folder after the image
// was opened, one that holds the same image file under the same name (so
// that the change goes on): while the backups are numbered, or while the
// first is named. Nothing goes into the other folder; the run either
// refuses the change, leaving nothing, or makes it with whole backups in
// the folder the image was found in.
TEST_F(ImageBackupTest, BackupsGoBesideTheImageOpenedWhenItsFolderIsSwapped) {
    E2E_SKIP_UNDER_WINE("strace follows the POSIX program only");
    const std::string strace = Strace();
    if (strace.empty()) {
        GTEST_SKIP() << "strace is missing or may not trace here";
    }
    for (const char* wait :
         {"getdents64:delay_enter=1500000:when=1", "linkat:delay_enter=1500000:when=1"}) {
        SCOPED_TRACE(wait);
        const std::string folder = Fresh("swap");
        const std::string old = Fresh("swap.old");
        std::filesystem::remove_all(old);
        const std::string elsewhere = Fresh("swap.elsewhere");
        std::filesystem::remove(elsewhere + "/fl.img");
        std::filesystem::create_hard_link(folder + "/fl.img", elsewhere + "/fl.img");
        Session run(Traced(strace, Images::Get().Dir().Path(""), wait, "swap/fl.img"));
        ASSERT_TRUE(run.Started()) << run.Error();
        std::this_thread::sleep_for(std::chrono::milliseconds(Scaled(500)));
        std::filesystem::rename(folder, old);
        std::filesystem::create_directory_symlink(elsewhere, folder);
        ExitStatus status = run.WaitExit(Scaled(kDefaultTimeoutMs));
        EXPECT_EQ(Entries(elsewhere), std::vector<std::string>{"fl.img"});
        std::filesystem::remove(folder);
        if (status == ExitStatus::Code(9)) {
            EXPECT_EQ(Entries(old), std::vector<std::string>{"fl.img"});
            continue;
        }
        EXPECT_EQ(status, ExitStatus::Code(0)) << run.Stderr();
        ExpectWholeBackups(old);
    }
}

// A signal at any point of the backups: before the signals are held the run
// ends with the image unchanged and no backup or temporary file left; once
// they are held, the change is made whole first, and every backup left is a
// whole copy of its file.
TEST_F(ImageBackupTest, ASignalDuringTheBackupsLeavesThemWholeOrNone) {
    E2E_SKIP_UNDER_WINE("strace follows the POSIX program only");
    const std::string strace = Strace();
    if (strace.empty()) {
        GTEST_SKIP() << "strace is missing or may not trace here";
    }
    const std::string oracle = Fresh("oracle");
    Result plain = RunIn(oracle, {"--image", "fl.img", "-C", "\\TEX\\BIN", "-b", "--drive", "E"});
    ASSERT_EQ(plain.Status, ExitStatus::Code(0)) << plain.Err;
    const Bytes changed = ReadBytes(oracle + "/fl.img");
    for (const support::BackupSignalPoint& point : support::kBackupSignalPoints) {
        SCOPED_TRACE(point.Inject);
        const std::string folder = Fresh("signal");
        const Bytes before = ReadBytes(folder + "/fl.img");
        Session run(Traced(strace, folder, point.Inject, "fl.img"));
        ASSERT_TRUE(run.Started()) << run.Error();
        EXPECT_EQ(run.WaitExit(Scaled(kDefaultTimeoutMs)), ExitStatus::Code(255)) << run.Stderr();
        if (!point.Changed) {
            EXPECT_TRUE(ReadBytes(folder + "/fl.img") == before);
            EXPECT_EQ(Entries(folder), std::vector<std::string>{"fl.img"});
            continue;
        }
        EXPECT_TRUE(ReadBytes(folder + "/fl.img") == changed);
        ExpectWholeBackups(folder);
    }
}

// A backup beside the image is written as a file without a name and linked
// whole to its own: no temporary name stands in the image's folder for
// another user to put a file of theirs under.
TEST_F(ImageBackupTest, EachBackupIsWrittenUnnamed) {
    E2E_SKIP_UNDER_WINE("strace follows the POSIX program only");
    const std::string strace = Strace();
    if (strace.empty()) {
        GTEST_SKIP() << "strace is missing or may not trace here";
    }
    const std::string folder = Fresh("unnamed");
    const std::string trace = Images::Get().Dir().Path("unnamed.trace");
    Session run(TracedProgramIn(folder, strace, {"-qq", "-o", trace},
                                {"--image", "fl.img", "-C", "\\TEX\\BIN", "-b", "--drive", "E"}));
    ASSERT_TRUE(run.Started()) << run.Error();
    EXPECT_EQ(run.WaitExit(Scaled(kDefaultTimeoutMs)), ExitStatus::Code(0)) << run.Stderr();
    std::ifstream in(trace);
    int unnamed = 0;
    for (std::string line; std::getline(in, line);) {
        unnamed += line.find("O_TMPFILE") != std::string::npos;
        EXPECT_EQ(line.find(".~t"), std::string::npos) << line;
    }
    EXPECT_EQ(unnamed, 4);
    ExpectWholeBackups(folder);
}

#ifdef ORVEXSET_WITHOUT_UNNAMED_BINARY
// Where the backups beside the image must be written under temporary names
// (always on Windows), every one of them taken for a file refuses the
// change at the check, with -n too, the image and its folder as they were;
// each is told.
TEST_F(ImageBackupTest, EveryTemporaryNameTakenIsRefusedAtTheCheck) {
    const std::string program =
        ProgramRunsUnderWine() ? ORVEXSET_BINARY : ORVEXSET_WITHOUT_UNNAMED_BINARY;
    const std::string folder = Fresh("temporaries");
    std::string told;
    for (int n = 0; n <= 99; n++) {
        std::string name = "fl.img.tex.poo.~t";
        if (n > 0) {
            name += std::to_string(n / 10) + std::to_string(n % 10);
        }
        name += "~";
        std::ofstream(folder + "/" + name) << name;
        told +=
            "orvexset: left by a stopped run: " + name + " (remove it when no run is going on)\n";
    }
    const Bytes before = ReadBytes(folder + "/fl.img");
    const size_t entries = std::distance(std::filesystem::directory_iterator(folder),
                                         std::filesystem::directory_iterator());
    for (const char* dry : {"", "-n"}) {
        SCOPED_TRACE(dry);
        std::vector<std::string> args = {"--image", "fl.img",  "-C", "\\TEX\\BIN",
                                         "-b",      "--drive", "E"};
        if (dry[0] != 0) {
            args.push_back(dry);
        }
        EXPECT_TRUE(Ran(RunIn(folder, args, program), 9, "",
                        told + "orvexset: tex.poo: cannot make its backup: its folder holds every "
                               "temporary name its backup may take (.~t~, .~t01~ to .~t99~)\n"));
        EXPECT_TRUE(ReadBytes(folder + "/fl.img") == before) << "a refused change wrote";
        EXPECT_EQ(static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                    std::filesystem::directory_iterator())),
                  entries);
    }
}
#endif

// A file left beside the image under a backup's name by another user is not
// restored, and the latest run is still the program's own.
TEST_F(ImageBackupTest, APlantedBackupIsNotRestored) {
    E2E_SKIP_UNDER_WINE("file owners are POSIX's");
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to be another user";
    }
    const std::string folder = Fresh("planted");
    const Bytes before = ReadBytes(folder + "/fl.img");
    const std::vector<std::string> on = {"--image", "fl.img", "-C", "\\TEX\\BIN"};
    Result made = RunIn(folder, Joined(on, {"-b", "--drive", "E"}));
    ASSERT_EQ(made.Status, ExitStatus::Code(0)) << made.Err;
    const Bytes changed = ReadBytes(folder + "/fl.img");
    const std::string planted = folder + "/fl.img.tex.exe.~2~";
    std::filesystem::copy_file(folder + "/fl.img.tex.exe.~1~", planted);
    ASSERT_EQ(chown(planted.c_str(), 4242, 4242), 0);
    Result refused = RunIn(folder, Joined(on, {"--restore=2"}));
    EXPECT_EQ(refused.Status, ExitStatus::Code(9));
    EXPECT_TRUE(SameBytes(refused.Err,
                          "orvexset: tex.exe: not this file's backup: owned by another user "
                          "(from fl.img.tex.exe.~2~)\n"));
    EXPECT_TRUE(ReadBytes(folder + "/fl.img") == changed);
    Result latest = RunIn(folder, Joined(on, {"--restore"}));
    EXPECT_EQ(latest.Status, ExitStatus::Code(0)) << latest.Err;
    EXPECT_NE(latest.Out.find("(from fl.img.tex.exe.~1~)"), std::string::npos) << latest.Out;
    EXPECT_TRUE(ReadBytes(folder + "/fl.img") == before);
}

// An image backup has the image's read and write bits, never its execute
// bits: it holds a file's bytes, not a program of the host's.
TEST_F(ImageBackupTest, ABackupHasTheImagesReadAndWriteBitsOnly) {
    E2E_SKIP_UNDER_WINE("POSIX permissions");
    const struct {
        mode_t Image;
        mode_t Backup;
    } cases[] = {{0755, 0644}, {0600, 0600}, {0771, 0660}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Image));
        const std::string folder = Fresh("modes");
        ASSERT_EQ(chmod((folder + "/fl.img").c_str(), c.Image), 0);
        Result r = RunIn(folder, {"--image", "fl.img", "-C", "\\TEX\\BIN", "-b", "--drive", "E"});
        ASSERT_EQ(r.Status, ExitStatus::Code(0)) << r.Err;
        for (const char* stem : {"tex.exe", "initex.exe", "tex.poo", "nohelp.poo"}) {
            struct stat st = {};
            ASSERT_EQ(stat((folder + "/fl.img." + stem + ".~1~").c_str(), &st), 0) << stem;
            EXPECT_EQ(st.st_mode & 07777, c.Backup) << stem;
        }
    }
}

// Where the directory entry of \TEX\BIN\`name` lies in the floppy `image`.
uint64_t EntryOffsetOf(const std::string& image, const char* name) {
    Bytes bytes = ReadBytes(image);
    ImagePort port = {&bytes, bytes.size(),
                      [](void* c, uint64_t at, uint8_t* dest, uint32_t n) {
                          std::memcpy(dest, static_cast<Bytes*>(c)->data() + at, n);
                          return 0;
                      },
                      nullptr, nullptr};
    DiskImage disk;
    FatVolume volume;
    FatEntry bin, file;
    if (OpenDiskImage(&disk, &port) != ImageError::Ok ||
        OpenImageVolume(&volume, &disk, 0) != ImageError::Ok ||
        FatFindDirectory(&volume, "\\TEX\\BIN", &bin) != ImageError::Ok ||
        FatFindEntry(&volume, &bin, name, &file) != ImageError::Ok) {
        return 0;
    }
    return file.EntryOffset;
}

// An image file's DOS time at the ends of what DOS can hold goes into its
// backup's time (read as UTC) and back, so that the restore takes it; a
// backup whose time no DOS entry can hold (odd seconds, a fraction of one)
// is not the file's time rounded: the restore is refused.
TEST_F(ImageBackupTest, DosTimesAtTheirEdgesGoIntoBackupsAndBack) {
    const struct {
        const char* Name;
        uint16_t Date, Time;
        int64_t Unix;
    } times[] = {
        {"1980-01-01 00:00:00", (0 << 9) | (1 << 5) | 1, 0, 315532800},
        {"2107-12-31 23:59:58", (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29,
         4354819198},
    };
    const struct {
        const char* Name;
        int64_t Seconds, Nanoseconds;
    } retimes[] = {{"as made", 0, 0}, {"one second on", 1, 0}, {"half a second on", 0, 500000000}};
    for (const auto& t : times) {
        for (const auto& r : retimes) {
            SCOPED_TRACE(std::string(t.Name) + ", the backup's time " + r.Name);
            const std::string folder = Fresh("dos-times");
            const std::string image = folder + "/fl.img";
            const uint64_t entry = EntryOffsetOf(image, "TEX.EXE");
            ASSERT_NE(entry, 0u);
            Bytes bytes = ReadBytes(image);
            bytes[entry + 22] = static_cast<uint8_t>(t.Time);
            bytes[entry + 23] = static_cast<uint8_t>(t.Time >> 8);
            bytes[entry + 24] = static_cast<uint8_t>(t.Date);
            bytes[entry + 25] = static_cast<uint8_t>(t.Date >> 8);
            WriteBytes(image, bytes);
            const std::vector<std::string> at = {"--image", "fl.img", "-C", "\\TEX\\BIN"};
            Result made = RunIn(folder, Joined(at, {"-b", "--drive", "E"}));
            ASSERT_EQ(made.Status, ExitStatus::Code(0)) << made.Err;
            const std::string backup = folder + "/fl.img.tex.exe.~1~";
            struct stat st = {};
            ASSERT_EQ(stat(backup.c_str(), &st), 0);
            EXPECT_EQ(static_cast<int64_t>(st.st_mtime), t.Unix);
            EXPECT_EQ(st.st_mtim.tv_nsec, 0);
            if (r.Seconds == 0 && r.Nanoseconds == 0) {
                EXPECT_TRUE(Ran(RunIn(folder, Joined(at, {"--restore"})), 0,
                                "tex.exe: E:\\TEX\\FMT\\ -> C:\\TEX\\FMT\\ (from "
                                "fl.img.tex.exe.~1~)\n"
                                "initex.exe: E:\\TEX\\FMT\\ -> C:\\TEX\\FMT\\ (from "
                                "fl.img.initex.exe.~1~)\n"
                                "tex.poo: input E: font E: -> input C: font C: (from "
                                "fl.img.tex.poo.~1~)\n"
                                "nohelp.poo: input E: font E: -> input C: font C: (from "
                                "fl.img.nohelp.poo.~1~)\n",
                                ""));
                EXPECT_TRUE(ReadBytes(image) == bytes) << "the image is not given back whole";
                continue;
            }
            ASSERT_TRUE(sample::WriteFileWithTime(backup, ReadBytes(backup), t.Unix + r.Seconds,
                                                  r.Nanoseconds));
            const Bytes changed = ReadBytes(image);
            EXPECT_TRUE(Ran(RunIn(folder, Joined(at, {"--restore"})), 9, "",
                            "orvexset: tex.exe: given another time since its backup (from "
                            "fl.img.tex.exe.~1~)\n"));
            EXPECT_TRUE(ReadBytes(image) == changed) << "a refused restore wrote";
        }
    }
}

// What the check refuses of a plain file's backup it refuses of an image
// file's, in the same words, with -b and with -n -b: with a folder that can
// be written but not listed (`unlisted`: the backups could not be numbered),
// or a soft file-size limit (`limit`, when not 0) that the copies would pass.
// The same run on the plain distribution is the oracle; nothing is written.
// The floppy and its plain distribution are the shared ones unless given.
void ImageBackupTest::ExpectRefusedAsPlain(bool unlisted, size_t limit, const std::string& words,
                                           const std::string& floppy, const std::string& plain) {
    for (bool dry : {false, true}) {
        SCOPED_TRACE(dry ? "-n -b" : "-b");
        const std::string folder = Fresh("check", floppy);
        const std::string plainCopy = Fresh("check.plain");
        std::filesystem::remove(plainCopy + "/fl.img");
        std::filesystem::copy(plain.empty() ? Images::Get().Plain() : plain, plainCopy,
                              std::filesystem::copy_options::recursive);
        std::vector<std::string> tail = {"-b", "--drive", "E"};
        if (dry) {
            tail.push_back("-n");
        }
        std::vector<std::string> onImage = Joined({"--image", "fl.img", "-C", "\\TEX\\BIN"}, tail);
        std::string program = ORVEXSET_BINARY;
        if (limit != 0) {
            program = "/usr/bin/prlimit";
            const std::vector<std::string> limited = {"--fsize=" + std::to_string(limit) + ":",
                                                      ORVEXSET_BINARY};
            onImage = Joined(limited, onImage);
            tail = Joined(limited, tail);
        }
        if (unlisted) {
            // Files in a folder that cannot be listed are found by their
            // exact names only, so the plain pool files lie beside the
            // executables there, where a look into formats does not begin
            // with a listing.
            for (const char* pool : {"tex.poo", "nohelp.poo"}) {
                std::filesystem::rename(plainCopy + "/formats/" + pool, plainCopy + "/" + pool);
            }
            std::filesystem::remove(plainCopy + "/formats");
            ASSERT_EQ(chmod(folder.c_str(), 0300), 0);
            ASSERT_EQ(chmod(plainCopy.c_str(), 0300), 0);
        }
        const Bytes before = ReadBytes(folder + "/fl.img");
        Result onPlain = RunIn(plainCopy, tail, program);
        Result image = RunIn(folder, onImage, program);
        chmod(folder.c_str(), 0755);
        chmod(plainCopy.c_str(), 0755);
        EXPECT_EQ(onPlain.Status, ExitStatus::Code(9)) << onPlain.Err;
        EXPECT_NE(onPlain.Err.find(words), std::string::npos) << onPlain.Err;
        EXPECT_EQ(image.Status, onPlain.Status) << image.Err;
        EXPECT_TRUE(SameBytes(image.Err, onPlain.Err));
        EXPECT_TRUE(ReadBytes(folder + "/fl.img") == before);
        EXPECT_EQ(Entries(folder), std::vector<std::string>{"fl.img"});
    }
}

TEST_F(ImageBackupTest, AFolderThatCannotBeListedIsRefusedAtTheCheck) {
    E2E_SKIP_UNDER_WINE("POSIX permissions");
    if (geteuid() == 0) {
        GTEST_SKIP() << "root lists any folder";
    }
    ExpectRefusedAsPlain(
        true, 0,
        "cannot make its backup: its folder cannot be listed, so its backup cannot be numbered");
}

// Where each file's patch begins, in the file and in the floppy `image`
// made from a distribution of `spec` (a field is the longest patch).
struct PatchAt {
    const char* Name;
    uint64_t InFile;
    uint64_t InImage;
};

std::vector<PatchAt> PatchesAt(const std::string& image, const sample::DistributionSpec& spec) {
    const struct {
        const char* Name;
        const char* Folder;
        size_t Offset;
    } files[] = {
        {"TEX.EXE", "\\TEX\\BIN", sample::FieldOffset(spec.Tex)},
        {"INITEX.EXE", "\\TEX\\BIN", sample::FieldOffset(spec.IniTex)},
        {"TEX.POO", "\\TEX\\BIN\\FORMATS", static_cast<size_t>(spec.TexPool.InputsDriveOffset)},
        {"NOHELP.POO", "\\TEX\\BIN\\FORMATS",
         static_cast<size_t>(spec.NoHelpPool.InputsDriveOffset)},
    };
    std::vector<PatchAt> places;
    for (const auto& f : files) {
        places.push_back(
            {f.Name, f.Offset,
             ImageOffsetOf(Volumes[0], image, f.Name, static_cast<uint32_t>(f.Offset), f.Folder)});
    }
    return places;
}

// A floppy as the shared one, holding the distribution at `plain`.
bool MakeFloppy(const ImageDir& dir, const std::string& image, const std::string& plain) {
    const Tools& t = TheTools();
    const std::string from = plain + "/";
    const std::string at = Quote(image);
    std::filesystem::remove(image);
    return dir.Run(t.MkfsFat + " " + Volumes[0].MkfsOptions + " -n DOS -C " + at + " 1440") == 0 &&
           dir.Run(t.Mmd + " -i " + at + " ::TEX ::TEX/BIN ::TEX/BIN/FORMATS") == 0 &&
           dir.Run(t.Mcopy + " -m -i " + at + " " + Quote(from + "tex.exe") + " " +
                   Quote(from + "initex.exe") + " ::TEX/BIN") == 0 &&
           dir.Run(t.Mcopy + " -m -i " + at + " " + Quote(from + "formats/tex.poo") + " " +
                   Quote(from + "formats/nohelp.poo") + " ::TEX/BIN/FORMATS") == 0;
}

TEST_F(ImageBackupTest, ABackupPastTheFileSizeLimitIsRefusedAtTheCheck) {
    E2E_SKIP_UNDER_WINE("a POSIX process limit");
    if (access("/usr/bin/prlimit", X_OK) != 0) {
        GTEST_SKIP() << "prlimit is not installed";
    }
    // nohelp.poo, put in last, far longer than the place of its patch: every
    // patch within the limit, in its file and in the image, and nohelp.poo's
    // copy past it.
    sample::DistributionSpec spec = Spec();
    spec.NoHelpPool.MinSize = 300000;
    const ImageDir& dir = Images::Get().Dir();
    const std::string plain = dir.Path("long-pool");
    std::filesystem::remove_all(plain);
    std::filesystem::create_directory(plain);
    ASSERT_TRUE(sample::MakeDistribution(plain, spec));
    const std::string floppy = dir.Path("long-pool.img");
    ASSERT_TRUE(MakeFloppy(dir, floppy, plain)) << dir.Output();
    const size_t limit = 200000;
    for (const PatchAt& p : PatchesAt(floppy, spec)) {
        SCOPED_TRACE(p.Name);
        EXPECT_LT(p.InImage + sample::FieldSize, limit);
    }
    ASSERT_GT(std::filesystem::file_size(plain + "/formats/nohelp.poo"), limit);
    ExpectRefusedAsPlain(false, limit, "nohelp.poo: its patch lies past the file size limit",
                         floppy, plain);
    std::filesystem::remove_all(plain);
    std::filesystem::remove(floppy);
}

// A file's patch is written at its place in the image file, so that is what
// the soft file-size limit weighs: a limit past every file's patch offset in
// the file but short of where each patch lies in the image refuses the
// change at the check, in the words and with the exit status of a plain
// file past its limit (the plain distribution under a limit of one byte is
// the oracle), before anything is written: no write fails half done and
// nothing is put back.
TEST_F(ImageBackupTest, APatchPastTheLimitInTheImageIsRefusedAtTheCheck) {
    E2E_SKIP_UNDER_WINE("a POSIX process limit");
    const std::string prlimit = "/usr/bin/prlimit";
    if (access(prlimit.c_str(), X_OK) != 0) {
        GTEST_SKIP() << "prlimit is not installed";
    }
    const std::string folder = Fresh("limit");
    const std::string image = folder + "/fl.img";
    const std::vector<PatchAt> places = PatchesAt(image, Spec());
    // Past the end of every patch in its file.
    uint64_t limit = 0;
    for (const PatchAt& p : places) {
        limit = std::max(limit, p.InFile + sample::FieldSize);
    }
    for (const PatchAt& p : places) {
        SCOPED_TRACE(p.Name);
        ASSERT_GE(p.InImage, limit) << "the patch does not lie past the limit in the image";
    }
    const std::string plain = Fresh("limit.plain");
    std::filesystem::remove(plain + "/fl.img");
    std::filesystem::copy(Images::Get().Plain(), plain, std::filesystem::copy_options::recursive);
    const std::string soft = "--fsize=" + std::to_string(limit) + ":";
    const Bytes before = ReadBytes(image);
    const std::vector<std::vector<std::string>> changes = {
        {"--dir", "D:\\NEW\\"},
        {"--drive", "E"},
        {"-n", "--dir", "D:\\NEW\\"},
        {"-n", "--drive", "E"},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change[0] + " " + change[1]);
        // On plain files the limit lies past every patch, so the change fits.
        Result fits = RunIn(
            plain,
            Joined({soft, ORVEXSET_BINARY}, change[0] == "-n" ? change : Joined({"-n"}, change)),
            prlimit);
        EXPECT_EQ(fits.Status, ExitStatus::Code(0)) << fits.Err;
        Result past = RunIn(plain, Joined({"--fsize=1:", ORVEXSET_BINARY}, change), prlimit);
        EXPECT_EQ(past.Status, ExitStatus::Code(9)) << past.Err;
        EXPECT_NE(past.Err.find(": its patch lies past the file size limit\n"), std::string::npos)
            << past.Err;
        Result run =
            RunIn(folder,
                  Joined({soft, ORVEXSET_BINARY, "--image", "fl.img", "-C", "\\TEX\\BIN"}, change),
                  prlimit);
        EXPECT_EQ(run.Status, past.Status) << run.Err;
        EXPECT_TRUE(SameBytes(run.Err, past.Err));
        EXPECT_EQ(run.Err.find("put back"), std::string::npos) << run.Err;
        EXPECT_TRUE(ReadBytes(image) == before) << "the image was written";
        EXPECT_EQ(Entries(folder), std::vector<std::string>{"fl.img"});
    }
}

class ImageRefusalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_TOOLS();
        ASSERT_TRUE(Images::Get().Ok()) << Images::Get().Dir().Output();
    }
};

// With several FAT partitions and none named, they are listed, each with
// where it holds a distribution.
TEST_F(ImageRefusalTest, SeveralPartitionsListed) {
    Result r = RunIn(Images::Get().Dir().Path(""), {"--image", "disk.img", "--show"});
    EXPECT_TRUE(
        Ran(r, 2,
            "1 type 0x06 20.0 MiB DOS, a distribution in \\TEX\\BIN\n"
            "2 type 0x0c 40.0 MiB DOS, a distribution in \\TEX\\BIN\n"
            "5 type 0x0e 20.0 MiB DOS, a distribution in \\TEX\\BIN\n",
            "orvexset: 'disk.img' holds several FAT partitions: choose one with --partition N\n" +
                kHint));
}

// The FAT entry of tex.exe's first cluster in each FAT copy of the floppy
// (FAT12: 1.5 bytes an entry, the FATs from sector 1, 9 sectors each).
struct Floppy {
    Bytes Image;
    uint32_t TexCluster;
};

Floppy ReadFloppy(const std::string& path) {
    Floppy f{ReadBytes(path), 0};
    ImagePort port = {&f.Image, f.Image.size(),
                      [](void* c, uint64_t at, uint8_t* dest, uint32_t n) {
                          std::memcpy(dest, static_cast<Bytes*>(c)->data() + at, n);
                          return 0;
                      },
                      nullptr, nullptr};
    static DiskImage disk;
    static FatVolume volume;
    FatEntry bin;
    FatEntry tex;
    if (OpenDiskImage(&disk, &port) == ImageError::Ok &&
        OpenImageVolume(&volume, &disk, 0) == ImageError::Ok &&
        FatFindDirectory(&volume, "\\TEX\\BIN", &bin) == ImageError::Ok &&
        FatFindEntry(&volume, &bin, "TEX.EXE", &tex) == ImageError::Ok) {
        f.TexCluster = tex.FirstCluster;
    }
    return f;
}

void SetFat12(Bytes* image, int copy, uint32_t cluster, uint32_t value) {
    size_t at = 512 + static_cast<size_t>(copy) * 9 * 512 + cluster * 3 / 2;
    if (cluster % 2 == 0) {
        (*image)[at] = static_cast<uint8_t>(value);
        (*image)[at + 1] = static_cast<uint8_t>(((*image)[at + 1] & 0xF0) | (value >> 8));
    } else {
        (*image)[at] = static_cast<uint8_t>(((*image)[at] & 0x0F) | ((value & 15) << 4));
        (*image)[at + 1] = static_cast<uint8_t>(value >> 4);
    }
}

// Damaged and refused images: each refused with its reason, exit 9, and
// nothing of the image written.
TEST_F(ImageRefusalTest, DamagedImagesRefusedWithNothingWritten) {
    const std::string floppy = Images::Get().Dir().Path("floppy.img");
    const Floppy pristine = ReadFloppy(floppy);
    ASSERT_GT(pristine.TexCluster, 1u);
    struct Case {
        const char* Name;
        void (*Damage)(Bytes* image, uint32_t texCluster);
        const char* Words;
    };
    const Case cases[] = {
        {"truncated", [](Bytes* b, uint32_t) { b->resize(b->size() / 2); }, nullptr},
        {"qcow2", [](Bytes* b, uint32_t) { std::memcpy(b->data(), "QFI\xfb\0\0\0\3", 8); },
         "qcow2"},
        {"zero sectors per cluster", [](Bytes* b, uint32_t) { (*b)[13] = 0; }, nullptr},
        {"chain loops",
         [](Bytes* b, uint32_t c) {
             SetFat12(b, 0, c + 1, c);
             SetFat12(b, 1, c + 1, c);
         },
         "tex.exe"},
        {"cluster out of range",
         [](Bytes* b, uint32_t c) {
             SetFat12(b, 0, c + 1, 0xFF0 - 1);
             SetFat12(b, 1, c + 1, 0xFF0 - 1);
         },
         "tex.exe"},
        {"FATs disagree", [](Bytes* b, uint32_t c) { SetFat12(b, 1, c + 1, c + 40); }, "tex.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes damaged = pristine.Image;
        c.Damage(&damaged, pristine.TexCluster);
        std::string image = Images::Get().Dir().Path("damaged.img");
        WriteBytes(image, damaged);
        Result r = RunIn(Images::Get().Dir().Path(""),
                         {"--image", "damaged.img", "-C", "/TEX/BIN", "--dir", "D:\\NEW\\"});
        EXPECT_EQ(r.Status, ExitStatus::Code(9)) << r.Out << r.Err;
        EXPECT_FALSE(r.Err.empty());
        if (c.Words != nullptr) {
            EXPECT_NE(r.Err.find(c.Words), std::string::npos) << r.Err;
        }
        EXPECT_TRUE(ReadBytes(image) == damaged) << "the image was written";
    }
}

// A floppy `name` in the images' folder holding the executables in
// \TEX\BIN and the pool files in \TEX\BIN\`folder` under `texPool` and
// `noHelpPool`; false when a tool failed.
bool FloppyWithPoolsIn(const std::string& name, const std::string& folder,
                       const std::string& texPool, const std::string& noHelpPool) {
    const ImageDir& dir = Images::Get().Dir();
    const Tools& t = TheTools();
    const std::string plain = Images::Get().Plain() + "/";
    const std::string at = Quote(dir.Path(name));
    const std::string in = "::TEX/BIN/" + folder + "/";
    std::filesystem::remove(dir.Path(name));
    return dir.Run(t.MkfsFat + " " + Volumes[0].MkfsOptions + " -n DOS -C " + at + " 1440") == 0 &&
           dir.Run(t.Mmd + " -i " + at + " ::TEX ::TEX/BIN ::TEX/BIN/" + folder) == 0 &&
           dir.Run(t.Mcopy + " -m -i " + at + " " + Quote(plain + "tex.exe") + " " +
                   Quote(plain + "initex.exe") + " ::TEX/BIN") == 0 &&
           dir.Run(t.Mcopy + " -m -i " + at + " " + Quote(plain + "formats/tex.poo") + " " +
                   Quote(in + texPool)) == 0 &&
           dir.Run(t.Mcopy + " -m -i " + at + " " + Quote(plain + "formats/nohelp.poo") + " " +
                   Quote(in + noHelpPool)) == 0;
}

// The pool files' folder and names are shown as they stand in the image,
// long names and their letter case, not the short names beneath them.
TEST_F(ImageRefusalTest, NamesAreShownAsFound) {
    ASSERT_TRUE(FloppyWithPoolsIn("names.img", "Formats", "Tex.Poo", "NoHelp.Poo"))
        << Images::Get().Dir().Output();
    EXPECT_TRUE(Ran(
        RunIn(Images::Get().Dir().Path(""), {"--image", "names.img", "-C", "\\TEX\\BIN", "--show"}),
        0,
        "image: names.img (FAT12), folder \\TEX\\BIN\n"
        "tex.exe: C:\\TEX\\FMT\\ (2001-09-09 01:46:40)\n"
        "initex.exe: C:\\TEX\\FMT\\ (2001-09-10 02:47:40)\n"
        "tex.poo: input C: font C: at Formats\\Tex.Poo (2001-09-11 03:48:42)\n"
        "nohelp.poo: input C: font C: at Formats\\NoHelp.Poo (2001-09-12 04:49:42)\n",
        ""));
}

// A plain file named FORMATS is not entered as the pool files' folder, even
// one whose bytes read as a folder holding them (here those of the folder
// they are in, SUB).
TEST_F(ImageRefusalTest, AFileNamedFormatsIsNotEntered) {
    const ImageDir& dir = Images::Get().Dir();
    ASSERT_TRUE(FloppyWithPoolsIn("file.img", "SUB", "TEX.POO", "NOHELP.POO")) << dir.Output();
    const std::string image = dir.Path("file.img");
    Bytes bytes = ReadBytes(image);
    ImagePort port = {&bytes, bytes.size(),
                      [](void* c, uint64_t at, uint8_t* dest, uint32_t n) {
                          std::memcpy(dest, static_cast<Bytes*>(c)->data() + at, n);
                          return 0;
                      },
                      nullptr, nullptr};
    DiskImage disk;
    FatVolume volume;
    FatEntry sub;
    ASSERT_EQ(OpenDiskImage(&disk, &port), ImageError::Ok);
    ASSERT_EQ(OpenImageVolume(&volume, &disk, 0), ImageError::Ok);
    ASSERT_EQ(FatFindDirectory(&volume, "\\TEX\\BIN\\SUB", &sub), ImageError::Ok);
    const uint64_t at = volume.DataOffset + uint64_t{sub.FirstCluster - 2} * volume.ClusterBytes;
    ASSERT_TRUE(WriteFile(dir.Path("formats-bytes"),
                          std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                      bytes.begin() + static_cast<std::ptrdiff_t>(at + 512))));
    ASSERT_EQ(dir.Run(TheTools().Mcopy + " -i " + Quote(image) + " " +
                      Quote(dir.Path("formats-bytes")) + " ::TEX/BIN/FORMATS"),
              0)
        << dir.Output();
    const Bytes before = ReadBytes(image);
    // Where each was looked for; the Windows program names the folder with
    // its own separator.
    auto notFound = [](const std::string& name) {
        return "not found (looked for " + name + " and formats" +
               (ProgramRunsUnderWine() ? "\\" : "/") + name + ")\n";
    };
    EXPECT_TRUE(Ran(RunIn(dir.Path(""), {"--image", "file.img", "-C", "\\TEX\\BIN", "--show"}), 9,
                    "image: file.img (FAT12), folder \\TEX\\BIN\n"
                    "tex.exe: C:\\TEX\\FMT\\ (2001-09-09 01:46:40)\n"
                    "initex.exe: C:\\TEX\\FMT\\ (2001-09-10 02:47:40)\n"
                    "tex.poo: ! " +
                        notFound("tex.poo") + "nohelp.poo: ! " + notFound("nohelp.poo"),
                    ""));
    EXPECT_TRUE(
        Ran(RunIn(dir.Path(""), {"--image", "file.img", "-C", "\\TEX\\BIN", "--drive", "E"}), 9, "",
            "orvexset: tex.poo: " + notFound("tex.poo") +
                "orvexset: nohelp.poo: " + notFound("nohelp.poo")));
    EXPECT_TRUE(ReadBytes(image) == before);
}

// A read-only file inside the image is refused as a read-only file is.
TEST_F(ImageRefusalTest, ReadOnlyAttributeRefused) {
    std::string image = CopyOf(Images::Get().Dir().Path("floppy.img"), "ro.img");
    const ImageDir& dir = Images::Get().Dir();
    ASSERT_EQ(dir.Run(TheTools().Mattrib + " -i " + Quote(image) + " +r ::TEX/BIN/INITEX.EXE"), 0)
        << dir.Output();
    const Bytes before = ReadBytes(image);
    Result r = RunIn(dir.Path(""), {"--image", "ro.img", "-C", "TEX\\BIN", "--dir", "D:\\NEW\\"});
    EXPECT_TRUE(Ran(
        r, 9, "", "orvexset: initex.exe: cannot be written: it has the DOS read-only attribute\n"));
    EXPECT_TRUE(ReadBytes(image) == before);
}

// A write-protected image file is refused as a write-protected file is,
// for root too (whose open for writing the system would allow); --show
// tells every file as one that cannot be written.
TEST_F(ImageRefusalTest, WriteProtectedImageRefused) {
    const ImageDir& dir = Images::Get().Dir();
    std::string image = CopyOf(dir.Path("floppy.img"), "wp.img");
    ASSERT_EQ(chmod(image.c_str(), 0444), 0);
    const Bytes before = ReadBytes(image);
    Result r = RunIn(dir.Path(""), {"--image", "wp.img", "-C", "TEX\\BIN", "--drive", "E"});
    EXPECT_TRUE(Ran(r, 9, "", "orvexset: cannot open image 'wp.img': Permission denied\n"));
    Result show = RunIn(dir.Path(""), {"--image", "wp.img", "-C", "TEX\\BIN", "--show"});
    EXPECT_EQ(show.Status, ExitStatus::Code(9)) << show.Out << show.Err;
    size_t refused = 0;
    for (size_t at = 0;
         (at = show.Out.find(" ! cannot be written: Permission denied\n", at)) != std::string::npos;
         at++) {
        refused++;
    }
    EXPECT_EQ(refused, 4u) << show.Out;
    EXPECT_TRUE(ReadBytes(image) == before);
    chmod(image.c_str(), 0644);
}

// The clusters of the floppy's folders and of the four files' chains, as
// the reader finds them, and the image's FAT12 entries set in both copies.
struct FloppyChains {
    uint32_t Bin = 0, Formats = 0;
    std::vector<uint32_t> Tex, IniTex, TexPool, NoHelpPool;
    uint64_t NoHelpEntry = 0;
};

uint32_t GetFat12(const Bytes& image, uint32_t cluster) {
    size_t at = 512 + cluster * 3 / 2;
    uint32_t pair = image[at] | (image[at + 1] << 8);
    return cluster % 2 == 0 ? pair & 0xFFF : pair >> 4;
}

FloppyChains ChainsOf(const Bytes& bytes) {
    FloppyChains c;
    Bytes image = bytes;
    ImagePort port = {&image, image.size(),
                      [](void* ctx, uint64_t at, uint8_t* dest, uint32_t n) {
                          std::memcpy(dest, static_cast<Bytes*>(ctx)->data() + at, n);
                          return 0;
                      },
                      nullptr, nullptr};
    static FatVolume volume;
    FatEntry bin, formats, file;
    if (OpenFatVolume(&volume, &port, 0, image.size()) != ImageError::Ok ||
        FatFindDirectory(&volume, "\\TEX\\BIN", &bin) != ImageError::Ok ||
        FatFindEntry(&volume, &bin, "FORMATS", &formats) != ImageError::Ok) {
        return c;
    }
    c.Bin = bin.FirstCluster;
    c.Formats = formats.FirstCluster;
    auto chain = [&](const FatEntry& dir, const char* name, std::vector<uint32_t>* out) {
        if (FatFindEntry(&volume, &dir, name, &file) != ImageError::Ok) {
            return;
        }
        for (uint32_t at = file.FirstCluster; at >= 2 && at < 0xFF8; at = GetFat12(image, at)) {
            out->push_back(at);
        }
    };
    chain(bin, "TEX.EXE", &c.Tex);
    chain(bin, "INITEX.EXE", &c.IniTex);
    chain(formats, "TEX.POO", &c.TexPool);
    chain(formats, "NOHELP.POO", &c.NoHelpPool);
    c.NoHelpEntry = file.EntryOffset;
    return c;
}

void SetBothFat12(Bytes* image, uint32_t cluster, uint32_t value) {
    SetFat12(image, 0, cluster, value);
    SetFat12(image, 1, cluster, value);
}

// A chain that meets a folder walked to the files, or another of the four
// files, is refused with what it shares, by --show and by a change, before
// anything is written (a patch there would overwrite the folder's entries
// or the other file). The file whose chain merely runs on into another's is
// refused for its length as well.
TEST_F(ImageRefusalTest, SharedClustersRefusedBeforeAnyWrite) {
    const Bytes pristine = ReadBytes(Images::Get().Dir().Path("floppy.img"));
    const FloppyChains chains = ChainsOf(pristine);
    ASSERT_GT(chains.Tex.size(), 2u);
    ASSERT_GT(chains.IniTex.size(), 2u);
    ASSERT_GT(chains.TexPool.size(), chains.NoHelpPool.size());
    ASSERT_NE(chains.Bin, 0u);
    ASSERT_NE(chains.Formats, 0u);
    // tex.exe's last cluster given up for another: its chain keeps its length.
    auto texEndsIn = [](Bytes* b, const FloppyChains& c, uint32_t cluster) {
        SetBothFat12(b, c.Tex[c.Tex.size() - 2], cluster);
        SetBothFat12(b, c.Tex.back(), 0);
    };
    const std::string longer =
        ": cannot be read soundly: the chain is longer than the file's size needs (check the "
        "file system with fsck.fat)\n";
    struct Case {
        const char* Name;
        std::function<void(Bytes*, const FloppyChains&)> Damage;
        std::string Err;
        bool Pools = false;  // only a change of the pool files meets it
    };
    const Case cases[] = {
        {"tex.exe ends in its own folder's cluster",
         [&](Bytes* b, const FloppyChains& c) { texEndsIn(b, c, c.Bin); },
         "orvexset: tex.exe: cannot be read soundly: its clusters are shared with the folder "
         "\\TEX\\BIN; run fsck.fat\n"},
        {"tex.exe ends in the formats folder's cluster",
         [&](Bytes* b, const FloppyChains& c) { texEndsIn(b, c, c.Formats); },
         "orvexset: tex.exe: cannot be read soundly: its clusters are shared with the folder "
         "\\TEX\\BIN\\FORMATS; run fsck.fat\n"},
        {"initex.exe runs on into tex.exe's last cluster",
         [](Bytes* b, const FloppyChains& c) { SetBothFat12(b, c.IniTex.back(), c.Tex.back()); },
         "orvexset: tex.exe: cannot be read soundly: its clusters are shared with INITEX.EXE; run "
         "fsck.fat\n"
         "orvexset: initex.exe" +
             longer},
        {"nohelp.poo's entry starts at tex.poo's first cluster",
         [](Bytes* b, const FloppyChains& c) {
             (*b)[c.NoHelpEntry + 26] = static_cast<uint8_t>(c.TexPool[0]);
             (*b)[c.NoHelpEntry + 27] = static_cast<uint8_t>(c.TexPool[0] >> 8);
         },
         "orvexset: tex.poo: cannot be read soundly: its clusters are shared with "
         "FORMATS\\NOHELP.POO; run fsck.fat\n"
         "orvexset: nohelp.poo" +
             longer,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes damaged = pristine;
        c.Damage(&damaged, chains);
        std::string image = Images::Get().Dir().Path("shared.img");
        WriteBytes(image, damaged);
        Result show = RunIn(Images::Get().Dir().Path(""),
                            {"--image", "shared.img", "-C", "TEX\\BIN", "--show"});
        EXPECT_EQ(show.Status, ExitStatus::Code(9)) << show.Out << show.Err;
        EXPECT_NE(show.Out.find("its clusters are shared with"), std::string::npos) << show.Out;
        std::vector<std::vector<std::string>> changes = {{"--drive", "E"}};
        if (!c.Pools) {
            changes.push_back({"--dir", "D:\\NEW\\"});
        }
        for (const std::vector<std::string>& change : changes) {
            Result r = RunIn(Images::Get().Dir().Path(""),
                             Joined({"--image", "shared.img", "-C", "TEX\\BIN"}, change));
            EXPECT_TRUE(Ran(r, 9, "", c.Err)) << change[0];
            EXPECT_TRUE(ReadBytes(image) == damaged) << "the image was written";
        }
    }
}

// Holds a record lock of `type` on `length` bytes at `start` of the open
// file (0: to its end), as another program would.
bool HoldLock(int fd, short type, off_t start, off_t length) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
#ifdef F_OFD_SETLK
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
#else
    return fcntl(fd, F_SETLK, &lock) == 0;
#endif
}

// An image that another program holds a lock on (as QEMU locks bytes of
// its images) is refused before anything is written. Under wine the other
// program is a Windows one that holds a LockFileEx lock.
TEST_F(ImageRefusalTest, LockedImageRefused) {
    std::string image = CopyOf(Images::Get().Dir().Path("floppy.img"), "locked.img");
    const Bytes before = ReadBytes(image);
    std::unique_ptr<Session> holder;
    int fd = -1;
    if (ProgramRunsUnderWine()) {
        const char* program = std::getenv("ORVEXSET_HOLD_LOCK_PROGRAM");
        ASSERT_NE(program, nullptr)
            << "ORVEXSET_HOLD_LOCK_PROGRAM names orvexset_hold_lock.exe of the Windows build";
        holder = std::make_unique<Session>(Options{.program = program,
                                                   .args = {"locked.img", "100"},
                                                   .dir = Images::Get().Dir().Path("")});
        ASSERT_TRUE(holder->Started()) << holder->Error();
        ASSERT_TRUE(holder->WaitFor("held")) << holder->Log();
    } else {
        fd = open(image.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(HoldLock(fd, F_WRLCK, 100, 1));
    }
    const std::string refused =
        "orvexset: cannot open image 'locked.img': in use by another program\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--image", "locked.img", "-C", "/TEX/BIN", "--drive", "E"},
          std::vector<std::string>{"--image", "locked.img", "-C", "/TEX/BIN", "-b", "--dir",
                                   "D:\\X\\"}}) {
        Result r = RunIn(Images::Get().Dir().Path(""), args);
        EXPECT_TRUE(Ran(r, 9, "", refused));
    }
    if (holder != nullptr) {
        EXPECT_TRUE(holder->CloseInput());
        EXPECT_EQ(holder->WaitExit(), ExitStatus::Code(0)) << holder->Log();
    } else {
        close(fd);
    }
    EXPECT_TRUE(ReadBytes(image) == before);
    for (const auto& entry : std::filesystem::directory_iterator(Images::Get().Dir().Path(""))) {
        EXPECT_NE(entry.path().filename().string().rfind("locked.img.", 0), 0u)
            << "a backup or temporary made: " << entry.path();
    }
}

// The dialogue on a damaged image shows the screen it shows for a file it
// cannot write on a plain disk, and then, on the error stream, the reason
// its screen has no words for.
TEST_F(ImageRefusalTest, DialogueTellsTheReasonAfterItsScreen) {
    const Bytes pristine = ReadBytes(Images::Get().Dir().Path("floppy.img"));
    const FloppyChains chains = ChainsOf(pristine);
    ASSERT_GT(chains.Tex.size(), 2u);
    Bytes damaged = pristine;
    SetBothFat12(&damaged, chains.Tex[chains.Tex.size() - 2], chains.Bin);
    SetBothFat12(&damaged, chains.Tex.back(), 0);
    std::string image = Images::Get().Dir().Path("shared.img");
    WriteBytes(image, damaged);
    std::string plain = CopyOf(Images::Get().Plain(), "plain-run");
    ASSERT_EQ(chmod((plain + "/tex.exe").c_str(), 0444), 0);
    const std::string keys = "xd";
    Result onPlain = RunIn(plain, {}, ORVEXSET_BINARY, keys);
    ASSERT_EQ(onPlain.Status, ExitStatus::Code(9)) << onPlain.Err;
    ASSERT_NE(onPlain.Out.find(" Cannot write to ! tex.exe"), std::string::npos) << onPlain.Out;
    Result onImage = RunIn(Images::Get().Dir().Path(""),
                           {"--image", "shared.img", "-C", "TEX\\BIN"}, ORVEXSET_BINARY, keys);
    EXPECT_TRUE(
        Ran(onImage, 9, onPlain.Out,
            "orvexset: tex.exe: cannot be read soundly: its clusters are shared with the folder "
            "\\TEX\\BIN; run fsck.fat\n"));
    EXPECT_TRUE(ReadBytes(image) == damaged) << "the image was written";
    chmod((plain + "/tex.exe").c_str(), 0644);
}

// The reads a whole change makes of an image, under strace: what the
// directories, the FAT and the files need, not one sector at a time. A
// folder is read in runs of its adjacent clusters, once for all four names,
// the FAT in blocks kept for the change, a file's adjacent clusters and a
// backup's copy in long reads.
class ImageReadsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_TOOLS();
        E2E_SKIP_UNDER_WINE("strace follows the POSIX program only");
        strace_ = FindStrace();
        if (strace_.empty() || dir_.Run(strace_ + " -qq -o /dev/null true") != 0) {
            GTEST_SKIP() << "strace is missing or may not trace here";
        }
    }

    // A FAT16 image of `clusterSectors`-sector clusters holding \TEX\BIN
    // with `fillers` empty files before the distribution made from `spec`.
    std::string Make(const std::string& name, int clusterSectors, int fillers,
                     const sample::DistributionSpec& spec) {
        const Tools& t = TheTools();
        std::string plain = dir_.Path(name + ".plain");
        std::string image = dir_.Path(name);
        std::filesystem::create_directories(plain + "/fill");
        EXPECT_TRUE(sample::MakeDistribution(plain, spec));
        for (int i = 0; i < fillers; i++) {
            EXPECT_TRUE(WriteFile(plain + "/fill/F" + std::to_string(i) + ".DAT", ""));
        }
        std::string at = Quote(image);
        EXPECT_EQ(dir_.Run(t.MkfsFat + " -F 16 -s " + std::to_string(clusterSectors) + " -C " + at +
                           " 32768"),
                  0)
            << dir_.Output();
        EXPECT_EQ(dir_.Run(t.Mmd + " -i " + at + " ::TEX ::TEX/BIN"), 0) << dir_.Output();
        if (fillers > 0) {
            EXPECT_EQ(dir_.Run(t.Mcopy + " -i " + at + " " + Quote(plain) + "/fill/* ::TEX/BIN"), 0)
                << dir_.Output();
        }
        EXPECT_EQ(dir_.Run(t.Mmd + " -i " + at + " ::TEX/BIN/FORMATS"), 0) << dir_.Output();
        EXPECT_EQ(dir_.Run(t.Mcopy + " -m -i " + at + " " + Quote(plain + "/tex.exe") + " " +
                           Quote(plain + "/initex.exe") + " ::TEX/BIN"),
                  0)
            << dir_.Output();
        EXPECT_EQ(dir_.Run(t.Mcopy + " -m -i " + at + " " + Quote(plain + "/formats/tex.poo") +
                           " " + Quote(plain + "/formats/nohelp.poo") + " ::TEX/BIN/FORMATS"),
                  0)
            << dir_.Output();
        return name;
    }

    // The pread64 calls of one run on the image, which must succeed.
    size_t Reads(const std::string& image, const std::vector<std::string>& change) {
        const std::string log = dir_.Path("reads.log");
        Session run(TracedProgramIn(dir_.Path(""), strace_,
                                    {"-qq", "-f", "-e", "trace=pread64", "-o", log},
                                    Joined({"--image", image, "-C", "\\TEX\\BIN"}, change)));
        EXPECT_TRUE(run.Started()) << run.Error();
        EXPECT_TRUE(run.CloseInput());
        EXPECT_EQ(run.WaitExit(), ExitStatus::Code(0)) << run.Log();
        std::string trace = dir_.ReadText(log);
        size_t count = 0;
        for (size_t at = 0; (at = trace.find("pread64(", at)) != std::string::npos; at++) {
            count++;
        }
        return count;
    }

    ImageDir dir_;
    std::string strace_;
};

// 4000 entries before the four files: the folder's 128 KiB read in a few
// long reads, once for the four names (not a sector a read, a pass a name).
TEST_F(ImageReadsTest, AFolderOfManyEntriesIsReadOnceInRuns) {
    const std::string image = Make("many.img", 4, 4000, Spec());
    EXPECT_LE(Reads(image, {"--drive", "E"}), 80u);
    EXPECT_LE(Reads(image, {"--show"}), 80u);
}

// The four files' clusters scattered over the whole FAT of a FAT32 volume
// (more FAT blocks than are kept): mtools fills the holes that 200 small
// files left among large ones on a full volume. Each chain is walked once
// for the check and once for the re-check, its runs kept between: read and
// mapped from them, not walked from its start for each read.
TEST_F(ImageReadsTest, AScatteredChainIsWalkedOnceForItsCheck) {
    const Tools& t = TheTools();
    std::string plain = dir_.Path("scattered.plain");
    std::filesystem::create_directories(plain + "/fill");
    ASSERT_TRUE(sample::MakeDistribution(plain, Spec()));
    ASSERT_TRUE(WriteFile(plain + "/a", std::string(350 * 512, 'a')));
    ASSERT_TRUE(WriteFile(plain + "/b", "b"));
    std::string fill;
    std::string holes;
    for (int i = 1; i <= 200; i++) {
        const std::string n = std::to_string(i);
        std::filesystem::create_hard_link(plain + "/a", plain + "/fill/A" + n);
        std::filesystem::create_hard_link(plain + "/b", plain + "/fill/B" + n);
        fill.append(" ").append(Quote(plain + "/fill/A" + n));
        fill.append(" ").append(Quote(plain + "/fill/B" + n));
        holes.append(" ::FILL/B").append(n);
    }
    const std::string image = dir_.Path("scattered.img");
    const std::string at = Quote(image);
    ASSERT_EQ(dir_.Run("truncate -s 40M " + at), 0);
    ASSERT_EQ(dir_.Run(t.MkfsFat + " -F 32 -s 1 " + at), 0) << dir_.Output();
    ASSERT_EQ(dir_.Run(t.Mmd + " -i " + at + " ::TEX ::TEX/BIN ::TEX/BIN/FORMATS ::FILL"), 0)
        << dir_.Output();
    ASSERT_EQ(dir_.Run(t.Mcopy + " -i " + at + fill + " ::FILL"), 0) << dir_.Output();
    // The volume filled up, so that the files go into the holes.
    ASSERT_EQ(dir_.Run(t.Mdir + " -i " + at + " ::FILL"), 0) << dir_.Output();
    std::string listing = dir_.Output();
    size_t end = listing.find(" bytes free");
    ASSERT_NE(end, std::string::npos) << listing;
    size_t start = listing.rfind('\n', end);
    std::string digits;
    for (size_t i = start + 1; i < end; i++) {
        if (std::isdigit(static_cast<unsigned char>(listing[i]))) {
            digits += listing[i];
        }
    }
    ASSERT_TRUE(WriteFile(plain + "/z", std::string(std::stoull(digits), 'z')));
    ASSERT_EQ(dir_.Run(t.Mcopy + " -i " + at + " " + Quote(plain + "/z") + " ::FILL/Z"), 0)
        << dir_.Output();
    ASSERT_EQ(dir_.Run(t.Mdel + " -i " + at + holes), 0) << dir_.Output();
    ASSERT_EQ(dir_.Run(t.Mcopy + " -m -i " + at + " " + Quote(plain + "/tex.exe") + " " +
                       Quote(plain + "/initex.exe") + " ::TEX/BIN"),
              0)
        << dir_.Output();
    ASSERT_EQ(dir_.Run(t.Mcopy + " -m -i " + at + " " + Quote(plain + "/formats/tex.poo") + " " +
                       Quote(plain + "/formats/nohelp.poo") + " ::TEX/BIN/FORMATS"),
              0)
        << dir_.Output();
    // The fixture is what it says: tex.exe's clusters lie apart.
    {
        Bytes bytes = ReadBytes(image);
        ImagePort port = {&bytes, bytes.size(),
                          [](void* c, uint64_t offset, uint8_t* dest, uint32_t n) {
                              std::memcpy(dest, static_cast<Bytes*>(c)->data() + offset, n);
                              return 0;
                          },
                          nullptr, nullptr};
        static FatVolume volume;
        FatEntry bin, tex;
        ImageExtents extents;
        ASSERT_EQ(OpenFatVolume(&volume, &port, 0, bytes.size()), ImageError::Ok);
        ASSERT_EQ(FatFindDirectory(&volume, "\\TEX\\BIN", &bin), ImageError::Ok);
        ASSERT_EQ(FatFindEntry(&volume, &bin, "TEX.EXE", &tex), ImageError::Ok);
        EXPECT_EQ(FatMapRange(&volume, &tex, 0, 8 * 512, &extents), ImageError::Ok);
        EXPECT_EQ(extents.Count, 8);
    }
    EXPECT_LE(Reads("scattered.img", {"--drive", "E"}), 600u);
}

// Two executables of 900 KB on 512-byte clusters: the check, the backups'
// copies and the write, the copies read in long runs of adjacent clusters
// (not a cluster or a 4 KiB chunk a read).
TEST_F(ImageReadsTest, ABackupCopiesInLongReads) {
    sample::DistributionSpec spec = Spec();
    spec.Tex.Size = 921600;
    spec.IniTex.Size = 921600;
    const std::string image = Make("large.img", 1, 0, spec);
    EXPECT_LE(Reads(image, {"-b", "--drive", "E"}), 150u);
}

// Another program's shared lock on the image (a reader's) lets a look go
// on beside it, sharing it, but not a change, which needs the image alone.
TEST_F(ImageRefusalTest, ASharedLockElsewhereRefusesOnlyAChange) {
    E2E_SKIP_UNDER_WINE("a POSIX record lock");
    std::string image = CopyOf(Images::Get().Dir().Path("floppy.img"), "shared.img");
    const Bytes before = ReadBytes(image);
    int fd = open(image.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(HoldLock(fd, F_RDLCK, 0, 0));
    const std::string dir = Images::Get().Dir().Path("");
    Result shown = RunIn(dir, {"--image", "shared.img", "-C", "/TEX/BIN", "--show"});
    EXPECT_EQ(shown.Status, ExitStatus::Code(0)) << shown.Err;
    EXPECT_TRUE(SameBytes(shown.Err, ""));
    EXPECT_TRUE(Ran(RunIn(dir, {"--image", "shared.img", "-C", "/TEX/BIN", "--drive", "E"}), 9, "",
                    "orvexset: cannot open image 'shared.img': in use by another program\n"));
    close(fd);
    EXPECT_TRUE(ReadBytes(image) == before);
}

// An image its user can read but not write: a look and a dry run tell each
// file as one that cannot be written (what is checked is the write access,
// not the read access), and write nothing. As root the image is root's,
// 0644, and the program runs as another user; as that user the image is
// its own without a write bit.
TEST_F(ImageRefusalTest, AnImageThatCannotBeWrittenIsToldAtEachFile) {
    E2E_SKIP_UNDER_WINE("POSIX permissions");
    const std::string dir = Images::Get().Dir().Path("");
    std::string image = CopyOf(Images::Get().Dir().Path("floppy.img"), "unwritable.img");
    const std::vector<std::string> at = {"--image", "unwritable.img", "-C", "/TEX/BIN"};
    // The look at the writable image is the oracle of the lines.
    Result writable = RunIn(dir, Joined(at, {"--show"}));
    ASSERT_EQ(writable.Status, ExitStatus::Code(0)) << writable.Err;
    const bool root = geteuid() == 0;
    ASSERT_EQ(chmod(image.c_str(), root ? 0644 : 0444), 0);
    const Bytes before = ReadBytes(image);
    auto run = [&](const std::vector<std::string>& args) {
        Options o = ProgramIn(dir, {.args = Joined(at, args)});
        if (root) {
            o.uid = support::kUnprivilegedUid;
            o.gid = support::kUnprivilegedGid;
        }
        Session s(o);
        EXPECT_TRUE(s.Started()) << s.Error();
        EXPECT_TRUE(s.CloseInput());
        ExitStatus status = s.WaitExit();
        return Result{status, s.Transcript(), s.Stderr()};
    };
    const std::string denied = "cannot be written: Permission denied";
    std::string shownLines;
    std::istringstream lines(writable.Out);
    for (std::string line; std::getline(lines, line);) {
        shownLines += line + (shownLines.empty() ? "" : " ! " + denied) + "\n";
    }
    EXPECT_TRUE(Ran(run({"--show"}), 9, shownLines, ""));
    EXPECT_TRUE(Ran(run({"-n", "--drive", "E"}), 9, "",
                    "orvexset: tex.exe: " + denied + "\norvexset: initex.exe: " + denied +
                        "\norvexset: tex.poo: " + denied + "\norvexset: nohelp.poo: " + denied +
                        "\n"));
    EXPECT_TRUE(ReadBytes(image) == before);
    std::filesystem::remove(image);
}

// The image's file slots are given back at each close: rounds of the
// dialogue that open the executables and leave them (R), more of them than
// the image has slots, and then one that saves, go as on plain files.
TEST_F(ImageRefusalTest, ManyRoundsOfTheDialogueOnOneImage) {
    const Volume& v = Volumes[0];
    std::string keys = "x";
    for (int round = 0; round < 6; round++) {
        keys += "dd:\\round" + std::to_string(round) + "\rr";
    }
    keys += "dd:\\new\rsq";
    std::string plain = CopyOf(Images::Get().Plain(), "plain-run");
    std::string before = Images::Get().Of(v);
    std::string image = CopyOf(before, "run.img");
    const std::string listing = Listing(v, image);
    Result onPlain = RunIn(plain, {}, ORVEXSET_BINARY, keys);
    ASSERT_EQ(onPlain.Status, ExitStatus::Code(0)) << onPlain.Err;
    Result onImage =
        RunIn(Images::Get().Dir().Path(""), ImageArgs(v, "run.img"), ORVEXSET_BINARY, keys);
    EXPECT_EQ(onImage.Status, ExitStatus::Code(0)) << onImage.Err;
    EXPECT_TRUE(SameBytes(onImage.Err, ""));
    EXPECT_TRUE(SameBytes(onImage.Out, onPlain.Out));
    ExpectImageAsPlain(v, before, image, plain, listing);
}

}  // namespace

namespace {

// What goes with --image and what does not, and an image or a folder in it
// that cannot be used: each told, nothing written.
TEST(ImageArguments, RefusedWithTheirReason) {
    TempDir dir;
    ASSERT_TRUE(WriteFile(dir / "x.img", std::string(4096, '\0')));
    std::filesystem::create_directory(dir / "folder.img");
    struct Case {
        std::vector<std::string> Args;
        int Code;
        std::string Err;
    };
    const std::string dot = ".";
    const Case cases[] = {
        {{"--image", "x.img", "--show", "a"},
         2,
         "orvexset: no folders go with --image (name the folder inside it with -C): 'a'\n" + kHint},
        {{"--partition", "1", "--show"}, 2, "orvexset: --partition goes with --image\n" + kHint},
        {{"--image", "x.img", "--partition", "0", "--show"},
         2,
         "orvexset: --partition takes a partition number (1 to 64), not '0'\n" + kHint},
        {{"--image", "x.img", "--partition", "65", "--show"},
         2,
         "orvexset: --partition takes a partition number (1 to 64), not '65'\n" + kHint},
        {{"--image", "missing.img", "--show"},
         9,
         "orvexset: cannot open image 'missing.img': No such file or directory\n"},
        {{"--image", "folder.img", "--show"},
         9,
         "orvexset: cannot open image 'folder.img': not a regular file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Args[2]);
        Result r = RunIn(dir.Path(), c.Args);
        EXPECT_TRUE(Ran(r, c.Code, "", c.Err));
    }
    EXPECT_EQ(*ReadFile(dir / "x.img"), std::string(4096, '\0'));
}

// -C inside the image: a folder that is not there is told with the image.
TEST_F(ImageRefusalTest, MissingFolderInsideTheImage) {
    Result r = RunIn(Images::Get().Dir().Path(""),
                     {"--image", "floppy.img", "-C", "\\TEX\\NONE", "--show"});
    EXPECT_TRUE(Ran(r, 9, "",
                    "orvexset: cannot enter directory '\\TEX\\NONE' in 'floppy.img': "
                    "no entry of that name\n"));
}

}  // namespace

namespace {

// A disk of `megabytes` with one FAT16 partition at 1 MiB (2 KiB clusters)
// holding the distribution in \TEX\BIN; false when a tool failed.
bool MakeDisk(const ImageDir& dir, const std::string& image, int megabytes) {
    const Tools& t = TheTools();
    const std::string plain = Images::Get().Plain() + "/";
    const std::string at = Quote(image + "@@1048576");
    const int sectors = megabytes * 2048 - 2048;
    return dir.Run("truncate -s " + std::to_string(megabytes) + "M " + Quote(image)) == 0 &&
           dir.Run("printf 'label: dos\\nunit: sectors\\n2048,,6\\n' | " + t.Sfdisk + " -q " +
                   Quote(image)) == 0 &&
           dir.Run(t.MkfsFat + " -F 16 -s 4 -h 2048 --offset=2048 " + Quote(image) + " " +
                   std::to_string(sectors / 2)) == 0 &&
           dir.Run(t.Mmd + " -i " + at + " ::TEX ::TEX/BIN ::TEX/BIN/FORMATS") == 0 &&
           dir.Run(t.Mcopy + " -m -i " + at + " " + Quote(plain + "tex.exe") + " " +
                   Quote(plain + "initex.exe") + " ::TEX/BIN") == 0 &&
           dir.Run(t.Mcopy + " -m -i " + at + " " + Quote(plain + "formats/tex.poo") + " " +
                   Quote(plain + "formats/nohelp.poo") + " ::TEX/BIN/FORMATS") == 0;
}

// The bytes a change reads from the image, as strace counts them: the same
// in a partition six times as large.
TEST_F(ImageRefusalTest, BytesReadDoNotGrowWithTheImage) {
    E2E_SKIP_UNDER_WINE("strace follows the POSIX program only");
    const ImageDir& dir = Images::Get().Dir();
    if (dir.Run("strace -qq -o /dev/null true") != 0) {
        GTEST_SKIP() << "strace is missing or may not trace here";
    }
    long long read[2] = {-1, -1};
    const int sizes[2] = {21, 126};
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(sizes[i]);
        const std::string image = dir.Path("sized.img");
        std::filesystem::remove(image);
        ASSERT_TRUE(MakeDisk(dir, image, sizes[i])) << dir.Output();
        const std::string trace = dir.Path("trace");
        ASSERT_EQ(dir.Run("strace -qq -y -e trace=pread64,read -o " + Quote(trace) + " " +
                          Quote(ProgramUnderTest(ORVEXSET_BINARY)) + " --image " + Quote(image) +
                          " -C /TEX/BIN --drive E"),
                  0)
            << dir.Output();
        std::istringstream lines(*ReadFile(trace));
        std::string line;
        read[i] = 0;
        while (std::getline(lines, line)) {
            size_t equals = line.rfind("= ");
            if (line.find("sized.img>") != std::string::npos && equals != std::string::npos) {
                read[i] += std::atoll(line.c_str() + equals + 2);
            }
        }
    }
    EXPECT_GT(read[0], 0);
    EXPECT_EQ(read[0], read[1]);
}

// Another program writes into initex.exe inside the image while the run
// waits in the image's first flush (strace delays it): the next re-check
// right before a write finds the image changed, the files written before
// it are put back, their backups beside the image removed, and the other
// program's bytes stay. With --drive that is nohelp.poo's, with --dir
// initex.exe's own; so too when the other program gives the image back its
// modification time (only the change time tells of the write).
TEST_F(ImageRefusalTest, AnotherWriteIntoTheImageIsPutBackAround) {
    E2E_SKIP_UNDER_WINE("strace follows the POSIX program only");
    const ImageDir& dir = Images::Get().Dir();
    const std::string strace = FindStrace();
    if (strace.empty() || dir.Run(strace + " -qq -o /dev/null true") != 0) {
        GTEST_SKIP() << "strace is missing or may not trace here";
    }
    const struct {
        std::vector<std::string> Change;
        const char* Refused;
        bool TimeKept;
    } cases[] = {{{"--drive", "E"}, "nohelp.poo", false},
                 {{"--dir", "D:\\NEW\\"}, "initex.exe", false},
                 {{"--dir", "D:\\NEW\\"}, "initex.exe", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Change[0] + (c.TimeKept ? ", the time given back" : ""));
        const Volume& v = Volumes[0];
        const std::string image = CopyOf(Images::Get().Of(v), "other.img");
        const uint64_t at = ImageOffsetOf(v, image, "INITEX.EXE", 100);
        ASSERT_NE(at, 0u);
        Bytes expected = ReadBytes(image);
        std::copy_n("ZZZZ", 4, expected.begin() + static_cast<std::ptrdiff_t>(at));
        Session run(
            TracedProgramIn(dir.Path(""), strace,
                            {"-qq", "-o", "/dev/null", "-P", image, "-e",
                             "inject=fsync:delay_enter=2000000:when=1"},
                            Joined({"--image", "other.img", "-C", "\\TEX\\BIN", "-b"}, c.Change)));
        ASSERT_TRUE(run.Started()) << run.Error();
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        ASSERT_FALSE(run.Ended()) << "the run did not wait at its first flush";
        struct stat written = {};
        ASSERT_EQ(stat(image.c_str(), &written), 0);
        ASSERT_EQ(dir.Run("printf ZZZZ | dd of=" + Quote(image) +
                          " bs=1 seek=" + std::to_string(at) + " conv=notrunc status=none"),
                  0);
        if (c.TimeKept) {
            const struct timespec times[2] = {{0, UTIME_OMIT}, written.st_mtim};
            ASSERT_EQ(utimensat(AT_FDCWD, image.c_str(), times, 0), 0);
        }
        EXPECT_EQ(run.WaitExit(Scaled(kDefaultTimeoutMs)), ExitStatus::Code(9)) << run.Log();
        EXPECT_NE(run.Stderr().find("orvexset: " + std::string(c.Refused) +
                                    ": changed since it was checked\n"),
                  std::string::npos)
            << run.Stderr();
        EXPECT_NE(run.Stderr().find("put back as it was"), std::string::npos) << run.Stderr();
        EXPECT_TRUE(ReadBytes(image) == expected)
            << "the image is not as the other program left it";
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path(""))) {
            EXPECT_NE(entry.path().filename().string().rfind("other.img.", 0), 0u)
                << "a backup or temporary left: " << entry.path();
        }
    }
}

// In the dialogue on an image, a write into it that fails and then the
// flush of the bytes put back that fails too are both told, each in its
// line, as on plain files (the oracle, with the same calls failing on
// tex.exe).
TEST_F(ImageRefusalTest, AFailedWriteAndAFailedFlushBothShowInTheDialogue) {
    E2E_SKIP_UNDER_WINE("strace follows the POSIX program only");
    const ImageDir& dir = Images::Get().Dir();
    const std::string strace = FindStrace();
    if (strace.empty() || dir.Run(strace + " -qq -o /dev/null true") != 0) {
        GTEST_SKIP() << "strace is missing or may not trace here";
    }
    const std::string keys = "xdd:\\new\rsq";
    const std::string plain = CopyOf(Images::Get().Plain(), "plain-run");
    const std::string image = CopyOf(Images::Get().Of(Volumes[0]), "failing.img");
    const Bytes before = ReadBytes(image);
    auto failing = [&](const std::string& folder, const std::string& path,
                       const std::vector<std::string>& args) {
        Session run(
            TracedProgramIn(folder, strace,
                            {"-qq", "-o", "/dev/null", "-P", path, "-e",
                             "inject=pwrite64:error=EIO:when=1", "-e", "inject=fsync:error=EIO"},
                            args));
        EXPECT_TRUE(run.Started()) << run.Error();
        EXPECT_TRUE(run.Send(keys));
        EXPECT_TRUE(run.CloseInput());
        EXPECT_EQ(run.WaitExit(Scaled(kDefaultTimeoutMs)), ExitStatus::Code(0)) << run.Log();
        return run.Transcript();
    };
    const std::string onPlain = failing(plain, plain + "/tex.exe", {});
    const std::string told = "File error (writing)\r\nFile error (closing)\r\n";
    ASSERT_NE(onPlain.find(told), std::string::npos) << onPlain;
    const std::string onImage =
        failing(dir.Path(""), image, {"--image", "failing.img", "-C", "\\TEX\\BIN"});
    EXPECT_TRUE(SameBytes(onImage, onPlain));
    EXPECT_TRUE(ReadBytes(image) == before);
}

// The image's flush failing (strace makes fsync fail) after tex.exe's write:
// tex.exe is put back through the layer it was written through, as a plain
// file is, initex.exe is not written, and the image holds what it held; a
// put back whose own flush fails too is told by name.
TEST_F(ImageRefusalTest, AFailedFlushIsPutBack) {
    E2E_SKIP_UNDER_WINE("strace follows the POSIX program only");
    const ImageDir& dir = Images::Get().Dir();
    const std::string strace = FindStrace();
    if (strace.empty() || dir.Run(strace + " -qq -o /dev/null true") != 0) {
        GTEST_SKIP() << "strace is missing or may not trace here";
    }
    const std::string notWritten =
        "orvexset: initex.exe: not written, since the change could not be completed\n";
    const struct {
        const char* When;
        std::string Err;
    } cases[] = {
        {"1", "orvexset: tex.exe: File error (closing)\n" + notWritten},
        {"1..9", "orvexset: tex.exe: written, and could not be put back: Input/output error\n" +
                     notWritten},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.When);
        const std::string image = CopyOf(Images::Get().Of(Volumes[0]), "flush.img");
        const Bytes before = ReadBytes(image);
        Session run(TracedProgramIn(
            dir.Path(""), strace,
            {"-qq", "-o", "/dev/null", "-e", std::string("inject=fsync:error=EIO:when=") + c.When},
            {"--image", "flush.img", "-C", "\\TEX\\BIN", "--dir", "D:\\FMT"}));
        ASSERT_TRUE(run.Started()) << run.Error();
        EXPECT_EQ(run.WaitExit(Scaled(kDefaultTimeoutMs)), ExitStatus::Code(29)) << run.Log();
        EXPECT_TRUE(SameBytes(run.Transcript(), ""));
        EXPECT_TRUE(SameBytes(run.Stderr(), c.Err));
        EXPECT_TRUE(ReadBytes(image) == before) << "tex.exe is not put back";
    }
}

}  // namespace
