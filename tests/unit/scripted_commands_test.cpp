// The runs without the dialogue over the faulty file layer: what --show
// opens, and the failures that only a faulty layer can bring about.
#include <gtest/gtest.h>

#include <algorithm>

#include <set>
#include <string>
#include <vector>

#include "commands/directory_command.h"
#include "commands/scripted_commands.h"
#include "engine/io_errors.h"
#include "sample_dist.h"
#include "scratch_dir.h"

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
        ASSERT_TRUE(sample::MakeDistribution(".", spec_));
    }

    static int Show() {
        int code = -1;
        EXPECT_EQ(fake::RunToEnd([&] { code = ShowSettings(); }), fake::Returned);
        return code;
    }

    // --dir with `path` as the command line gives it.
    static int SetDir(const std::string& path) {
        ::Setup.NewDir.Bytes[0] = static_cast<uint8_t>(path.size());
        for (size_t i = 0; i < path.size(); i++) {
            ::Setup.NewDir.Bytes[1 + i] = static_cast<uint8_t>(path[i]);
        }
        EXPECT_EQ(NormaliseEntry(&::Setup.NewDir), EntryResult::Accepted);
        int code = -1;
        EXPECT_EQ(fake::RunToEnd([&] { code = SetDirectory(); }), fake::Returned);
        return code;
    }

    static int MoveTo(char letter) {
        ::Setup.NewDrive = static_cast<uint8_t>(letter);
        int code = -1;
        EXPECT_EQ(fake::RunToEnd([&] { code = SetDrive(); }), fake::Returned);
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

// A failed write or close is told, the other file is still written, every
// stamp is kept, and the exit code is the first failure's error number.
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
                                 "initex.exe: C:\\TEX\\FMT\\ -> D:\\NEW\\\n",
                                 "orvexset: tex.exe: File error (writing)\n",
                                 IoDiskFull,
                                 false,
                                 true},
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
                          "orvexset: tex.exe: File error (closing)\n"
                          "orvexset: initex.exe: File error (writing)\n",
                          IoNotReady,
                          true,
                          false}),
    ::testing::PrintToStringParamName());

// A file changed between its check and the writes: every file is made sure
// of before the first write, so nothing at all is written.
TEST_F(ScriptedTest, FileChangedSinceItsCheckStopsEveryWrite) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows lets no other program change, replace or remove a file the "
                    "program holds (Win32FilesTest.AHeldFileCanBeReadButNotChangedByOthers)";
#endif
    std::string ini = sample::PathOf(".", spec_, sample::IniTexExe);
    std::vector<uint8_t> rewritten = sample::ReadWholeFile(ini);
    rewritten[10] ^= 1;
    fake::BeforeRecheck("initex.exe", [&] { unit::WriteFile(ini, rewritten, unit::OldStamp(5)); });
    EXPECT_EQ(SetDir("d:\\new"), 9);
    EXPECT_PRED_FORMAT2(SameBytes, fake::Output(), "");
    EXPECT_PRED_FORMAT2(SameBytes, fake::ErrorOutput(),
                        "orvexset: initex.exe: changed since it was checked\n");
    EXPECT_TRUE(fake::Writes().empty()) << fake::EventLog();
    EXPECT_TRUE(fake::OpenFiles().empty());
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
    EXPECT_EQ(MoveTo('E'), 9);
    EXPECT_PRED_FORMAT2(SameBytes, fake::ErrorOutput(),
                        "orvexset: nohelp.poo: changed since it was checked\n");
    EXPECT_TRUE(fake::Writes().empty()) << fake::EventLog();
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

    fake::ResetFiles();
    fake::UseConsole("");
    fake::LimitWrites(std::max(texField, iniField) + 66);
    EXPECT_EQ(MoveTo('E'), 0);
    EXPECT_EQ(fake::Writes().size(), 4u) << fake::EventLog();
}

// From the first write until the last close the break key and the
// terminating signals wait; the checks before are not held.
TEST_F(ScriptedTest, SignalsAreHeldFromTheFirstWriteToTheLastClose) {
    EXPECT_EQ(MoveTo('E'), 0);
    std::string held;
    for (const fake::FileEvent& e : fake::FileEvents()) {
        if (e.What == fake::FileEvent::Write || e.What == fake::FileEvent::Close ||
            e.What == fake::FileEvent::Recheck) {
            held += e.Held ? 'H' : '-';
        }
    }
    // The four re-checks, then four writes and four closes, each file's
    // write followed by its close.
    EXPECT_EQ(held, "----HHHHHHHH") << fake::EventLog();
}

// A pool file that cannot be written: told, the others still written, the
// error number as exit code.
TEST_F(ScriptedTest, FailedPoolWriteIsToldAndTheRestStillMoves) {
    fake::FailOn(fake::FileOp::Write, "tex.poo", IoWriteProtected);
    EXPECT_EQ(MoveTo('E'), IoWriteProtected);
    EXPECT_PRED_FORMAT2(SameBytes, fake::Output(),
                        "nohelp.poo: input C: font C: -> input E: font E:\n"
                        "tex.exe: C:\\TEX\\FMT\\ -> E:\\TEX\\FMT\\\n"
                        "initex.exe: C:\\TEX\\FMT\\ -> E:\\TEX\\FMT\\\n");
    EXPECT_PRED_FORMAT2(SameBytes, fake::ErrorOutput(),
                        "orvexset: tex.poo: File error (writing)\n");
    EXPECT_EQ(FieldOf(sample::TexExe), "E:\\TEX\\FMT\\");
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
        ::Setup.Backup = true;
        ASSERT_EQ(MoveTo('E'), 0);
        ::Setup.Backup = false;
        fake::ResetFiles();
        fake::UseConsole("");
    }

    static int Restore() {
        ::Setup.RestoreNumber = 0;
        int code = -1;
        EXPECT_EQ(fake::RunToEnd([&] { code = RestoreBackups(); }), fake::Returned);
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

TEST_F(RestoreTest, WritesEveryFileBackWithTheSignalsHeld) {
    EXPECT_EQ(Restore(), 0);
    std::string held;
    for (const fake::FileEvent& e : fake::FileEvents()) {
        if (e.What == fake::FileEvent::Write || e.What == fake::FileEvent::Recheck) {
            held += e.Held ? 'H' : '-';
        }
    }
    EXPECT_EQ(held, "----HHHH") << fake::EventLog();
    EXPECT_TRUE(fake::OpenFiles().empty()) << fake::EventLog();
    EXPECT_EQ(FieldOf(sample::TexExe), "C:\\TEX\\FMT\\");
    EXPECT_EQ(FieldOf(sample::IniTexExe), "C:\\TEX\\FMT\\");
}

}  // namespace
