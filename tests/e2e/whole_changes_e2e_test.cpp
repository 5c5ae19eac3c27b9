// A change is made whole or not at all, with each file's time kept, in
// whatever process the program is given and whatever others do to its files:
// standard descriptors that are closed, an output whose reader goes away,
// signals ignored at the start, a file replaced or rewritten while the
// program waits, and files that the user may write but whose time only their
// owner may set. (Signals that come while the files are changed are the
// change guards' test.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "distribution_check.h"
#include "harness.h"
#include "sample_dist.h"
#include "support/dialogue.h"
#include "support/screens.h"

namespace {

using namespace e2e;
using sample::IniTexExe;
using sample::NoHelpPool;
using sample::TexExe;
using sample::TexPool;

// The screen up to P's confirmation, answered.
std::string ToConfirmation(char letter) {
    return StartupScreen() + MenuScreen() + ClearScreen() + "  Enter new disk letter: " + kCrLf +
           "   Change to " + std::string(1, letter) + "?  Y/N" + kCrLf;
}

class ProcessTest : public DistributionTest {};

// ---------------------------------------------------------------------------
// Closed standard descriptors: the files opened later must not take their
// numbers, or every screen text would be written into tex.exe.

struct ClosedCase {
    const char* Name;
    std::vector<int> Closed;
    std::string Keys;
    ExitStatus Status;
    bool Saved, Moved;  // what the run changes: the directory, or all four files
};

TEST_F(ProcessTest, ClosedStandardDescriptorsNeverReceiveTheScreen) {
    const ClosedCase cases[] = {
        {"output closed, D and R", {1}, "xdc:\\new\rrq", ExitStatus::Code(0), false, false},
        {"output closed, D and S", {1}, "xdc:\\new\rsq", ExitStatus::Code(0), true, false},
        {"output closed, P", {1}, "xpeyq", ExitStatus::Code(0), false, true},
        {"output and error closed, P", {1, 2}, "xpeyq", ExitStatus::Code(0), false, true},
        {"input closed: ends at the first key", {0}, "", ExitStatus::Code(255), false, false},
        {"all three closed", {0, 1, 2}, "", ExitStatus::Code(255), false, false},
    };
    // A checker in front of the program (valgrind) writes its report on
    // standard error and cannot start the program without it.
    const bool wrapped = !ProgramWrapper(ORVEXSET_BINARY).empty();
    std::string skipped;  // the cases that cannot run here, and why
    for (const ClosedCase& c : cases) {
        SCOPED_TRACE(c.Name);
        if (wrapped && std::find(c.Closed.begin(), c.Closed.end(), 2) != c.Closed.end()) {
            skipped +=
                std::string("\n  ") + c.Name + ": standard error closed, under a program wrapper";
            continue;
        }
        // Wine itself takes the number of a closed standard input for its own
        // connection to the wine server; the program then never starts as it
        // should.
        bool inputClosed = std::find(c.Closed.begin(), c.Closed.end(), 0) != c.Closed.end();
        if (inputClosed && ProgramRunsUnderWine()) {
            skipped += std::string("\n  ") + c.Name + ": standard input closed, under wine";
            continue;
        }
        ASSERT_TRUE(d_.Remake());
        Session s(Run({.closedFds = c.Closed}));
        ASSERT_TRUE(s.Started()) << s.Error();
        if (!c.Keys.empty()) {
            ASSERT_TRUE(s.Send(c.Keys));
        }
        EXPECT_EQ(s.WaitExit(), c.Status) << s.Log();
        // With its output closed nothing is seen; with only its input closed,
        // the banner up to the pause.
        bool outputClosed = c.Closed.size() > 1 || c.Closed[0] == 1;
        EXPECT_TRUE(SameBytes(s.Transcript(), outputClosed ? "" : StartupScreen()));
        ExpectFiles(c.Saved ? Saved("C:\\NEW\\") : c.Moved ? Moved('E') : Before());
    }
    // The cases that ran are checked above; a failure among them still fails.
    if (!skipped.empty()) {
        GTEST_SKIP() << "cases left out:" << skipped;
    }
}

// ---------------------------------------------------------------------------
// Output that nobody reads any more: the program goes on, and P moves all
// four files.

TEST_F(ProcessTest, OutputReaderGoingAwayInTheMiddleOfPLeavesAWholeMove) {
    Session s(Run());
    ASSERT_TRUE(s.Started()) << s.Error();
    ASSERT_TRUE(s.Send("xpe"));
    ASSERT_TRUE(s.WaitForEnd(ToConfirmation('E').substr(0, ToConfirmation('E').size() - 2)));
    ASSERT_TRUE(s.CloseOutput());
    ASSERT_TRUE(s.Send("yq"));
    EXPECT_EQ(s.WaitExit(), ExitStatus::Code(0)) << s.Log();
    ExpectFiles(Moved('E'));
}

// ---------------------------------------------------------------------------
// Signals ignored at the start (nohup, a shell's background job) stay
// ignored: the program goes on as if none had come.

class IgnoredAtStart : public ProcessTest, public ::testing::WithParamInterface<int> {};

TEST_P(IgnoredAtStart, StaysIgnored) {
    E2E_SKIP_UNDER_WINE(
        "POSIX signals: the Windows program has control events instead, and "
        "wine turns signals into its own");
    const int sig = GetParam();
    Session s(Run({.ignoredSignals = {sig}}));
    ASSERT_TRUE(s.Started()) << s.Error();
    ASSERT_TRUE(s.Send("x"));
    ASSERT_TRUE(s.WaitForEnd(StartupScreen() + MenuScreen()));
    ASSERT_TRUE(s.Signal(sig, false));
    EXPECT_EQ(s.Quiet(200), "");
    ASSERT_FALSE(s.Ended()) << s.WaitExit().ToString();
    // And still working: P moves all four files.
    ASSERT_TRUE(s.Send("peyq"));
    EXPECT_EQ(s.WaitExit(), ExitStatus::Code(0)) << s.Log();
    EXPECT_TRUE(SameBytes(s.Transcript(),
                          ToConfirmation('E') + Diagnostics() + MenuScreen() + ClearScreen()));
    ExpectFiles(Moved('E'));
}

INSTANTIATE_TEST_SUITE_P(Process, IgnoredAtStart,
                         ::testing::Values(SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGALRM),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// ---------------------------------------------------------------------------
// Another program changes tex.exe while D waits at its save screen: S writes
// nothing and says so.

struct WhileWaitingCase {
    const char* Name;
    bool Rename;  // a new file renamed over the old one; else rewritten in place
    // Rewritten with the same size and the checked bytes kept, its time moved
    // on by the least step the file's times hold, within the same second.
    bool SameSizeLeastStepLater = false;
};

void PrintTo(const WhileWaitingCase& c, std::ostream* os) {
    *os << c.Name;
}

class ChangedWhileWaiting : public ProcessTest,
                            public ::testing::WithParamInterface<WhileWaitingCase> {};

TEST_P(ChangedWhileWaiting, SaveWritesNothingAndEndsTheProgram) {
    const WhileWaitingCase& c = GetParam();
    Dialogue run(Run());
    Session& s = run.S();
    ASSERT_TRUE(s.Started()) << s.Error();
    ASSERT_TRUE(run.Step("xd", StartupScreen() + MenuScreen() + Diagnostics() +
                                   support::DirectoryScreen("C:\\TEX\\FMT\\")));
    ASSERT_TRUE(run.Step("c:\\new\r", support::SaveScreen("C:\\NEW\\")));

    // A newer build copied over it, with a time of its own; or one byte far
    // from the field and the keys changed, its time barely later.
    sample::ExecutableSpec newer = d_.Spec().Tex;
    newer.Seed = 4242;
    newer.Directory = "C:\\NEWER\\";
    std::vector<uint8_t> bytes = sample::MakeExecutable(newer);
    int64_t seconds = 1200000000, nanoseconds = 5;
    if (c.SameSizeLeastStepLater) {
        bytes = d_.Before().Files[TexExe].Bytes;
        bytes[10] ^= 0x55;
        seconds = d_.Before().Files[TexExe].Seconds;
        nanoseconds = d_.Before().Files[TexExe].Nanoseconds + sample::StampUnitNs();
        ASSERT_LT(nanoseconds, 1000000000) << "the sample's time must leave room in its second";
    }
    const std::string path = d_.Before().Paths[TexExe];
    const std::string written = c.Rename ? path + ".tmp" : path;
    ASSERT_TRUE(sample::WriteFileWithTime(written, bytes, seconds, nanoseconds));
    if (c.Rename) {
        ASSERT_EQ(rename(written.c_str(), path.c_str()), 0);
    }
    ASSERT_TRUE(run.Step("s", Line("tex.exe  ! changed since it was checked")));
    EXPECT_TRUE(run.Ends(ExitStatus::Code(9))) << s.Log();
    Files want = Before();
    want[TexExe].Bytes = bytes;
    want[TexExe].Seconds = seconds;
    want[TexExe].Nanoseconds = nanoseconds;
    ExpectFiles(want);
}

INSTANTIATE_TEST_SUITE_P(Process, ChangedWhileWaiting,
                         ::testing::Values(WhileWaitingCase{"RewrittenInPlace", false},
                                           WhileWaitingCase{"ReplacedByRename", true},
                                           WhileWaitingCase{"SameSizeLeastStepLater", false, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------
// Files that the user may write but does not own: only the owner may set a
// file's time, so each is refused before a byte is written, with the reason.

class OtherUsersFiles : public OtherUsersFilesTest {
  protected:
    static std::string TimeCannotBeKept(const std::string& name) {
        return Line(name + ": its time of last change cannot be kept (another user owns it)");
    }
};

TEST_F(OtherUsersFiles, DirectoryCommandRefusesTexExeWithTheReason) {
    Session s(AsOtherUser());
    ASSERT_TRUE(s.Started()) << s.Error();
    ASSERT_TRUE(s.Send("xd"));
    EXPECT_EQ(s.WaitExit(), ExitStatus::Code(9)) << s.Log();
    EXPECT_TRUE(SameBytes(s.Transcript(), StartupScreen() + MenuScreen() +
                                              TimeCannotBeKept("tex.exe") +
                                              Line(" Cannot write to ! tex.exe")));
    ExpectFiles(Before());
}

TEST_F(OtherUsersFiles, DiskCommandSkipsBothPoolFilesWithTheReason) {
    Dialogue run(AsOtherUser());
    Session& s = run.S();
    ASSERT_TRUE(s.Started()) << s.Error();
    ASSERT_TRUE(run.Step("xpey", ToConfirmation('E') + TimeCannotBeKept("tex.poo") +
                                     Line("Cannot open tex.poo for writing. (press any key)")));
    ASSERT_TRUE(run.Step("k", TimeCannotBeKept("nohelp.poo") +
                                  Line("Cannot open nohelp.poo for writing. (press any key)")));
    ASSERT_TRUE(run.Step("k", MenuScreen()));
    ASSERT_TRUE(run.Step("q", ClearScreen()));
    EXPECT_TRUE(run.Ends(ExitStatus::Code(0))) << s.Log();
    ExpectFiles(Before());
}

// The owner of a set-group-id tex.exe of a group the owner is not in: the
// write would clear the bit for good, so D refuses it with the reason.
TEST_F(OtherUsersFiles, DirectoryCommandRefusesASetGroupIdItCannotKeep) {
    GiveToOtherUser();
    const std::string tex = d_.Before().Paths[TexExe];
    ASSERT_EQ(chown(tex.c_str(), kUnprivilegedUid, 0), 0);
    ASSERT_EQ(chmod(tex.c_str(), 02755), 0);
    d_.Snap();
    Session s(AsOtherUser());
    ASSERT_TRUE(s.Started()) << s.Error();
    ASSERT_TRUE(s.Send("xd"));
    EXPECT_EQ(s.WaitExit(), ExitStatus::Code(9)) << s.Log();
    EXPECT_TRUE(SameBytes(
        s.Transcript(),
        StartupScreen() + MenuScreen() +
            Line("tex.exe: its set-group-id bit cannot be kept (its group is not one of yours)") +
            Line(" Cannot write to ! tex.exe")));
    ExpectFiles(Before());
}

// The same user as the files' owner: all four move, their times kept. The
// refusals above are for the owner, not for the user or the permissions.
TEST_F(OtherUsersFiles, TheirOwnerMovesThemAll) {
    GiveToOtherUser();
    Session s(AsOtherUser());
    ASSERT_TRUE(s.Started()) << s.Error();
    ASSERT_TRUE(s.Send("xpeyq"));
    EXPECT_EQ(s.WaitExit(), ExitStatus::Code(0)) << s.Log();
    ExpectFiles(Moved('E'));
}

// ---------------------------------------------------------------------------
// A lock that another program holds on a few bytes of initex.exe (as a
// virtual machine locks its disk images, or another run of this program
// locks the whole file): a change meets it at its check and writes nothing;
// only a shared lock lets a run that only looks go on.

struct LockedCase {
    const char* Name;
    short Lock;  // F_WRLCK or F_RDLCK, held by the test on bytes 100..103
    std::vector<std::string> Args;
    std::string Keys;
    int Code;
    std::string Out;  // the end of the output
    std::string Err;
};

void PrintTo(const LockedCase& c, std::ostream* os) {
    *os << c.Name;
}

class LockedByAnother : public ProcessTest, public ::testing::WithParamInterface<LockedCase> {};

const char kInUse[] = "orvexset: initex.exe: cannot be written: in use by another program\n";

TEST_P(LockedByAnother, RefusesAtTheCheckAndWritesNothing) {
    E2E_SKIP_UNDER_WINE("POSIX locks of open files");
    const LockedCase& c = GetParam();
    const std::string path = d_.Before().Paths[IniTexExe];
    int fd = open(path.c_str(), c.Lock == F_WRLCK ? O_RDWR : O_RDONLY);
    ASSERT_GE(fd, 0);
    struct flock lock = {};
    lock.l_type = c.Lock;
    lock.l_whence = SEEK_SET;
    lock.l_start = 100;
    lock.l_len = 4;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);

    Session s(Run({.args = c.Args}));
    ASSERT_TRUE(s.Started()) << s.Error();
    if (!c.Keys.empty()) {
        ASSERT_TRUE(s.Send(c.Keys));
    }
    EXPECT_EQ(s.WaitExit(), ExitStatus::Code(c.Code)) << s.Log();
    const std::string& out = s.Transcript();
    EXPECT_TRUE(SameBytes(out.substr(out.size() - std::min(out.size(), c.Out.size())), c.Out));
    EXPECT_TRUE(SameBytes(s.Stderr(), c.Err));
    ExpectFiles(Before());
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Process, LockedByAnother,
    ::testing::Values(
        LockedCase{"WriteLockDir", F_WRLCK, {"--dir", "d:\\x"}, "", 9, "", kInUse},
        LockedCase{"WriteLockDriveEvenDryRun", F_WRLCK, {"-n", "--drive", "E"}, "", 9, "", kInUse},
        LockedCase{"WriteLockShow",
                   F_WRLCK,
                   {"--show"},
                   "",
                   9,
                   "initex.exe: ! cannot be written: in use by another program\n"
                   "tex.poo: input C: font C:\n"
                   "nohelp.poo: input C: font C:\n",
                   ""},
        // The dialogue's screen for an executable that cannot be opened.
        LockedCase{"WriteLockDialogue",
                   F_WRLCK,
                   {},
                   "xd",
                   9,
                   "       300       855\r\n Cannot write to ! initex.exe\r\n",
                   ""},
        LockedCase{"ReadLockDir", F_RDLCK, {"--dir", "d:\\x"}, "", 9, "", kInUse},
        LockedCase{"ReadLockDryRunGoesOn",
                   F_RDLCK,
                   {"-n", "--dir", "d:\\x"},
                   "",
                   0,
                   "initex.exe: C:\\TEX\\FMT\\ -> D:\\X\\ (not written)\n",
                   ""}),
    ::testing::PrintToStringParamName());

}  // namespace
