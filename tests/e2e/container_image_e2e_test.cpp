// The program on the disk image containers that emulators keep: qcow2, VDI,
// VMDK (sparse and a descriptor with its flat extent), dynamic VHD and VHDX,
// each made by qemu-img convert from a raw FAT12, FAT16 or FAT32 image, or
// an MBR disk with a primary and a logical FAT partition, that the test
// makes with sfdisk, mkfs.fat and mtools. The same command on the raw
// image is the oracle: the same lines, and the container converted back to
// raw byte for byte the raw image after it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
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

struct QemuTools {
    std::string Img, Nbd, Io;
    bool All() const { return !Img.empty() && !Nbd.empty() && !Io.empty(); }
};

const QemuTools& Qemu() {
    static const QemuTools tools = {FindTool("qemu-img"), FindTool("qemu-nbd"),
                                    FindTool("qemu-io")};
    return tools;
}

#define SKIP_WITHOUT_QEMU()                                                                \
    do {                                                                                   \
        E2E_SKIP_UNDER_WINE("the Windows program opens no container");                     \
        SKIP_WITHOUT_TOOLS();                                                              \
        if (!Qemu().All()) {                                                               \
            GTEST_SKIP() << "qemu-img, qemu-nbd or qemu-io is not installed (qemu-utils)"; \
        }                                                                                  \
        if (!ORVEXSET_LIBNBD) {                                                            \
            GTEST_SKIP() << "the program is built without libnbd, and opens no container"; \
        }                                                                                  \
    } while (0)

struct Format {
    const char* Name;
    const char* Driver;   // qemu-img's -O
    const char* Options;  // its -o, or empty
    const char* Shown;    // as the program names it
    bool Checkable;       // qemu-img check knows the format
};

const Format Formats[] = {
    {"qcow2", "qcow2", "", "qcow2", true},
    {"vdi", "vdi", "", "VDI", true},
    {"vmdk_sparse", "vmdk", "", "VMDK", true},
    {"vmdk_descriptor", "vmdk", "subformat=monolithicFlat", "VMDK", true},
    {"vhd_dynamic", "vpc", "subformat=dynamic,force_size=on", "VHD", false},
    {"vhdx", "vhdx", "", "VHDX", true},
};

struct Volume {
    const char* Name;
    const char* Type;  // as the program shows it
    const char* Mkfs;  // for a bare file system
    int KiB;
    int Partition;  // 0: a bare file system; else its number on the MBR disk below
};

const Volume Volumes[] = {
    {"fat12", "FAT12", "-F 12", 1440, 0},       {"fat16", "FAT16", "-F 16", 16384, 0},
    {"fat32", "FAT32", "-F 32 -s 1", 40960, 0}, {"mbr_primary", "FAT12", "", 0, 1},
    {"mbr_logical", "FAT16", "", 0, 5},
};

// The MBR disk of 16 MiB: a FAT12 primary partition, and in the extended
// partition after it a logical FAT16 one; each holds the distribution.
struct DiskPartition {
    const char* Mkfs;
    uint64_t FirstSector;
    int KiB;
};
const char* const DiskTable =
    "label: dos\\nunit: sectors\\n2048,8192,1\\n10240,,5\\n12288,20480,6\\n";
const DiskPartition DiskPartitions[] = {
    {"-F 12 -n ONE", 2048, 4096},
    {"-F 16 -s 2 -n FIVE", 12288, 10240},
};

// The raw images with the sample distribution in \TEX\BIN, made once.
class RawImages {
  public:
    static RawImages& Get() {
        static RawImages images;
        return images;
    }
    const ImageDir& Dir() const { return dir_; }
    bool Ok() const { return ok_; }
    std::string Of(const Volume& v) const { return dir_.Path(std::string(v.Name) + ".img"); }

  private:
    RawImages() {
        if (!TheTools().All()) {
            return;
        }
        const Tools& t = TheTools();
        std::string plain = dir_.Path("plain");
        std::filesystem::create_directory(plain);
        ok_ = sample::MakeDistribution(plain, sample::DistributionSpec{});
        for (const Volume& v : Volumes) {
            if (v.Partition == 0) {
                const std::string image = Quote(Of(v));
                ok_ = ok_ &&
                      dir_.Run(t.MkfsFat + " " + v.Mkfs + " -n DOS -C " + image + " " +
                               std::to_string(v.KiB)) == 0 &&
                      Fill(image, plain);
                continue;
            }
            const std::string disk = Quote(Of(v));
            ok_ = ok_ && dir_.Run("truncate -s 16M " + disk) == 0 &&
                  dir_.Run(std::string("printf '") + DiskTable + "' | " + t.Sfdisk + " -q " +
                           disk) == 0;
            for (const DiskPartition& p : DiskPartitions) {
                const std::string first = std::to_string(p.FirstSector);
                ok_ = ok_ &&
                      dir_.Run(t.MkfsFat + " " + p.Mkfs + " -h " + first + " --offset=" + first +
                               " " + disk + " " + std::to_string(p.KiB)) == 0 &&
                      Fill(Quote(Of(v) + "@@" + std::to_string(p.FirstSector * 512)), plain);
            }
        }
    }

    // Puts the distribution into \TEX\BIN of the file system mtools names.
    bool Fill(const std::string& at, const std::string& plain) const {
        const Tools& t = TheTools();
        return dir_.Run(t.Mmd + " -i " + at + " ::TEX ::TEX/BIN") == 0 &&
               dir_.Run(t.Mcopy + " -m -i " + at + " " + Quote(plain) + "/* ::TEX/BIN") == 0;
    }

    ImageDir dir_;
    bool ok_ = false;
};

std::string ReadAll(const std::string& path) {
    std::optional<std::string> text = ReadFile(path);
    EXPECT_TRUE(text.has_value()) << path;
    return text.value_or("");
}

// A fresh folder of the test's own, which the runs work in.
class ContainerFolder {
  public:
    const ImageDir& Dir() const { return dir_; }
    std::string Path(const std::string& name) const { return dir_.Path(name); }
    // Converts `from` to `to` in the format, as an emulator's user would.
    bool Convert(const std::string& from, const std::string& to, const Format& f) const {
        std::string options = f.Options[0] != 0 ? std::string(" -o ") + f.Options : "";
        return dir_.Run(Qemu().Img + " convert -f raw -O " + f.Driver + options + " " +
                        Quote(from) + " " + Quote(to)) == 0;
    }
    // The container's disk as a raw image.
    std::string RawOf(const std::string& container, const std::string& extra = "") const {
        std::string out = Path("back.img");
        std::filesystem::remove(out);
        EXPECT_EQ(dir_.Run(Qemu().Img + " convert " + extra + " -O raw " + Quote(container) + " " +
                           Quote(out)),
                  0)
            << dir_.Output();
        return ReadAll(out);
    }
    void ExpectCheckClean(const std::string& container) const {
        EXPECT_EQ(dir_.Run(Qemu().Img + " check " + Quote(container)), 0) << dir_.Output();
    }

  private:
    ImageDir dir_;
};

std::vector<std::string> Args(const std::string& image, std::vector<std::string> rest,
                              int partition = 0) {
    std::vector<std::string> args = {"--image", image, "-C", "\\TEX\\BIN"};
    if (partition != 0) {
        args.insert(args.begin() + 2, {"--partition", std::to_string(partition)});
    }
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

struct Case {
    Format F;
    Volume V;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.F.Name << "_" << c.V.Name;
}

// Every format on the volume that takes the most paths (a logical partition,
// listed with no --partition) and every volume in the first format: the rows
// that each take a path of their own. The rest of the product takes those
// paths again with other data; the slow checking builds leave it out (it is
// discovered with its own label).
const Format& SampleFormat = Formats[0];
const Volume& SampleVolume = Volumes[4];

std::vector<Case> Cases(bool sample) {
    std::vector<Case> cases;
    for (const Format& f : Formats) {
        for (const Volume& v : Volumes) {
            if ((&f == &SampleFormat || &v == &SampleVolume) == sample) {
                cases.push_back({f, v});
            }
        }
    }
    return cases;
}

class ContainerTest : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_QEMU();
        ASSERT_TRUE(RawImages::Get().Ok()) << RawImages::Get().Dir().Output();
    }
};

// Every front end, one after another on the raw image and on the container:
// the container's lines are the raw image's with its name and format, and
// after each run its disk is the raw image byte for byte; on a disk, its
// FAT partitions listed (plain and JSON) with no --partition as well.
TEST_P(ContainerTest, EveryFrontEndAsOnTheRawImage) {
    const Format& f = GetParam().F;
    const Volume& v = GetParam().V;
    ContainerFolder folder;
    const std::string raw = folder.Path("run.img");
    std::filesystem::copy_file(RawImages::Get().Of(v), raw);
    const std::string name = std::string("run.") + f.Name;
    ASSERT_TRUE(folder.Convert(raw, folder.Path(name), f)) << folder.Dir().Output();

    struct Step {
        std::vector<std::string> Args;
        std::string Keys;   // for the dialogue
        bool List = false;  // on a disk with no --partition: its FAT partitions, exit 2
    };
    const Step steps[] = {
        {{"--json", "--show"}, "", true},
        {{"--show"}, "", true},
        {{"--show"}, ""},
        {{"--json", "--show"}, ""},
        {{"-n", "--drive", "e"}, ""},
        {{"--dir", "D:\\NEW\\FMT"}, ""},
        {{"--json", "--drive", "f"}, ""},
        {{"-b", "--drive", "g"}, ""},
        {{"--restore"}, ""},
        {{}, "xpeyq"},
    };
    for (const Step& step : steps) {
        if (step.List && v.Partition == 0) {
            continue;
        }
        SCOPED_TRACE((step.Args.empty() ? "the dialogue" : testing::PrintToString(step.Args)) +
                     (step.List ? " with no --partition" : ""));
        const int partition = step.List ? 0 : v.Partition;
        const int status = step.List ? 2 : 0;
        Result onRaw = RunIn(folder.Path(""), Args("run.img", step.Args, partition),
                             ORVEXSET_BINARY, step.Keys);
        ASSERT_EQ(onRaw.Status, ExitStatus::Code(status)) << onRaw.Err;
        ASSERT_EQ(onRaw.Err.empty(), !step.List) << onRaw.Err;
        std::string out = onRaw.Out;
        std::string err = onRaw.Err;
        ReplaceAll(out, "run.img", name);
        ReplaceAll(err, "run.img", name);
        ReplaceAll(out, "image: " + name + " (" + v.Type + ")",
                   "image: " + name + " (" + f.Shown + ", " + v.Type + ")");
        ReplaceAll(out, "image: " + name + ", partition",
                   "image: " + name + " (" + f.Shown + "), partition");
        ReplaceAll(out, "\"format\": \"raw\"", std::string("\"format\": \"") + f.Shown + "\"");
        Result onContainer =
            RunIn(folder.Path(""), Args(name, step.Args, partition), ORVEXSET_BINARY, step.Keys);
        EXPECT_TRUE(Ran(onContainer, status, out, err));
        EXPECT_TRUE(folder.RawOf(folder.Path(name)) == ReadAll(raw))
            << "the container's disk is not the raw image after the same command";
    }
    if (f.Checkable) {
        folder.ExpectCheckClean(folder.Path(name));
    }
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return std::string(info.param.F.Name) + "_" + info.param.V.Name;
}
INSTANTIATE_TEST_SUITE_P(Formats, ContainerTest, ::testing::ValuesIn(Cases(true)), CaseName);
INSTANTIATE_TEST_SUITE_P(FormatsByVolumes, ContainerTest, ::testing::ValuesIn(Cases(false)),
                         CaseName);

class ContainerKeepsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_QEMU();
        ASSERT_TRUE(RawImages::Get().Ok()) << RawImages::Get().Dir().Output();
        std::filesystem::copy_file(RawImages::Get().Of(Volumes[0]), folder_.Path("run.img"));
        ASSERT_TRUE(
            folder_.Convert(folder_.Path("run.img"), folder_.Path("base.qcow2"), Formats[0]))
            << folder_.Dir().Output();
        Result onRaw = RunIn(folder_.Path(""), Args("run.img", {"--drive", "e"}));
        ASSERT_EQ(onRaw.Status, ExitStatus::Code(0)) << onRaw.Err;
        changed_ = ReadAll(folder_.Path("run.img"));
    }
    ContainerFolder folder_;
    std::string changed_;
};

// qemu-io holding the image in the test's folder for four seconds, for
// writing or for reading only, once it has read from it (so holds QEMU's
// locks); null when it did not.
std::unique_ptr<Session> HeldByQemuIo(const ContainerFolder& folder, const std::string& image,
                                      bool readOnly) {
    std::vector<std::string> args = {"-f", "qcow2", "-c", "read 0 512", "-c", "sleep 4000", image};
    if (readOnly) {
        args.insert(args.begin(), "-r");
    }
    auto holder = std::make_unique<Session>(Options{.program = Qemu().Io,
                                                    .args = args,
                                                    .dir = folder.Path(""),
                                                    .mode = Mode::Terminal,
                                                    .wrapped = false});
    if (!holder->Started()) {
        ADD_FAILURE() << holder->Error();
        return nullptr;
    }
    ::testing::AssertionResult read = holder->WaitFor("read 512/512");
    if (!read) {
        ADD_FAILURE() << read.message();
        return nullptr;
    }
    return holder;
}

// A second qemu-nbd serving the image from the test's folder, as a user's
// own server would, once it listens and holds QEMU's write lock (qemu-img
// info, which wants a shared one, fails); null when it did not.
std::unique_ptr<Session> HeldByQemuNbd(const ContainerFolder& folder, const std::string& image) {
    const std::string socket = folder.Path("held.sock");
    auto holder = std::make_unique<Session>(Options{.program = Qemu().Nbd,
                                                    .args = {"-f", "qcow2", "-k", socket, image},
                                                    .dir = folder.Path(""),
                                                    .mode = Mode::Terminal,
                                                    .wrapped = false});
    if (!holder->Started()) {
        ADD_FAILURE() << holder->Error();
        return nullptr;
    }
    const std::string info = Qemu().Img + " info " + Quote(folder.Path(image));
    if (!holder->WaitUntil(
            [&] { return std::filesystem::exists(socket) && folder.Dir().Run(info) != 0; })) {
        ADD_FAILURE() << "qemu-nbd does not hold the image: " << holder->Log();
        return nullptr;
    }
    return holder;
}

// A qcow2 over a backing file is written in its overlay alone.
TEST_F(ContainerKeepsTest, TheBackingFileStaysAsItWas) {
    ASSERT_EQ(folder_.Dir().Run("cd " + Quote(folder_.Path("")) + " && " + Qemu().Img +
                                " create -q -f qcow2 -b base.qcow2 -F qcow2 top.qcow2"),
              0)
        << folder_.Dir().Output();
    const std::string base = ReadAll(folder_.Path("base.qcow2"));
    Result r = RunIn(folder_.Path(""), Args("top.qcow2", {"--drive", "e"}));
    EXPECT_EQ(r.Status, ExitStatus::Code(0)) << r.Err;
    EXPECT_TRUE(ReadAll(folder_.Path("base.qcow2")) == base) << "the backing file was written";
    EXPECT_TRUE(folder_.RawOf(folder_.Path("top.qcow2")) == changed_);
    folder_.ExpectCheckClean(folder_.Path("top.qcow2"));
}

// An internal snapshot keeps the disk as it was when it was taken.
TEST_F(ContainerKeepsTest, AnInternalSnapshotKeepsItsBytes) {
    const std::string image = folder_.Path("base.qcow2");
    const std::string before = folder_.RawOf(image);
    ASSERT_EQ(folder_.Dir().Run(Qemu().Img + " snapshot -c before " + Quote(image)), 0)
        << folder_.Dir().Output();
    Result r = RunIn(folder_.Path(""), Args("base.qcow2", {"--drive", "e"}));
    EXPECT_EQ(r.Status, ExitStatus::Code(0)) << r.Err;
    EXPECT_TRUE(folder_.RawOf(image) == changed_);
    EXPECT_TRUE(folder_.RawOf(image, "-l before") == before) << "the snapshot's bytes moved";
    folder_.ExpectCheckClean(image);
}

// An image that a running QEMU holds (qemu-io here) or a second server
// serves is refused by a change, before anything is written; QEMU's words
// are not passed through.
TEST_F(ContainerKeepsTest, AnImageHeldByQemuIsRefusedWithNothingWritten) {
    const std::string image = folder_.Path("base.qcow2");
    const std::string bytes = ReadAll(image);
    for (const char* holderName : {"qemu-io", "qemu-nbd"}) {
        SCOPED_TRACE(holderName);
        const bool io = std::string(holderName) == "qemu-io";
        std::unique_ptr<Session> holder =
            io ? HeldByQemuIo(folder_, "base.qcow2", false) : HeldByQemuNbd(folder_, "base.qcow2");
        ASSERT_TRUE(holder != nullptr);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"--drive", "E"},
              std::vector<std::string>{"-b", "--dir", "D:\\X\\"}}) {
            Result r = RunIn(folder_.Path(""), Args("base.qcow2", args));
            EXPECT_TRUE(Ran(r, 9, "",
                            "orvexset: cannot open image 'base.qcow2' (qcow2): in use by another "
                            "program\n"));
        }
        if (io) {
            EXPECT_EQ(holder->WaitExit(10000), ExitStatus::Code(0)) << holder->Log();
        } else {
            ASSERT_TRUE(holder->Signal(SIGTERM));
            holder->WaitExit(10000);
        }
        EXPECT_TRUE(ReadAll(image) == bytes);
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Path(""))) {
        EXPECT_NE(entry.path().filename().string().rfind("base.qcow2.", 0), 0u)
            << "a backup or temporary made: " << entry.path();
    }
}

// A look opens the image for reading only, so it works beside a reader
// that lets others read (qemu-io -r), and a change, which needs QEMU's write
// lock, is refused there.
TEST_F(ContainerKeepsTest, ALookWorksBesideASharedReader) {
    std::unique_ptr<Session> reader = HeldByQemuIo(folder_, "base.qcow2", true);
    ASSERT_TRUE(reader != nullptr);
    Result look = RunIn(folder_.Path(""), Args("base.qcow2", {"-n", "--drive", "e"}));
    EXPECT_EQ(look.Status, ExitStatus::Code(0)) << look.Err;
    EXPECT_NE(look.Out.find("(not written)"), std::string::npos) << look.Out;
    Result change = RunIn(folder_.Path(""), Args("base.qcow2", {"--drive", "e"}));
    EXPECT_TRUE(Ran(change, 9, "",
                    "orvexset: cannot open image 'base.qcow2' (qcow2): in use by another "
                    "program\n"));
    EXPECT_EQ(reader->WaitExit(10000), ExitStatus::Code(0)) << reader->Log();
}

// A server that fails a write mid-change (qemu-nbd over QEMU's blkdebug,
// failing the second data write once): the failure is told with the
// server's part in it, and what was written before is put back through it.
TEST_F(ContainerKeepsTest, AWriteTheServerFailsIsToldAndPutBack) {
    const std::string fake = folder_.Path("fake");
    std::filesystem::create_directory(fake);
    ASSERT_TRUE(WriteFile(fake + "/blk.conf",
                          "[set-state]\nevent = \"write_aio\"\nstate = \"1\"\nnew_state = \"2\"\n\n"
                          "[inject-error]\nevent = \"write_aio\"\nerrno = \"5\"\nstate = \"2\"\n"
                          "once = \"on\"\n"));
    // Called as the program calls qemu-nbd: -f FORMAT [--read-only] -- IMAGE.
    ASSERT_TRUE(WriteFile(fake + "/qemu-nbd",
                          "#!/bin/sh\nfmt=\"$2\"\nfor last; do :; done\nro=\n"
                          "[ \"$3\" = --read-only ] && ro=--read-only\nexec " +
                              Qemu().Nbd +
                              " $ro --image-opts \"driver=$fmt,file.driver=blkdebug,"
                              "file.config=" +
                              fake + "/blk.conf,file.image.filename=$last\"\n"));
    std::filesystem::permissions(fake + "/qemu-nbd", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    const std::string image = folder_.Path("base.qcow2");
    const std::string before = folder_.RawOf(image);
    const char* path = std::getenv("PATH");
    Session s(ProgramIn(folder_.Path(""),
                        Options{.args = Args("base.qcow2", {"--drive", "e"}),
                                .env = {{"PATH", fake + ":" + (path != nullptr ? path : "")}}}));
    ASSERT_TRUE(s.Started()) << s.Error();
    ASSERT_TRUE(s.CloseInput());
    EXPECT_EQ(s.WaitExit(), ExitStatus::Code(29));
    EXPECT_TRUE(SameBytes(
        s.Stderr(),
        "orvexset: tex.exe: not written, since the change could not be completed\n"
        "orvexset: initex.exe: not written, since the change could not be completed\n"
        "orvexset: tex.poo: put back as it was, since the change could not be completed\n"
        "orvexset: nohelp.poo: File error (writing): qemu-nbd failed a request or ended\n"));
    EXPECT_TRUE(folder_.RawOf(image) == before) << "what was written is not put back";
    folder_.ExpectCheckClean(image);
}

// The server starts with the terminal's signals (SIGHUP, SIGINT, SIGQUIT)
// blocked, so that a Ctrl-C that the program holds through a change cannot
// end the server half way: seen by a qemu-nbd in PATH that notes its
// blocked signals before it becomes the real one (a bash script: dash
// clears the mask it was started with).
TEST_F(ContainerKeepsTest, TheServerIsDeafToTheTerminalsSignals) {
    if (!std::filesystem::exists("/proc/self/status")) {
        GTEST_SKIP() << "no /proc to read a signal mask from";
    }
    const std::string fake = folder_.Path("fake");
    std::filesystem::create_directory(fake);
    ASSERT_TRUE(WriteFile(fake + "/qemu-nbd",
                          "#!/bin/bash\nsed -n 's/^SigBlk:\\t*//p' /proc/self/status >" +
                              Quote(fake + "/mask") + "\nexec " + Qemu().Nbd + " \"$@\"\n"));
    std::filesystem::permissions(fake + "/qemu-nbd", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    const char* path = std::getenv("PATH");
    Session s(ProgramIn(folder_.Path(""),
                        Options{.args = Args("base.qcow2", {"--drive", "e"}),
                                .env = {{"PATH", fake + ":" + (path != nullptr ? path : "")}}}));
    ASSERT_TRUE(s.Started()) << s.Error();
    ASSERT_TRUE(s.CloseInput());
    EXPECT_EQ(s.WaitExit(), ExitStatus::Code(0)) << s.Stderr();
    const unsigned long long mask = std::stoull(ReadAll(fake + "/mask"), nullptr, 16);
    const unsigned long long terminal =
        (1ull << (SIGHUP - 1)) | (1ull << (SIGINT - 1)) | (1ull << (SIGQUIT - 1));
    EXPECT_EQ(mask & terminal, terminal) << std::hex << mask;
    EXPECT_TRUE(folder_.RawOf(folder_.Path("base.qcow2")) == changed_);
}

// Without qemu-nbd in PATH (or without libnbd in the program, or on
// Windows) a container is refused by its format, saying what to do.
TEST(ContainerWithoutServer, RefusedWithWhatToInstall) {
    TempDir dir;
    std::string qcow2(64 * 1024, '\0');
    std::memcpy(qcow2.data(), "QFI\xfb\0\0\0\3", 8);
    ASSERT_TRUE(WriteFile(dir / "disk.qcow2", qcow2));
    ASSERT_TRUE(std::filesystem::create_directory(dir / "empty"));
    Session s(ProgramIn(dir.Path(), Options{.args = {"--image", "disk.qcow2", "--drive", "e"},
                                            .env = {{"PATH", dir / "empty"}}}));
    ASSERT_TRUE(s.Started()) << s.Error();
    ASSERT_TRUE(s.CloseInput());
    EXPECT_EQ(s.WaitExit(), ExitStatus::Code(9));
    const std::string reason =
        ProgramRunsUnderWine()
            ? "orvexset: 'disk.qcow2': a qcow2 image, which this program changes only as a raw "
              "image: convert it (qemu-img convert -O raw 'disk.qcow2' 'disk.img'), change "
              "that, and convert it back (qemu-img convert -O qcow2 'disk.img' 'disk.qcow2')\n"
        : ORVEXSET_LIBNBD
            ? "orvexset: cannot open image 'disk.qcow2' (qcow2): it is read through qemu-nbd, "
              "which is not installed (Debian: apt-get install qemu-utils)\n"
            : "orvexset: cannot open image 'disk.qcow2' (qcow2): it is read through qemu-nbd and "
              "libnbd, and libnbd is not installed or this orvexset was built without it "
              "(Debian: apt-get install libnbd0; build it with libnbd-dev)\n";
    EXPECT_TRUE(SameBytes(s.Stderr(), reason));
    EXPECT_EQ(ReadAll(dir / "disk.qcow2"), qcow2);
}

// A container that the program changes only as a raw image (every one on
// Windows; elsewhere a qcow2 of the first version, which QEMU names
// otherwise) is refused with the way there and back, naming the file.
TEST(ContainerAsRawOnly, ConversionAdviceNamesTheFileAndTheWayBack) {
    struct Case {
        const char* Name;
        std::string Head;
        size_t At;
        const char* Kind;
        const char* Driver;
        const char* Raw;
        bool Everywhere;  // not only under wine
    };
    const Case cases[] = {
        {"old disk.qcow", std::string("QFI\xfb\0\0\0\1", 8), 0, "a qcow2 image", "qcow2",
         "old disk.img", true},
        {"disk.qcow2", std::string("QFI\xfb\0\0\0\3", 8), 0, "a qcow2 image", "qcow2", "disk.img",
         false},
        {"disk.img", std::string("\x7f\x10\xda\xbe", 4), 0x40, "a VDI image", "vdi", "disk.raw",
         false},
        {"disk.vmdk", "KDMV", 0, "a VMDK image", "vmdk", "disk.img", false},
        {"disk.vhd", std::string("conectix\0\0\0\2", 12), 0, "a dynamic VHD image", "vpc",
         "disk.img", false},
        {"disk.vhdx", "vhdxfile", 0, "a VHDX image", "vhdx", "disk.img", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        if (!c.Everywhere && !ProgramRunsUnderWine()) {
            continue;
        }
        TempDir dir;
        std::string bytes(64 * 1024, '\0');
        bytes.replace(c.At, c.Head.size(), c.Head);
        if (std::string(c.Driver) == "vpc") {
            bytes[63] = 3;  // a dynamic disk's footer copy at the start
        }
        ASSERT_TRUE(WriteFile(dir / c.Name, bytes));
        Result r = RunIn(dir.Path(), {"--image", c.Name, "--drive", "e"});
        const std::string name = std::string("'") + c.Name + "'";
        const std::string raw = std::string("'") + c.Raw + "'";
        EXPECT_TRUE(Ran(r, 9, "",
                        "orvexset: " + name + ": " + c.Kind +
                            ", which this program changes only as a raw image: convert it "
                            "(qemu-img convert -O raw " +
                            name + " " + raw +
                            "), change that, and convert it back (qemu-img convert -O " + c.Driver +
                            " " + raw + " " + name + ")\n"));
        EXPECT_EQ(ReadAll(dir / c.Name), bytes);
    }
}

}  // namespace
