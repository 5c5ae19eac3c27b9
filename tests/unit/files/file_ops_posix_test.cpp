// The system file layer itself: which file a name opens, what is refused,
// and that a patch in place keeps links, permissions and the stamp.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "files/file_ops.h"
#include "files/file_ops_posix.h"
#include "files/folder_walk.h"
#include "unit/scratch_dir.h"
#include "words/io_errors.h"

namespace {

namespace fs = std::filesystem;

class PosixFilesTest : public unit::ScratchDirTest {
  protected:
    const FileOps* files_ = SystemFiles();
};

TEST_F(PosixFilesTest, RefusesWhatIsNotAWritableRegularFileEvenAsRoot) {
    const struct {
        const char* Name;
        void (*Make)();
    } cases[] = {
        {"directory", [] { fs::create_directory("tex.exe"); }},
        {"directory as the only case variant", [] { fs::create_directory("TEX.EXE"); }},
        {"FIFO", [] { ASSERT_EQ(mkfifo("tex.exe", 0666), 0); }},
        {"device behind a symlink", [] { fs::create_symlink("/dev/null", "tex.exe"); }},
        {"dangling symlink", [] { fs::create_symlink("nowhere.exe", "tex.exe"); }},
        {"no write permission bit",
         [] {
             unit::WriteFile("tex.exe", unit::Bytes("data"));
             ASSERT_EQ(chmod("tex.exe", 0444), 0);
         }},
        {"no permission bits at all",
         [] {
             unit::WriteFile("tex.exe", unit::Bytes("data"));
             ASSERT_EQ(chmod("tex.exe", 0), 0);
         }},
        {"symlink to a read-only file",
         [] {
             unit::WriteFile("real.exe", unit::Bytes("data"));
             ASSERT_EQ(chmod("real.exe", 0555), 0);
             fs::create_symlink("real.exe", "tex.exe");
         }},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string dir = Dir() + "/row" + std::to_string(row++);
        fs::create_directory(dir);
        fs::current_path(dir);
        c.Make();

        // An open that waited on the FIFO would never come back by itself.
        const FileOps* files = files_;
        auto open = std::async(std::launch::async, [files] {
            FileSlot slot{};
            int result = files->OpenExisting(&slot, nullptr, "tex.exe");
            bool wasOpen = slot.Open;
            if (wasOpen) {
                files->Close(&slot);
            }
            return std::make_pair(result, wasOpen);
        });
        if (open.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // Release the waiting open before failing.
            int fd = ::open("tex.exe", O_RDWR | O_NONBLOCK);
            open.wait();
            if (fd >= 0) {
                close(fd);
            }
            ADD_FAILURE() << "the open waited";
        }
        auto [result, wasOpen] = open.get();
        EXPECT_NE(result, IoOk);
        EXPECT_FALSE(wasOpen);
        fs::current_path(Dir());
    }
}

// "No write permission bit at all" means none of the three: a file that
// only its group or others may write is not read-only, and root opens it.
TEST_F(PosixFilesTest, AWriteBitForGroupOrOthersAloneIsNoReadOnlyFile) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root may open a file whose owner lacks the write bit";
    }
    for (mode_t mode : {0020, 0002, 0464, 0446, 0222}) {
        SCOPED_TRACE(::testing::Message() << "mode 0" << std::oct << mode);
        unit::WriteFile("tex.exe", unit::Bytes("data"));
        ASSERT_EQ(chmod("tex.exe", mode), 0);
        int result = -1;
        EXPECT_EQ(unit::OpenAndRead(files_, nullptr, "tex.exe", &result), "data");
        EXPECT_EQ(result, IoOk);
        ASSERT_EQ(unlink("tex.exe"), 0);
    }
}

// The README's table of I/O error numbers, from the system's error values.
TEST(PosixErrorNumbers, FollowTheTableOfIoErrors) {
    const struct {
        int Errno;
        int Expected;
    } cases[] = {
        {ENOENT, 2},  {ENOTDIR, 3}, {EACCES, 5},   {EPERM, 5},    {EISDIR, 5},
        {ETXTBSY, 5}, {EBADF, 6},   {ENOSPC, 101}, {EDQUOT, 101}, {EFBIG, 101},
        {EROFS, 150}, {ENXIO, 152}, {ENODEV, 152}, {EIO, 162},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorNumber(c.Errno), c.Expected) << strerror(c.Errno);
    }
    // A refused open tells these causes apart; the rest as above.
    const struct {
        int Errno;
        int Expected;
    } opens[] = {{EPERM, 12}, {EISDIR, 13}, {ETXTBSY, 33}, {EACCES, 5}, {EROFS, 150}};
    for (const auto& c : opens) {
        EXPECT_EQ(OpenErrorNumber(c.Errno), c.Expected) << strerror(c.Errno);
    }
}

// Runs `body` in a child process (for what must not touch this one: another
// user, a limit, a mount namespace) and returns its exit code, -1 if it did
// not exit.
template <typename Body>
int InChild(Body body) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        _exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// Exit code of a child that could not set up its conditions.
constexpr int kCannotArrange = 200;

// Real failures of the system, as the layer reports them.
TEST_F(PosixFilesTest, ReportsRealSystemErrorsByTheirIoErrorNumbers) {
    const FileOps* files = files_;
    auto openResult = [files] {
        FileSlot slot{};
        int result = files->OpenExisting(&slot, nullptr, "tex.exe");
        if (slot.Open) {
            files->Close(&slot);
        }
        return result;
    };
    // Opens tex.exe and writes 66 bytes at `offset`; the write's result.
    auto writeResult = [files](int64_t offset) {
        FileSlot slot{};
        if (files->OpenExisting(&slot, nullptr, "tex.exe") != IoOk ||
            files->Seek(&slot, offset) != IoOk) {
            return kCannotArrange;
        }
        uint8_t field[66] = {};
        int result = files->WriteBlock(&slot, field, sizeof field);
        files->Close(&slot);
        return result;
    };

    {
        SCOPED_TRACE("no such file: no entry of that name");
        EXPECT_EQ(openResult(), IoFileNotFound);
    }
    {
        // An entry that leads nowhere is not "no entry": a pool file is then
        // not looked for in formats instead.
        SCOPED_TRACE("path not found: a dangling symlink");
        fs::create_symlink("nowhere.exe", "tex.exe");
        EXPECT_EQ(openResult(), IoPathNotFound);
        fs::remove("tex.exe");
    }
    {
        SCOPED_TRACE("path not found: a symlink through a regular file");
        unit::WriteFile("plain", unit::Bytes("data"));
        fs::create_symlink("plain/tex.exe", "tex.exe");
        EXPECT_EQ(openResult(), IoPathNotFound);
        fs::remove("tex.exe");
    }
    {
        SCOPED_TRACE("file busy: a running program");
        fs::create_symlink("/proc/self/exe", "tex.exe");
        EXPECT_EQ(openResult(), IoFileBusy);
        fs::remove("tex.exe");
    }
    {
        SCOPED_TRACE("access denied: no read permission for this user");
        unit::WriteFile("tex.exe", unit::Bytes("data"));
        ASSERT_EQ(chmod("tex.exe", 0200), 0);
        EXPECT_EQ(InChild([&] {
                      // Root may open anything: look as nobody instead, who
                      // may search the directory but not read the file.
                      if (geteuid() == 0 && (chmod(Dir().c_str(), 0711) != 0 ||
                                             setuid(support::kUnprivilegedUid) != 0)) {
                          return kCannotArrange;
                      }
                      return openResult();
                  }),
                  IoAccessDenied);
        fs::remove("tex.exe");
    }
    {
        SCOPED_TRACE("read and write fault: a file whose every byte fails");
        // Offset 0 of the process's memory is never mapped: reading and
        // writing there fail with EIO and change nothing.
        fs::create_symlink("/proc/self/mem", "tex.exe");
        FileSlot slot{};
        ASSERT_EQ(files->OpenExisting(&slot, nullptr, "tex.exe"), IoOk);
        uint8_t buffer[16] = {};
        int got = -1;
        ASSERT_EQ(files->Seek(&slot, 0), IoOk);
        EXPECT_EQ(files->ReadBlock(&slot, buffer, sizeof buffer, &got), IoReadFault);
        EXPECT_EQ(got, 0);
        ASSERT_EQ(files->Seek(&slot, 0), IoOk);
        EXPECT_EQ(files->WriteBlock(&slot, buffer, sizeof buffer), IoWriteFault);
        files->Close(&slot);
        fs::remove("tex.exe");
    }
    {
        SCOPED_TRACE("disk full: beyond the file size this process may write");
        unit::WriteFile("tex.exe", unit::Bytes("data"));
        EXPECT_EQ(
            InChild([&] {
                struct rlimit limit = {1024, 1024};
                if (signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                    return kCannotArrange;
                }
                return writeResult(4096);
            }),
            IoDiskFull);
        fs::remove("tex.exe");
    }
}

// A file system of one page, and one mounted read-only: they need a mount
// namespace of their own, which root can make.
TEST_F(PosixFilesTest, ReportsAFullAndAReadOnlyFileSystem) {
    const FileOps* files = files_;
    fs::create_directory("mnt");
    auto inOwnMount = [&](const char* options, bool readOnly, auto then) {
        return InChild([&] {
            if (unshare(CLONE_NEWNS) != 0 ||
                mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("orvexset-test", "mnt", "tmpfs", 0, options) != 0 || chdir("mnt") != 0) {
                return kCannotArrange;
            }
            std::vector<uint8_t> data(100, 'x');
            if (!sample::WriteFileWithTime("tex.exe", data, 1000000000, 1) ||
                (readOnly &&
                 mount("orvexset-test", ".", "tmpfs", MS_REMOUNT | MS_RDONLY, options) != 0)) {
                return kCannotArrange;
            }
            return then();
        });
    };
    int full = inOwnMount("size=4k", false, [files] {
        FileSlot slot{};
        uint8_t field[66] = {};
        if (files->OpenExisting(&slot, nullptr, "tex.exe") != IoOk ||
            files->Seek(&slot, 65536) != IoOk) {
            return kCannotArrange;
        }
        int result = files->WriteBlock(&slot, field, sizeof field);
        files->Close(&slot);
        return result;
    });
    if (full == kCannotArrange) {
        GTEST_SKIP() << "cannot mount a file system of its own here (needs root)";
    }
    EXPECT_EQ(full, IoDiskFull);
    EXPECT_EQ(inOwnMount("size=64k", true,
                         [files] {
                             FileSlot slot{};
                             int result = files->OpenExisting(&slot, nullptr, "tex.exe");
                             if (slot.Open) {
                                 files->Close(&slot);
                             }
                             return result;
                         }),
              IoWriteProtected);
}

// The file is changed through the open descriptor: a symlink is followed,
// the inode, its other names and its permissions stay, the stamp is kept.
TEST_F(PosixFilesTest, PatchesInPlaceKeepingLinksPermissionsAndStamp) {
    fs::create_directory("store");
    unit::WriteFile("store/real.exe", unit::Bytes("0123456789"), unit::OldStamp(4));
    ASSERT_EQ(chmod("store/real.exe", 0640), 0);
    fs::create_symlink("store/real.exe", "tex.exe");
    fs::create_hard_link("store/real.exe", "other.exe");
    struct stat before;
    ASSERT_EQ(stat("store/real.exe", &before), 0);

    FileSlot slot{};
    ASSERT_EQ(files_->OpenExisting(&slot, nullptr, "tex.exe"), IoOk);
    ASSERT_EQ(files_->Seek(&slot, 4), IoOk);
    ASSERT_EQ(files_->WriteBlock(&slot, reinterpret_cast<const uint8_t*>("ab"), 2), IoOk);
    ASSERT_EQ(files_->Close(&slot), IoOk);
    EXPECT_FALSE(slot.Open);

    EXPECT_TRUE(fs::is_symlink("tex.exe"));
    EXPECT_EQ(unit::ReadText("store/real.exe"), "0123ab6789");
    EXPECT_EQ(unit::ReadText("other.exe"), "0123ab6789");
    struct stat after;
    ASSERT_EQ(stat("store/real.exe", &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(unit::MTime("store/real.exe"), unit::OldStamp(4));
}

// The descriptors this process has open.
int OpenDescriptors() {
    int n = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        n++;
    }
    return n;
}

// Files open at once in one folder share its hold, and each keeps it to its
// own close: the last one open still makes its backup there. A file opened
// after the current directory changed (by the file layer, or by a folder
// walk entering a folder) is found in the new one, and its backup made
// there, though a file of the old one is still open. Nothing stays open
// after the last close.
TEST_F(PosixFilesTest, EachFileKeepsTheFolderItWasFoundInToItsClose) {
    const struct {
        const char* Name;
        bool (*Enter)(const FileOps* files);
    } ways[] = {
        {"changed by the file layer",
         [](const FileOps* files) { return files->ChangeDirectory("sub") == IoOk; }},
        {"entered by a folder walk",
         [](const FileOps*) {
             const FolderPort* folders = SystemFolders();
             int64_t handle = -1;
             FolderKey key{};
             if (folders->Open(-1, "sub", false, &handle, &key) != IoOk) {
                 return false;
             }
             const bool entered = folders->Enter(handle) == IoOk;
             folders->CloseFolder(handle);
             return entered;
         }},
    };
    int row = 0;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.Name);
        const std::string dir = Dir() + "/row" + std::to_string(row++);
        fs::create_directory(dir);
        fs::current_path(dir);
        unit::WriteFile("tex.exe", unit::Bytes("outer tex"));
        unit::WriteFile("initex.exe", unit::Bytes("outer initex"));
        fs::create_directory("sub");
        unit::WriteFile("sub/tex.exe", unit::Bytes("inner tex"));
        const int before = OpenDescriptors();

        FileSlot first{}, second{}, inner{};
        ASSERT_EQ(files_->OpenExisting(&first, nullptr, "tex.exe"), IoOk);
        ASSERT_EQ(files_->OpenExisting(&second, nullptr, "initex.exe"), IoOk);
        ASSERT_EQ(files_->Close(&first), IoOk);
        char backup[FilePathSize];
        EXPECT_EQ(files_->MakeBackup(&second, 1, backup), IoOk);

        ASSERT_TRUE(way.Enter(files_));
        ASSERT_EQ(files_->OpenExisting(&inner, nullptr, "tex.exe"), IoOk);
        uint8_t read[16] = {};
        int got = 0;
        ASSERT_EQ(files_->Seek(&inner, 0), IoOk);
        ASSERT_EQ(files_->ReadBlock(&inner, read, sizeof read, &got), IoOk);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(read), static_cast<size_t>(got)),
                  "inner tex");
        EXPECT_EQ(files_->MakeBackup(&inner, 1, backup), IoOk);
        EXPECT_EQ(files_->Close(&inner), IoOk);
        EXPECT_EQ(files_->Close(&second), IoOk);
        EXPECT_EQ(OpenDescriptors(), before);

        fs::current_path(dir);
        EXPECT_EQ(unit::ReadText("initex.exe.~1~"), "outer initex");
        EXPECT_EQ(unit::ReadText("sub/tex.exe.~1~"), "inner tex");
        EXPECT_FALSE(fs::exists("tex.exe.~1~"));
    }
}

// Each open holds the whole file locked until its close: a lock that another
// open file holds on any of its bytes refuses an open for patching, and a
// write lock refuses an open for looking too; two names of one file opened
// in the same run do not stand in each other's way.
TEST_F(PosixFilesTest, AnOpenMeetsTheLocksOfOtherOpenFilesNotItsOwn) {
    unit::WriteFile("tex.exe", unit::Bytes(std::string(200, 'x')));
    fs::create_hard_link("tex.exe", "initex.exe");
    struct Case {
        const char* Name;
        short Lock;  // held by another open of the file on bytes 100..103; -1: none
        int Patch, Look;
    } cases[] = {
        {"no lock", -1, IoOk, IoOk},
        {"a write lock on a few bytes", F_WRLCK, IoInUse, IoInUse},
        {"a read lock on a few bytes", F_RDLCK, IoInUse, IoOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        int other = open("tex.exe", O_RDWR);
        ASSERT_GE(other, 0);
        struct flock lock = {};
        lock.l_type = c.Lock;
        lock.l_whence = SEEK_SET;
        lock.l_start = 100;
        lock.l_len = 4;
        if (c.Lock >= 0) {
            ASSERT_EQ(fcntl(other, F_OFD_SETLK, &lock), 0);
        }
        FileSlot slot{};
        int writeError = 0;
        EXPECT_EQ(files_->OpenExisting(&slot, nullptr, "tex.exe"), c.Patch);
        EXPECT_EQ(slot.Open, c.Patch == IoOk);
        if (slot.Open) {
            // Held: another open now meets it, and the other name of the same
            // file opens all the same in this run.
            lock.l_type = F_RDLCK;
            lock.l_start = 0;
            lock.l_len = 1;
            EXPECT_EQ(fcntl(other, F_OFD_GETLK, &lock), 0);
            EXPECT_EQ(lock.l_type, F_WRLCK);
            FileSlot link{};
            EXPECT_EQ(files_->OpenExisting(&link, nullptr, "initex.exe"), IoOk);
            EXPECT_EQ(files_->Close(&link), IoOk);
            EXPECT_EQ(files_->Close(&slot), IoOk);
        }
        EXPECT_EQ(files_->OpenReadOnly(&slot, nullptr, "tex.exe", &writeError), c.Look);
        if (slot.Open) {
            EXPECT_EQ(files_->Close(&slot), IoOk);
        }
        close(other);
    }
}

// A file written, then written by another program before its close: after
// the flush, or between the write and the flush (the flush notes what the
// write left and finds it grown). The close puts no time back over that
// write and says why; without the other write the time is put back.
TEST_F(PosixFilesTest, TheCloseSetsNoTimeBackOverAnotherProgramsWrite) {
    enum When { None, AfterTheFlush, BeforeTheFlush };
    const struct {
        const char* Name;
        When Other;
        const char* After;
    } cases[] = {
        {"none", None, "01ab456789"},
        {"another write after the flush", AfterTheFlush, "01ab4567Z9"},
        {"another write, growing it, before the flush", BeforeTheFlush, "01ab456789Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        unit::WriteFile("tex.poo", unit::Bytes("0123456789"), unit::OldStamp(6));
        FileSlot slot{};
        ASSERT_EQ(files_->OpenExisting(&slot, nullptr, "tex.poo"), IoOk);
        ASSERT_EQ(files_->Seek(&slot, 2), IoOk);
        ASSERT_EQ(files_->WriteBlock(&slot, reinterpret_cast<const uint8_t*>("ab"), 2), IoOk);
        auto otherWrite = [](off_t at) {
            // A tick of the file system's clock later.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            int fd = open("tex.poo", O_WRONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(pwrite(fd, "Z", 1, at), 1);
            close(fd);
        };
        if (c.Other == BeforeTheFlush) {
            otherWrite(10);
        }
        ASSERT_EQ(files_->Flush(&slot), c.Other == BeforeTheFlush ? IoWrittenByOther : IoOk);
        EXPECT_EQ(files_->WrittenOnlyHere(&slot), c.Other != BeforeTheFlush);
        if (c.Other == AfterTheFlush) {
            otherWrite(8);
            EXPECT_FALSE(files_->WrittenOnlyHere(&slot));
        }
        EXPECT_EQ(files_->Close(&slot), c.Other == None ? IoOk : IoWrittenByOther);
        EXPECT_EQ(unit::ReadText("tex.poo"), c.After);
        EXPECT_EQ(unit::MTime("tex.poo") == unit::OldStamp(6), c.Other == None)
            << unit::MTime("tex.poo");
    }
}

}  // namespace

namespace {

// Whether the file's time can be put back is found out when it is opened, and
// a time that cannot be put back after the write makes the close fail.
TEST_F(PosixFilesTest, ATimeThatCannotBeKeptIsRefusedAtTheOpenOrFailsTheClose) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to act as the file's owner and as another user";
    }
    const FileOps* files = files_;
    unit::WriteFile("tex.exe", unit::Bytes("0123456789"), unit::OldStamp(3));
    ASSERT_EQ(chmod("tex.exe", 0666), 0);
    ASSERT_EQ(chmod(Dir().c_str(), 0777), 0);
    constexpr uid_t kOther = support::kUnprivilegedUid;

    // Another user's file: refused at the open, nothing changed.
    EXPECT_EQ(InChild([files] {
                  if (setegid(kOther) != 0 || seteuid(kOther) != 0) {
                      return kCannotArrange;
                  }
                  FileSlot slot{};
                  int result = files->OpenExisting(&slot, nullptr, "tex.exe");
                  return slot.Open ? kCannotArrange + 1 : result;
              }),
              IoStampDenied);
    EXPECT_EQ(unit::MTime("tex.exe"), unit::OldStamp(3));

    // The user's own file at the open, another's by the close: the write is
    // made, and the close reports that the time could not be put back.
    ASSERT_EQ(chown("tex.exe", kOther, kOther), 0);
    EXPECT_EQ(InChild([files] {
                  if (seteuid(kOther) != 0) {
                      return kCannotArrange;
                  }
                  FileSlot slot{};
                  if (files->OpenExisting(&slot, nullptr, "tex.exe") != IoOk) {
                      return kCannotArrange + 1;
                  }
                  if (files->Seek(&slot, 2) != IoOk ||
                      files->WriteBlock(&slot, reinterpret_cast<const uint8_t*>("ab"), 2) != IoOk) {
                      return kCannotArrange + 2;
                  }
                  if (seteuid(0) != 0 || chown("tex.exe", 0, 0) != 0 || seteuid(kOther) != 0) {
                      return kCannotArrange + 3;
                  }
                  return files->Close(&slot);
              }),
              IoAccessDenied);
    EXPECT_EQ(unit::ReadText("tex.exe"), "01ab456789");
    EXPECT_NE(unit::MTime("tex.exe"), unit::OldStamp(3));
}

// The user is asked once a run: a run that starts (the system's files taken
// again) after the process became another user acts as that user, though
// the run before it asked as root.
TEST_F(PosixFilesTest, EachRunActsAsTheUserItStartsAs) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to act as root and then as another user";
    }
    unit::WriteFile("tex.exe", unit::Bytes("0123456789"), unit::OldStamp(3));
    ASSERT_EQ(chmod("tex.exe", 0666), 0);
    ASSERT_EQ(chmod(Dir().c_str(), 0777), 0);
    FileSlot slot{};
    ASSERT_EQ(files_->OpenExisting(&slot, nullptr, "tex.exe"), IoOk);
    ASSERT_EQ(files_->Close(&slot), IoOk);
    EXPECT_EQ(InChild([] {
                  constexpr uid_t kOther = support::kUnprivilegedUid;
                  if (setegid(kOther) != 0 || seteuid(kOther) != 0) {
                      return kCannotArrange;
                  }
                  const FileOps* run = SystemFiles();
                  FileSlot other{};
                  int result = run->OpenExisting(&other, nullptr, "tex.exe");
                  return other.Open ? kCannotArrange + 1 : result;
              }),
              IoStampDenied);
    EXPECT_EQ(unit::MTime("tex.exe"), unit::OldStamp(3));
}

}  // namespace
