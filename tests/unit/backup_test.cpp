// Numbered backups through the system's file layer, on real files: the name
// (NAME.~N~ with the next free N), the copy's bytes, mode and time, the file
// itself left as it was, and no copy left behind when one cannot be made.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/file_names.h"
#include "engine/file_ops.h"
#include "engine/io_errors.h"
#include "scratch_dir.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using unit::Stamp;

struct NumberCase {
    const char* Entry;
    uint32_t Number;
};

TEST(BackupNames, NumberOfAnEntry) {
    const NumberCase cases[] = {
        {"tex.exe.~1~", 1},          {"tex.exe.~12~", 12}, {"tex.exe.~999999999~", 999999999},
        {"tex.exe.~1000000000~", 0}, {"tex.exe.~0~", 0},   {"tex.exe.~01~", 0},
        {"tex.exe.~~", 0},           {"tex.exe.~1", 0},    {"tex.exe.~1~x", 0},
        {"tex.exe.~x~", 0},          {"tex.exe~1~", 0},    {"tex.exe", 0},
        {"tex.ex.~1~", 0},           {"xtex.exe.~1~", 0},  {"TEX.EXE.~3~", 0},
    };
    for (const NumberCase& c : cases) {
        EXPECT_EQ(BackupNumberOf(c.Entry, "tex.exe", false), c.Number) << c.Entry;
    }
    EXPECT_EQ(BackupNumberOf("TEX.EXE.~3~", "tex.exe", true), 3u);
    EXPECT_EQ(BackupNumberOf("TEX.EX.~3~", "tex.exe", true), 0u);
}

TEST(BackupNames, SuffixAndLastPart) {
    char path[FilePathSize] = "formats/tex.poo";
    ASSERT_TRUE(AppendBackupSuffix(path, 1));
    EXPECT_STREQ(path, "formats/tex.poo.~1~");
    std::string full(FilePathSize - 8, 'a');
    char longPath[FilePathSize];
    std::snprintf(longPath, sizeof longPath, "%s", full.c_str());
    EXPECT_TRUE(AppendBackupSuffix(longPath, 99));  // 5 more bytes fit
    EXPECT_FALSE(AppendBackupSuffix(longPath, 1));
    EXPECT_EQ(std::string(longPath), full + ".~99~");
    EXPECT_STREQ(LastPathPart("formats/tex.poo", false), "tex.poo");
    EXPECT_STREQ(LastPathPart("formats\\tex.poo", false), "formats\\tex.poo");
    EXPECT_STREQ(LastPathPart("formats\\tex.poo", true), "tex.poo");
    EXPECT_STREQ(LastPathPart("tex.poo", true), "tex.poo");
}

class BackupTest : public unit::ScratchDirTest {
  protected:
    const FileOps* files_ = SystemFiles();

    // Bytes of every value, longer than one copy buffer.
    static std::vector<uint8_t> Content() {
        std::vector<uint8_t> bytes(20011);
        for (size_t i = 0; i < bytes.size(); i++) {
            bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
        }
        return bytes;
    }

    // Opens `name` for patching, makes its backup, and checks that the file
    // and its slot are as they were. Returns the backup's path ("" when none).
    std::string Backup(const char* subdir, const char* name, int expected = IoOk) {
        std::string path = subdir != nullptr ? std::string(subdir) + "/" + name : name;
        std::vector<uint8_t> before = sample::ReadWholeFile(path);
        Stamp stamp = unit::MTime(path);
        FileSlot slot{};
        EXPECT_EQ(files_->OpenExisting(&slot, subdir, name), IoOk) << path;
        EXPECT_EQ(files_->Seek(&slot, 5), IoOk);
        char backup[FilePathSize] = "junk";
        EXPECT_EQ(files_->MakeBackup(&slot, backup), expected) << path;
        EXPECT_TRUE(slot.Open);
        EXPECT_EQ(slot.Position, 5u);
        EXPECT_TRUE(files_->Unchanged(&slot));
        EXPECT_EQ(files_->Close(&slot), IoOk);
        EXPECT_EQ(sample::ReadWholeFile(path), before) << path;
        EXPECT_EQ(unit::MTime(path), stamp) << path;
        if (expected != IoOk) {
            EXPECT_STREQ(backup, "");
        }
        return backup;
    }

    // The copy holds the file's bytes and time (and, on POSIX, its mode).
    void ExpectCopyOf(const std::string& copy, const std::string& original) {
        ASSERT_TRUE(fs::is_regular_file(copy)) << copy;
        EXPECT_EQ(sample::ReadWholeFile(copy), sample::ReadWholeFile(original));
        EXPECT_EQ(unit::MTime(copy), unit::MTime(original));
#ifndef _WIN32
        EXPECT_EQ(fs::status(copy).permissions(), fs::status(original).permissions());
#endif
    }

    static std::string Native(const std::string& path) {
#ifdef _WIN32
        std::string p = path;
        for (char& c : p) {
            c = c == '/' ? '\\' : c;
        }
        return p;
#else
        return path;
#endif
    }
};

TEST_F(BackupTest, FirstIsNumberOneWithTheFilesBytesModeAndTime) {
    unit::WriteFile("tex.exe", Content(), unit::OldStamp(3));
#ifndef _WIN32
    fs::permissions("tex.exe", fs::perms::owner_read | fs::perms::owner_write |
                                   fs::perms::group_read | fs::perms::others_write);
#endif
    EXPECT_EQ(Backup(nullptr, "tex.exe"), "tex.exe.~1~");
    ExpectCopyOf("tex.exe.~1~", "tex.exe");
    // The next one beside it.
    EXPECT_EQ(Backup(nullptr, "tex.exe"), "tex.exe.~2~");
    ExpectCopyOf("tex.exe.~2~", "tex.exe");
}

TEST_F(BackupTest, TakesTheNumberAfterTheHighestAndTouchesNoOtherFile) {
    unit::WriteFile("tex.exe", Content(), unit::OldStamp(1));
    std::vector<std::string> others = {"tex.exe.~1~",    "tex.exe.~7~", "tex.exe.~12~",
                                       "tex.exe.~012~",  "tex.exe.~x~", "tex.exe.~30",
                                       "initex.exe.~40~"};
    for (size_t i = 0; i < others.size(); i++) {
        unit::WriteFile(others[i], unit::Bytes(others[i]), unit::OldStamp(10 + int(i)));
    }
    EXPECT_EQ(Backup(nullptr, "tex.exe"), "tex.exe.~13~");
    ExpectCopyOf("tex.exe.~13~", "tex.exe");
    for (size_t i = 0; i < others.size(); i++) {
        EXPECT_EQ(sample::ReadWholeFile(others[i]), unit::Bytes(others[i])) << others[i];
        EXPECT_EQ(unit::MTime(others[i]), unit::OldStamp(10 + int(i))) << others[i];
    }
}

TEST_F(BackupTest, BesideAFileInASubdirectory) {
    fs::create_directory("formats");
    unit::WriteFile("formats/tex.poo", Content(), unit::OldStamp(2));
    unit::WriteFile("tex.poo.~5~", unit::Bytes("not beside it"));
    EXPECT_EQ(Backup("formats", "tex.poo"), Native("formats/tex.poo.~1~"));
    ExpectCopyOf("formats/tex.poo.~1~", "formats/tex.poo");
}

TEST_F(BackupTest, AnEmptyFileGivesAnEmptyCopy) {
    unit::WriteFile("nohelp.poo", {}, unit::OldStamp(4));
    EXPECT_EQ(Backup(nullptr, "nohelp.poo"), "nohelp.poo.~1~");
    ExpectCopyOf("nohelp.poo.~1~", "nohelp.poo");
}

#ifndef _WIN32
// A name that is taken by anything (a link to another file, say) is never
// written through: the next number is used, and the link's file stays.
TEST_F(BackupTest, NeverWritesThroughAnExistingName) {
    unit::WriteFile("tex.exe", Content(), unit::OldStamp(1));
    unit::WriteFile("victim", unit::Bytes("victim"), unit::OldStamp(2));
    fs::create_symlink("victim", "tex.exe.~1~");
    fs::create_symlink("missing", "tex.exe.~2~");
    EXPECT_EQ(Backup(nullptr, "tex.exe"), "tex.exe.~3~");
    EXPECT_EQ(sample::ReadWholeFile("victim"), unit::Bytes("victim"));
    EXPECT_FALSE(fs::exists("missing"));
    ExpectCopyOf("tex.exe.~3~", "tex.exe");
}

// A directory the copy cannot be made in: the error, and no file left.
TEST_F(BackupTest, ACopyThatCannotBeMadeLeavesNothing) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root writes into a read-only directory";
    }
    fs::create_directory("formats");
    unit::WriteFile("formats/tex.poo", Content());
    fs::permissions("formats", fs::perms::owner_read | fs::perms::owner_exec);
    Backup("formats", "tex.poo", IoAccessDenied);
    fs::permissions("formats", fs::perms::owner_all);
    EXPECT_EQ(std::distance(fs::directory_iterator("formats"), fs::directory_iterator()), 1);
}

// A copy whose name the file system cannot hold (255 bytes at most): the
// error, and no file left; so for root too.
TEST_F(BackupTest, ANameTooLongForACopyLeavesNothing) {
    std::string name(252, 'n');
    unit::WriteFile(name, Content());
    Backup(nullptr, name.c_str(), IoHardware);
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
}
#endif

// Only a file open for patching is copied.
TEST_F(BackupTest, RefusedForAClosedOrReadOnlySlot) {
    unit::WriteFile("tex.exe", Content());
    FileSlot slot{};
    char backup[FilePathSize] = "junk";
    EXPECT_EQ(files_->MakeBackup(&slot, backup), IoBadHandle);
    EXPECT_STREQ(backup, "");
    int writeError = 0;
    ASSERT_EQ(files_->OpenReadOnly(&slot, nullptr, "tex.exe", &writeError), IoOk);
    EXPECT_EQ(files_->MakeBackup(&slot, backup), IoBadHandle);
    EXPECT_EQ(files_->Close(&slot), IoOk);
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
}

}  // namespace
