// The guards of a change, through every front end that makes one (D and S,
// P and Y, --dir, --drive): a file-size limit that the writes would meet, a
// signal of any kind that would end the program while files are changed
// (INT, QUIT, TERM, HUP and the others), a
// signal blocked at the start, a file given another owner or permissions
// while the program waits, runs that write nothing, an append-only file, and
// a directory that can be entered but not listed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "distribution_check.h"
#include "harness.h"
#include "sample_dist.h"
#include "scripted_run.h"
#include "support/dialogue.h"
#include "support/screens.h"

namespace {

using namespace e2e;
using sample::IniTexExe;
using sample::NoHelpPool;
using sample::TexExe;
using sample::TexPool;

// The four front ends of a change, as a run starts them.
enum class FrontEnd { DirectorySave, DiskYes, DirOption, DriveOption };

struct FrontEndRun {
    const char* Name;
    FrontEnd Which;
    std::vector<std::string> Args;
    std::string Keys;
};

const FrontEndRun kFrontEnds[] = {
    {"DAndS", FrontEnd::DirectorySave, {}, "xdd:\\x\rsq"},
    {"PAndY", FrontEnd::DiskYes, {}, "xpeyq"},
    {"DirOption", FrontEnd::DirOption, {"--dir", "d:\\x"}, ""},
    {"DriveOption", FrontEnd::DriveOption, {"--drive", "e"}, ""},
};

class GuardTest : public DistributionTest {
  protected:
    // What a front end's change leaves when it is made whole.
    Files Changed(FrontEnd which) const {
        return which == FrontEnd::DirectorySave || which == FrontEnd::DirOption ? Saved("D:\\X\\")
                                                                                : Moved('E');
    }

    static std::string ToConfirmation() {
        return StartupScreen() + MenuScreen() + ClearScreen() +
               "  Enter new disk letter: " + kCrLf + "   Change to E?  Y/N" + kCrLf;
    }
};

void PrintTo(const FrontEndRun& r, std::ostream* os) {
    *os << r.Name;
}

// ---------------------------------------------------------------------------
// The file-size limit: a patch that would reach past it is refused at its
// check, before anything is written, and the program is never killed.

class FileSizeLimit : public GuardTest, public ::testing::WithParamInterface<FrontEndRun> {};

TEST_P(FileSizeLimit, RefusesTheChangeBeforeAnyWrite) {
    E2E_SKIP_UNDER_WINE("a POSIX process limit");
    const FrontEndRun& r = GetParam();
    // Inside both executables' fields, past both pool files' patches.
    const size_t limit =
        std::min(sample::FieldOffset(d_.Spec().Tex), sample::FieldOffset(d_.Spec().IniTex)) + 4;
    ASSERT_GT(limit, static_cast<size_t>(d_.Spec().TexPool.InputsDriveOffset + 20));
    const std::string first =
        sample::FieldOffset(d_.Spec().Tex) < sample::FieldOffset(d_.Spec().IniTex) ? "tex.exe"
                                                                                   : "initex.exe";
    Session s(Run({.args = r.Args, .fileSizeLimit = static_cast<long long>(limit)}));
    ASSERT_TRUE(s.Started()) << s.Error();
    if (!r.Keys.empty()) {
        ASSERT_TRUE(s.Send(r.Keys));
    }
    EXPECT_EQ(s.WaitExit(), ExitStatus::Code(9)) << s.Log();
    const std::string why = "its patch lies past the file size limit";
    switch (r.Which) {
        case FrontEnd::DirectorySave:
        case FrontEnd::DiskYes:
            // The check of tex.exe is where the dialogue stops.
            EXPECT_NE(s.Transcript().find(Line("tex.exe ! " + why)), std::string::npos) << s.Log();
            break;
        case FrontEnd::DirOption:
        case FrontEnd::DriveOption:
            EXPECT_NE(s.Stderr().find("orvexset: " + first + ": " + why + "\n"), std::string::npos)
                << s.Log();
            break;
    }
    ExpectFiles(Before());
}

// --show tells the same refusal for the files whose patch lies past the
// limit, and so does not call them patchable. A file with a second problem
// (read-only as well) gets the reason the change gives it: its open for
// writing is refused before its patch is weighed.
TEST_F(GuardTest, ShowTellsAPatchPastTheFileSizeLimit) {
    E2E_SKIP_UNDER_WINE("a POSIX process limit");
    const sample::DistributionSpec& spec = d_.Spec();
    ASSERT_FALSE(spec.PoolsInFormats);
    // Inside both executables' fields, past both pool files' patches.
    const size_t limit =
        std::min(sample::FieldOffset(spec.Tex), sample::FieldOffset(spec.IniTex)) + 4;
    ASSERT_GT(limit, static_cast<size_t>(spec.TexPool.InputsDriveOffset + 20));
    const std::string past = " ! its patch lies past the file size limit";
    const std::string readOnly = " ! cannot be written: Permission denied";
    for (bool initexReadOnly : {false, true}) {
        SCOPED_TRACE(initexReadOnly ? "initex.exe read-only too" : "both writable");
        ASSERT_TRUE(d_.Remake());
        if (initexReadOnly) {
            ASSERT_EQ(chmod(d_.Before().Paths[IniTexExe].c_str(), 0444), 0);
        }
        const std::string initexWhy = initexReadOnly ? readOnly : past;
        Session s(Run({.args = {"--show"}, .fileSizeLimit = static_cast<long long>(limit)}));
        ASSERT_TRUE(s.Started()) << s.Error();
        EXPECT_EQ(s.WaitExit(), ExitStatus::Code(9)) << s.Log();
        EXPECT_TRUE(SameBytes(s.Transcript(), "tex.exe: " + spec.Tex.Directory + past + "\n" +
                                                  "initex.exe: " + spec.IniTex.Directory +
                                                  initexWhy + "\n" +
                                                  "tex.poo: input C: font C:\n"
                                                  "nohelp.poo: input C: font C:\n"));
        EXPECT_TRUE(SameBytes(s.Stderr(), ""));

        // The change tells the same reasons.
        Session change(
            Run({.args = {"--drive", "e"}, .fileSizeLimit = static_cast<long long>(limit)}));
        ASSERT_TRUE(change.Started()) << change.Error();
        EXPECT_EQ(change.WaitExit(), ExitStatus::Code(9)) << change.Log();
        EXPECT_TRUE(SameBytes(change.Stderr(), "orvexset: tex.exe: " + past.substr(3) + "\n" +
                                                   "orvexset: initex.exe: " + initexWhy.substr(3) +
                                                   "\n"));
        ExpectFiles(Before());
        EXPECT_EQ(chmod(d_.Before().Paths[IniTexExe].c_str(), 0644), 0);
    }
}

// A backup is a whole copy of its file, so its check takes the soft
// file-size limit in as a patch's does: a file larger than the limit (its
// patch well within it) is refused before anything is written, the dry run
// too, in the words of a patch past the limit, never as a full disk.
TEST_F(GuardTest, ABackupPastTheFileSizeLimitIsRefusedAtTheCheck) {
    E2E_SKIP_UNDER_WINE("a POSIX process limit");
    // A soft limit below a hard one, set by util-linux's prlimit.
    const std::string prlimit = "/usr/bin/prlimit";
    if (access(prlimit.c_str(), X_OK) != 0) {
        GTEST_SKIP() << "prlimit is not installed";
    }
    // Both executables of one size, their fields some hundred bytes before
    // their ends.
    sample::DistributionSpec spec;
    spec.IniTex.Size = spec.Tex.Size;
    ASSERT_TRUE(d_.Remake(spec));
    const size_t limit =
        std::max(sample::FieldOffset(d_.Spec().Tex), sample::FieldOffset(d_.Spec().IniTex)) + 100;
    ASSERT_LT(limit, sample::ReadWholeFile(d_.PathOf(TexExe)).size());
    ASSERT_LT(limit, sample::ReadWholeFile(d_.PathOf(IniTexExe)).size());
    const std::string soft = "--fsize=" + std::to_string(limit) + ":";
    const std::string why = ": its patch lies past the file size limit\n";
    // Without a backup the same change fits.
    Result fits = RunIn(d_.Dir(), {soft, ORVEXSET_BINARY, "-n", "--dir", "d:\\x"}, prlimit);
    EXPECT_EQ(fits.Status, ExitStatus::Code(0)) << fits.Err;
    for (const char* dry : {"-b", "-n"}) {
        std::vector<std::string> args = {soft, ORVEXSET_BINARY, "-b", "--dir", "d:\\x"};
        if (std::string(dry) == "-n") {
            args.push_back("-n");
        }
        Result run = RunIn(d_.Dir(), args, prlimit);
        EXPECT_EQ(run.Status, ExitStatus::Code(9)) << dry << run.Err;
        EXPECT_EQ(run.Err, "orvexset: tex.exe" + why + "orvexset: initex.exe" + why) << dry;
        ExpectFiles(Before());
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d_.Dir()),
                                std::filesystem::directory_iterator()),
                  4)
            << dry;
    }
}

// The backups a dry run names are the ones the run would make: none for a
// file it would leave as it is, and none at all when one of them cannot be
// made (here the executables' copies past the limit).
TEST_F(GuardTest, TheDryRunNamesOnlyBackupsTheRunWouldMake) {
    E2E_SKIP_UNDER_WINE("a POSIX process limit");
    const std::string prlimit = "/usr/bin/prlimit";
    if (access(prlimit.c_str(), X_OK) != 0) {
        GTEST_SKIP() << "prlimit is not installed";
    }
    auto count = [](const std::string& text, const std::string& part) {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            n++;
        }
        return n;
    };
    sample::DistributionSpec spec;
    spec.IniTex.Size = spec.Tex.Size;
    spec.TexPool.InputsDrive = spec.TexPool.FontsDrive = 'E';
    ASSERT_TRUE(d_.Remake(spec));
    Result some = RunIn(d_.Dir(), {"-n", "-b", "--json", "--drive", "e"});
    EXPECT_EQ(some.Status, ExitStatus::Code(0)) << some.Err;
    EXPECT_EQ(count(some.Out, "\"backup\": \""), 3) << some.Out;
    EXPECT_EQ(count(some.Out, "tex.poo.~"), 0) << some.Out;
    const size_t limit =
        std::max(sample::FieldOffset(d_.Spec().Tex), sample::FieldOffset(d_.Spec().IniTex)) + 100;
    Result none = RunIn(d_.Dir(),
                        {"--fsize=" + std::to_string(limit) + ":", ORVEXSET_BINARY, "-n", "-b",
                         "--json", "--drive", "e"},
                        prlimit);
    EXPECT_EQ(none.Status, ExitStatus::Code(9)) << none.Err;
    EXPECT_EQ(count(none.Out, "\"backup\": \""), 0) << none.Out;
    EXPECT_EQ(count(none.Out, "\"backup\": null"), 4) << none.Out;
    ExpectFiles(Before());
}

// A limit that the writes meet all the same (lowered after the checks): the
// first write fails as a write, its file's time kept, the program is not
// killed, and the change stops there: initex.exe is not written.
TEST_F(GuardTest, AWriteThatMeetsTheLimitFailsAsAWrite) {
    E2E_SKIP_UNDER_WINE("a POSIX process limit");
    Session dir(
        Run({.program = ORVEXSET_RAISE_AT_WRITE_BINARY, .args = {"FSIZE", "--dir", "d:\\x"}}));
    ASSERT_TRUE(dir.Started()) << dir.Error();
    EXPECT_EQ(dir.WaitExit(), ExitStatus::Code(101)) << dir.Log();
    EXPECT_TRUE(SameBytes(dir.Stderr(),
                          "orvexset: tex.exe: File error (writing)\n"
                          "orvexset: initex.exe: not written, since the change could not be "
                          "completed\n"));
    ExpectFiles(Before());

    Session save(Run({.program = ORVEXSET_RAISE_AT_WRITE_BINARY, .args = {"FSIZE"}}));
    ASSERT_TRUE(save.Started()) << save.Error();
    ASSERT_TRUE(save.Send("xdd:\\x\rsq"));
    EXPECT_EQ(save.WaitExit(), ExitStatus::Code(0)) << save.Log();
    EXPECT_NE(save.Transcript().find(support::SaveScreen("D:\\X\\") + Line("File error (writing)") +
                                     MenuScreen()),
              std::string::npos)
        << save.Log();
    ExpectFiles(Before());
}

INSTANTIATE_TEST_SUITE_P(Guards, FileSizeLimit, ::testing::ValuesIn(kFrontEnds),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------
// Every signal that would end the program waits, while files are changed,
// for the last close, and then ends it as it would have, the terminal put
// back first: the program that raises it at its first write into a file
// (the system's files otherwise) changes all four, or both, with their
// times, and only then ends.

struct SignalRun {
    const char* Name;  // as the raising program takes it
    int Signal;
};

const SignalRun kSignals[] = {
    {"INT", SIGINT},   {"QUIT", SIGQUIT}, {"TERM", SIGTERM}, {"HUP", SIGHUP},
    {"USR1", SIGUSR1}, {"USR2", SIGUSR2}, {"ALRM", SIGALRM}, {"VTALRM", SIGVTALRM},
    {"PROF", SIGPROF}, {"XCPU", SIGXCPU},
};

void PrintTo(const SignalRun& sig, std::ostream* os) {
    *os << sig.Name;
}

ExitStatus EndBy(const SignalRun& sig) {
    // The break and quit keys end the program with 255.
    return sig.Signal == SIGINT || sig.Signal == SIGQUIT ? ExitStatus::Code(255)
                                                         : ExitStatus::Killed(sig.Signal);
}

class SignalDuringWrites
    : public GuardTest,
      public ::testing::WithParamInterface<std::tuple<SignalRun, FrontEndRun>> {
  protected:
    // What the run writes before its first write into a file: nothing more
    // comes after it.
    std::string OutputUpToTheWrites(FrontEnd which) const {
        const std::string diagnostics =
            DiagnosticLineFor(d_.Spec().Tex) + DiagnosticLineFor(d_.Spec().IniTex);
        switch (which) {
            case FrontEnd::DirectorySave:
                return StartupScreen() + MenuScreen() + diagnostics +
                       support::DirectoryScreen("C:\\TEX\\FMT\\") + support::SaveScreen("D:\\X\\");
            case FrontEnd::DiskYes:
                return ToConfirmation() + diagnostics;
            case FrontEnd::DirOption:
            case FrontEnd::DriveOption:
                break;
        }
        return "";
    }
};

TEST_P(SignalDuringWrites, WaitsForTheLastClose) {
    E2E_SKIP_UNDER_WINE("POSIX signals raised by a POSIX program standing in for orvexset");
    const auto& [sig, r] = GetParam();
    std::vector<std::string> args = {sig.Name};
    args.insert(args.end(), r.Args.begin(), r.Args.end());
    Session s(Run({.program = ORVEXSET_RAISE_AT_WRITE_BINARY, .args = args}));
    ASSERT_TRUE(s.Started()) << s.Error();
    if (!r.Keys.empty()) {
        ASSERT_TRUE(s.Send(r.Keys));
    }
    EXPECT_EQ(s.WaitExit(), EndBy(sig)) << s.Log();
    EXPECT_TRUE(SameBytes(s.Transcript(), OutputUpToTheWrites(r.Which)));
    EXPECT_TRUE(SameBytes(s.Stderr(), ""));
    ExpectFiles(Changed(r.Which));
}

INSTANTIATE_TEST_SUITE_P(Guards, SignalDuringWrites,
                         ::testing::Combine(::testing::ValuesIn(kSignals),
                                            ::testing::ValuesIn(kFrontEnds)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).Name) + "_" +
                                    std::get<1>(info.param).Name;
                         });

class SignalDuringWritesOnATerminal : public GuardTest,
                                      public ::testing::WithParamInterface<SignalRun> {};

TEST_P(SignalDuringWritesOnATerminal, PutsTheSettingsBackFirst) {
    E2E_SKIP_UNDER_WINE("POSIX signals raised by a POSIX program standing in for orvexset");
    const SignalRun& sig = GetParam();
    Session s(Run(
        {.program = ORVEXSET_RAISE_AT_WRITE_BINARY, .args = {sig.Name}, .mode = Mode::Terminal}));
    E2E_ASSERT_STARTED(s);
    // A key is sent only once the program reads keys unechoed.
    ASSERT_TRUE(s.WaitForEnd(StartupScreen()));
    ASSERT_TRUE(s.Send("xpey"));
    EXPECT_EQ(s.WaitExit(), EndBy(sig)) << s.Log();
    EXPECT_TRUE(SameBytes(s.Transcript(), ToConfirmation() + DiagnosticLineFor(d_.Spec().Tex) +
                                              DiagnosticLineFor(d_.Spec().IniTex)));
    ExpectFiles(Changed(FrontEnd::DiskYes));
    ASSERT_TRUE(s.InitialTerminalSettings() && s.TerminalSettings());
    EXPECT_TRUE(SameTerminalSettings(*s.TerminalSettings(), *s.InitialTerminalSettings()));
}

INSTANTIATE_TEST_SUITE_P(Guards, SignalDuringWritesOnATerminal, ::testing::ValuesIn(kSignals),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------
// A signal that comes during the dialogue's writes, when a write fails: the
// failure is told first, as without the signal. An executable's failed write
// is told and the signal then ends the program; a pool file's ends the
// program with its screen and 9 before the signal can act.

struct FailedWriteRun {
    const char* Name;
    const char* TexDirectory;  // tex.exe's format directory in the fixture
    std::string Keys;
    std::string Failure;  // the screen's last line, which tells the failure
    bool EndsTheDialogue;
};

void PrintTo(const FailedWriteRun& r, std::ostream* os) {
    *os << r.Name;
}

class SignalDuringFailingWrites
    : public GuardTest,
      public ::testing::WithParamInterface<std::tuple<SignalRun, FailedWriteRun>> {};

TEST_P(SignalDuringFailingWrites, TellsTheFailureFirst) {
    E2E_SKIP_UNDER_WINE("POSIX signals raised by a POSIX program standing in for orvexset");
    const auto& [sig, r] = GetParam();
    sample::DistributionSpec spec;
    spec.Tex.Directory = r.TexDirectory;
    ASSERT_TRUE(d_.Remake(spec));
    Session s(Run(
        {.program = ORVEXSET_RAISE_AT_WRITE_BINARY, .args = {std::string(sig.Name) + "+FSIZE"}}));
    ASSERT_TRUE(s.Started()) << s.Error();
    ASSERT_TRUE(s.Send(r.Keys));
    EXPECT_EQ(s.WaitExit(), r.EndsTheDialogue ? ExitStatus::Code(9) : EndBy(sig)) << s.Log();
    const std::string diagnostics =
        DiagnosticLineFor(d_.Spec().Tex) + DiagnosticLineFor(d_.Spec().IniTex);
    const std::string upToTheWrites = r.Keys[1] == 'd'
                                          ? StartupScreen() + MenuScreen() + diagnostics +
                                                support::DirectoryScreen(r.TexDirectory) +
                                                support::SaveScreen("D:\\X\\")
                                          : ToConfirmation() + diagnostics;
    EXPECT_TRUE(SameBytes(s.Transcript(), upToTheWrites + Line(r.Failure)));
    EXPECT_TRUE(SameBytes(s.Stderr(), ""));
    ExpectFiles(Before());
}

const FailedWriteRun kFailedWrites[] = {
    // tex.exe's write fails first; the dialogue would go on.
    {"DAndS", "C:\\TEX\\FMT\\", "xdd:\\x\rs", "File error (writing)", false},
    // No drive in tex.exe: only the pool files are written, tex.pool first.
    {"PAndY", "\\TEX\\FMT\\", "xpey", "tex.poo ! file error", true},
};

INSTANTIATE_TEST_SUITE_P(Guards, SignalDuringFailingWrites,
                         ::testing::Combine(::testing::Values(kSignals[0], kSignals[2],
                                                              kSignals[3]),
                                            ::testing::ValuesIn(kFailedWrites)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).Name) + "_" +
                                    std::get<1>(info.param).Name;
                         });

// ---------------------------------------------------------------------------
// A signal the program was started with blocked stays blocked after a
// change: releasing the hold puts back the mask it had.

TEST_F(GuardTest, ASignalBlockedAtTheStartStaysBlockedAfterAChange) {
    E2E_SKIP_UNDER_WINE("POSIX signal masks");
    Session s(Run({.blockedSignals = {SIGHUP}}));
    ASSERT_TRUE(s.Started()) << s.Error();
    ASSERT_TRUE(s.Send("x"));
    ASSERT_TRUE(s.WaitForEnd(StartupScreen() + MenuScreen()));
    ASSERT_TRUE(s.Signal(SIGHUP, false));
    ASSERT_TRUE(s.Send("pey"));
    const std::string moved = ToConfirmation() + DiagnosticLineFor(d_.Spec().Tex) +
                              DiagnosticLineFor(d_.Spec().IniTex) + MenuScreen();
    ASSERT_TRUE(s.WaitForEnd(moved));
    EXPECT_EQ(s.Quiet(200), "");
    ASSERT_FALSE(s.Ended()) << s.WaitExit().ToString();
    ASSERT_TRUE(s.Send("q"));
    EXPECT_EQ(s.WaitExit(), ExitStatus::Code(0)) << s.Log();
    EXPECT_TRUE(SameBytes(s.Transcript(), moved + ClearScreen()));
    ExpectFiles(Changed(FrontEnd::DiskYes));
}

// ---------------------------------------------------------------------------
// Another owner, group or permissions while D waits at its save screen, or
// a change undone again (permissions put back, bytes and time rewritten as
// they were): the file is no longer the one checked, and nothing is written.

struct WhileWaiting {
    const char* Name;
    bool NeedsRoot;
    void (*Do)(const std::string& tex, const std::string& initex);
    const char* Named;  // the file the refusal names
};

TEST_F(GuardTest, OwnerOrPermissionsChangedWhileDWaitsWritesNothing) {
    E2E_SKIP_UNDER_WINE("POSIX owners and modes");
    const WhileWaiting cases[] = {
        {"initex.exe made read-only", false,
         [](const std::string&, const std::string& ini) { ASSERT_EQ(chmod(ini.c_str(), 0444), 0); },
         "initex.exe"},
        {"tex.exe given to another user", true,
         [](const std::string& tex, const std::string&) {
             ASSERT_EQ(chown(tex.c_str(), kUnprivilegedUid, static_cast<gid_t>(-1)), 0);
         },
         "tex.exe"},
        {"tex.exe given to another group", true,
         [](const std::string& tex, const std::string&) {
             ASSERT_EQ(chown(tex.c_str(), static_cast<uid_t>(-1), kUnprivilegedGid), 0);
         },
         "tex.exe"},
        {"both", true,
         [](const std::string& tex, const std::string& ini) {
             ASSERT_EQ(chown(tex.c_str(), kUnprivilegedUid, kUnprivilegedGid), 0);
             ASSERT_EQ(chmod(ini.c_str(), 0444), 0);
         },
         "tex.exe"},
        // Only the change time tells these two (each waits a tick of the
        // clock that stamps change times first, so that it moves).
        {"tex.exe's permissions changed and put back", false,
         [](const std::string& tex, const std::string&) {
             struct stat st;
             ASSERT_EQ(stat(tex.c_str(), &st), 0);
             usleep(20000);
             ASSERT_EQ(chmod(tex.c_str(), 0600), 0);
             ASSERT_EQ(chmod(tex.c_str(), st.st_mode & 07777), 0);
         },
         "tex.exe"},
        {"initex.exe rewritten with its own bytes and its time set back", false,
         [](const std::string&, const std::string& ini) {
             struct stat st;
             ASSERT_EQ(stat(ini.c_str(), &st), 0);
             const std::vector<uint8_t> bytes = sample::ReadWholeFile(ini);
             usleep(20000);
             int fd = open(ini.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0),
                       static_cast<ssize_t>(bytes.size()));
             const struct timespec times[2] = {st.st_atim, st.st_mtim};
             EXPECT_EQ(futimens(fd, times), 0);
             ASSERT_EQ(close(fd), 0);
         },
         "initex.exe"},
    };
    std::string skipped;  // the cases that cannot run here
    for (const WhileWaiting& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.NeedsRoot && geteuid() != 0) {
            skipped += std::string("\n  ") + c.Name;
            continue;
        }
        ASSERT_TRUE(d_.Remake());
        Dialogue run(Run());
        Session& s = run.S();
        ASSERT_TRUE(s.Started()) << s.Error();
        ASSERT_TRUE(run.Step("xdc:\\new\r", StartupScreen() + MenuScreen() +
                                                DiagnosticLineFor(d_.Spec().Tex) +
                                                DiagnosticLineFor(d_.Spec().IniTex) +
                                                support::DirectoryScreen("C:\\TEX\\FMT\\") +
                                                support::SaveScreen("C:\\NEW\\")));
        c.Do(d_.Before().Paths[TexExe], d_.Before().Paths[IniTexExe]);
        ASSERT_TRUE(run.Step("s", Line(std::string(c.Named) + "  ! changed since it was checked")));
        EXPECT_TRUE(run.Ends(ExitStatus::Code(9))) << s.Log();
        ExpectFiles(Before());
        // Back as they were, for the next case's distribution.
        EXPECT_EQ(chmod(d_.Before().Paths[IniTexExe].c_str(), 0644), 0);
        if (geteuid() == 0) {
            EXPECT_EQ(chown(d_.Before().Paths[TexExe].c_str(), 0, 0), 0);
        }
    }
    // The cases that ran are checked above; a failure among them still fails.
    if (!skipped.empty()) {
        GTEST_SKIP() << "cases that need root, to give a file to another user:" << skipped;
    }
}

// ---------------------------------------------------------------------------
// A run that writes nothing changes nothing, not even the change time: the
// owner's files are opened without trying their time.

struct StatTimes {
    struct timespec Change;
    struct timespec Modify;
};

bool TimesOf(const std::string& path, StatTimes* t) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        return false;
    }
    t->Change = st.st_ctim;
    t->Modify = st.st_mtim;
    return true;
}

TEST_F(GuardTest, RunsThatWriteNothingKeepEveryChangeTime) {
    E2E_SKIP_UNDER_WINE("POSIX change times");
    const struct {
        const char* Name;
        std::vector<std::string> Args;
        std::string Keys;
    } cases[] = {
        {"--dir -n", {"-n", "--dir", "d:\\x"}, ""},
        {"--drive -n", {"-n", "--drive", "e"}, ""},
        {"D and R", {}, "xdd:\\x\rrq"},
        {"D and Q", {}, "xdd:\\x\rq"},
        {"P refused: initex.exe not of the expected form", {}, "xpey"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(d_.Remake());
        const bool refused = c.Keys == "xpey";
        if (refused) {
            // Cut short before its window: every other file was opened first.
            ASSERT_EQ(truncate(d_.Before().Paths[IniTexExe].c_str(), 100), 0);
        }
        StatTimes before[4];
        for (int i = 0; i < 4; i++) {
            ASSERT_TRUE(TimesOf(d_.Before().Paths[i], &before[i])) << d_.Before().Paths[i];
        }
        Session s(Run({.args = c.Args}));
        ASSERT_TRUE(s.Started()) << s.Error();
        if (!c.Keys.empty()) {
            ASSERT_TRUE(s.Send(c.Keys));
        }
        EXPECT_EQ(s.WaitExit(), ExitStatus::Code(refused ? 9 : 0)) << s.Log();
        for (int i = 0; i < 4; i++) {
            StatTimes after;
            ASSERT_TRUE(TimesOf(d_.Before().Paths[i], &after));
            EXPECT_TRUE(after.Change.tv_sec == before[i].Change.tv_sec &&
                        after.Change.tv_nsec == before[i].Change.tv_nsec)
                << d_.Before().Paths[i] << ": change time renewed";
            EXPECT_TRUE(after.Modify.tv_sec == before[i].Modify.tv_sec &&
                        after.Modify.tv_nsec == before[i].Modify.tv_nsec)
                << d_.Before().Paths[i];
        }
    }
}

// ---------------------------------------------------------------------------
// An append-only file cannot be opened for patching: --show says so.

TEST_F(GuardTest, ShowFindsAnAppendOnlyFile) {
    E2E_SKIP_UNDER_WINE("POSIX file attributes");
    const std::string tex = d_.Before().Paths[TexExe];
    if (!SetAppendOnly(tex, true)) {
        GTEST_SKIP() << "the append-only attribute cannot be set here (needs root and a file "
                        "system that has it)";
    }
    Session s(Run({.args = {"--show"}}));
    ASSERT_TRUE(s.Started()) << s.Error();
    ExitStatus status = s.WaitExit();
    ASSERT_TRUE(SetAppendOnly(tex, false));
    EXPECT_EQ(status, ExitStatus::Code(9)) << s.Log();
    EXPECT_NE(s.Transcript().find(
                  "tex.exe: C:\\TEX\\FMT\\ ! cannot be written: Operation not permitted\n"),
              std::string::npos)
        << s.Log();
    EXPECT_NE(s.Transcript().find("initex.exe: C:\\TEX\\FMT\\\n"), std::string::npos) << s.Log();
}

// ---------------------------------------------------------------------------
// tex.exe and initex.exe two names of one file (a hard link): the change is
// made once for both, through every front end, as root on another user's
// files too (whose open sets the time to itself, renewing the change time);
// two settings for the one file (a restore from backups that differ) are
// refused before anything is written.

class HardLinkedExecutables : public GuardTest, public ::testing::WithParamInterface<FrontEndRun> {
  protected:
    void SetUp() override {
        E2E_SKIP_UNDER_WINE("hard links and file owners are POSIX's here");
        GuardTest::SetUp();
        sample::DistributionSpec spec;
        spec.IniTex = spec.Tex;
        ASSERT_TRUE(d_.Remake(spec));
        const std::string initex = d_.PathOf(IniTexExe);
        ASSERT_EQ(unlink(initex.c_str()), 0);
        ASSERT_EQ(link(d_.PathOf(TexExe).c_str(), initex.c_str()), 0);
        d_.Snap();
    }
};

TEST_P(HardLinkedExecutables, AreChangedOnce) {
    const FrontEndRun& r = GetParam();
    for (const bool otherOwner : {false, true}) {
        SCOPED_TRACE(otherOwner ? "another user's file" : "the user's own file");
        if (otherOwner && geteuid() != 0) {
            continue;
        }
        if (otherOwner) {
            ASSERT_TRUE(d_.Remake(d_.Spec()));
            const std::string initex = d_.PathOf(IniTexExe);
            ASSERT_EQ(unlink(initex.c_str()), 0);
            ASSERT_EQ(link(d_.PathOf(TexExe).c_str(), initex.c_str()), 0);
            ASSERT_EQ(chown(initex.c_str(), kUnprivilegedUid, kUnprivilegedGid), 0);
            d_.Snap();
        }
        Session s(Run({.args = r.Args}));
        ASSERT_TRUE(s.Started()) << s.Error();
        if (!r.Keys.empty()) {
            ASSERT_TRUE(s.Send(r.Keys));
        }
        EXPECT_EQ(s.WaitExit(), ExitStatus::Code(0)) << s.Log();
        EXPECT_TRUE(SameBytes(s.Stderr(), ""));
        ExpectFiles(Changed(r.Which));
    }
}

INSTANTIATE_TEST_SUITE_P(Guards, HardLinkedExecutables, ::testing::ValuesIn(kFrontEnds),
                         ::testing::PrintToStringParamName());

TEST_F(HardLinkedExecutables, TwoSettingsForTheOneFileAreRefusedBeforeAnyWrite) {
    ASSERT_EQ(RunIn(d_.Dir(), {"-b", "--dir", "d:\\a"}).Status, ExitStatus::Code(0));
    ASSERT_EQ(RunIn(d_.Dir(), {"-b", "--dir", "d:\\b"}).Status, ExitStatus::Code(0));
    // initex.exe's second backup made to hold the first one's setting.
    const std::string tex = d_.PathOf(TexExe);
    const FileState first = StateOf(tex + ".~1~");
    ASSERT_TRUE(sample::WriteFileWithTime(d_.PathOf(IniTexExe) + ".~2~", first.Bytes, first.Seconds,
                                          first.Nanoseconds));
    d_.Snap();
    EXPECT_TRUE(Ran(RunIn(d_.Dir(), {"--restore"}), 9,
                    "tex.poo: left as it is (no tex.poo.~2~)\n"
                    "nohelp.poo: left as it is (no nohelp.poo.~2~)\n",
                    "orvexset: initex.exe: the same file as another of the four (a hard link), "
                    "given another setting (from initex.exe.~2~)\n"));
    ExpectFiles(Before());
}

// ---------------------------------------------------------------------------
// A directory that can be entered but not listed: the exact name is tried;
// a name that may stand there in other letters is refused, never passed
// over for formats.

TEST_F(GuardTest, ADirectoryThatCannotBeListedRefusesThePoolFile) {
    E2E_SKIP_UNDER_WINE("POSIX directory permissions");
    const std::string dir = d_.Dir();
    const std::string live = dir + "/TEX.POO";
    ASSERT_EQ(rename(d_.Before().Paths[TexPool].c_str(), live.c_str()), 0);
    std::filesystem::create_directory(dir + "/formats");
    const std::string spare = dir + "/formats/tex.poo";
    const std::vector<uint8_t> spareBytes = sample::MakePool(d_.Spec().TexPool);
    ASSERT_TRUE(sample::WriteFileWithTime(spare, spareBytes, 1100000000, 0));
    const std::vector<uint8_t> liveBytes = sample::ReadWholeFile(live);
    // Root may list any directory: the program runs as another user then.
    Options o = Run({.args = {"--drive", "e"}});
    if (geteuid() == 0) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
            ASSERT_EQ(lchown(entry.path().c_str(), kUnprivilegedUid, kUnprivilegedGid), 0);
        }
        ASSERT_EQ(chown(dir.c_str(), kUnprivilegedUid, kUnprivilegedGid), 0);
        o.uid = int(kUnprivilegedUid);
        o.gid = int(kUnprivilegedGid);
    }
    ASSERT_EQ(chmod(dir.c_str(), 0300), 0);
    Session s(o);
    ASSERT_TRUE(s.Started()) << s.Error();
    ExitStatus status = s.WaitExit();
    ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
    EXPECT_EQ(status, ExitStatus::Code(9)) << s.Log();
    EXPECT_TRUE(SameBytes(s.Stderr(), "orvexset: tex.poo: cannot be written: Permission denied\n"));
    EXPECT_EQ(sample::ReadWholeFile(spare), spareBytes);
    EXPECT_EQ(sample::ReadWholeFile(live), liveBytes);
    Snapshot now = TakeSnapshot(dir, d_.Spec());
    for (int i : {NoHelpPool, TexExe, IniTexExe}) {
        EXPECT_TRUE(Unchanged(d_.Before().Files[i], now.Files[i])) << now.Paths[i];
    }
}

}  // namespace
