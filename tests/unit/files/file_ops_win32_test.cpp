// The Windows file layer itself: which file a name opens, what is refused,
// that a held file cannot be changed by others, and that a patch in place
// keeps the stamp (in the 100 ns unit of Windows file times).
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files/file_ops.h"
#include "unit/scratch_dir.h"
#include "words/io_errors.h"

namespace {

namespace fs = std::filesystem;

class Win32FilesTest : public unit::ScratchDirTest {
  protected:
    const FileOps* files_ = SystemFiles();

    void TearDown() override {
        // Read-only files would stay behind.
        for (const auto& entry : fs::recursive_directory_iterator(Dir())) {
            SetFileAttributesA(entry.path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
        }
        unit::ScratchDirTest::TearDown();
    }
};

TEST_F(Win32FilesTest, RefusesReadOnlyFilesAndDirectories) {
    const struct {
        const char* Name;
        void (*Make)();
        int Expected = IoAccessDenied;
    } cases[] = {
        {"read-only attribute",
         [] {
             unit::WriteFile("tex.exe", unit::Bytes("data"));
             ASSERT_TRUE(SetFileAttributesA("tex.exe", FILE_ATTRIBUTE_READONLY));
         }},
        {"read-only with other attributes",
         [] {
             unit::WriteFile("tex.exe", unit::Bytes("data"));
             ASSERT_TRUE(SetFileAttributesA("tex.exe", FILE_ATTRIBUTE_READONLY |
                                                           FILE_ATTRIBUTE_ARCHIVE |
                                                           FILE_ATTRIBUTE_HIDDEN));
         }},
        {"directory", [] { fs::create_directory("tex.exe"); }, IoNotRegular},
        {"directory as the only case variant", [] { fs::create_directory("TEX.EXE"); },
         IoNotRegular},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string dir = Dir() + "/row" + std::to_string(row++);
        fs::create_directory(dir);
        fs::current_path(dir);
        c.Make();
        FileSlot slot{};
        EXPECT_EQ(files_->OpenExisting(&slot, nullptr, "tex.exe"), c.Expected);
        EXPECT_FALSE(slot.Open);
        fs::current_path(Dir());
    }
    // The same file without the attribute opens.
    fs::current_path(Dir() + "/row0");
    ASSERT_TRUE(SetFileAttributesA("tex.exe", FILE_ATTRIBUTE_NORMAL));
    int result = -1;
    EXPECT_EQ(unit::OpenAndRead(files_, nullptr, "tex.exe", &result), "data");
    EXPECT_EQ(result, IoOk);
}

// Between the check and the write no other program may change the file;
// reading it stays possible.
TEST_F(Win32FilesTest, AHeldFileCanBeReadButNotChangedByOthers) {
    unit::WriteFile("tex.exe", unit::Bytes("0123456789"));
    FileSlot slot{};
    ASSERT_EQ(files_->OpenExisting(&slot, nullptr, "tex.exe"), IoOk);

    HANDLE writer = CreateFileA("tex.exe", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD writerError = GetLastError();
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(writerError, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (writer != INVALID_HANDLE_VALUE) {
        CloseHandle(writer);
    }
    EXPECT_FALSE(DeleteFileA("tex.exe")) << "a held file must not be deleted";

    HANDLE reader = CreateFileA("tex.exe", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    if (reader != INVALID_HANDLE_VALUE) {
        CloseHandle(reader);
    }
    ASSERT_EQ(files_->Close(&slot), IoOk);

    // Once closed, others may write again.
    writer = CreateFileA("tex.exe", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE) {
        CloseHandle(writer);
    }
}

// A file held for patching is locked: another look at it (another run's
// -n) meets the lock, with the words of a file in use by another program;
// once it is closed, the look goes on.
TEST_F(Win32FilesTest, AHeldFileIsInUseForAnotherLook) {
    unit::WriteFile("tex.exe", unit::Bytes("0123456789"));
    FileSlot held{};
    ASSERT_EQ(files_->OpenExisting(&held, nullptr, "tex.exe"), IoOk);
    FileSlot look{};
    int writeError = 0;
    EXPECT_EQ(files_->OpenReadOnly(&look, nullptr, "tex.exe", &writeError), IoInUse);
    EXPECT_FALSE(look.Open);
    ASSERT_EQ(files_->Close(&held), IoOk);
    ASSERT_EQ(files_->OpenReadOnly(&look, nullptr, "tex.exe", &writeError), IoOk);
    // A look holds no lock: the file opens for patching meanwhile.
    EXPECT_EQ(files_->OpenExisting(&held, nullptr, "tex.exe"), IoOk);
    EXPECT_EQ(files_->Close(&held), IoOk);
    EXPECT_EQ(files_->Close(&look), IoOk);
}

// Looking at a file (--show) opens it for reading only, stands in no one's
// way and changes nothing; it tells what an open for patching would meet.
TEST_F(Win32FilesTest, ReadOnlyOpenTellsTheWriteErrorAndChangesNothing) {
    const unit::Stamp old = {900000000, 123456700};
    unit::WriteFile("tex.exe", unit::Bytes("0123456789"), old);
    unit::WriteFile("tex.poo", unit::Bytes("abc"), old);
    ASSERT_TRUE(SetFileAttributesA("tex.poo", FILE_ATTRIBUTE_READONLY));
    fs::create_directory("initex.exe");

    const struct {
        const char* Name;
        int Result, WriteError;
    } cases[] = {
        {"tex.exe", IoOk, IoOk},
        {"tex.poo", IoOk, IoAccessDenied},
        {"initex.exe", IoNotRegular, IoOk},
        {"nohelp.poo", IoFileNotFound, IoOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FileSlot slot{};
        int writeError = -1;
        EXPECT_EQ(files_->OpenReadOnly(&slot, nullptr, c.Name, &writeError), c.Result);
        EXPECT_EQ(slot.Open, c.Result == IoOk);
        if (c.Result != IoOk) {
            continue;
        }
        EXPECT_EQ(writeError, c.WriteError);
        // Another program may still change the file meanwhile.
        HANDLE writer = CreateFileA(c.Name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(writer, INVALID_HANDLE_VALUE);
        if (writer != INVALID_HANDLE_VALUE) {
            CloseHandle(writer);
        }
        uint8_t buffer[16];
        int got = 0;
        EXPECT_EQ(files_->ReadBlock(&slot, buffer, sizeof buffer, &got), IoOk);
        files_->SetStamp(&slot, {1, 0});
        EXPECT_EQ(files_->Close(&slot), IoOk);
        EXPECT_EQ(unit::MTime(c.Name), old);
    }
    EXPECT_EQ(unit::ReadText("tex.exe"), "0123456789");
}

TEST_F(Win32FilesTest, ChangesIntoAnExistingDirectoryOnly) {
    fs::create_directory("dist");
    EXPECT_EQ(files_->ChangeDirectory("dist"), IoOk);
    EXPECT_EQ(fs::current_path(), fs::path(Dir()) / "dist");
    EXPECT_NE(files_->ChangeDirectory("nowhere"), IoOk);
    EXPECT_EQ(fs::current_path(), fs::path(Dir()) / "dist");
    fs::current_path(Dir());
}

// Right before a write the name must still lead to the file as opened.
TEST_F(Win32FilesTest, UnchangedHoldsForTheFileAsOpenedOnly) {
    unit::WriteFile("tex.exe", unit::Bytes("0123456789"));
    FileSlot slot{};
    ASSERT_EQ(files_->OpenExisting(&slot, nullptr, "tex.exe"), IoOk);
    EXPECT_TRUE(files_->Unchanged(&slot));
    EXPECT_TRUE(files_->Unchanged(&slot)) << "asking changes nothing";
    // A write renews the file's time: no longer the file as it was checked.
    ASSERT_EQ(files_->WriteBlock(&slot, reinterpret_cast<const uint8_t*>("ab"), 2), IoOk);
    EXPECT_FALSE(files_->Unchanged(&slot));
    ASSERT_EQ(files_->Close(&slot), IoOk);
    EXPECT_FALSE(files_->Unchanged(&slot)) << "a closed slot";
}

// The room a file takes on its volume.
int64_t Allocated(const char* path) {
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    FILE_STANDARD_INFO info = {};
    bool got = h != INVALID_HANDLE_VALUE &&
               GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
    }
    return got ? info.AllocationSize.QuadPart : -1;
}

// `count` bytes of `path` at `offset`.
std::vector<uint8_t> BytesAt(const char* path, int64_t offset, DWORD count) {
    std::vector<uint8_t> bytes(count);
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (h == INVALID_HANDLE_VALUE || !ReadFile(h, bytes.data(), count, &got, &at)) {
        got = 0;
    }
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
    }
    bytes.resize(got);
    return bytes;
}

// A sparse file of 64 MB holding a few kilobytes gets a backup that is
// sparse too: its bytes, its size, and about the room the file takes.
TEST_F(Win32FilesTest, ASparseFilesBackupIsSparse) {
    const int64_t distant = 64LL * 1024 * 1024;
    std::vector<uint8_t> head(20000), tail(100);
    for (size_t i = 0; i < head.size(); i++) {
        head[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    for (size_t i = 0; i < tail.size(); i++) {
        tail[i] = static_cast<uint8_t>(i + 3);
    }
    {
        HANDLE h = CreateFileA("tex.exe", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD returned = 0;
        DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
        DWORD put = 0;
        EXPECT_TRUE(WriteFile(h, head.data(), static_cast<DWORD>(head.size()), &put, nullptr));
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(distant);
        at.OffsetHigh = static_cast<DWORD>(distant >> 32);
        EXPECT_TRUE(WriteFile(h, tail.data(), static_cast<DWORD>(tail.size()), &put, &at));
        CloseHandle(h);
    }
    const int64_t original = Allocated("tex.exe");
    ASSERT_GE(original, 0);
    if (original > distant / 2) {
        GTEST_SKIP() << "this volume keeps no sparse files";
    }
    FileSlot slot{};
    ASSERT_EQ(files_->OpenExisting(&slot, nullptr, "tex.exe"), IoOk);
    char backup[FilePathSize];
    ASSERT_EQ(files_->MakeBackup(&slot, 1, backup), IoOk);
    EXPECT_EQ(files_->Close(&slot), IoOk);
    EXPECT_EQ(fs::file_size("tex.exe.~1~"), fs::file_size("tex.exe"));
    EXPECT_LE(Allocated("tex.exe.~1~"), original + 1024 * 1024)
        << "the backup takes " << Allocated("tex.exe.~1~") << " bytes, the file " << original;
    EXPECT_EQ(BytesAt("tex.exe.~1~", 0, 20000), head);
    EXPECT_EQ(BytesAt("tex.exe.~1~", distant, 100), tail);
    EXPECT_EQ(BytesAt("tex.exe.~1~", distant / 2, 4096), std::vector<uint8_t>(4096));
}

}  // namespace
