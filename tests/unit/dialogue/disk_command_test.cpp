#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iterator>
#include <string>

#include "console/console.h"
#include "dialogue/dialogue_teller.h"
#include "dialogue/disk_command.h"
#include "sample_dist.h"
#include "unit/scratch_dir.h"
#include "words/io_errors.h"

namespace {

using fake::Pause;
using fake::operator+;
using sample::IniTexExe;
using sample::NoHelpPool;
using sample::TexExe;
using sample::TexPool;
using unit::DiagnosticLine;
using unit::Field;
using unit::SameBytes;

const std::string Question =
    unit::ClearScreen() + "  Enter new disk letter: \r\n   Change to E?  Y/N\r\n";
const std::string Diagnostics = unit::DiagnosticsFor(sample::DistributionSpec{});

class DiskCommandTest : public unit::ScratchDirTest {
  protected:
    sample::DistributionSpec spec_;
    support::Snapshot installed_;

    void Install() {
        ASSERT_TRUE(sample::MakeDistribution(Dir(), spec_));
        installed_ = support::TakeSnapshot(Dir(), spec_);
    }

    std::string Path(int file) const {
        return sample::PathOf(Dir(), spec_, static_cast<sample::DistributionFile>(file));
    }

    static int Run(const std::vector<int>& input) {
        fake::UseConsole(input);
        return fake::RunToEnd([] { return DiskCommand(); }, GoOn);
    }

    // The file as installed, with its time kept.
    void ExpectUnchanged(int file) const {
        EXPECT_TRUE(support::Unchanged(installed_.Files[file], support::StateOf(Path(file))))
            << Path(file);
        ExpectStampKept(file);
    }

    void ExpectStampKept(int file) const {
        int64_t sec = 0, nsec = 0;
        sample::FileTimeOf(spec_, static_cast<sample::DistributionFile>(file), sec, nsec);
        EXPECT_EQ(unit::MTime(Path(file)), (unit::Stamp{sec, nsec})) << Path(file);
    }

    // The pool file as installed with both drive letters `drive`.
    void ExpectPoolPatched(int file, const sample::PoolSpec& pool, uint8_t drive) const {
        std::vector<uint8_t> expected = installed_.Files[file].Bytes;
        expected[static_cast<size_t>(pool.InputsDriveOffset)] = drive;
        expected[static_cast<size_t>(sample::FontsDriveOffset(pool))] = drive;
        EXPECT_EQ(sample::ReadWholeFile(Path(file)), expected) << Path(file);
        ExpectStampKept(file);
    }

    void ExpectExecutableField(int file, const sample::ExecutableSpec& exe,
                               const std::string& field) const {
        std::string expected = unit::Text(installed_.Files[file].Bytes);
        expected.replace(sample::FieldOffset(exe), 66, field);
        EXPECT_PRED_FORMAT2(SameBytes, unit::ReadText(Path(file)), expected);
        ExpectStampKept(file);
    }
};

// Both pool files patched: the executables follow at once, with nothing
// written but their diagnostic lines, and the command returns.
TEST_F(DiskCommandTest, BothPoolsPatchedMoveTheExecutablesToTheNewDrive) {
    const struct {
        const char* Name;
        std::function<void(sample::DistributionSpec&)> Change;
        std::vector<std::string> WriteOrder;
        std::string Directory = "E:\\TEX\\FMT\\";  // what both executables receive
    } cases[] = {
        {"all in the current directory",
         [](auto&) {},
         {"tex.poo", "nohelp.poo", "tex.exe", "initex.exe"}},
        {"a lower-case drive in tex.exe is a drive too",
         [](auto& s) { s.Tex.Directory = "c:\\tex\\fmt\\"; },
         {"tex.poo", "nohelp.poo", "tex.exe", "initex.exe"},
         "E:\\tex\\fmt\\"},
        {"pools in formats, initex.exe with another directory",
         [](auto& s) {
             s.PoolsInFormats = true;
             s.IniTex.Directory = "D:\\OTHER\\";
         },
         {"formats/tex.poo", "formats/nohelp.poo", "tex.exe", "initex.exe"}},
        {"upper-case names, pools in FORMATS",
         [](auto& s) {
             s.PoolsInFormats = true;
             s.UpperCaseNames = true;
         },
         {"formats/tex.poo", "formats/nohelp.poo", "tex.exe", "initex.exe"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EmptyDir();
        support::ResetState();
        spec_ = sample::DistributionSpec{};
        c.Change(spec_);
        Install();

        EXPECT_EQ(Run(fake::Keys("ey")), fake::Returned);

        EXPECT_PRED_FORMAT2(SameBytes, fake::Output(), Question + Diagnostics);
        EXPECT_EQ(fake::InputLeft(), 0u);
        ExpectPoolPatched(TexPool, spec_.TexPool, 'E');
        ExpectPoolPatched(NoHelpPool, spec_.NoHelpPool, 'E');
        ExpectExecutableField(TexExe, spec_.Tex, Field(c.Directory));
        ExpectExecutableField(IniTexExe, spec_.IniTex, Field(c.Directory));
        std::vector<std::string> order;
        for (const fake::FileEvent& w : fake::Writes()) {
            order.push_back(w.File);
        }
        EXPECT_EQ(order, c.WriteOrder);
        EXPECT_TRUE(fake::OpenFiles().empty());
    }
}

TEST_F(DiskCommandTest, EmptyDirectoryInTexExeLeavesBothExecutablesAlone) {
    spec_.Tex.Directory = "";
    Install();

    // The message waits for one key, an extended one whole; the q is left.
    EXPECT_EQ(Run(fake::Keys("ey") + std::vector<int>{0, 'P'} + fake::Keys("q")), fake::Returned);

    EXPECT_PRED_FORMAT2(SameBytes, fake::Output(),
                        Question + Diagnostics +
                            "  No drive in the format directory of tex.exe; executables "
                            "unchanged. (press any key)\r\n");
    EXPECT_EQ(fake::InputLeft(), 1u);
    ExpectPoolPatched(TexPool, spec_.TexPool, 'E');
    ExpectPoolPatched(NoHelpPool, spec_.NoHelpPool, 'E');
    ExpectUnchanged(TexExe);
    ExpectUnchanged(IniTexExe);
    EXPECT_EQ(fake::Writes().size(), 2u);
    EXPECT_TRUE(fake::OpenFiles().empty());

    // The end of the input at that key ends the dialogue there.
    EXPECT_EQ(Run(fake::Keys("fy")), ExitBreak);
    EXPECT_PRED_FORMAT2(SameBytes, fake::Output(),
                        unit::ClearScreen() +
                            "  Enter new disk letter: \r\n   Change to F?  Y/N\r\n" + Diagnostics +
                            "  No drive in the format directory of tex.exe; executables "
                            "unchanged. (press any key)\r\n");
}

// One pool file missing: the other is still patched; the executables are
// not even opened.
TEST_F(DiskCommandTest, OnlyOnePoolPatchedLeavesTheExecutablesUntouched) {
    const struct {
        int Missing;
        int Patched;
        const char* Report;
    } cases[] = {
        {TexPool, NoHelpPool, "Cannot open tex.poo for writing. (press any key)\r\n"},
        {NoHelpPool, TexPool, "Cannot open nohelp.poo for writing. (press any key)\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Report);
        support::ResetState();
        Install();
        ASSERT_EQ(unlink(Path(c.Missing).c_str()), 0);

        EXPECT_EQ(Run({'e', 'y', 'k'}), fake::Returned);

        EXPECT_PRED_FORMAT2(SameBytes, fake::Output(), Question + c.Report);
        EXPECT_EQ(fake::InputLeft(), 0u);
        ExpectPoolPatched(c.Patched, c.Patched == TexPool ? spec_.TexPool : spec_.NoHelpPool, 'E');
        ExpectUnchanged(TexExe);
        ExpectUnchanged(IniTexExe);
        EXPECT_TRUE(fake::EventsOf(fake::FileEvent::Open, "tex.exe").empty());
        EXPECT_TRUE(fake::EventsOf(fake::FileEvent::Open, "initex.exe").empty());
    }
}

// The end of the input, or the break key, at the key after a pool file that
// cannot be opened ends the dialogue there: the other pool file is not
// written.
TEST_F(DiskCommandTest, TheEndAtTheKeyAfterAMissingPoolFileWritesNothing) {
    for (const std::vector<int>& input : {std::vector<int>{'e', 'y'}, {'e', 'y', 3, 'k'}}) {
        SCOPED_TRACE(input.size() == 2 ? "end of input" : "break key");
        support::ResetState();
        Install();
        ASSERT_EQ(unlink(Path(TexPool).c_str()), 0);

        EXPECT_EQ(Run(input), ExitBreak);

        EXPECT_PRED_FORMAT2(SameBytes, fake::Output(),
                            Question + "Cannot open tex.poo for writing. (press any key)\r\n");
        EXPECT_TRUE(fake::Writes().empty());
        ExpectUnchanged(NoHelpPool);
        ExpectUnchanged(TexExe);
        ExpectUnchanged(IniTexExe);
    }
}

// Each P counts its own pool files: a second one in the same run, with
// tex.poo still missing, patches nohelp.poo again and still leaves the
// executables alone.
TEST_F(DiskCommandTest, ASecondCommandCountsOnlyItsOwnPoolFiles) {
    Install();
    ASSERT_EQ(unlink(Path(TexPool).c_str()), 0);
    const std::string report = "Cannot open tex.poo for writing. (press any key)\r\n";

    EXPECT_EQ(Run({'e', 'y', 'k'}), fake::Returned);
    EXPECT_PRED_FORMAT2(SameBytes, fake::Output(), Question + report);
    ExpectPoolPatched(NoHelpPool, spec_.NoHelpPool, 'E');

    EXPECT_EQ(Run({'f', 'y', 'k'}), fake::Returned);
    EXPECT_PRED_FORMAT2(
        SameBytes, fake::Output(),
        unit::ClearScreen() + "  Enter new disk letter: \r\n   Change to F?  Y/N\r\n" + report);
    EXPECT_EQ(fake::InputLeft(), 0u);
    ExpectPoolPatched(NoHelpPool, spec_.NoHelpPool, 'F');
    ExpectUnchanged(TexExe);
    ExpectUnchanged(IniTexExe);
    EXPECT_TRUE(fake::EventsOf(fake::FileEvent::Open, "tex.exe").empty());
    EXPECT_TRUE(fake::EventsOf(fake::FileEvent::Open, "initex.exe").empty());
}

// Any refusal after the first file's check: the screen as the refusal has
// it, and not a byte written to any file, the pool files checked before
// included.
TEST_F(DiskCommandTest, RefusalOfAnyFileLeavesEveryFileUnwritten) {
    const std::string texExeDiagnostic = unit::DiagnosticLineFor(spec_.Tex);
    // A key not found is told at 0; the other one where it is.
    const int32_t texBase = sample::TailBase(spec_.Tex.Size);
    const int32_t iniBase = sample::TailBase(spec_.IniTex.Size);
    const struct {
        const char* Name;
        std::function<void()> Damage;
        std::string Screen;  // after the question
    } cases[] = {
        {"nohelp.poo invalid",
         [this] {
             spec_.NoHelpPool.FontsDigits = "17";
             Install();
         },
         "! invalid pool file\r\n"},
        {"nohelp.poo unreadable",
         [this] {
             Install();
             fake::FailOn(fake::FileOp::Read, "nohelp.poo", IoReadFault);
         },
         "nohelp.poo ! file error\r\n"},
        {"tex.exe read-only",
         [this] {
             Install();
             ASSERT_EQ(chmod(Path(TexExe).c_str(), 0444), 0);
         },
         " Cannot write to ! tex.exe\r\n"},
        {"tex.exe missing",
         [this] {
             Install();
             ASSERT_EQ(unlink(Path(TexExe).c_str()), 0);
         },
         " Cannot write to ! tex.exe\r\n"},
        {"tex.exe of another version",
         [this] {
             spec_.Tex.BannerTypoAt = 5;
             Install();
         },
         DiagnosticLine(0, static_cast<int>(sample::SpacingOffset(spec_.Tex) - texBase)) +
             "tex.exe  ! incorrect version or defective\r\n"},
        {"initex.exe read-only",
         [this] {
             Install();
             ASSERT_EQ(chmod(Path(IniTexExe).c_str(), 0444), 0);
         },
         texExeDiagnostic + " Cannot write to ! initex.exe\r\n"},
        {"initex.exe defective",
         [this] {
             spec_.IniTex.OmitSpacing = true;
             Install();
         },
         texExeDiagnostic +
             DiagnosticLine(static_cast<int>(sample::BannerOffset(spec_.IniTex) - iniBase), 0) +
             "initex.exe  ! incorrect version or defective\r\n"},
        {"initex.exe unreadable",
         [this] {
             Install();
             fake::FailOn(fake::FileOp::Read, "initex.exe", IoReadFault);
         },
         texExeDiagnostic + "initex.exe ! file error\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EmptyDir();
        support::ResetState();
        spec_ = sample::DistributionSpec{};
        c.Damage();

        EXPECT_EQ(Run(fake::Keys("ey")), ExitFatal);

        EXPECT_PRED_FORMAT2(SameBytes, fake::Output(), Question + c.Screen);
        EXPECT_TRUE(fake::Writes().empty()) << fake::EventLog();
        EXPECT_TRUE(fake::EventsOf(fake::FileEvent::SetStamp).empty());
        for (int f : {TexPool, NoHelpPool}) {
            ExpectUnchanged(f);
        }
        for (int f : {TexExe, IniTexExe}) {
            if (access(Path(f).c_str(), F_OK) == 0) {
                ExpectUnchanged(f);
            }
        }
    }
}

// Any of the four files changed by another program after its check: it and
// the files after it are not written, the ones written before it (found at
// its own re-check, right before its write) are put back as they were, and
// the program stops naming it.
TEST_F(DiskCommandTest, FileChangedSinceItsCheckLeavesEveryFileUnwritten) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows lets no other program change, replace or remove a file the "
                    "program holds (Win32FilesTest.AHeldFileCanBeReadButNotChangedByOthers)";
#endif
    const struct {
        int File;
        const char* Name;
    } cases[] = {
        {TexPool, "tex.poo"},
        {NoHelpPool, "nohelp.poo"},
        {TexExe, "tex.exe"},
        {IniTexExe, "initex.exe"},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.Name);
        EmptyDir();
        support::ResetState();
        spec_ = sample::DistributionSpec{};
        Install();
        std::vector<uint8_t> changed = installed_.Files[c.File].Bytes;
        changed.back() ^= 1;
        const std::string path = Path(c.File);
        fake::BeforeRecheck(c.Name, [&] { unit::WriteFile(path, changed, unit::OldStamp(3)); });

        EXPECT_EQ(Run(fake::Keys("ey")), ExitFatal);

        EXPECT_PRED_FORMAT2(
            SameBytes, fake::Output(),
            Question + Diagnostics + c.Name + "  ! changed since it was checked\r\n");
        for (size_t j = 0; j < std::size(cases); j++) {
            // Written and put back, or never written.
            EXPECT_EQ(fake::EventsOf(fake::FileEvent::Write, cases[j].Name).size(), j < i ? 2u : 0u)
                << cases[j].Name << "\n"
                << fake::EventLog();
        }
        for (int f = 0; f < 4; f++) {
            if (f != c.File) {
                ExpectUnchanged(f);
            }
        }
        EXPECT_EQ(sample::ReadWholeFile(path), changed);
    }
}

// The four files are written one after the other with the signals held from
// the re-check right before the first write to the last close, and no key is
// waited for meanwhile.
TEST_F(DiskCommandTest, SignalsWaitFromTheFirstWriteToTheLastClose) {
    Install();

    EXPECT_EQ(Run(fake::Keys("ey")), fake::Returned);

    // One stretch of held events, up to the end, the last close; nothing
    // held before.
    std::string held;
    int writes = 0;
    for (const fake::FileEvent& e : fake::FileEvents()) {
        held += e.Held ? 'H' : '-';
        writes += e.What == fake::FileEvent::Write ? 1 : 0;
    }
    EXPECT_EQ(writes, 4) << fake::EventLog();
    ASSERT_FALSE(fake::FileEvents().empty());
    EXPECT_EQ(fake::FileEvents().back().What, fake::FileEvent::Close) << fake::EventLog();
    const size_t first = held.find('H');
    ASSERT_NE(first, std::string::npos) << fake::EventLog();
    EXPECT_EQ(held.substr(first), std::string(held.size() - first, 'H')) << fake::EventLog();
    // Inside it each file is checked again (its field read), written and
    // flushed, one after the other; then all four are closed, each with its
    // time kept, and nothing else is done.
    std::string after;
    for (const fake::FileEvent& e : fake::FileEvents()) {
        if (e.Held) {
            after += e.What == fake::FileEvent::Recheck ? 'r'
                     : e.What == fake::FileEvent::Read  ? 'R'
                     : e.What == fake::FileEvent::Write ? 'w'
                     : e.What == fake::FileEvent::Flush ? 'f'
                     : e.What == fake::FileEvent::Close ? 'c'
                                                        : '?';
        }
    }
    EXPECT_EQ(after, "rRwfrRwfrRwfrRwfcccc") << fake::EventLog();
    for (int f = 0; f < 4; f++) {
        ExpectStampKept(f);
    }
    EXPECT_FALSE(fake::SignalsHeld());
    EXPECT_EQ(fake::HoldCount(), 1);
    EXPECT_EQ(fake::ReleaseCount(), 1);
    EXPECT_EQ(fake::ReadsWhileHeld(), 0);
}

}  // namespace
