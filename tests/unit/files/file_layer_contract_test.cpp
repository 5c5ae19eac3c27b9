// What every file layer promises, run against the system's layer of the
// build (POSIX, or Windows under wine), the fault layer that the in-process
// tests install over it, and the layer over a disk image (made by mkfs.fat
// and mtools) that wraps the system's: which file a name opens, short reads
// at the end, a closed slot refused, a written file's stamp, the one taken
// at the open or the one given, put back to the system's finest unit (a
// disk image's files keep their entry's DOS time), and the layer that
// serves each slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "files/file_ops.h"
#include "image/file_ops_image.h"
#include "image/image_file.h"
#include "support/fat_tools.h"
#include "unit/scratch_dir.h"
#include "words/io_errors.h"
#include "words/words.h"

namespace {

namespace fs = std::filesystem;

struct Layer {
    const char* Name;
    // The system's own layer, the installed fault layer, or the files inside
    // a disk image in the current folder.
    enum Kind { System, Fault, Image } Of;
};

void PrintTo(const Layer& layer, std::ostream* out) {
    *out << layer.Name;
}

class FileLayerContract : public unit::ScratchDirTest, public ::testing::WithParamInterface<Layer> {
  protected:
    const FileOps* files_ = nullptr;

    void SetUp() override {
        unit::ScratchDirTest::SetUp();
        if (Inside()) {
            using fat_tools::TheTools;
            SKIP_WITHOUT_TOOLS();
            // Over the system's files, as the program has it.
            InstallImageFile(SystemImageFile(), SystemFiles());
        }
        const Layer::Kind kind = GetParam().Of;
        files_ = kind == Layer::System  ? SystemFiles()
                 : kind == Layer::Fault ? InstalledFileOps()
                                        : ImageFiles();
    }
    void TearDown() override {
        CloseImage();
        unit::ScratchDirTest::TearDown();
    }

    bool Inside() const { return GetParam().Of == Layer::Image; }
    // The layer that serves what lies outside the layer tested: the backups
    // beside a disk image.
    const FileOps* Beside() const { return Inside() ? SystemFiles() : files_; }

    // Puts files where the layer finds them, each holding its own path (or
    // `bytes`) and modified at `stamp`: in the current folder, or in a disk
    // image made of them there, in whose root the image layer then works.
    void Put(const std::vector<std::string>& files, const std::vector<uint8_t>* bytes = nullptr,
             unit::Stamp stamp = unit::OldStamp(0)) {
        if (!Inside()) {
            for (const std::string& f : files) {
                Create(f, bytes != nullptr ? *bytes : unit::Bytes(f), stamp);
            }
            return;
        }
        using namespace fat_tools;
        static int made = 0;
        const std::string stage = Dir() + "/stage" + std::to_string(made);
        const std::string image = "disk" + std::to_string(made++) + ".img";
        ImageDir tools;
        ASSERT_EQ(tools.Run(TheTools().MkfsFat + " -F 12 -s 1 -C " + Quote(image) + " 1440"), 0)
            << tools.Output();
        std::vector<std::string> folders;
        for (const std::string& f : files) {
            Create(stage + "/" + f, bytes != nullptr ? *bytes : unit::Bytes(f), stamp);
            const std::string folder = fs::path(f).parent_path().string();
            if (!folder.empty() &&
                std::find(folders.begin(), folders.end(), folder) == folders.end()) {
                folders.push_back(folder);
                ASSERT_EQ(tools.Run(TheTools().Mmd + " -i " + Quote(image) + " ::" + Quote(folder)),
                          0)
                    << tools.Output();
            }
            ASSERT_EQ(tools.Run(TheTools().Mcopy + " -m -i " + Quote(image) + " " +
                                Quote(stage + "/" + f) + " ::" + Quote(f)),
                      0)
                << tools.Output();
        }
        CloseImage();
        ImageStart start = StartImage(image.c_str(), 0, nullptr, false, false);
        ASSERT_EQ(start.Step, ImageStep::Done) << start.Error << ImageErrorWords(start.Problem);
    }

    std::string OpenAndRead(const char* subdir, const char* name, int* result) {
        return unit::OpenAndRead(files_, subdir, name, result);
    }

    static void Create(const std::string& path, const std::vector<uint8_t>& bytes,
                       unit::Stamp stamp) {
        fs::path p(path);
        if (p.has_parent_path()) {
            fs::create_directories(p.parent_path());
        }
        unit::WriteFile(path, bytes, stamp);
    }
};

struct LookupCase {
    const char* Name;
    std::vector<std::string> Files;  // created in this order
    const char* Subdir;
    const char* Wanted;
    std::string Opened;  // "" when the open must fail
    int Result;
    // Only where a directory may hold names differing in case alone.
    bool CaseVariants = false;
    // Where the image layer answers otherwise: it tells a missing folder as
    // a missing file (kept as the program has it).
    int InImage = -1;
};

TEST_P(FileLayerContract, OpensTheExactNameElseOneDifferingOnlyInCase) {
    const LookupCase cases[] = {
        {"exact", {"tex.exe"}, nullptr, "tex.exe", "tex.exe", IoOk},
        {"upper case on disk", {"TEX.EXE"}, nullptr, "tex.exe", "TEX.EXE", IoOk},
        {"exact wins over a variant",
         {"TEX.EXE", "tex.exe", "Tex.exe"},
         nullptr,
         "tex.exe",
         "tex.exe",
         IoOk,
         true},
        {"among variants the same one",
         {"Tex.Exe", "TEX.EXE", "tEX.exe"},
         nullptr,
         "tex.exe",
         "TEX.EXE",
         IoOk,
         true},
        {"among variants the same one, created in another order",
         {"tEX.exe", "TEX.EXE", "Tex.Exe"},
         nullptr,
         "tex.exe",
         "TEX.EXE",
         IoOk,
         true},
        {"missing", {}, nullptr, "tex.exe", "", IoFileNotFound},
        {"other names are no variants",
         {"tex.ex", "tex.exe.bak", "tex_exe", "atex.exe"},
         nullptr,
         "tex.exe",
         "",
         IoFileNotFound},
        {"in formats", {"formats/tex.poo"}, "formats", "tex.poo", "formats/tex.poo", IoOk},
        {"in FORMATS, upper case",
         {"FORMATS/TEX.POO"},
         "formats",
         "tex.poo",
         "FORMATS/TEX.POO",
         IoOk},
        {"exact directory wins",
         {"FORMATS/tex.poo", "formats/tex.poo"},
         "formats",
         "tex.poo",
         "formats/tex.poo",
         IoOk,
         true},
        {"not in formats", {"formats/other.poo"}, "formats", "tex.poo", "", IoFileNotFound},
        {"no formats directory, only the current directory's file",
         {"tex.poo"},
         "formats",
         "tex.poo",
         "",
         IoPathNotFound,
         false,
         IoFileNotFound},
        {"the current directory only, not formats",
         {"formats/tex.exe"},
         nullptr,
         "tex.exe",
         "",
         IoFileNotFound},
    };
#ifdef _WIN32
    const bool caseVariants = false;
#else
    // A FAT directory holds one name whatever its letter case.
    const bool caseVariants = !Inside();
#endif
    int row = 0;
    for (const LookupCase& c : cases) {
        if (c.CaseVariants && !caseVariants) {
            continue;
        }
        SCOPED_TRACE(c.Name);
        std::string dir = Dir() + "/row" + std::to_string(row++);
        fs::create_directory(dir);
        fs::current_path(dir);
        Put(c.Files);
        int result = -1;
        std::string opened = OpenAndRead(c.Subdir, c.Wanted, &result);
        EXPECT_EQ(opened, c.Opened);
        EXPECT_EQ(result, Inside() && c.InImage >= 0 ? c.InImage : c.Result);
        // The same name again opens the same file.
        EXPECT_EQ(OpenAndRead(c.Subdir, c.Wanted, &result), c.Opened);
        fs::current_path(Dir());
    }
}

TEST_P(FileLayerContract, ReadsFewerBytesAtTheEndWithoutErrorAndRefusesAClosedSlot) {
    const std::vector<uint8_t> bytes = unit::Bytes(std::string(100, 'p'));
    Put({"tex.poo"}, &bytes);
    FileSlot slot{};
    ASSERT_EQ(files_->OpenExisting(&slot, nullptr, "tex.poo"), IoOk);
    EXPECT_EQ(files_->FileSize(&slot), 100u);
    uint8_t buffer[64];
    int got = -1;
    ASSERT_EQ(files_->Seek(&slot, 90), IoOk);
    EXPECT_EQ(files_->ReadBlock(&slot, buffer, 50, &got), IoOk);
    EXPECT_EQ(got, 10);
    ASSERT_EQ(files_->Seek(&slot, 500), IoOk);
    EXPECT_EQ(files_->ReadBlock(&slot, buffer, 50, &got), IoOk);
    EXPECT_EQ(got, 0);
    EXPECT_NE(files_->Seek(&slot, -1), IoOk);
    ASSERT_EQ(files_->Close(&slot), IoOk);

    EXPECT_EQ(files_->Close(&slot), IoBadHandle);
    EXPECT_EQ(files_->Seek(&slot, 0), IoBadHandle);
    for (int count : {1, 10}) {
        SCOPED_TRACE(count);
        EXPECT_EQ(files_->ReadBlock(&slot, buffer, count, &got), IoBadHandle);
        EXPECT_EQ(files_->WriteBlock(&slot, buffer, count), IoBadHandle);
    }
    EXPECT_EQ(files_->FileSize(&slot), 0u);
}

// A written file keeps, with no call of the caller's, the stamp it had when
// opened, though the write renewed it; a stamp given (a restore's) is put in
// its place. Put back by the flush, so that it is flushed with the data, to
// the system's finest unit (the nanosecond on POSIX, 100 ns on Windows).
// A file inside a disk image keeps its entry's DOS time, which no write
// touches, whatever is given.
TEST_P(FileLayerContract, AWrittenFileKeepsItsStampFromOpeningOrTheOneGiven) {
    const unit::Stamp given = unit::OldStamp(9);
    const unit::Stamp stamps[] = {unit::OldStamp(5), {900000000, 123456700}};
    const std::vector<uint8_t> bytes = unit::Bytes("0123456789");
    for (const unit::Stamp& old : stamps) {
        for (const char* name : {"kept.poo", "given.poo"}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(old.Nanoseconds));
            Put({name}, &bytes, old);
            ASSERT_TRUE(Inside() || unit::MTime(name) == old);
            bool give = std::string(name) == "given.poo";
            FileSlot slot{};
            ASSERT_EQ(files_->OpenExisting(&slot, nullptr, name), IoOk);
            const FileStamp opened = files_->GetStamp(&slot);
            ASSERT_EQ(files_->Seek(&slot, 2), IoOk);
            ASSERT_EQ(files_->WriteBlock(&slot, reinterpret_cast<const uint8_t*>("xyz"), 3), IoOk);
            // The write renewed it; the stamp from the open stays known.
            const FileStamp stamp = files_->GetStamp(&slot);
            const unit::Stamp known =
                Inside() ? unit::Stamp{opened.Seconds, opened.Nanoseconds} : old;
            EXPECT_EQ(stamp.Seconds, known.Seconds);
            EXPECT_EQ(stamp.Nanoseconds, known.Nanoseconds);
            if (!Inside()) {
                EXPECT_NE(unit::MTime(name), old);
            }
            if (give) {
                files_->SetStamp(&slot, {given.Seconds, given.Nanoseconds});
            }
            ASSERT_EQ(files_->Flush(&slot), IoOk);
            if (!Inside()) {
                EXPECT_EQ(unit::MTime(name), give ? given : old);
            }
            ASSERT_EQ(files_->Close(&slot), IoOk);
            int result = -1;
            EXPECT_EQ(OpenAndRead(nullptr, name, &result), "01xyz56789");
            if (!Inside()) {
                EXPECT_EQ(unit::MTime(name), give ? given : old);
            } else {
                ASSERT_EQ(files_->OpenExisting(&slot, nullptr, name), IoOk);
                EXPECT_EQ(files_->GetStamp(&slot).Seconds, opened.Seconds);
                EXPECT_EQ(files_->Close(&slot), IoOk);
            }
        }
    }
}

// One slot opens backup after backup (a restore of many folders does): each
// open names only its own file, however many came before.
TEST_P(FileLayerContract, ABackupOpenedInAUsedSlotIsFoundByItsOwnPath) {
    const std::string path = "tex.exe.~1~";
    unit::WriteFile(path, unit::Bytes("0123456789"));
    FileSlot slot{};
    for (int open = 0; open < 100; open++) {
        SCOPED_TRACE(open);
        ASSERT_EQ(files_->OpenBackup(&slot, path.c_str()), IoOk);
        EXPECT_EQ(std::string(slot.Path), path);
        uint8_t buffer[16];
        int got = 0;
        EXPECT_EQ(files_->ReadBlock(&slot, buffer, sizeof buffer, &got), IoOk);
        EXPECT_EQ(got, 10);
        ASSERT_EQ(files_->Close(&slot), IoOk);
    }
}

// A slot knows the layer that opened it, whatever the slot held before.
TEST_P(FileLayerContract, EveryOpenMarksTheSlotWithTheLayerThatOpenedIt) {
    Put({"tex.exe"});
    unit::WriteFile("tex.exe.~1~", unit::Bytes("0123456789"));
    const FileOps other = {};
    FileSlot slot{};
    const struct {
        const char* Name;
        int (*Open)(const FileOps* files, FileSlot* slot);
        bool Backup = false;
    } opens[] = {
        {"for patching",
         [](const FileOps* files, FileSlot* slot) {
             return files->OpenExisting(slot, nullptr, "tex.exe");
         }},
        {"to look",
         [](const FileOps* files, FileSlot* slot) {
             int writeError = -1;
             return files->OpenReadOnly(slot, nullptr, "tex.exe", &writeError);
         }},
        {"a backup",
         [](const FileOps* files, FileSlot* slot) {
             return files->OpenBackup(slot, "tex.exe.~1~");
         },
         true},
    };
    for (const auto& open : opens) {
        SCOPED_TRACE(open.Name);
        slot.Methods = &other;
        ASSERT_EQ(open.Open(files_, &slot), IoOk);
        EXPECT_EQ(slot.Methods, open.Backup ? Beside() : files_);
        ASSERT_EQ(files_->Close(&slot), IoOk);
    }
}

INSTANTIATE_TEST_SUITE_P(Layers, FileLayerContract,
                         ::testing::Values(Layer{"System", Layer::System},
                                           Layer{"Fault", Layer::Fault},
                                           Layer{"Image", Layer::Image}),
                         [](const ::testing::TestParamInfo<Layer>& info) {
                             return std::string(info.param.Name);
                         });

}  // namespace
