// Numbered backups through the system's file layer, on real files: the
// highest number there, the copy's bytes, mode, time and holes, the file
// itself left as it was, a taken name never written through, and no copy and
// no temporary file left behind when one cannot be made.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "files/file_names.h"
#include "files/file_ops.h"
#include "unit/scratch_dir.h"
#include "words/io_errors.h"

#if defined(__linux__) && defined(__has_include)
#if __has_include(<acl/libacl.h>)
#include <acl/libacl.h>
#include <sys/acl.h>
#define HAVE_ACLS 1
#endif
#endif

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
        {"tex.exe.~1~", 1},
        {"tex.exe.~12~", 12},
        {"tex.exe.~999999999~", 999999999},
        {"tex.exe.~1000000000~", 1000000000},
        {"tex.exe.~4294967295~", 4294967295u},
        {"tex.exe.~4294967296~", 0},
        {"tex.exe.~99999999999999999999~", 0},
        {"tex.exe.~0~", 0},
        {"tex.exe.~01~", 0},
        {"tex.exe.~~", 0},
        {"tex.exe.~1", 0},
        {"tex.exe.~1~x", 0},
        {"tex.exe.~x~", 0},
        {"tex.exe~1~", 0},
        {"tex.exe", 0},
        {"tex.ex.~1~", 0},
        {"xtex.exe.~1~", 0},
        {"TEX.EXE.~3~", 0},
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

    // Opens `name` for patching, makes its backup (number `number`, else one
    // more than the highest there), and checks that the file and its slot
    // are as they were. Returns the backup's path ("" when none).
    std::string Backup(const char* subdir, const char* name, int expected = IoOk,
                       uint32_t number = 0) {
        std::string path = subdir != nullptr ? std::string(subdir) + "/" + name : name;
        const support::FileState before = support::StateOf(path);
        FileSlot slot{};
        EXPECT_EQ(files_->OpenExisting(&slot, subdir, name), IoOk) << path;
        EXPECT_EQ(files_->Seek(&slot, 5), IoOk);
        if (number == 0) {
            uint32_t highest = 99;
            EXPECT_EQ(files_->HighestBackup(&slot, &highest, nullptr), IoOk) << path;
            number = highest + 1;
        }
        char backup[FilePathSize] = "junk";
        EXPECT_EQ(files_->MakeBackup(&slot, number, backup), expected) << path;
        EXPECT_TRUE(slot.Open);
        EXPECT_EQ(slot.Position, 5u);
        EXPECT_TRUE(files_->Unchanged(&slot));
        EXPECT_EQ(files_->Close(&slot), IoOk);
        EXPECT_TRUE(support::Unchanged(before, support::StateOf(path))) << path;
        if (expected != IoOk) {
            EXPECT_STREQ(backup, "");
        }
        return backup;
    }

    // The entries of `dir`, sorted.
    static std::vector<std::string> Entries(const std::string& dir = ".") {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The copy holds the file's bytes and time (and, on POSIX, its mode).
    void ExpectCopyOf(const std::string& copy, const std::string& original) {
        ASSERT_TRUE(fs::is_regular_file(copy)) << copy;
        EXPECT_TRUE(support::Unchanged(support::StateOf(original), support::StateOf(copy))) << copy;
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
// A name that is taken by anything (a link to another file, a link that
// leads nowhere), here one the numbering was not asked about, is never
// written through: the copy is refused as taken, the link's file stays, and
// no temporary file is left.
TEST_F(BackupTest, NeverWritesThroughAnExistingName) {
    unit::WriteFile("tex.exe", Content(), unit::OldStamp(1));
    unit::WriteFile("victim", unit::Bytes("victim"), unit::OldStamp(2));
    fs::create_symlink("victim", "tex.exe.~1~");
    fs::create_symlink("missing", "tex.exe.~2~");
    Backup(nullptr, "tex.exe", IoFileExists, 1);
    Backup(nullptr, "tex.exe", IoFileExists, 2);
    EXPECT_EQ(sample::ReadWholeFile("victim"), unit::Bytes("victim"));
    EXPECT_EQ(unit::MTime("victim"), unit::OldStamp(2));
    EXPECT_FALSE(fs::exists("missing"));
    EXPECT_EQ(Entries(),
              (std::vector<std::string>{"tex.exe", "tex.exe.~1~", "tex.exe.~2~", "victim"}));
    FileSlot slot{};
    ASSERT_EQ(files_->OpenExisting(&slot, nullptr, "tex.exe"), IoOk);
    EXPECT_EQ(files_->BackupFree(&slot, 1), IoFileExists);
    EXPECT_EQ(files_->BackupFree(&slot, 2), IoFileExists);
    EXPECT_EQ(files_->BackupFree(&slot, 3), IoOk);
    EXPECT_EQ(files_->Close(&slot), IoOk);
}

// On POSIX only names in the file's own letters are its backups.
TEST_F(BackupTest, OnlyNamesInTheFilesOwnLettersCount) {
    unit::WriteFile("tex.exe", Content());
    unit::WriteFile("TEX.EXE.~3~", unit::Bytes("other"));
    unit::WriteFile("Tex.exe.~7~", unit::Bytes("other"));
    EXPECT_EQ(Backup(nullptr, "tex.exe"), "tex.exe.~1~");
}

// A copy that fails after it was created, half way through its bytes (the
// file-size limit met, in a child whose limit is lowered), leaves neither
// the copy nor its temporary file.
TEST_F(BackupTest, ACopyThatFailsHalfWayLeavesNothing) {
    unit::WriteFile("tex.exe", Content());
    FileSlot slot{};
    ASSERT_EQ(files_->OpenExisting(&slot, nullptr, "tex.exe"), IoOk);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit;
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 10000;
        setrlimit(RLIMIT_FSIZE, &limit);
        char backup[FilePathSize];
        _exit(files_->MakeBackup(&slot, 1, backup));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), IoDiskFull);
    EXPECT_EQ(files_->Close(&slot), IoOk);
    EXPECT_EQ(Entries(), std::vector<std::string>{"tex.exe"});
}

// A copy made whole whose name the file system cannot hold (255 bytes at
// most; the temporary's fits): the error, and no file left; so for root too.
TEST_F(BackupTest, ANameTooLongForACopyLeavesNothing) {
    std::string name(248, 'n');
    unit::WriteFile(name, Content());
    EXPECT_EQ(Backup(nullptr, name.c_str(), IoOk, 9), name + ".~9~");
    fs::remove(name + ".~9~");
    Backup(nullptr, name.c_str(), IoHardware, 100000);
    EXPECT_EQ(Entries(), std::vector<std::string>{name});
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
    EXPECT_EQ(Entries("formats"), std::vector<std::string>{"tex.poo"});
}

// A directory that can be entered and written but not listed: its backups
// cannot be numbered, and it says so.
TEST_F(BackupTest, AFolderThatCannotBeListedCannotBeNumbered) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root lists any directory";
    }
    fs::create_directory("formats");
    unit::WriteFile("formats/tex.poo", Content());
    fs::permissions("formats", fs::perms::owner_write | fs::perms::owner_exec);
    FileSlot slot{};
    ASSERT_EQ(files_->OpenExisting(&slot, "formats", "tex.poo"), IoOk);
    uint32_t highest = 7;
    EXPECT_EQ(files_->HighestBackup(&slot, &highest, nullptr), IoNotListed);
    char backup[FilePathSize] = "junk";
    EXPECT_EQ(files_->MakeBackup(&slot, 1, backup), IoNotListed);
    EXPECT_EQ(files_->Close(&slot), IoOk);
    fs::permissions("formats", fs::perms::owner_all);
    EXPECT_EQ(Entries("formats"), std::vector<std::string>{"tex.poo"});
}

// The bytes of `path` from `offset`, `count` of them.
std::vector<uint8_t> BytesAt(const std::string& path, long offset, size_t count) {
    std::vector<uint8_t> bytes(count);
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr || std::fseek(f, offset, SEEK_SET) != 0) {
        return {};
    }
    bytes.resize(std::fread(bytes.data(), 1, count, f));
    std::fclose(f);
    return bytes;
}

// A file with a large hole gets a copy with the same hole: its bytes, and
// hardly more room on disk than the file takes.
TEST_F(BackupTest, TheCopyKeepsTheFilesHoles) {
    const long far = 300L * 1024 * 1024;
    unit::WriteFile("tex.exe", Content());
    FILE* f = std::fopen("tex.exe", "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fseek(f, far, SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(Content().data(), 1, 100, f), 100u);
    std::fclose(f);
    struct stat original;
    ASSERT_EQ(stat("tex.exe", &original), 0);
    if (original.st_blocks * 512 > 50 * 1024 * 1024) {
        GTEST_SKIP() << "this file system keeps no holes";
    }
    FileSlot slot{};
    ASSERT_EQ(files_->OpenExisting(&slot, nullptr, "tex.exe"), IoOk);
    char backup[FilePathSize];
    ASSERT_EQ(files_->MakeBackup(&slot, 1, backup), IoOk);
    EXPECT_EQ(files_->Close(&slot), IoOk);
    struct stat copy;
    ASSERT_EQ(stat("tex.exe.~1~", &copy), 0);
    EXPECT_EQ(copy.st_size, original.st_size);
    EXPECT_LE(copy.st_blocks, original.st_blocks + 64);
    EXPECT_EQ(BytesAt("tex.exe.~1~", 0, 30000), BytesAt("tex.exe", 0, 30000));
    EXPECT_EQ(BytesAt("tex.exe.~1~", far - 1000, 2000), BytesAt("tex.exe", far - 1000, 2000));
    EXPECT_EQ(BytesAt("tex.exe.~1~", 150L * 1024 * 1024, 4096), std::vector<uint8_t>(4096));
}

// Blocks of zeros written into a file (no hole the system tells of) are
// skipped in its copy as holes are: the same bytes, in far less room.
TEST_F(BackupTest, TheCopySkipsBlocksOfZeros) {
    const size_t zeros = 16 * 1024 * 1024;
    std::vector<uint8_t> bytes = Content();
    bytes.resize(bytes.size() + zeros, 0);
    const std::vector<uint8_t> tail = Content();
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    unit::WriteFile("tex.exe", bytes);
    struct stat original;
    ASSERT_EQ(stat("tex.exe", &original), 0);
    ASSERT_GT(original.st_blocks * 512, static_cast<off_t>(zeros)) << "the zeros are a hole";
    FileSlot slot{};
    ASSERT_EQ(files_->OpenExisting(&slot, nullptr, "tex.exe"), IoOk);
    char backup[FilePathSize];
    ASSERT_EQ(files_->MakeBackup(&slot, 1, backup), IoOk);
    EXPECT_EQ(files_->Close(&slot), IoOk);
    EXPECT_EQ(sample::ReadWholeFile("tex.exe.~1~"), bytes);
    struct stat copy;
    ASSERT_EQ(stat("tex.exe.~1~", &copy), 0);
    if (copy.st_blocks == original.st_blocks) {
        // Only where the file system keeps holes can the copy have them.
        struct stat probe;
        FILE* f = std::fopen("probe", "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fseek(f, 64L * 1024 * 1024, SEEK_SET), 0);
        ASSERT_EQ(std::fputc(1, f), 1);
        std::fclose(f);
        ASSERT_EQ(stat("probe", &probe), 0);
        if (probe.st_blocks * 512 > 32 * 1024 * 1024) {
            GTEST_SKIP() << "this file system keeps no holes";
        }
    }
    EXPECT_LT(copy.st_blocks * 512, static_cast<off_t>(zeros) / 4)
        << "the copy takes " << copy.st_blocks * 512 << " bytes on disk";
}

// As root, the copy of another user's set-user-id file is that user's, with
// the file's mode whole; where the owner cannot be given (a user backing up
// a file whose group it is not in) the set-id bits are dropped.
TEST_F(BackupTest, TheCopyHasTheFilesOwnerAndGroup) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root gives a file to another user";
    }
    unit::WriteFile("tex.exe", Content(), unit::OldStamp(5));
    ASSERT_EQ(chown("tex.exe", support::kUnprivilegedUid, support::kUnprivilegedGid), 0);
    ASSERT_EQ(chmod("tex.exe", 06755), 0);
    ASSERT_EQ(Backup(nullptr, "tex.exe"), "tex.exe.~1~");
    struct stat copy;
    ASSERT_EQ(stat("tex.exe.~1~", &copy), 0);
    EXPECT_EQ(copy.st_uid, static_cast<uid_t>(support::kUnprivilegedUid));
    EXPECT_EQ(copy.st_gid, static_cast<gid_t>(support::kUnprivilegedGid));
    EXPECT_EQ(copy.st_mode & 07777, 06755u);
    ExpectCopyOf("tex.exe.~1~", "tex.exe");
}

// A user who owns a set-id file whose group it is not in (root gave it so)
// gets a copy in its own group, without the set-id bits: its group gets
// nothing, and others only what both the file's group and others had.
// (Without the group's execute bit: with it the write would clear a
// set-group-id bit the user may not set again, and the file is refused at
// its open.)
TEST_F(BackupTest, ACopyThatCannotTakeTheGroupGivesItsGroupNothing) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root makes a file of a group its owner is not in";
    }
    unit::WriteFile("tex.exe", Content(), unit::OldStamp(5));
    ASSERT_EQ(chown("tex.exe", support::kUnprivilegedUid, 0), 0);
    ASSERT_EQ(chmod("tex.exe", 06745), 0);
    ASSERT_EQ(chmod(".", 0777), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(support::kUnprivilegedGid) != 0 || setuid(support::kUnprivilegedUid) != 0) {
            _exit(100);
        }
        FileSlot slot{};
        char backup[FilePathSize];
        int result = files_->OpenExisting(&slot, nullptr, "tex.exe");
        if (result == IoOk) {
            result = files_->MakeBackup(&slot, 1, backup);
            files_->Close(&slot);
        }
        _exit(result);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), IoOk);
    struct stat copy;
    ASSERT_EQ(stat("tex.exe.~1~", &copy), 0);
    EXPECT_EQ(copy.st_uid, static_cast<uid_t>(support::kUnprivilegedUid));
    EXPECT_EQ(copy.st_gid, static_cast<gid_t>(support::kUnprivilegedGid));
    EXPECT_EQ(copy.st_mode & 07777, 0704u);
    EXPECT_EQ(sample::ReadWholeFile("tex.exe.~1~"), Content());
}
#endif

#ifdef HAVE_ACLS
// The ACL of `path` as text ("" when it has none beyond its mode), of the
// kind given.
std::string AclOf(const char* path, acl_type_t type = ACL_TYPE_ACCESS) {
    acl_t acl = acl_get_file(path, type);
    if (acl == nullptr) {
        return "?";
    }
    std::string text;
    if (type == ACL_TYPE_DEFAULT || acl_equiv_mode(acl, nullptr) != 0) {
        char* words = acl_to_any_text(acl, nullptr, ',', 0);
        text = words != nullptr ? words : "?";
        acl_free(words);
    }
    acl_free(acl);
    return text;
}

// Gives `path` the ACL `text`; false where the file system keeps none.
bool SetAcl(const char* path, const char* text, acl_type_t type = ACL_TYPE_ACCESS) {
    acl_t acl = acl_from_text(text);
    bool set = acl != nullptr && acl_set_file(path, type, acl) == 0;
    acl_free(acl);
    return set;
}

struct AclCase {
    const char* Name;
    const char* FileAcl;    // null: the mode's alone
    const char* FolderAcl;  // the folder's default ACL, or null
    mode_t Mode;            // the file's mode, after its ACL
    const char* CopyAcl;    // what the copy must have beyond its mode
};

void PrintTo(const AclCase& c, std::ostream* os) {
    *os << c.Name;
}

// A named user denied by the file is denied by its copy; a folder's default
// ACL, which would let a named user write the copy, is not taken.
const AclCase kAclCases[] = {
    {"TheFilesOwnIsCopied", "u::rw-,u:4242:---,g::r--,m::r--,o::r--", nullptr, 0,
     "user::rw-,user:4242:---,group::r--,mask::r--,other::r--"},
    {"TheFolderDefaultIsNotTaken", nullptr, "u::rwx,u:4242:rwx,g::r-x,m::rwx,o::---", 0640, ""},
    {"TheFilesOwnOverTheFolderDefault", "u::rw-,u:4243:r--,g::---,m::r--,o::---",
     "u::rwx,u:4242:rwx,g::r-x,m::rwx,o::---", 0,
     "user::rw-,user:4243:r--,group::---,mask::r--,other::---"},
};

class BackupAclTest : public BackupTest, public ::testing::WithParamInterface<AclCase> {};

TEST_P(BackupAclTest, TheCopyGivesNoOneMore) {
    const AclCase& c = GetParam();
    fs::create_directory("dir");
    unit::WriteFile("dir/tex.exe", Content(), unit::OldStamp(5));
    if (c.Mode != 0) {
        ASSERT_EQ(chmod("dir/tex.exe", c.Mode), 0);
    }
    if (c.FileAcl != nullptr && !SetAcl("dir/tex.exe", c.FileAcl)) {
        GTEST_SKIP() << "the file system keeps no ACLs";
    }
    if (c.FolderAcl != nullptr && !SetAcl("dir", c.FolderAcl, ACL_TYPE_DEFAULT)) {
        GTEST_SKIP() << "the file system keeps no ACLs";
    }
    struct stat file;
    ASSERT_EQ(stat("dir/tex.exe", &file), 0);
    ASSERT_EQ(Backup("dir", "tex.exe"), "dir/tex.exe.~1~");
    struct stat copy;
    ASSERT_EQ(stat("dir/tex.exe.~1~", &copy), 0);
    EXPECT_EQ(copy.st_mode & 07777, file.st_mode & 07777);
    EXPECT_EQ(AclOf("dir/tex.exe.~1~"), c.CopyAcl);
}

INSTANTIATE_TEST_SUITE_P(Backup, BackupAclTest, ::testing::ValuesIn(kAclCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A restore trusts a copy with an ACL only when it is the file's own; a copy
// with none only as the owner's alone when the file's ACL denies someone.
TEST_F(BackupTest, AnAclTellsACopyThatGivesMore) {
    struct TrustCase {
        const char* FileAcl;
        const char* CopyAcl;
        BackupTrust Want;
        mode_t CopyMode = 0;  // a chmod of the copy after its ACL
    };
    const TrustCase cases[] = {
        {"u::rw-,u:4242:---,g::r--,m::r--,o::r--", nullptr, BackupTrust::Trusted},
        {nullptr, "u::rw-,u:4242:r--,g::r--,m::r--,o::r--", BackupTrust::WiderAccess},
        {"u::rw-,u:4242:---,g::r--,m::r--,o::r--", "u::rw-,g::r--,o::r--",
         BackupTrust::WiderAccess},
        {"u::rw-,u:4242:---,g::r--,m::r--,o::r--", "u::rw-,g::---,o::---", BackupTrust::Trusted},
        // Narrowed by its mode, as a copy beside an image is.
        {"u::rwx,u:4242:r-x,g::r-x,m::r-x,o::r-x", nullptr, BackupTrust::Trusted, 0644},
        {"u::rwx,u:4242:r-x,g::r-x,m::r-x,o::r-x", "u::rwx,u:4242:rwx,g::r-x,m::r--,o::r--",
         BackupTrust::WiderAccess},
    };
    for (const TrustCase& c : cases) {
        SCOPED_TRACE(std::string(c.FileAcl != nullptr ? c.FileAcl : "-") + " / " +
                     (c.CopyAcl != nullptr ? c.CopyAcl : "its own"));
        fs::remove_all("dir");
        fs::create_directory("dir");
        unit::WriteFile("dir/tex.exe", Content(), unit::OldStamp(5));
        ASSERT_EQ(chmod("dir/tex.exe", 0644), 0);
        if (c.FileAcl != nullptr && !SetAcl("dir/tex.exe", c.FileAcl)) {
            GTEST_SKIP() << "the file system keeps no ACLs";
        }
        ASSERT_EQ(Backup("dir", "tex.exe"), "dir/tex.exe.~1~");
        if (c.CopyAcl != nullptr) {
            ASSERT_TRUE(SetAcl("dir/tex.exe.~1~", c.CopyAcl));
        }
        if (c.CopyMode != 0) {
            ASSERT_EQ(chmod("dir/tex.exe.~1~", c.CopyMode), 0);
        }
        FileSlot live{};
        FileSlot copy{};
        ASSERT_EQ(files_->OpenExisting(&live, "dir", "tex.exe"), IoOk);
        ASSERT_EQ(files_->OpenBackup(&copy, "dir/tex.exe.~1~"), IoOk);
        EXPECT_EQ(files_->TrustBackup(&live, &copy), c.Want);
        EXPECT_EQ(files_->Close(&copy), IoOk);
        EXPECT_EQ(files_->Close(&live), IoOk);
    }
}
#endif

// Only a file open for patching is copied.
TEST_F(BackupTest, RefusedForAClosedOrReadOnlySlot) {
    unit::WriteFile("tex.exe", Content());
    FileSlot slot{};
    char backup[FilePathSize] = "junk";
    EXPECT_EQ(files_->MakeBackup(&slot, 1, backup), IoBadHandle);
    EXPECT_STREQ(backup, "");
    int writeError = 0;
    ASSERT_EQ(files_->OpenReadOnly(&slot, nullptr, "tex.exe", &writeError), IoOk);
    EXPECT_EQ(files_->MakeBackup(&slot, 1, backup), IoBadHandle);
    EXPECT_EQ(files_->Close(&slot), IoOk);
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
}

}  // namespace
