// The one write path over the faulty file layer: the order of its checks,
// re-checks, writes and closes, what a failure puts back, what it leaves
// unwritten, a dry run and files that hold their new bytes already. Each
// file's entry and the place where the change stopped are what the front
// ends tell from.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>

#include "change/change.h"
#include "file_kinds/dir_field.h"
#include "sample_dist.h"
#include "unit/scratch_dir.h"
#include "words/io_errors.h"

namespace {

using unit::SameBytes;

// These words are compared byte for byte with the expected records, so a word changed here must
// change in the table rows too. The switch has no default: a value without a case falls out of it
// and reads "?".
const char* OutcomeName(Outcome o) {
    switch (o) {
        case Outcome::Refused:
            return "refused";
        case Outcome::Checked:
            return "checked";
        case Outcome::Left:
            return "left";
        case Outcome::Written:
            return "written";
        case Outcome::WouldWrite:
            return "would-write";
        case Outcome::Unchanged:
            return "unchanged";
        case Outcome::Failed:
            return "failed";
        case Outcome::PutBack:
            return "put-back";
    }
    return "?";
}

// Each word starts with its own blank, so Record can put it straight after the outcome, and None
// adds nothing: "written" has no blank behind it. No expected record holds " other", so a row that
// meets a reason without a case here fails.
const char* ReasonName(Reason r) {
    switch (r) {
        case Reason::None:
            return "";
        case Reason::Changed:
            return " changed";
        case Reason::WriteFailed:
            return " write-failed";
        case Reason::CloseFailed:
            return " close-failed";
        case Reason::PutBack:
            return " put-back";
        case Reason::PutBackFailed:
            return " put-back-failed";
        case Reason::NotReached:
            return " not-reached";
        case Reason::BackupFailed:
            return " backup-failed";
        default:
            return " other";
    }
}

// Each file of the change on a line: its name, its outcome and reason; then
// where the change stopped.
std::string Record(const Change& change, bool committed) {
    // The verdict is what CommitChange returned, kept apart from the place of the stop: a change
    // whose last step, a close, failed is not committed and yet stopped nowhere.
    std::string out = committed ? "committed\n" : "not committed\n";
    // The entries stand in the order in which the files were checked, not in FileId order.
    for (int i = 0; i < change.Count; i++) {
        const ChangeEntry& e = change.Files[i];
        out += std::string(KnownFiles[e.File].Name) + ": " + OutcomeName(e.Result) +
               ReasonName(e.Why) + "\n";
    }
    // A negative index means that no file stopped the change. Otherwise it is a position in Files,
    // not a FileId, so the name is reached through that entry's File.
    if (change.Stop.Index >= 0) {
        out += std::string("stopped at ") + KnownFiles[change.Files[change.Stop.Index].File].Name +
               (change.Stop.InWrites ? " in the writes:" : " before the writes:") +
               ReasonName(change.Stop.Why) +
               (change.Stop.CloseError != IoOk ? " (its close failed too)" : "") + "\n";
    }
    return out;
}

// The re-checks, writes and closes in order, one letter and the file each.
std::string Steps() {
    // The log is filtered: a kind of event other than these three leaves step null and is passed
    // over, so reads or flushes do not enter the expected text.
    std::string out;
    for (const fake::FileEvent& e : fake::FileEvents()) {
        const char* step = e.What == fake::FileEvent::Recheck ? "recheck "
                           : e.What == fake::FileEvent::Write ? "write "
                           : e.What == fake::FileEvent::Close ? "close "
                                                              : nullptr;
        if (step != nullptr) {
            // Any result but 0 reads " failed"; the text does not tell which error it was.
            out += step + e.File + (e.Result != 0 ? " failed" : "") + "\n";
        }
    }
    return out;
}

// One row of the commit table: what is set up before CommitChange, then the three things compared
// after it, namely the record, the steps and the state of the disk.
struct CommitCase {
    const char* Name;
    // Run after the checks and right before CommitChange, so that the files are checked without
    // faults and only the commit meets them.
    std::function<void()> Faults;
    bool SkipSame;
    bool DryRun;
    // The sample files stand on drive C, so 'C' gives every file the bytes it holds already and
    // 'E' gives it new ones.
    uint8_t Letter;  // the new drive of every file
    std::string Record;
    std::string Steps;
    // The files whose bytes end changed on disk, in FileId order ("1100":
    // both executables).
    std::string Changed;
    // Last and with a default, so that rows without backups can leave it out.
    bool Backup = false;
};

class ChangeTest : public unit::ScratchDirTest {
  protected:
    // Used to make the files and again for the snapshot, which finds their paths through it; both
    // must be given the same one.
    sample::DistributionSpec spec_;

    void SetUp() override {
        // The base goes first, because the distribution is made in the current directory.
        unit::ScratchDirTest::SetUp();
        // A fatal failure in SetUp keeps the test body from running on files that are not there.
        ASSERT_TRUE(sample::MakeDistribution(".", spec_));
    }
};

// Two changes of one file at once each open it in a slot of their own: the
// close of the one leaves the other's open, and its write goes through.
TEST_F(ChangeTest, EachChangeKeepsItsOwnSlots) {
#ifdef _WIN32
    // The skip returns from the test at once; the rest is still compiled on Windows.
    GTEST_SKIP() << "Windows lets no other open change a file the program holds "
                    "(Win32FilesTest.AHeldFileCanBeReadButNotChangedByOthers)";
#endif
    Change first;
    StartChange(&first, false, false);
    // A check that passes leaves the file open in the entry's slot, until a commit or CloseChange
    // closes it.
    ASSERT_TRUE(CheckFile(&first, FileTexPool));
    Change second;
    StartChange(&second, false, false);
    ASSERT_TRUE(CheckFile(&second, FileTexPool));
    // Ends the second change without a commit, while the first still holds the same file open.
    CloseChange(&second);
    EXPECT_FALSE(EntryOf(&second, FileTexPool)->Slot.Open);
    // Fatal, since the commit below needs this slot. If the two changes shared one, closing the
    // second would have closed it here too.
    ASSERT_TRUE(EntryOf(&first, FileTexPool)->Slot.Open);
    GiveDrive(&first, FileTexPool, 'Q');
    EXPECT_TRUE(CommitChange(&first));
    EXPECT_EQ(first.Files[0].Result, Outcome::Written);
    // GiveDrive's letter lands at this offset of the sample's tex.poo. With at(), a file that came
    // out too short throws instead of being read past its end.
    EXPECT_EQ(sample::ReadWholeFile("tex.poo").at(400), 'Q');
    // CommitChange has closed the first change's file itself; no CloseChange is called for it.
    EXPECT_TRUE(fake::OpenFiles().empty());
}

// A move of all four files to a new drive, checked in the order the drive
// plan checks them: both pool files, then both executables.
TEST_F(ChangeTest, CommitsWholeOrPutsBack) {
    // Each file is checked again right before its own write, not all of them at the start. No
    // close stands between the writes: the files stay open until the last one is through, so that
    // those already written can still be put back.
    const std::string all4 =
        "recheck tex.poo\nwrite tex.poo\nrecheck nohelp.poo\nwrite nohelp.poo\n"
        "recheck tex.exe\nwrite tex.exe\nrecheck initex.exe\nwrite initex.exe\n";
    const std::string closes = "close tex.poo\nclose nohelp.poo\nclose tex.exe\nclose initex.exe\n";
    // When a change stops in the writes, the files written are put back in the order they were
    // written, each closed right after. A file whose own write failed is written back too, as it
    // may have received some of its bytes; one refused at its re-check is only closed. A failed
    // close comes after every write and puts nothing back, so that row is "not committed" and
    // still ends with "1111".
    const CommitCase cases[] = {
        {"EveryFileWritten", [] {}, false, false, 'E',
         "committed\ntex.poo: written\nnohelp.poo: written\ntex.exe: written\n"
         "initex.exe: written\n",
         all4 + closes, "1111"},
        {"ADryRunWritesNothing", [] {}, false, true, 'E',
         "committed\ntex.poo: would-write\nnohelp.poo: would-write\ntex.exe: would-write\n"
         "initex.exe: would-write\n",
         closes, "0000"},
        {"SkipSameLeavesFilesThatHoldTheirBytes", [] {}, true, false, 'C',
         "committed\ntex.poo: unchanged\nnohelp.poo: unchanged\ntex.exe: unchanged\n"
         "initex.exe: unchanged\n",
         closes, "0000"},
        {"WithoutSkipSameTheSameBytesAreWritten", [] {}, false, false, 'C',
         "committed\ntex.poo: written\nnohelp.poo: written\ntex.exe: written\n"
         "initex.exe: written\n",
         all4 + closes, "0000"},
        {"ARecheckThatFailsPutsBackTheFilesBeforeIt",
         [] { fake::FailOn(fake::FileOp::Recheck, "tex.exe", 1, 1); }, false, false, 'E',
         "not committed\ntex.poo: put-back put-back\nnohelp.poo: put-back put-back\n"
         "tex.exe: refused changed\ninitex.exe: left not-reached\n"
         "stopped at tex.exe in the writes: changed\n",
         "recheck tex.poo\nwrite tex.poo\nrecheck nohelp.poo\nwrite nohelp.poo\n"
         "recheck tex.exe failed\nwrite tex.poo\nclose tex.poo\nwrite nohelp.poo\n"
         "close nohelp.poo\nclose tex.exe\nclose initex.exe\n",
         "0000"},
        {"TheFirstWriteFailingWritesNothingElse",
         [] { fake::FailOn(fake::FileOp::Write, "tex.poo", IoHardware, 1); }, false, false, 'E',
         "not committed\ntex.poo: failed write-failed\nnohelp.poo: left not-reached\n"
         "tex.exe: left not-reached\ninitex.exe: left not-reached\n"
         "stopped at tex.poo in the writes: write-failed\n",
         "recheck tex.poo\nwrite tex.poo failed\nwrite tex.poo\nclose tex.poo\nclose nohelp.poo\n"
         "close tex.exe\nclose initex.exe\n",
         "0000"},
        {"TheLastWriteFailingPutsBackEveryOther",
         [] { fake::FailOn(fake::FileOp::Write, "initex.exe", IoHardware, 1); }, false, false, 'E',
         "not committed\ntex.poo: put-back put-back\nnohelp.poo: put-back put-back\n"
         "tex.exe: put-back put-back\ninitex.exe: failed write-failed\n"
         "stopped at initex.exe in the writes: write-failed\n",
         all4.substr(0, all4.size() - std::string("write initex.exe\n").size()) +
             "write initex.exe failed\nwrite tex.poo\nclose tex.poo\nwrite nohelp.poo\n"
             "close nohelp.poo\nwrite tex.exe\nclose tex.exe\nwrite initex.exe\nclose initex.exe\n",
         "0000"},
        {"APutBackThatFailsIsRecordedSo",
         [] {
             // The last argument picks the write that fails: 1 is the file's own write, and the 2
             // given for tex.poo is its put back. The put back of initex.exe, its second write,
             // passes.
             fake::FailOn(fake::FileOp::Write, "initex.exe", IoHardware, 1);
             fake::FailOn(fake::FileOp::Write, "tex.poo", IoHardware, 2);
         },
         false, false, 'E',
         "not committed\ntex.poo: failed put-back-failed\nnohelp.poo: put-back put-back\n"
         "tex.exe: put-back put-back\ninitex.exe: failed write-failed\n"
         "stopped at initex.exe in the writes: write-failed\n",
         all4.substr(0, all4.size() - std::string("write initex.exe\n").size()) +
             "write initex.exe failed\nwrite tex.poo failed\nclose tex.poo\nwrite nohelp.poo\n"
             "close nohelp.poo\nwrite tex.exe\nclose tex.exe\nwrite initex.exe\nclose initex.exe\n",
         "0010"},
        {"AFailedCloseAfterEveryWriteFailsThatFileAlone",
         [] { fake::FailOn(fake::FileOp::Close, "nohelp.poo", IoHardware, 1); }, false, false, 'E',
         "not committed\ntex.poo: written\nnohelp.poo: failed close-failed\ntex.exe: written\n"
         "initex.exe: written\n",
         all4 + "close tex.poo\nclose nohelp.poo failed\nclose tex.exe\nclose initex.exe\n",
         "1111"},
        {"AFailedWriteWhoseCloseFailsToo",
         [] {
             // The close comes after tex.poo was written back, when the change has its reason
             // already: write-failed stays the reason, and the failed close is seen only through
             // Stop.CloseError.
             fake::FailOn(fake::FileOp::Write, "tex.poo", IoHardware, 1);
             fake::FailOn(fake::FileOp::Close, "tex.poo", IoDiskFull, 1);
         },
         false, false, 'E',
         "not committed\ntex.poo: failed write-failed\nnohelp.poo: left not-reached\n"
         "tex.exe: left not-reached\ninitex.exe: left not-reached\n"
         "stopped at tex.poo in the writes: write-failed (its close failed too)\n",
         "recheck tex.poo\nwrite tex.poo failed\nwrite tex.poo\nclose tex.poo failed\n"
         "close nohelp.poo\n"
         "close tex.exe\nclose initex.exe\n",
         "0000"},
        // With backups every file is checked again before the copies: a copy
        // that cannot be made stops the change before anything is written.
        {"ABackupThatCannotBeMadeStopsBeforeAnyWrite",
         [] { fake::FailOn(fake::FileOp::Backup, "nohelp.poo", IoDiskFull, 1); }, false, false, 'E',
         "not committed\ntex.poo: left\nnohelp.poo: refused backup-failed\ntex.exe: left\n"
         "initex.exe: left\nstopped at nohelp.poo before the writes: backup-failed\n",
         "recheck tex.poo\nrecheck nohelp.poo\nrecheck tex.exe\nrecheck initex.exe\n"
         "close nohelp.poo\nclose tex.poo\nclose tex.exe\nclose initex.exe\n",
         "0000", true},
    };
    for (const CommitCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Steps reads the whole event log, so an event or a fault left from the row before would
        // show up in this one.
        support::ResetState();
        // Made anew for each row, since a row such as EveryFileWritten leaves all four files on
        // drive E.
        ASSERT_TRUE(sample::MakeDistribution(".", spec_));
        const support::Snapshot before = support::TakeSnapshot(".", spec_);
        Change change;
        StartChange(&change, c.SkipSame, c.DryRun, c.Backup);
        // This order becomes the order of the entries, and with it that of the writes, put backs
        // and closes; the expected texts all rest on it.
        for (const FileId file : {FileTexPool, FileNoHelpPool, FileTexExe, FileIniTexExe}) {
            ASSERT_TRUE(CheckFile(&change, file)) << KnownFiles[file].Name;
        }
        DirString moved;
        // Moved is the answer for the letter 'C' as well. Whether a file that holds its bytes
        // already is written is settled in the commit, by SkipSame.
        ASSERT_EQ(GiveDriveMove(&change, c.Letter, &moved), DriveMove::Moved);
        c.Faults();
        // Drops what was printed up to here, so that the two checks for empty output below speak
        // of the commit alone.
        fake::ClearOutput();
        const bool committed = CommitChange(&change);
        EXPECT_PRED_FORMAT2(SameBytes, Record(change, committed), c.Record);
        EXPECT_PRED_FORMAT2(SameBytes, Steps(), c.Steps) << fake::EventLog();
        // In FileId order, executables first, unlike the record and the steps. The row whose put
        // back of tex.poo fails therefore expects "0010": tex.poo is the third digit.
        const sample::DistributionFile onDisk[] = {sample::TexExe, sample::IniTexExe,
                                                   sample::TexPool, sample::NoHelpPool};
        std::string changed;
        for (const sample::DistributionFile f : onDisk) {
            // A file written again with the same bytes counts as unchanged: the 'C' row without
            // SkipSame writes all four and expects "0000".
            const bool same =
                support::Unchanged(before.Files[f], support::StateOf(before.Paths[f]));
            changed += same ? '0' : '1';
        }
        EXPECT_EQ(changed, c.Changed);
        // Nothing is told while the change happens: the front end tells it
        // afterwards from the record.
        EXPECT_EQ(fake::Output(), "");
        EXPECT_EQ(fake::ErrorOutput(), "");
        EXPECT_TRUE(fake::OpenFiles().empty());
        // A change that did not happen leaves no backup.
        for (const auto& e : std::filesystem::directory_iterator(".")) {
            // Backup names such as tex.exe.~1~ hold ".~". A committed change may keep its backups,
            // so its files are not looked at here.
            EXPECT_TRUE(committed || e.path().string().find(".~") == std::string::npos) << e.path();
        }
    }
}

}  // namespace
