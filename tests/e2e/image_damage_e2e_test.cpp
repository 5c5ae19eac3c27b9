// A file whose place in a FAT image is damaged is told as one that cannot be
// read soundly, with the file system's fault and the advice to check it.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "sample_dist.h"
#include "scripted_run.h"
#include "support/fat_tools.h"
#include "support/program_in.h"

namespace {

using namespace e2e;
using namespace fat_tools;

// A floppy whose two FAT copies disagree on tex.exe's chain: the first file
// put in a new file system starts at cluster 2, whose FAT12 entry is bytes
// 3 and 4 of each copy; the second copy starts at sector 10.
TEST(ImageDamage, FatCopiesThatDisagreeAreTold) {
    SKIP_WITHOUT_TOOLS();
    ImageDir dir;
    const std::string plain = dir.Path("plain");
    std::filesystem::create_directory(plain);
    ASSERT_TRUE(sample::MakeDistribution(plain, sample::DistributionSpec{}));
    const std::string image = Quote(dir.Path("fl.img"));
    ASSERT_EQ(dir.Run(TheTools().MkfsFat + " -F 12 -C " + image + " 1440"), 0) << dir.Output();
    ASSERT_EQ(dir.Run(TheTools().Mcopy + " -m -i " + image + " " + Quote(plain + "/tex.exe") + " " +
                      Quote(plain + "/initex.exe") + " " + Quote(plain + "/tex.poo") + " " +
                      Quote(plain + "/nohelp.poo") + " ::"),
              0)
        << dir.Output();
    std::string bytes = ReadFile(dir.Path("fl.img")).value_or("");
    ASSERT_EQ(bytes.size(), 1474560u);
    bytes[10 * 512 + 3] = static_cast<char>(bytes[10 * 512 + 3] ^ 1);
    ASSERT_TRUE(WriteFile(dir.Path("fl.img"), bytes));

    const std::string reason =
        "cannot be read soundly: the FAT copies disagree on the chain (check the file system "
        "with fsck.fat)";
    Result show = RunIn(dir.Path(""), {"--image", "fl.img", "--show"});
    EXPECT_TRUE(Ran(show, 9,
                    "image: fl.img (FAT12), folder \\\n"
                    "tex.exe: (2001-09-09 01:46:40) ! " +
                        reason +
                        "\n"
                        "initex.exe: C:\\TEX\\FMT\\ (2001-09-10 02:47:40)\n"
                        "tex.poo: input C: font C: (2001-09-11 03:48:42)\n"
                        "nohelp.poo: input C: font C: (2001-09-12 04:49:42)\n",
                    ""));
    Result change = RunIn(dir.Path(""), {"--image", "fl.img", "--drive", "e"});
    EXPECT_TRUE(Ran(change, 9, "", "orvexset: tex.exe: " + reason + "\n"));
    EXPECT_EQ(ReadFile(dir.Path("fl.img")).value_or(""), bytes);
}

}  // namespace
