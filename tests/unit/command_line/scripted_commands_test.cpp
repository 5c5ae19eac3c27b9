// The runs without the dialogue over the faulty file layer: what --show
// opens, and the failures that only a faulty layer can bring about.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <set>
#include <string>
#include <vector>

#include "command_line/scripted_commands.h"
#include "console/console.h"
#include "file_kinds/dir_field.h"
#include "sample_dist.h"
#include "unit/scratch_dir.h"
#include "words/io_errors.h"

namespace {

using unit::SameBytes;

const std::string kAllShown =
    "tex.exe: C:\\TEX\\FMT\\\n"
    "initex.exe: C:\\TEX\\FMT\\\n"
    "tex.poo: input C: font C:\n"
    "nohelp.poo: input C: font C:\n";

class ScriptedTest : public unit::ScratchDirTest {
  protected:
    sample::DistributionSpec spec_;

    void SetUp() override {
        unit::ScratchDirTest::SetUp();
        TheOptions = Options{};
        ASSERT_TRUE(sample::MakeDistribution(".", spec_));
    }

    // The options the command line gives the commands.
    static inline Options TheOptions;

    static int Show() {
        int code = -1;
        EXPECT_EQ(fake::RunToEnd([&] { code = ShowSettings(TheOptions); }), fake::Returned);
        return code;
    }

    // --dir with `path` as the command line gives it.
    static int SetDir(const std::string& path) {
        TheOptions.NewDir.Bytes[0] = static_cast<uint8_t>(path.size());
        for (size_t i = 0; i < path.size(); i++) {
            TheOptions.NewDir.Bytes[1 + i] = static_cast<uint8_t>(path[i]);
        }
        EXPECT_EQ(NormaliseEntry(&TheOptions.NewDir), EntryResult::Accepted);
        int code = -1;
        EXPECT_EQ(fake::RunToEnd([&] { code = SetDirectory(TheOptions, TheOptions.NewDir.Bytes); }),
                  fake::Returned);
        return code;
    }

    static int MoveTo(char letter) {
        TheOptions.NewDrive = static_cast<uint8_t>(letter);
        int code = -1;
        EXPECT_EQ(fake::RunToEnd([&] { code = SetDrive(TheOptions, TheOptions.NewDrive); }),
                  fake::Returned);
        return code;
    }

    std::string FieldOf(sample::DistributionFile file) const {
        const sample::ExecutableSpec& exe = file == sample::TexExe ? spec_.Tex : spec_.IniTex;
        return sample::ReadFieldText(sample::ReadWholeFile(sample::PathOf(".", spec_, file)),
                                     sample::FieldOffset(exe));
    }
};

TEST_F(ScriptedTest, ShowOpensEveryFileReadOnlyAndClosesIt) {
    EXPECT_EQ(Show(), 0);
    EXPECT_PRED_FORMAT2(SameBytes, fake::Output(), kAllShown);
    EXPECT_TRUE(fake::EventsOf(fake::FileEvent::Open).empty()) << fake::EventLog();
    EXPECT_TRUE(fake::Writes().empty()) << fake::EventLog();
    EXPECT_TRUE(fake::EventsOf(fake::FileEvent::SetStamp).empty()) << fake::EventLog();
    std::multiset<std::string> looked, closed;
    for (const fake::FileEvent& e : fake::EventsOf(fake::FileEvent::Look)) {
        looked.insert(e.File);
    }
    for (const fake::FileEvent& e : fake::EventsOf(fake::FileEvent::Close)) {
        closed.insert(e.File);
    }
    std::multiset<std::string> four = {"tex.exe", "initex.exe", "tex.poo", "nohelp.poo"};
    EXPECT_EQ(looked, four);
    EXPECT_EQ(closed, four);
    EXPECT_TRUE(fake::OpenFiles().empty());
}

struct ShowFault {
    const char* Name;
    fake::FileOp Op;
    std::string File;
    int Nth;
    std::string Out;
};

void PrintTo(const ShowFault& c, std::ostream* os) {
    *os << c.Name;
}

class ShowFaults : public ScriptedTest, public ::testing::WithParamInterface<ShowFault> {};

TEST_P(ShowFaults, TellTheReasonOnTheFilesLine) {
    const ShowFault& c = GetParam();
    fake::FailOn(c.Op, c.File, IoHardware, c.Nth);
    EXPECT_EQ(Show(), 9);
    EXPECT_PRED_FORMAT2(SameBytes, fake::Output(), c.Out);
    EXPECT_TRUE(fake::OpenFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Scripted, ShowFaults,
    ::testing::Values(ShowFault{"WindowUnreadable", fake::FileOp::Read, "tex.exe", 0,
                                "tex.exe: ! file error\n"
                                "initex.exe: C:\\TEX\\FMT\\\n"
                                "tex.poo: input C: font C:\n"
                                "nohelp.poo: input C: font C:\n"},
                      ShowFault{"FieldSeekFails", fake::FileOp::Seek, "initex.exe", 2,
                                "tex.exe: C:\\TEX\\FMT\\\n"
                                "initex.exe: ! file error\n"
                                "tex.poo: input C: font C:\n"
                                "nohelp.poo: input C: font C:\n"},
                      ShowFault{"PoolUnreadable", fake::FileOp::Read, "tex.poo", 0,
                                "tex.exe: C:\\TEX\\FMT\\\n"
                                "initex.exe: C:\\TEX\\FMT\\\n"
                                "tex.poo: ! file error\n"
                                "nohelp.poo: input C: font C:\n"},
                      ShowFault{"PoolCannotBeOpened", fake::FileOp::Open, "nohelp.poo", 0,
                                "tex.exe: C:\\TEX\\FMT\\\n"
                                "initex.exe: C:\\TEX\\FMT\\\n"
                                "tex.poo: input C: font C:\n"
                                "nohelp.poo: ! cannot be written: Input/output error\n"}),
    ::testing::PrintToStringParamName());

struct WriteFault {
    const char* Name;
    std::vector<std::pair<fake::FileOp, std::string>> Faults;  // each with its own error
    std::vector<int> Errors;
    std::string Out;
    std::string Err;
    int Code;
    bool TexWritten, IniWritten;
};

void PrintTo(const WriteFault& c, std::ostream* os) {
    *os << c.Name;
}

class WriteFaults : public ScriptedTest, public ::testing::WithParamInterface<WriteFault> {};

// A failed write or close is told, a file written before a failed write is
// put back and none after it written, every stamp is kept, and the exit code
// is the first failure's error number.
TEST_P(WriteFaults, AreToldAndGiveTheErrorNumber) {
    const WriteFault& c = GetParam();
    for (size_t i = 0; i < c.Faults.size(); i++) {
        fake::FailOn(c.Faults[i].first, c.Faults[i].second, c.Errors[i]);
    }
    int64_t texSec, texNsec, iniSec, iniNsec;
    sample::FileTimeOf(spec_, sample::TexExe, texSec, texNsec);
    sample::FileTimeOf(spec_, sample::IniTexExe, iniSec, iniNsec);

    EXPECT_EQ(SetDir("d:\\new"), c.Code);
    EXPECT_PRED_FORMAT2(SameBytes, fake::Output(), c.Out);
    EXPECT_PRED_FORMAT2(SameBytes, fake::ErrorOutput(), c.Err);
    EXPECT_EQ(FieldOf(sample::TexExe), c.TexWritten ? "D:\\NEW\\" : "C:\\TEX\\FMT\\");
    EXPECT_EQ(FieldOf(sample::IniTexExe), c.IniWritten ? "D:\\NEW\\" : "C:\\TEX\\FMT\\");
    EXPECT_EQ(unit::MTime("tex.exe"), (unit::Stamp{texSec, texNsec}));
    EXPECT_EQ(unit::MTime("initex.exe"), (unit::Stamp{iniSec, iniNsec}));
    EXPECT_TRUE(fake::OpenFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Scripted, WriteFaults,
    ::testing::Values(WriteFault{"FirstWriteFails",
                                 {{fake::FileOp::Write, "tex.exe"}},
                                 {IoDiskFull},
                                 "",
                                 "orvexset: tex.exe: File error (writing)\n"
                                 "orvexset: initex.exe: not written, since the change could not "
                                 "be completed\n",
                                 IoDiskFull,
                                 false,
                                 false},
                      WriteFault{"SecondWriteFailsTheFirstIsPutBack",
                                 {{fake::FileOp::Write, "initex.exe"}},
                                 {IoDiskFull},
                                 "",
                                 "orvexset: tex.exe: put back as it was, since the change could "
                                 "not be completed\n"
                                 "orvexset: initex.exe: File error (writing)\n",
                                 IoDiskFull,
                                 false,
                                 false},
                      WriteFault{"SecondCloseFails",
                                 {{fake::FileOp::Close, "initex.exe"}},
                                 {IoHardware},
                                 "tex.exe: C:\\TEX\\FMT\\ -> D:\\NEW\\\n",
                                 "orvexset: initex.exe: File error (closing)\n",
                                 IoHardware,
                                 true,
                                 true},
                      WriteFault{
                          "BothFailTheFirstGivesTheCode",
                          {{fake::FileOp::Close, "tex.exe"}, {fake::FileOp::Write, "initex.exe"}},
                          {IoNotReady, IoDiskFull},
                          "",
                          "orvexset: tex.exe: written, and could not be put back: No such device\n"
                          "orvexset: initex.exe: File error (writing)\n",
                          IoNotReady,
                          false,
                          false}),
    ::testing::PrintToStringParamName());

// A file changed between its check and the writes: found at its own
// re-check, right before its write; the file written before it is put back
// with its time, and nothing else is written.
TEST_F(ScriptedTest, FileChangedSinceItsCheckStopsEveryWrite) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows lets no other program change, replace or remove a file the "
                    "program holds (Win32FilesTest.AHeldFileCanBeReadButNotChangedByOthers)";
#endif
    std::string ini = sample::PathOf(".", spec_, sample::IniTexExe);
    std::vector<uint8_t> rewritten = sample::ReadWholeFile(ini);
    rewritten[10] ^= 1;
    fake::BeforeRecheck("initex.exe", [&] { unit::WriteFile(ini, rewritten, unit::OldStamp(5)); });
    const support::Snapshot before = support::TakeSnapshot(".", spec_);
    EXPECT_EQ(SetDir("d:\\new"), 9);
    EXPECT_PRED_FORMAT2(SameBytes, fake::Output(), "");
    EXPECT_PRED_FORMAT2(
        SameBytes, fake::ErrorOutput(),
        "orvexset: tex.exe: put back as it was, since the change could not be completed\n"
        "orvexset: initex.exe: changed since it was checked\n");
    EXPECT_TRUE(fake::EventsOf(fake::FileEvent::Write, "initex.exe").empty()) << fake::EventLog();
    EXPECT_TRUE(support::Unchanged(before.Files[sample::TexExe],
                                   support::StateOf(before.Paths[sample::TexExe])));
    EXPECT_TRUE(fake::OpenFiles().empty());
}

// Where the file system keeps no change time, a field rewritten with the
// file's size and time kept is told by the bytes read again right before
// its write.
TEST_F(ScriptedTest, FieldRewrittenWhereNoChangeTimeIsKeptStopsEveryWrite) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows lets no other program change, replace or remove a file the "
                    "program holds (Win32FilesTest.AHeldFileCanBeReadButNotChangedByOthers)";
#endif
    fake::NoChangeTimes();
    std::string ini = sample::PathOf(".", spec_, sample::IniTexExe);
    std::vector<uint8_t> rewritten = sample::ReadWholeFile(ini);
    rewritten[sample::FieldOffset(spec_.IniTex) + 1] = 'X';
    int64_t sec, nsec;
    sample::FileTimeOf(spec_, sample::IniTexExe, sec, nsec);
    fake::BeforeRecheck("initex.exe", [&] {
        unit::WriteFile(ini, rewritten, unit::Stamp{sec, nsec});
    });
    EXPECT_EQ(SetDir("d:\\new"), 9);
    EXPECT_PRED_FORMAT2(SameBytes, fake::Output(), "");
    EXPECT_PRED_FORMAT2(
        SameBytes, fake::ErrorOutput(),
        "orvexset: tex.exe: put back as it was, since the change could not be completed\n"
        "orvexset: initex.exe: changed since it was checked\n");
    EXPECT_TRUE(fake::EventsOf(fake::FileEvent::Write, "initex.exe").empty()) << fake::EventLog();
    EXPECT_TRUE(fake::OpenFiles().empty());
    EXPECT_EQ(sample::ReadWholeFile(ini), rewritten);
}

TEST_F(ScriptedTest, PoolFileChangedSinceItsCheckStopsTheMove) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows lets no other program change, replace or remove a file the "
                    "program holds (Win32FilesTest.AHeldFileCanBeReadButNotChangedByOthers)";
#endif
    std::string pool = sample::PathOf(".", spec_, sample::NoHelpPool);
    fake::BeforeRecheck("nohelp.poo", [&] {
        unit::WriteFile(pool, sample::ReadWholeFile(pool), unit::OldStamp(6));
    });
    const support::Snapshot before = support::TakeSnapshot(".", spec_);
    EXPECT_EQ(MoveTo('E'), 9);
    EXPECT_PRED_FORMAT2(SameBytes, fake::ErrorOutput(),
                        "orvexset: tex.exe: not written, since the change could not be completed\n"
                        "orvexset: initex.exe: not written, since the change could not be "
                        "completed\n"
                        "orvexset: tex.poo: put back as it was, since the change could not be "
                        "completed\n"
                        "orvexset: nohelp.poo: changed since it was checked\n");
    EXPECT_EQ(fake::Writes().size(), fake::EventsOf(fake::FileEvent::Write, "tex.poo").size())
        << fake::EventLog();
    EXPECT_TRUE(support::Unchanged(before.Files[sample::TexPool],
                                   support::StateOf(before.Paths[sample::TexPool])));
}

// Backups of one run under one number: a name of that number taken after
// the numbering (by another program, say) moves every file on to the next
// number, the one taken stays as it was, and no backup is left under the
// first number.
TEST_F(ScriptedTest, ANameTakenAfterTheNumberingMovesEveryBackupOn) {
    const std::vector<uint8_t> theirs = unit::Bytes("another program's");
    fake::BeforeRecheck("tex.exe", [&] { unit::WriteFile("initex.exe.~1~", theirs); });
    TheOptions.Backup = true;
    EXPECT_EQ(SetDir("d:\\new"), 0) << fake::ErrorOutput();
    TheOptions.Backup = false;
    EXPECT_PRED_FORMAT2(SameBytes, fake::Output(),
                        "tex.exe: C:\\TEX\\FMT\\ -> D:\\NEW\\ (backup tex.exe.~2~)\n"
                        "initex.exe: C:\\TEX\\FMT\\ -> D:\\NEW\\ (backup initex.exe.~2~)\n");
    EXPECT_EQ(sample::ReadWholeFile("initex.exe.~1~"), theirs);
    EXPECT_FALSE(std::filesystem::exists("tex.exe.~1~"));
    EXPECT_TRUE(std::filesystem::exists("tex.exe.~2~"));
}

// A backup that cannot be made refuses the whole change: the backups made
// before it are removed, and nothing is written.
TEST_F(ScriptedTest, ABackupThatFailsRemovesTheOthersAndWritesNothing) {
    fake::FailOn(fake::FileOp::Backup, "initex.exe", IoDiskFull);
    TheOptions.Backup = true;
    EXPECT_EQ(SetDir("d:\\new"), 9);
    TheOptions.Backup = false;
    EXPECT_PRED_FORMAT2(SameBytes, fake::ErrorOutput(),
                        "orvexset: initex.exe: cannot make its backup: No space left on device\n");
    EXPECT_TRUE(fake::Writes().empty()) << fake::EventLog();
    EXPECT_EQ(fake::EventsOf(fake::FileEvent::Backup, "tex.exe").size(), 1u);
    for (const auto& e : std::filesystem::directory_iterator(".")) {
        EXPECT_EQ(e.path().string().find(".~"), std::string::npos) << e.path();
    }
    EXPECT_TRUE(fake::OpenFiles().empty());
}

// A patch that would reach past the file-size limit is refused at its
// check: every file past it is told, and nothing at all is written. Just
// below the limit the file passes.
TEST_F(ScriptedTest, FileSizeLimitRefusesEveryFileWhosePatchReachesPastIt) {
    const uint64_t inputs = static_cast<uint64_t>(spec_.NoHelpPool.InputsDriveOffset);
    const uint64_t texField = sample::FieldOffset(spec_.Tex);
    const uint64_t iniField = sample::FieldOffset(spec_.IniTex);
    ASSERT_LT(inputs + 20, std::min(texField, iniField));
    // Both executables' patches past it; the pool files' inside it.
    fake::LimitWrites(std::min(texField, iniField) + 65);
    EXPECT_EQ(MoveTo('E'), 9);
    EXPECT_PRED_FORMAT2(SameBytes, fake::Output(), "");
    EXPECT_PRED_FORMAT2(SameBytes, fake::ErrorOutput(),
                        "orvexset: tex.exe: its patch lies past the file size limit\n"
                        "orvexset: initex.exe: its patch lies past the file size limit\n");
    EXPECT_TRUE(fake::Writes().empty()) << fake::EventLog();
    EXPECT_TRUE(fake::OpenFiles().empty());

    support::ResetState();
    fake::LimitWrites(std::max(texField, iniField) + 66);
    EXPECT_EQ(MoveTo('E'), 0);
    EXPECT_EQ(fake::Writes().size(), 4u) << fake::EventLog();
}

// --drive checks all four files whatever refused one before them, so that
// every problem is told at once (the dialogue's P stops at the first).
TEST_F(ScriptedTest, DriveChecksTheExecutablesAfterARefusedPoolFile) {
    fake::FailOn(fake::FileOp::Open, "tex.poo", IoAccessDenied);
    fake::FailOn(fake::FileOp::Read, "initex.exe", IoHardware);
    EXPECT_EQ(MoveTo('E'), 9);
    EXPECT_PRED_FORMAT2(SameBytes, fake::Output(), "");
    EXPECT_PRED_FORMAT2(SameBytes, fake::ErrorOutput(),
                        "orvexset: initex.exe: file error\n"
                        "orvexset: tex.poo: cannot be written: Permission denied\n");
    EXPECT_TRUE(fake::Writes().empty()) << fake::EventLog();
    EXPECT_TRUE(fake::OpenFiles().empty());
}

// From the re-check right before the first write until the last close the
// break key and the terminating signals wait; the checks before are not held.
TEST_F(ScriptedTest, SignalsAreHeldFromTheFirstWriteToTheLastClose) {
    EXPECT_EQ(MoveTo('E'), 0);
    std::string held;
    for (const fake::FileEvent& e : fake::FileEvents()) {
        if (e.What == fake::FileEvent::Open || e.What == fake::FileEvent::Write ||
            e.What == fake::FileEvent::Close || e.What == fake::FileEvent::Recheck) {
            held += e.Held ? 'H' : '-';
        }
    }
    // The four opens of the checks, then for each file its own re-check and
    // write, then the four closes.
    EXPECT_EQ(held, "----HHHHHHHHHHHH") << fake::EventLog();
}

// A pool file that cannot be written: told with the error number as exit
// code, and since it is the first file written, nothing else is written.
TEST_F(ScriptedTest, FailedPoolWriteIsToldAndNothingElseIsWritten) {
    fake::FailOn(fake::FileOp::Write, "tex.poo", IoWriteProtected);
    EXPECT_EQ(MoveTo('E'), IoWriteProtected);
    EXPECT_PRED_FORMAT2(SameBytes, fake::Output(), "");
    const std::string notWritten = ": not written, since the change could not be completed\n";
    EXPECT_PRED_FORMAT2(SameBytes, fake::ErrorOutput(),
                        "orvexset: tex.exe" + notWritten + "orvexset: initex.exe" + notWritten +
                            "orvexset: tex.poo: File error (writing)\n" + "orvexset: nohelp.poo" +
                            notWritten);
    EXPECT_EQ(FieldOf(sample::TexExe), "C:\\TEX\\FMT\\");
    // Only tex.poo's own write, and the put back of what it may have received.
    for (const fake::FileEvent& w : fake::Writes()) {
        EXPECT_EQ(w.File, "tex.poo") << fake::EventLog();
    }
    EXPECT_TRUE(fake::OpenFiles().empty());
}

struct PutBackCase {
    const char* Name;
    std::function<void()> Faults;
    int Code;
    std::string Err;
    // After the failed file's own events: each file written before it put
    // back, in order (its checked bytes written back and flushed, the file
    // closed), the files after it closed unwritten.
    std::string Tail;
};

// A failure on the third file of --drive: the two pool files written before
// it are put back, each with its checked bytes at its patch place and its
// time, and initex.exe is not written. The distribution is whole as it was.
TEST_F(ScriptedTest, AFailureAfterOthersWereWrittenPutsThemBack) {
    const std::string putBack = ": put back as it was, since the change could not be completed\n";
    const std::string notWritten = ": not written, since the change could not be completed\n";
    const std::string texField = std::to_string(sample::FieldOffset(spec_.Tex));
    const std::string poolsBack = "write tex.poo @" +
                                  std::to_string(spec_.TexPool.InputsDriveOffset) +
                                  " 20\nflush tex.poo\nclose tex.poo\nwrite nohelp.poo @" +
                                  std::to_string(spec_.NoHelpPool.InputsDriveOffset) +
                                  " 20\nflush nohelp.poo\nclose nohelp.poo\n";
    const std::string texWrite = "write tex.exe @" + texField;
    const PutBackCase cases[] = {
        {"its write fails", [] { fake::FailOn(fake::FileOp::Write, "tex.exe", IoDiskFull, 1); },
         IoDiskFull,
         std::string("orvexset: tex.exe: File error (writing)\n") + "orvexset: initex.exe" +
             notWritten + "orvexset: tex.poo" + putBack + "orvexset: nohelp.poo" + putBack,
         texWrite + " 0/66 -> 101\n" + poolsBack + texWrite +
             " 66\nflush tex.exe\nclose tex.exe\nclose initex.exe\n"},
        {"its flush fails", [] { fake::FailOn(fake::FileOp::Flush, "tex.exe", IoHardware, 1); },
         IoHardware,
         std::string("orvexset: tex.exe: File error (closing)\n") + "orvexset: initex.exe" +
             notWritten + "orvexset: tex.poo" + putBack + "orvexset: nohelp.poo" + putBack,
         texWrite + " 66\nflush tex.exe -> 162\n" + poolsBack + texWrite +
             " 66\nflush tex.exe\nclose tex.exe\nclose initex.exe\n"},
        {"its re-check right before its write finds it changed",
         [] { fake::FailOn(fake::FileOp::Recheck, "tex.exe", 1, 1); }, ExitFatal,
         std::string("orvexset: tex.exe: changed since it was checked\n") + "orvexset: initex.exe" +
             notWritten + "orvexset: tex.poo" + putBack + "orvexset: nohelp.poo" + putBack,
         "recheck tex.exe -> -1\n" + poolsBack + "close tex.exe\nclose initex.exe\n"},
    };
    for (const PutBackCase& c : cases) {
        SCOPED_TRACE(c.Name);
        support::ResetState();
        const support::Snapshot before = support::TakeSnapshot(".", spec_);
        c.Faults();

        EXPECT_EQ(MoveTo('E'), c.Code);

        EXPECT_PRED_FORMAT2(SameBytes, fake::Output(), "");
        EXPECT_PRED_FORMAT2(SameBytes, fake::ErrorOutput(), c.Err);
        const std::string log = fake::EventLog();
        const std::string flushed = "flush nohelp.poo\n";
        size_t turn = log.find(flushed);
        ASSERT_NE(turn, std::string::npos) << log;
        std::string after = log.substr(turn + flushed.size());
        // tex.exe's re-check right before its write, read again where it
        // passes; then what the case shows.
        const std::string passed = "recheck tex.exe\nread tex.exe @" + texField + " 66\n";
        if (after.compare(0, passed.size(), passed) == 0) {
            after = after.substr(passed.size());
        }
        EXPECT_EQ(after, c.Tail) << log;
        const support::Snapshot now = support::TakeSnapshot(".", spec_);
        for (int i = 0; i < 4; i++) {
            EXPECT_TRUE(support::Unchanged(before.Files[i], now.Files[i])) << before.Paths[i];
        }
        EXPECT_TRUE(fake::EventsOf(fake::FileEvent::Write, "initex.exe").empty()) << log;
        EXPECT_TRUE(fake::OpenFiles().empty());
    }
}

// Another program writes to a file after this one's write was flushed: its
// time is not set back over that write, the file is told as written by
// another, and the run fails as a refusal does. So too when the other
// program gives the file back the time this one's write left (only the
// change time tells of its write).
TEST_F(ScriptedTest, AFileWrittenByAnotherAfterItsWriteKeepsThatWritesTime) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows lets no other program change, replace or remove a file the "
                    "program holds (Win32FilesTest.AHeldFileCanBeReadButNotChangedByOthers)";
#endif
    for (bool timeGivenBack : {false, true}) {
        SCOPED_TRACE(timeGivenBack ? "its time given back" : "its time left");
        EmptyDir();
        ASSERT_TRUE(sample::MakeDistribution(".", spec_));
        support::ResetState();
        fake::AfterFlush("tex.exe", [timeGivenBack] {
            const auto written = std::filesystem::last_write_time("tex.exe");
            // A tick of the file system's clock after this program's write.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            FILE* f = std::fopen("tex.exe", "r+b");
            ASSERT_NE(f, nullptr);
            std::fseek(f, 100, SEEK_SET);
            std::fputs("ZZZZ", f);
            std::fclose(f);
            if (timeGivenBack) {
                std::filesystem::last_write_time("tex.exe", written);
            }
        });
        const unit::Stamp before = unit::MTime("tex.exe");
        EXPECT_EQ(SetDir("d:\\new"), ExitFatal);
        EXPECT_PRED_FORMAT2(SameBytes, fake::Output(), "initex.exe: C:\\TEX\\FMT\\ -> D:\\NEW\\\n");
        EXPECT_PRED_FORMAT2(SameBytes, fake::ErrorOutput(),
                            "orvexset: tex.exe: written to by another program after this one "
                            "wrote it; its time is not set back\n");
        // The time the other program left stays: the write's own, or the
        // time it gave back (the one this program had put back).
        EXPECT_EQ(unit::MTime("tex.exe") == before, timeGivenBack);
        EXPECT_EQ(sample::ReadWholeFile("tex.exe")[100], 'Z');
        EXPECT_EQ(FieldOf(sample::TexExe), "D:\\NEW\\");
        EXPECT_TRUE(fake::OpenFiles().empty());
    }
}

// Another program's write into tex.exe after this one's, and initex.exe
// found changed right before its own write: tex.exe is not put back over the
// other write, each file is told, and the run fails as a refusal does (the
// exit code is not that of a failed write or put back).
TEST_F(ScriptedTest, AFileWrittenByAnotherAndALaterOneRefusedStillExit9) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows lets no other program change, replace or remove a file the "
                    "program holds (Win32FilesTest.AHeldFileCanBeReadButNotChangedByOthers)";
#endif
    fake::AfterFlush("tex.exe", [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        FILE* f = std::fopen("tex.exe", "r+b");
        ASSERT_NE(f, nullptr);
        std::fseek(f, 100, SEEK_SET);
        std::fputs("ZZZZ", f);
        std::fclose(f);
    });
    fake::FailOn(fake::FileOp::Recheck, "initex.exe", 1, 1);
    EXPECT_EQ(SetDir("d:\\new"), 9);
    EXPECT_PRED_FORMAT2(SameBytes, fake::Output(), "");
    EXPECT_PRED_FORMAT2(SameBytes, fake::ErrorOutput(),
                        "orvexset: tex.exe: written to by another program after this one "
                        "wrote it; its time is not set back\n"
                        "orvexset: initex.exe: changed since it was checked\n");
    EXPECT_EQ(sample::ReadWholeFile("tex.exe")[100], 'Z');
    EXPECT_EQ(FieldOf(sample::TexExe), "D:\\NEW\\");
    EXPECT_EQ(FieldOf(sample::IniTexExe), "C:\\TEX\\FMT\\");
    EXPECT_TRUE(fake::OpenFiles().empty());
}

// A restore after -b --drive: a backup that cannot be read refuses the
// whole restore with the system's reason, before any write; read, every
// file is written back with the signals held from its first write to its
// last close, and every backup opened is closed.
class RestoreTest : public ScriptedTest {
  protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        TheOptions.Backup = true;
        ASSERT_EQ(MoveTo('E'), 0);
        TheOptions.Backup = false;
        support::ResetState();
    }

    static int Restore() {
        TheOptions.RestoreNumber = 0;
        int code = -1;
        EXPECT_EQ(fake::RunToEnd([&] { code = RestoreBackups(TheOptions); }), fake::Returned);
        return code;
    }
};

TEST_F(RestoreTest, ABackupThatCannotBeReadRefusesEveryWrite) {
    fake::FailOn(fake::FileOp::Read, "initex.exe.~1~", IoReadFault);
    EXPECT_EQ(Restore(), 9);
    EXPECT_PRED_FORMAT2(SameBytes, fake::Output(), "");
    EXPECT_PRED_FORMAT2(
        SameBytes, fake::ErrorOutput(),
        "orvexset: initex.exe: cannot read its backup: Input/output error (from initex.exe.~1~)\n");
    EXPECT_TRUE(fake::Writes().empty()) << fake::EventLog();
    EXPECT_TRUE(fake::OpenFiles().empty()) << fake::EventLog();
    EXPECT_EQ(FieldOf(sample::TexExe), "E:\\TEX\\FMT\\");
}

// A file that passed its own check and was refused by its backup keeps its
// setting as found in the document; the new settings are the backups'.
TEST_F(RestoreTest, TheDocumentTellsTheSettingsFoundAndTheBackups) {
    fake::FailOn(fake::FileOp::Read, "initex.exe.~1~", IoReadFault);
    TheOptions.Json = true;
    EXPECT_EQ(Restore(), 9);
    EXPECT_PRED_FORMAT2(SameBytes, fake::Output(),
                        "{\n"
                        "  \"command\": \"restore\",\n"
                        "  \"folder\": \"\",\n"
                        "  \"dry_run\": false,\n"
                        "  \"backup\": false,\n"
                        "  \"number\": 1,\n"
                        "  \"files\": [\n"
                        "    {\n"
                        "      \"name\": \"tex.exe\",\n"
                        "      \"kind\": \"executable\",\n"
                        "      \"path\": \"tex.exe\",\n"
                        "      \"setting\": {\n"
                        "        \"directory\": \"E:\\\\TEX\\\\FMT\\\\\",\n"
                        "        \"directory_hex\": \"453a5c5445585c464d545c\"\n"
                        "      },\n"
                        "      \"patchable\": true,\n"
                        "      \"reason\": null,\n"
                        "      \"new_setting\": {\n"
                        "        \"directory\": \"C:\\\\TEX\\\\FMT\\\\\",\n"
                        "        \"directory_hex\": \"433a5c5445585c464d545c\"\n"
                        "      },\n"
                        "      \"result\": \"not_written\",\n"
                        "      \"backup\": \"tex.exe.~1~\",\n"
                        "      \"note\": null\n"
                        "    },\n"
                        "    {\n"
                        "      \"name\": \"initex.exe\",\n"
                        "      \"kind\": \"executable\",\n"
                        "      \"path\": \"initex.exe\",\n"
                        "      \"setting\": {\n"
                        "        \"directory\": \"E:\\\\TEX\\\\FMT\\\\\",\n"
                        "        \"directory_hex\": \"453a5c5445585c464d545c\"\n"
                        "      },\n"
                        "      \"patchable\": false,\n"
                        "      \"reason\": \"cannot read its backup: Input/output error\",\n"
                        "      \"new_setting\": null,\n"
                        "      \"result\": \"not_written\",\n"
                        "      \"backup\": \"initex.exe.~1~\",\n"
                        "      \"note\": null\n"
                        "    },\n"
                        "    {\n"
                        "      \"name\": \"tex.poo\",\n"
                        "      \"kind\": \"pool\",\n"
                        "      \"path\": \"tex.poo\",\n"
                        "      \"setting\": {\n"
                        "        \"input\": \"E\",\n"
                        "        \"font\": \"E\"\n"
                        "      },\n"
                        "      \"patchable\": true,\n"
                        "      \"reason\": null,\n"
                        "      \"new_setting\": {\n"
                        "        \"input\": \"C\",\n"
                        "        \"font\": \"C\"\n"
                        "      },\n"
                        "      \"result\": \"not_written\",\n"
                        "      \"backup\": \"tex.poo.~1~\",\n"
                        "      \"note\": null\n"
                        "    },\n"
                        "    {\n"
                        "      \"name\": \"nohelp.poo\",\n"
                        "      \"kind\": \"pool\",\n"
                        "      \"path\": \"nohelp.poo\",\n"
                        "      \"setting\": {\n"
                        "        \"input\": \"E\",\n"
                        "        \"font\": \"E\"\n"
                        "      },\n"
                        "      \"patchable\": true,\n"
                        "      \"reason\": null,\n"
                        "      \"new_setting\": {\n"
                        "        \"input\": \"C\",\n"
                        "        \"font\": \"C\"\n"
                        "      },\n"
                        "      \"result\": \"not_written\",\n"
                        "      \"backup\": \"nohelp.poo.~1~\",\n"
                        "      \"note\": null\n"
                        "    }\n"
                        "  ],\n"
                        "  \"exit_code\": 9\n"
                        "}\n");
}

TEST_F(RestoreTest, WritesEveryFileBackWithTheSignalsHeld) {
    EXPECT_EQ(Restore(), 0);
    std::string held;
    for (const fake::FileEvent& e : fake::FileEvents()) {
        if (e.What == fake::FileEvent::Write || e.What == fake::FileEvent::Recheck) {
            held += e.Held ? 'H' : '-';
        }
    }
    // Held: each file's own re-check and its write.
    EXPECT_EQ(held, "HHHHHHHH") << fake::EventLog();
    EXPECT_TRUE(fake::OpenFiles().empty()) << fake::EventLog();
    EXPECT_EQ(FieldOf(sample::TexExe), "C:\\TEX\\FMT\\");
    EXPECT_EQ(FieldOf(sample::IniTexExe), "C:\\TEX\\FMT\\");
}

}  // namespace
