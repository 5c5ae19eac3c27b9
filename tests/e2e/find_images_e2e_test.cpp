// --find and disk images: --image FILE --find over a disk of two FAT
// partitions (one holding two distributions, one a distribution below an
// empty folder), the partition list marking which hold one, and --in-images,
// which looks into a floppy and a partitioned disk met in a folder tree and
// into no file without the boot signature.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"
#include "sample_dist.h"
#include "scripted_run.h"
#include "support/fat_tools.h"

namespace {

using namespace e2e;
using namespace fat_tools;
namespace fs = std::filesystem;

// The line of a sample distribution inside an image: each file's DOS time,
// which mcopy -m keeps, is the sample's (in UTC, as the tools run).
std::string ImageLine(const std::string& words) {
    return words +
           ": tex.exe C:\\TEX\\FMT\\ (2001-09-09 01:46:40); initex.exe C:\\TEX\\FMT\\ "
           "(2001-09-10 02:47:40); tex.poo input C: font C: (2001-09-11 03:48:42); nohelp.poo "
           "input C: font C: (2001-09-12 04:49:42)\n";
}

// disk.img: partition 1 (FAT16) with \TEX\BIN and \OTHER\TEX, partition 2
// (FAT16) with an empty \DATA and \GAMES\TEX; fl.img, a floppy with \TEX; a tree
// holding both images and a large file of zeros that is none.
class FindImages : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_TOOLS();
        if (ProgramRunsUnderWine()) {
            GTEST_SKIP() << kUnderWine << "the images are made by shell commands";
        }
        const Tools& t = TheTools();
        const std::string plain = dir_.Path("plain");
        fs::create_directory(plain);
        ASSERT_TRUE(sample::MakeDistribution(plain, {}));
        const std::string files = Quote(plain + "/tex.exe") + " " + Quote(plain + "/initex.exe") +
                                  " " + Quote(plain + "/tex.poo") + " " +
                                  Quote(plain + "/nohelp.poo");
        const std::string disk = Quote(dir_.Path("disk.img"));
        const std::string one = disk + "@@" + std::to_string(2048 * 512);
        const std::string two = disk + "@@" + std::to_string(34816 * 512);
        const std::string floppy = Quote(dir_.Path("fl.img"));
        for (const std::string& command : {
                 "truncate -s 40M " + disk,
                 "printf 'label: dos\\nunit: sectors\\n2048,32768,6\\n34816,40960,6\\n' | " +
                     t.Sfdisk + " -q " + disk,
                 t.MkfsFat + " -F 16 -n DOS -h 2048 --offset=2048 " + disk + " 16384",
                 t.MkfsFat + " -F 16 -n DATA -h 34816 --offset=34816 " + disk + " 20480",
                 t.Mmd + " -i " + one + " ::TEX ::TEX/BIN ::OTHER ::OTHER/TEX",
                 t.Mcopy + " -m -i " + one + " " + files + " ::TEX/BIN",
                 t.Mcopy + " -m -i " + one + " " + files + " ::OTHER/TEX",
                 t.Mmd + " -i " + two + " ::DATA ::GAMES ::GAMES/TEX",
                 t.Mcopy + " -m -i " + two + " " + files + " ::GAMES/TEX",
                 t.MkfsFat + " -n FLOPPY -C " + floppy + " 1440",
                 t.Mmd + " -i " + floppy + " ::TEX",
                 t.Mcopy + " -m -i " + floppy + " " + files + " ::TEX",
             }) {
            ASSERT_EQ(dir_.Run(command), 0) << command << "\n" << dir_.Output();
        }
        fs::create_directories(dir_.Path("tree/x"));
        fs::copy_file(dir_.Path("disk.img"), dir_.Path("tree/x/disk.img"));
        fs::copy_file(dir_.Path("fl.img"), dir_.Path("tree/fl.img"));
        std::ofstream(dir_.Path("tree/zeros.bin")) << std::string(1 << 20, '\0');
        fs::create_directories(dir_.Path("tree/d1"));
        ASSERT_TRUE(sample::MakeDistribution(dir_.Path("tree/d1"), {}));
    }
    Result Run(const std::vector<std::string>& args) { return RunIn(dir_.Path(""), args); }

    ImageDir dir_;
};

const char kPlain[] =
    "tex.exe C:\\TEX\\FMT\\; initex.exe C:\\TEX\\FMT\\; tex.poo input C: font C:; nohelp.poo "
    "input C: font C:\n";

TEST_F(FindImages, ImageFindTellsEveryPartitionsDistributions) {
    EXPECT_TRUE(Ran(Run({"--image", "disk.img", "--find"}), 0,
                    ImageLine("--image 'disk.img' --partition 1 -C '\\TEX\\BIN'") +
                        ImageLine("--image 'disk.img' --partition 1 -C '\\OTHER\\TEX'") +
                        ImageLine("--image 'disk.img' --partition 2 -C '\\GAMES\\TEX'"),
                    ""));
    // A floppy; one partition alone.
    EXPECT_TRUE(
        Ran(Run({"--image", "fl.img", "--find"}), 0, ImageLine("--image 'fl.img' -C '\\TEX'"), ""));
    EXPECT_TRUE(Ran(Run({"--image", "disk.img", "--partition", "2", "--find"}), 0,
                    ImageLine("--image 'disk.img' --partition 2 -C '\\GAMES\\TEX'"), ""));
    // An image without any: exit code 9.
    ASSERT_EQ(dir_.Run(TheTools().MkfsFat + " -C " + Quote(dir_.Path("empty.img")) + " 1440"), 0);
    EXPECT_TRUE(Ran(Run({"--image", "empty.img", "--find"}), 9, "", ""));
}

TEST_F(FindImages, ThePartitionListMarksThoseThatHoldOne) {
    EXPECT_TRUE(
        Ran(Run({"--image", "disk.img", "--show"}), 2,
            "1 type 0x06 16.0 MiB DOS, distributions in \\TEX\\BIN and 1 more\n"
            "2 type 0x06 20.0 MiB DATA, a distribution in \\GAMES\\TEX\n",
            "orvexset: 'disk.img' holds several FAT partitions: choose one with --partition N\n" +
                kHint));
}

TEST_F(FindImages, InImagesLooksIntoTheImagesOfTheTree) {
    const std::string plain = "tree/d1: " + std::string(kPlain);
    EXPECT_TRUE(Ran(Run({"--find", "tree"}), 0, plain, ""));
    EXPECT_TRUE(Ran(Run({"--find", "--in-images", "tree"}), 0,
                    plain + ImageLine("--image 'tree/fl.img' -C '\\TEX'") +
                        ImageLine("--image 'tree/x/disk.img' --partition 1 -C '\\TEX\\BIN'") +
                        ImageLine("--image 'tree/x/disk.img' --partition 1 -C '\\OTHER\\TEX'") +
                        ImageLine("--image 'tree/x/disk.img' --partition 2 -C '\\GAMES\\TEX'"),
                    ""));
}

// The document names an image's distribution by its fields.
TEST_F(FindImages, JsonNamesTheImagePartitionAndFolder) {
    if (access("/usr/bin/python3", X_OK) != 0) {
        GTEST_SKIP() << "needs python3";
    }
    Result r = Run({"--json", "--find", "--in-images", "tree/x"});
    ASSERT_TRUE(Ran(r, 0, r.Out, ""));
    std::ofstream(dir_.Path("out.json")) << r.Out;
    const char checker[] = R"PY(
import json, sys
doc = json.loads(open(sys.argv[1]).read())
got = [(e['image'], e['partition'], e['file_system'], e['folder']) for e in doc['distributions']]
want = [('tree/x/disk.img', 1, 'FAT16', '\\TEX\\BIN'), ('tree/x/disk.img', 1, 'FAT16', '\\OTHER\\TEX'),
        ('tree/x/disk.img', 2, 'FAT16', '\\GAMES\\TEX')]
print('' if got == want else 'got %r' % got)
sys.exit(0 if got == want else 1)
)PY";
    Result check = RunIn(dir_.Path(""), {"-c", checker, dir_.Path("out.json")}, "/usr/bin/python3");
    EXPECT_TRUE(Ran(check, 0, "\n", "")) << r.Out;
}

}  // namespace
