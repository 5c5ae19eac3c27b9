// The program on partition tables that sfdisk makes. A GPT disk: a FAT16 basic data partition,
// a Linux one, and a FAT32 EFI system partition, the distribution put in
// the last by mtools. The oracle for a change is the same command on that
// file system alone, as a bare image.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "sample_dist.h"
#include "scripted_run.h"
#include "support/fat_tools.h"
#include "support/program_in.h"

namespace {

using namespace e2e;
using namespace fat_tools;

constexpr uint64_t EfiFirst = 65536;
constexpr uint64_t EfiSectors = 81920;

std::string ReadAll(const std::string& path) {
    std::optional<std::string> text = ReadFile(path);
    EXPECT_TRUE(text.has_value()) << path;
    return text.value_or("");
}

// A path as the program's JSON names it, in quotes: under wine as the
// Windows program sees it, on drive Z:.
std::string JsonPath(std::string path) {
    if (ProgramRunsUnderWine()) {
        std::replace(path.begin(), path.end(), '/', '\\');
        path = "Z:" + path;
    }
    std::string out = "\"";
    for (char c : path) {
        out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    return out + "\"";
}

class GptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_TOOLS();
        const Tools& t = TheTools();
        const std::string disk = Quote(dir_.Path("disk.img"));
        const std::string table =
            "label: gpt\\nunit: sectors\\n"
            "2048,40960,EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n"
            "43008,20480,0FC63DAF-8483-4772-8E79-3D69D8477DE4\\n" +
            std::to_string(EfiFirst) + "," + std::to_string(EfiSectors) +
            ",C12A7328-F81F-11D2-BA4B-00A0C93EC93B\\n";
        const std::string at = disk + "@@" + std::to_string(EfiFirst * 512);
        std::filesystem::create_directory(dir_.Path("plain"));
        ASSERT_TRUE(sample::MakeDistribution(dir_.Path("plain"), sample::DistributionSpec{}));
        for (const std::string& command : {
                 "truncate -s 100M " + disk,
                 "printf '" + table + "' | " + t.Sfdisk + " -q " + disk,
                 t.MkfsFat + " -F 16 -n DATA --offset=2048 -h 2048 " + disk + " 20480",
                 t.MkfsFat + " -F 32 -s 1 -n EFI --offset=" + std::to_string(EfiFirst) + " -h " +
                     std::to_string(EfiFirst) + " " + disk + " " + std::to_string(EfiSectors / 2),
                 t.Mmd + " -i " + at + " ::TEX ::TEX/SUB",
                 t.Mcopy + " -m -i " + at + " " + Quote(dir_.Path("plain")) + "/* ::TEX",
             }) {
            ASSERT_EQ(dir_.Run(command), 0) << command << "\n" << dir_.Output();
        }
        disk_ = ReadAll(dir_.Path("disk.img"));
        ASSERT_EQ(disk_.size(), 100u << 20);
    }

    ImageDir dir_;
    std::string disk_;
};

// The FAT partitions are listed by their entries' numbers, as sfdisk lists
// them (the Linux one passed over), and one is changed by its number as
// its file system alone would be.
TEST_F(GptTest, FatPartitionsNumberedAndChanged) {
    Result list = RunIn(dir_.Path(""), {"--image", "disk.img", "--show"});
    EXPECT_TRUE(Ran(list, 2,
                    "1 type basic data 20.0 MiB DATA\n"
                    "3 type EFI system 40.0 MiB EFI\n",
                    "orvexset: 'disk.img' holds several FAT partitions: choose one with "
                    "--partition N\n" +
                        kHint));

    ASSERT_TRUE(WriteFile(dir_.Path("alone.img"), disk_.substr(EfiFirst * 512, EfiSectors * 512)));
    Result alone = RunIn(dir_.Path(""), {"--image", "alone.img", "-C", "TEX", "--drive", "e"});
    ASSERT_EQ(alone.Status, ExitStatus::Code(0)) << alone.Err;
    Result r = RunIn(dir_.Path(""),
                     {"--image", "disk.img", "--partition", "3", "-C", "TEX", "--drive", "e"});
    EXPECT_TRUE(Ran(r, 0, alone.Out, ""));
    const std::string after = ReadAll(dir_.Path("disk.img"));
    const std::string partition = after.substr(EfiFirst * 512, EfiSectors * 512);
    EXPECT_TRUE(partition == ReadAll(dir_.Path("alone.img")))
        << "the partition is not its file system changed alone";
    EXPECT_TRUE(after.substr(0, EfiFirst * 512) == disk_.substr(0, EfiFirst * 512) &&
                after.substr((EfiFirst + EfiSectors) * 512) ==
                    disk_.substr((EfiFirst + EfiSectors) * 512))
        << "bytes outside the partition changed";

    Result none = RunIn(dir_.Path(""), {"--image", "disk.img", "--partition", "2", "--show"});
    EXPECT_TRUE(
        Ran(none, 9, "", "orvexset: 'disk.img', partition 2: no FAT partition of that number\n"));
}

// A table whose checksums fail is refused, and the backup header tells a
// damaged primary from a damaged table; nothing is written.
TEST_F(GptTest, DamagedTablesRefused) {
    const std::string primary =
        "orvexset: 'disk.img': the GPT's primary header or partition entries are damaged (their "
        "checksum fails) while its backup at the disk's end is whole: repair the table first "
        "(sgdisk -e, or gdisk's recovery menu)\n";
    const std::string both =
        "orvexset: 'disk.img': the GPT's headers or partition entries are damaged (their "
        "checksums fail)\n";
    const uint64_t last = disk_.size() - 512;
    const struct {
        const char* Name;
        std::vector<uint64_t> Offsets;
        const std::string& Err;
    } cases[] = {
        {"primary header", {512 + 40}, primary},
        {"primary entries", {1024 + 128 * 2 + 40}, primary},
        {"both headers", {512 + 40, last + 40}, both},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string bytes = disk_;
        for (uint64_t offset : c.Offsets) {
            bytes[offset] = static_cast<char>(bytes[offset] ^ 0x5A);
        }
        ASSERT_TRUE(WriteFile(dir_.Path("disk.img"), bytes));
        Result r = RunIn(dir_.Path(""),
                         {"--image", "disk.img", "--partition", "3", "-C", "TEX", "--drive", "e"});
        EXPECT_TRUE(Ran(r, 9, "", c.Err));
        EXPECT_TRUE(ReadAll(dir_.Path("disk.img")) == bytes);
    }
}

// The partition list read back by python3's json module, as a script's
// would: its keys, and each partition's number, type, size and label.
const char kListReader[] = R"PY(
import json, sys
doc = json.load(sys.stdin)
print(sorted(doc), json.dumps(doc['image']), doc['format'], doc['exit_code'])
for p in doc['partitions']:
    print(sorted(p), p['number'], p['type'], p['size'], p['label'])
)PY";

// With --json, the partitions to choose from are a JSON document too, and
// every document names the image by its absolute path.
TEST_F(GptTest, PartitionListAsJson) {
    const std::string image = JsonPath(dir_.Path("disk.img"));
    Result list = RunIn(dir_.Path(""), {"--image", "disk.img", "--json", "--drive", "e"});
    EXPECT_TRUE(Ran(list, 2,
                    "{\n"
                    "  \"image\": " +
                        image +
                        ",\n"
                        "  \"format\": \"raw\",\n"
                        "  \"partitions\": [\n"
                        "    {\n"
                        "      \"number\": 1,\n"
                        "      \"type\": \"basic data\",\n"
                        "      \"size\": 20971520,\n"
                        "      \"label\": \"DATA\"\n"
                        "    },\n"
                        "    {\n"
                        "      \"number\": 3,\n"
                        "      \"type\": \"EFI system\",\n"
                        "      \"size\": 41943040,\n"
                        "      \"label\": \"EFI\"\n"
                        "    }\n"
                        "  ],\n"
                        "  \"reason\": \"holds several FAT partitions: choose one with --partition "
                        "N\",\n"
                        "  \"exit_code\": 2\n"
                        "}\n",
                    "orvexset: 'disk.img' holds several FAT partitions: choose one with "
                    "--partition N\n" +
                        kHint));
    Result show = RunIn(dir_.Path(""), {"--image", "disk.img", "--partition", "3", "-C", "TEX",
                                        "--json", "--show"});
    EXPECT_EQ(show.Status, ExitStatus::Code(0)) << show.Err;
    EXPECT_NE(show.Out.find("  \"image\": " + image + ",\n  \"format\": \"raw\",\n"),
              std::string::npos)
        << show.Out;

    if (access("/usr/bin/python3", X_OK) != 0) {
        GTEST_SKIP() << "needs python3 to read the list back as JSON";
    }
    const std::string keys = "['label', 'number', 'size', 'type'] ";
    EXPECT_TRUE(Ran(RunIn(dir_.Path(""), {"-c", kListReader}, "/usr/bin/python3", list.Out), 0,
                    "['exit_code', 'format', 'image', 'partitions', 'reason'] " + image +
                        " raw 2\n" + keys + "1 basic data 20971520 DATA\n" + keys +
                        "3 EFI system 41943040 EFI\n",
                    ""));
}

// -C inside an image reads as on folders: a drive letter passed over, each
// -C taken from the one before, a path from the root starting again.
TEST_F(GptTest, DashCInsideTheImage) {
    const struct {
        std::vector<std::string> Args;
        const char* Folder;
    } cases[] = {
        {{"-C", "C:\\TEX"}, "\\TEX"},
        {{"-C", "e:TEX"}, "\\TEX"},
        {{"-C", "c:\\", "-C", "TEX"}, "\\TEX"},
        {{"-C", "TEX", "-C", "SUB"}, "\\TEX\\SUB"},
        {{"-C", "/TEX/SUB", "-C", "\\TEX"}, "\\TEX"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--image", "disk.img", "--partition", "3"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        args.push_back("--show");
        SCOPED_TRACE(testing::PrintToString(args));
        Result r = RunIn(dir_.Path(""), args);
        const std::string line =
            std::string("image: disk.img, partition 3 (FAT32), folder ") + c.Folder + "\n";
        EXPECT_EQ(r.Out.substr(0, line.size()), line) << r.Err;
    }
}

// A partition named that is not one to open is told by its number; the
// extended partition of an MBR disk by the FAT partitions it holds.
TEST(MbrPartitionTest, ThePartitionNamedIsTold) {
    SKIP_WITHOUT_TOOLS();
    ImageDir dir;
    const std::string disk = Quote(dir.Path("mbr.img"));
    ASSERT_EQ(dir.Run("truncate -s 20M " + disk +
                      " && printf 'label: dos\\nunit: sectors\\n"
                      "2048,4096,6\\n8192,,5\\n10240,4096,e\\n16384,4096,83\\n"
                      "22528,4096,c\\n' | " +
                      TheTools().Sfdisk + " -q " + disk),
              0)
        << dir.Output();
    const struct {
        const char* Number;
        const char* Err;
    } cases[] = {
        {"2",
         "partition 2: the extended partition, which holds the FAT partitions 5 and 7: name one "
         "of them"},
        {"9", "partition 9: no FAT partition of that number"},
        {"6", "partition 6: no FAT partition of that number"},
        {"5", "partition 5: the boot sector lacks its 55 AA signature"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Number);
        Result r = RunIn(dir.Path(""), {"--image", "mbr.img", "--partition", c.Number, "--show"});
        EXPECT_TRUE(Ran(r, 9, "", std::string("orvexset: 'mbr.img', ") + c.Err + "\n"));
    }
}

}  // namespace
