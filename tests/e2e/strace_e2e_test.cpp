// The system calls of a whole P run, read with strace: the screen output goes
// out in one write between two reads of input, each patched file costs only
// the calls its checks, its write, its stamp and its flush need, and each is
// flushed after its write and before its close. Skipped where strace is
// missing or may not trace.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "distribution_check.h"
#include "harness.h"
#include "sample_dist.h"
#include "scripted_run.h"
#include "support/backup_signal_points.h"
#include "support/dialogue.h"

namespace {

using namespace e2e;

// What one patched file costs: its open by its exact name (the lookup and
// the open in one), fstat, lock, the read of its capabilities (which a write
// drops: the check must know whether there are any to keep) and the read of
// its check; at its write the name looked up again and the patch place read
// again; the write, the fstat that notes what it left, the time put back,
// the one flush, the fstat that makes sure no other program wrote since,
// and the close.
constexpr int kCallsPerFile = 13;

// One traced call: its name and the whole line strace wrote for it.
struct Call {
    std::string Name;
    std::string Line;
};

std::vector<Call> ReadTrace(const std::string& path) {
    std::vector<Call> calls;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        size_t paren = line.find('(');
        if (paren == std::string::npos || paren == 0) {
            continue;  // "+++ exited with 0 +++" and the like
        }
        calls.push_back({line.substr(0, paren), line});
    }
    return calls;
}

// Whether the call is on descriptor `fd` (strace -y writes "fd<what>").
bool OnFd(const Call& call, int fd) {
    std::string prefix = call.Name + "(" + std::to_string(fd) + "<";
    return call.Line.compare(0, prefix.size(), prefix) == 0;
}

// Whether the call names the file, by a path argument or by a descriptor
// that strace -y shows with its path. "tex.exe" inside "initex.exe" is not
// it: the name must follow a quote or a slash.
bool Names(const Call& call, const std::string& name) {
    for (size_t at = call.Line.find(name); at != std::string::npos;
         at = call.Line.find(name, at + 1)) {
        char before = at > 0 ? call.Line[at - 1] : ' ';
        char after = at + name.size() < call.Line.size() ? call.Line[at + name.size()] : ' ';
        if ((before == '"' || before == '/') && (after == '"' || after == '>')) {
            return true;
        }
    }
    return false;
}

std::string Listing(const std::vector<const Call*>& calls) {
    std::string out;
    for (const Call* call : calls) {
        out += "    " + call->Line.substr(0, 160) + "\n";
    }
    return out;
}

// The calls that change a file's bytes, size, flush state or time.
const std::vector<std::string> kChangingCalls = {"write",     "pwrite64",  "writev", "pwritev",
                                                 "ftruncate", "truncate",  "fsync",  "fdatasync",
                                                 "utimensat", "futimesat", "utimes", "utime"};

class TracedRun : public DistributionTest {
  protected:
    void SetUp() override {
        strace_ = FindStrace();
        if (strace_.empty()) {
            GTEST_SKIP() << "strace is not installed (scripts/setup test installs it)";
        }
        std::string probe = strace_ + " -qq -o /dev/null true >/dev/null 2>&1";
        if (std::system(probe.c_str()) != 0) {
            GTEST_SKIP() << "strace may not trace here (ptrace is not permitted)";
        }
        DistributionTest::SetUp();
        ASSERT_FALSE(traceDir_.Path().empty());
    }

    // P to drive E through a pipe, each key sent once the program waits for
    // it, then Q; returns the traced calls.
    std::vector<Call> RunTraced() {
        std::string trace = traceDir_.Path() + "/trace";
        Dialogue run(TracedProgramIn(d_.Dir(), strace_, {"-qq", "-y", "-o", trace}));
        EXPECT_TRUE(run.S().Started()) << run.S().Error();
        const int wait = Scaled(kDefaultTimeoutMs);
        EXPECT_TRUE(run.Expect(StartupScreen(), wait));
        EXPECT_TRUE(run.Step("x", MenuScreen(), wait));
        EXPECT_TRUE(run.Step("p", ClearScreen() + "  Enter new disk letter: ", wait));
        EXPECT_TRUE(run.Step("e", kCrLf + "   Change to E?  Y/N", wait));
        EXPECT_TRUE(run.Step("y",
                             kCrLf + DiagnosticLineFor(d_.Spec().Tex) +
                                 DiagnosticLineFor(d_.Spec().IniTex) + MenuScreen(),
                             wait));
        EXPECT_TRUE(run.Step("q", ClearScreen(), wait));
        EXPECT_TRUE(run.Ends(ExitStatus::Code(0), wait));
        return ReadTrace(trace);
    }

    // The program run without the dialogue with `args`, which must end with
    // `code`, strace given `straceOptions` too; returns the traced calls, and
    // keeps what the program wrote to standard error in stderr_.
    std::vector<Call> RunScriptedTraced(std::vector<std::string> args, int code = 0,
                                        std::vector<std::string> straceOptions = {}) {
        std::string trace = traceDir_.Path() + "/trace";
        std::vector<std::string> words = {"-qq", "-y", "-o", trace};
        words.insert(words.end(), straceOptions.begin(), straceOptions.end());
        Session run(TracedProgramIn(d_.Dir(), strace_, words, args));
        EXPECT_TRUE(run.Started()) << run.Error();
        EXPECT_EQ(run.WaitExit(Scaled(kDefaultTimeoutMs)), ExitStatus::Code(code)) << run.Stderr();
        stderr_ = run.Stderr();
        return ReadTrace(trace);
    }

    std::string strace_;
    std::string stderr_;
    TempDir traceDir_;
};

TEST_F(TracedRun, OneScreenWriteBetweenTwoReadsOfInput) {
    std::vector<Call> calls = RunTraced();
    ASSERT_FALSE(HasFailure());
    int reads = 0;
    std::vector<const Call*> writes;  // since the last read of input
    for (const Call& call : calls) {
        if (call.Name == "read" && OnFd(call, 0)) {
            reads++;
            writes.clear();
        } else if (call.Name == "write" && OnFd(call, 1)) {
            writes.push_back(&call);
            EXPECT_LE(writes.size(), 1u)
                << "more than one write after input read " << reads << ":\n"
                << Listing(writes);
        }
    }
    // One read for each of the five keys: the count above is not vacuous.
    EXPECT_GE(reads, 5);
}

// A run on plain files starts without libnbd and what it links (TLS, XML):
// the library is loaded only when a disk image container is opened. Nor is
// libacl loaded: it is linked in.
TEST_F(TracedRun, ARunOnPlainFilesLoadsNoDiskServerLibraryNorLibacl) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--version"}, {"--drive", "e"}}) {
        SCOPED_TRACE(args[0]);
        ASSERT_TRUE(d_.Remake());
        std::vector<Call> calls = RunScriptedTraced(args, 0, {"-e", "trace=openat,open"});
        ASSERT_FALSE(HasFailure());
        int libraries = 0;
        for (const Call& call : calls) {
            libraries += call.Line.find(".so") != std::string::npos;
            EXPECT_EQ(call.Line.find("libnbd"), std::string::npos) << call.Line;
            EXPECT_EQ(call.Line.find("libgnutls"), std::string::npos) << call.Line;
            EXPECT_EQ(call.Line.find("libacl"), std::string::npos) << call.Line;
        }
        EXPECT_GT(libraries, 0) << "the trace shows no library opened at all";
    }
}

// Without a terminal for input the start sets only the handlers such a run
// uses: SIGINT and SIGQUIT end it with the break's code, SIGPIPE and SIGXFSZ
// are ignored. The other ending signals keep their own actions (their
// handlers would put back a terminal that was never changed), so that a
// run from a script does not pay a call for each of some forty signals.
TEST_F(TracedRun, ARunWithoutATerminalSetsOnlyTheHandlersItUses) {
    std::vector<Call> calls = RunScriptedTraced({"--drive", "e"}, 0, {"-e", "trace=rt_sigaction"});
    ASSERT_FALSE(HasFailure());
    std::vector<std::string> set;  // the signals given an action, as strace names them
    std::vector<const Call*> listing;
    for (const Call& call : calls) {
        size_t comma = call.Line.find(", ");
        if (call.Name != "rt_sigaction" || comma == std::string::npos ||
            call.Line.compare(comma + 2, 1, "{") != 0) {
            continue;  // a look at an action, not a change of it
        }
        set.push_back(call.Line.substr(call.Name.size() + 1, comma - call.Name.size() - 1));
        listing.push_back(&call);
    }
    for (const char* used : {"SIGINT", "SIGQUIT", "SIGPIPE", "SIGXFSZ"}) {
        EXPECT_NE(std::find(set.begin(), set.end(), used), set.end())
            << used << " not given its action:\n"
            << Listing(listing);
    }
    const std::vector<std::string> ending = {"SIGTERM", "SIGHUP",    "SIGUSR1", "SIGUSR2",
                                             "SIGALRM", "SIGVTALRM", "SIGPROF", "SIGXCPU",
                                             "SIGIO",   "SIGSTKFLT", "SIGPWR"};
    std::string handled;  // ending signals given a handler all the same
    for (const std::string& name : set) {
        if (std::find(ending.begin(), ending.end(), name) != ending.end() ||
            name.compare(0, 5, "SIGRT") == 0) {
            handled += " " + name;
        }
    }
    EXPECT_EQ(handled, "") << "given a handler in a run without a terminal:\n" << Listing(listing);
}

// Each patched file, in the dialogue's P and in --drive, costs exactly its
// calls and one flush, made after its write and after its time is put back,
// before the fstat that looks for another program's write and the close;
// it reads its check's window and its patch place once more, nothing else.
TEST_F(TracedRun, EachPatchedFileCostsItsCallsAndOneFlushAfterItsTimeIsPutBack) {
    const struct {
        const char* Name;
        int PatchBytes;
    } files[] = {{"tex.poo", 20}, {"nohelp.poo", 20}, {"tex.exe", 66}, {"initex.exe", 66}};
    for (const bool dialogue : {true, false}) {
        SCOPED_TRACE(dialogue ? "P" : "--drive");
        ASSERT_TRUE(d_.Remake());
        std::vector<Call> calls = dialogue ? RunTraced() : RunScriptedTraced({"--drive", "e"});
        ASSERT_FALSE(HasFailure());
        for (const auto& file : files) {
            SCOPED_TRACE(file.Name);
            std::vector<const Call*> own;
            for (const Call& call : calls) {
                if (Names(call, file.Name)) {
                    own.push_back(&call);
                }
            }
            const std::string listing = Listing(own);
            int writes = 0, flushes = 0, flush = -1, stamp = -1, lastWrite = -1, close = -1;
            std::vector<long> read;
            for (int i = 0; i < static_cast<int>(own.size()); i++) {
                const std::string& n = own[i]->Name;
                if (n == "pwrite64" || n == "write" || n == "pwritev" || n == "writev") {
                    writes++;
                    lastWrite = i;
                } else if (n == "fsync" || n == "fdatasync") {
                    flushes++;
                    flush = i;
                } else if (n == "utimensat") {
                    stamp = i;
                } else if (n == "close") {
                    close = i;
                } else if (n == "pread64" || n == "read") {
                    size_t eq = own[i]->Line.rfind("= ");
                    read.push_back(
                        eq == std::string::npos ? -1 : std::stol(own[i]->Line.substr(eq + 2)));
                }
            }
            EXPECT_EQ(static_cast<int>(own.size()), kCallsPerFile) << listing;
            EXPECT_EQ(writes, 1) << listing;
            EXPECT_EQ(flushes, 1) << listing;
            EXPECT_GT(stamp, lastWrite) << "its time not put back after its write:\n" << listing;
            EXPECT_GT(flush, stamp) << "not flushed after its time was put back:\n" << listing;
            // Between the flush and the close, the look for another's write.
            EXPECT_EQ(close, flush + 2) << listing;
            ASSERT_EQ(read.size(), 2u) << listing;
            EXPECT_GT(read[0], file.PatchBytes) << listing;
            EXPECT_EQ(read[1], file.PatchBytes) << listing;
        }
    }
}

// What a run asks once, whatever the number of files: each folder the files
// are found in is opened once and held for all of them, and the user the
// program runs as and its file-size limit, which the program never changes,
// are asked once.
TEST_F(TracedRun, ARunOpensEachFolderOnceAndAsksItsUserAndLimitOnce) {
    const struct {
        const char* Name;
        bool Dialogue;
        bool PoolsInFormats;
    } cases[] = {{"P", true, false}, {"--drive", false, false}, {"pools in formats", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        sample::DistributionSpec spec;
        spec.PoolsInFormats = c.PoolsInFormats;
        ASSERT_TRUE(d_.Remake(spec));
        std::vector<Call> calls = c.Dialogue ? RunTraced() : RunScriptedTraced({"--drive", "e"});
        ASSERT_FALSE(HasFailure());
        // strace -y shows an open's result as its descriptor and the path.
        const std::string folder =
            std::filesystem::canonical(d_.Dir() + (c.PoolsInFormats ? "/formats" : "")).string();
        std::vector<const Call*> opened, users, limits;
        for (const Call& call : calls) {
            const std::string held = "<" + folder + ">";
            if ((call.Name == "openat" || call.Name == "open") && call.Line.size() >= held.size() &&
                call.Line.compare(call.Line.size() - held.size(), held.size(), held) == 0) {
                opened.push_back(&call);
            } else if (call.Name == "geteuid") {
                users.push_back(&call);
            } else if (call.Line.find("RLIMIT_FSIZE") != std::string::npos) {
                limits.push_back(&call);
            }
        }
        EXPECT_EQ(opened.size(), 1u) << Listing(opened);
        EXPECT_LE(users.size(), 1u) << Listing(users);
        EXPECT_LE(limits.size(), 1u) << Listing(limits);
    }
}

// --show: every one of the four files is opened, and none for writing; none
// is written, truncated, flushed or given a time.
TEST_F(TracedRun, ShowOpensNoFileForWriting) {
    std::vector<Call> calls = RunScriptedTraced({"--show"});
    for (const char* name : {"tex.exe", "initex.exe", "tex.poo", "nohelp.poo"}) {
        SCOPED_TRACE(name);
        std::vector<const Call*> own;
        int opens = 0;
        for (const Call& call : calls) {
            if (!Names(call, name)) {
                continue;
            }
            own.push_back(&call);
            if (call.Name == "open" || call.Name == "openat" || call.Name == "openat2") {
                opens++;
                EXPECT_NE(call.Line.find("O_RDONLY"), std::string::npos) << call.Line;
                for (const char* flag : {"O_RDWR", "O_WRONLY", "O_CREAT", "O_TRUNC"}) {
                    EXPECT_EQ(call.Line.find(flag), std::string::npos) << call.Line;
                }
            }
            EXPECT_EQ(std::count(kChangingCalls.begin(), kChangingCalls.end(), call.Name), 0)
                << call.Line;
        }
        EXPECT_GE(opens, 1) << "never opened:\n" << Listing(own);
    }
}

// A change to what the files hold already: each file is checked, but none
// is written, flushed or given a time.
TEST_F(TracedRun, AChangeToWhatTheFilesHoldWritesNothing) {
    std::vector<Call> calls = RunScriptedTraced({"-b", "--drive", "c"});
    for (const char* name : {"tex.exe", "initex.exe", "tex.poo", "nohelp.poo"}) {
        SCOPED_TRACE(name);
        std::vector<const Call*> own;
        int reads = 0;
        for (const Call& call : calls) {
            if (!Names(call, name)) {
                continue;
            }
            own.push_back(&call);
            reads += call.Name == "pread64" || call.Name == "read";
            EXPECT_EQ(std::count(kChangingCalls.begin(), kChangingCalls.end(), call.Name), 0)
                << call.Line;
            // No backup of a file left as it is.
            EXPECT_EQ(call.Line.find(".~"), std::string::npos) << call.Line;
        }
        EXPECT_GE(reads, 1) << "never checked:\n" << Listing(own);
    }
}

// Root on another user's file where root may not set times (a network file
// system that maps root to nobody): the time is tried at the open, so every
// file is refused before anything is written, none given a time.
TEST_F(TracedRun, RootWhoCannotSetTimesIsRefusedAnotherUsersFileBeforeAnyWrite) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to give the files to another user";
    }
    for (const std::string& path : d_.Before().Paths) {
        ASSERT_EQ(chown(path.c_str(), kUnprivilegedUid, kUnprivilegedGid), 0) << path;
    }
    std::vector<Call> calls =
        RunScriptedTraced({"--drive", "e"}, 9, {"-e", "inject=utimensat:error=EPERM"});
    const std::string why =
        ": cannot be written: its time of last change cannot be kept (another "
        "user owns it)\n";
    EXPECT_TRUE(SameBytes(stderr_, "orvexset: tex.exe" + why + "orvexset: initex.exe" + why +
                                       "orvexset: tex.poo" + why + "orvexset: nohelp.poo" + why));
    for (const char* name : {"tex.exe", "initex.exe", "tex.poo", "nohelp.poo"}) {
        SCOPED_TRACE(name);
        std::vector<const Call*> own;
        int tried = 0;
        for (const Call& call : calls) {
            // The refusal on standard error names it too.
            if (!Names(call, name) || OnFd(call, 2)) {
                continue;
            }
            own.push_back(&call);
            tried += call.Name == "utimensat";
            if (call.Name != "utimensat") {
                EXPECT_EQ(std::count(kChangingCalls.begin(), kChangingCalls.end(), call.Name), 0)
                    << call.Line;
            }
        }
        EXPECT_EQ(tried, 1) << "its time not tried once at the open:\n" << Listing(own);
    }
    ExpectFiles(Before());
}

// ---------------------------------------------------------------------------
// Other writers: the program slowed at a chosen call by strace, and another
// run, or another program's write, meanwhile.

class OtherWriters : public TracedRun {
  protected:
    void SetUp() override {
        E2E_SKIP_UNDER_WINE("the program slowed by strace, and POSIX locks");
        TracedRun::SetUp();
    }

    // The program without the dialogue under strace, `inject` delaying one
    // of its calls; started, not waited for.
    Options Slowed(const std::string& inject, std::vector<std::string> args) const {
        return TracedProgramIn(d_.Dir(), strace_, {"-qq", "-o", "/dev/null", "-e", inject}, args);
    }
};

// Two runs at once: the first, slowed right before its second write
// (initex.exe), holds both executables; the second meets them held at its
// check, writes nothing and says why. The first one's change is whole.
TEST_F(OtherWriters, ASecondRunRefusesTheFilesThatTheFirstHolds) {
    Session first(Slowed("inject=pwrite64:delay_enter=2000000:when=2", {"--dir", "b:\\"}));
    ASSERT_TRUE(first.Started()) << first.Error();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ASSERT_FALSE(first.Ended()) << "the first run did not wait at its second write";

    // Started plainly, so that a checker in front of it cannot make it
    // reach its checks only once the first run is done.
    Session second(Run({.args = {"--dir", "a:\\"}, .wrapped = false}));
    ASSERT_TRUE(second.Started()) << second.Error();
    EXPECT_EQ(second.WaitExit(), ExitStatus::Code(9)) << second.Log();
    EXPECT_TRUE(SameBytes(second.Transcript(), ""));
    EXPECT_TRUE(SameBytes(second.Stderr(),
                          "orvexset: tex.exe: cannot be written: in use by another program\n"
                          "orvexset: initex.exe: cannot be written: in use by another program\n"));

    EXPECT_EQ(first.WaitExit(Scaled(kDefaultTimeoutMs)), ExitStatus::Code(0)) << first.Log();
    ExpectFiles(Saved("B:\\"));
}

// Another program writes into initex.exe while the run waits in the flush of
// its first file (tex.poo): initex.exe's own re-check, right before its
// write, finds it changed; the three files written before it are put back
// with their times, and initex.exe keeps the other write and the time that
// write gave it. The lines and the JSON document both say so.
TEST_F(OtherWriters, AWriteLandingBetweenTwoFilesWritesPutsTheFirstOnesBack) {
    Session run(Slowed("inject=fsync:delay_enter=2000000:when=1", {"--json", "--drive", "E"}));
    ASSERT_TRUE(run.Started()) << run.Error();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ASSERT_FALSE(run.Ended()) << "the run did not wait at its first flush";
    const std::string initex = d_.Before().Paths[sample::IniTexExe];
    {
        std::fstream other(initex, std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(other.good());
        other.seekp(100);
        other.write("ZZZZ", 4);
    }

    EXPECT_EQ(run.WaitExit(Scaled(kDefaultTimeoutMs)), ExitStatus::Code(9)) << run.Log();
    const std::string putBack = ": put back as it was, since the change could not be completed\n";
    // The document tells the same: three files put back, one not written.
    const std::string& doc = run.Transcript();
    auto count = [&doc](const std::string& what) {
        size_t n = 0;
        for (size_t at = doc.find(what); at != std::string::npos; at = doc.find(what, at + 1)) {
            n++;
        }
        return n;
    };
    EXPECT_EQ(count("\"result\": \"put_back\""), 3u) << doc;
    EXPECT_EQ(count("\"reason\": \"put back as it was, since the change could not be "
                    "completed\""),
              3u)
        << doc;
    EXPECT_EQ(count("\"result\": \"not_written\""), 1u) << doc;
    EXPECT_EQ(count("\"reason\": \"changed since it was checked\""), 1u) << doc;
    EXPECT_NE(doc.find("\"exit_code\": 9"), std::string::npos) << doc;
    EXPECT_TRUE(SameBytes(run.Stderr(), "orvexset: tex.exe" + putBack +
                                            "orvexset: initex.exe: changed since it was checked\n" +
                                            "orvexset: tex.poo" + putBack + "orvexset: nohelp.poo" +
                                            putBack));

    const Snapshot after = TakeSnapshot(d_.Dir(), d_.Spec());
    for (int file : {sample::TexPool, sample::NoHelpPool, sample::TexExe}) {
        EXPECT_TRUE(Unchanged(d_.Before().Files[file], after.Files[file])) << after.Paths[file];
    }
    const FileState& before = d_.Before().Files[sample::IniTexExe];
    std::vector<uint8_t> other = before.Bytes;
    std::copy_n("ZZZZ", 4, other.begin() + 100);
    EXPECT_EQ(after.Files[sample::IniTexExe].Bytes, other);
    EXPECT_NE(after.Files[sample::IniTexExe].Seconds, before.Seconds)
        << "the other program's write hidden under the old time";
}

// The pool files' folder swapped for a copy of itself while the run waits in
// the flush of its first file (formats/tex.poo): nohelp.poo's re-check looks
// its name up again and finds another file there, though the file it holds
// open is as it was. The change stops there: tex.poo is put back where it
// was written (the folder moved aside), and nothing is written into the
// copy.
TEST_F(OtherWriters, AFolderSwappedForACopyIsSeenByTheNextRecheck) {
    sample::DistributionSpec spec;
    spec.PoolsInFormats = true;
    ASSERT_TRUE(d_.Remake(spec));
    const std::string formats = d_.Dir() + "/formats";
    std::filesystem::remove_all(formats + ".old");
    Session run(Slowed("inject=fsync:delay_enter=2000000:when=1", {"--drive", "E"}));
    ASSERT_TRUE(run.Started()) << run.Error();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ASSERT_FALSE(run.Ended()) << "the run did not wait at its first flush";
    std::filesystem::rename(formats, formats + ".old");
    std::filesystem::copy(formats + ".old", formats);
    const std::vector<uint8_t> copied = sample::ReadWholeFile(formats + "/nohelp.poo");
    EXPECT_EQ(run.WaitExit(Scaled(kDefaultTimeoutMs)), ExitStatus::Code(9)) << run.Log();
    EXPECT_TRUE(SameBytes(run.Stderr(),
                          "orvexset: tex.exe: not written, since the change could not be "
                          "completed\n"
                          "orvexset: initex.exe: not written, since the change could not be "
                          "completed\n"
                          "orvexset: tex.poo: put back as it was, since the change could not be "
                          "completed\n"
                          "orvexset: nohelp.poo: changed since it was checked\n"));
    EXPECT_TRUE(Unchanged(d_.Before().Files[sample::TexPool], StateOf(formats + ".old/tex.poo")));
    EXPECT_TRUE(
        Unchanged(d_.Before().Files[sample::NoHelpPool], StateOf(formats + ".old/nohelp.poo")));
    EXPECT_EQ(sample::ReadWholeFile(formats + "/nohelp.poo"), copied);
    for (int file : {sample::TexExe, sample::IniTexExe}) {
        EXPECT_TRUE(Unchanged(d_.Before().Files[file], StateOf(d_.Before().Paths[file])));
    }
    std::filesystem::remove_all(formats + ".old");
}

// Another program writes into tex.exe while the run waits in tex.exe's own
// flush: the write is not taken for the program's own, whoever runs it on
// whose files (root on its own, root on another user's, whose open sets the
// time to itself first, and that user on its own). tex.exe keeps both
// writes and the time the other one gave it, the run says so and fails;
// initex.exe is written as asked.
TEST_F(OtherWriters, AWriteLandingDuringTheFilesOwnFlushIsToldAndItsTimeKept) {
    const struct {
        const char* Name;
        bool OtherOwner;
        bool AsOwner;
    } cases[] = {
        {"root's own files", false, false},
        {"root on another user's files", true, false},
        {"that user on its own files", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.OtherOwner && geteuid() != 0) {
            continue;
        }
        ASSERT_TRUE(d_.Remake());
        Options o = Slowed("inject=fsync:delay_enter=1500000:when=1", {"--dir", "d:\\x"});
        if (c.OtherOwner) {
            ASSERT_EQ(chmod(d_.Dir().c_str(), 0777), 0);
            for (const std::string& path : d_.Before().Paths) {
                ASSERT_EQ(chown(path.c_str(), kUnprivilegedUid, kUnprivilegedGid), 0) << path;
            }
            d_.Snap();
        }
        if (c.AsOwner) {
            o.uid = kUnprivilegedUid;
            o.gid = kUnprivilegedGid;
        }
        Session run(o);
        ASSERT_TRUE(run.Started()) << run.Error();
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        ASSERT_FALSE(run.Ended()) << "the run did not wait at its first flush: " << run.Log();
        const std::string tex = d_.Before().Paths[sample::TexExe];
        {
            std::fstream other(tex, std::ios::in | std::ios::out | std::ios::binary);
            ASSERT_TRUE(other.good());
            other.seekp(100);
            other.write("OTHER", 5);
        }

        EXPECT_EQ(run.WaitExit(Scaled(kDefaultTimeoutMs)), ExitStatus::Code(9)) << run.Log();
        EXPECT_TRUE(SameBytes(run.Transcript(), "initex.exe: C:\\TEX\\FMT\\ -> D:\\X\\\n"));
        EXPECT_TRUE(SameBytes(run.Stderr(),
                              "orvexset: tex.exe: written to by another program after this one "
                              "wrote it; its time is not set back\n"));
        Files want = Saved("D:\\X\\");
        std::copy_n("OTHER", 5, want[sample::TexExe].Bytes.begin() + 100);
        const FileState now = StateOf(tex);
        EXPECT_EQ(now.Bytes, want[sample::TexExe].Bytes);
        EXPECT_NE(now.Seconds, d_.Before().Files[sample::TexExe].Seconds)
            << "the other program's write hidden under the old time";
        want[sample::TexExe] = now;
        ExpectFiles(want);
    }
}

// ---------------------------------------------------------------------------
// Backups, traced and with faults injected into chosen calls.

// Every entry under `dir`, as paths relative to it, sorted.
std::vector<std::string> EntriesUnder(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        names.push_back(std::filesystem::relative(e.path(), dir).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The program with `args` under strace with `inject` (-e inject=...).
Options Injected(const std::string& strace, const std::string& dir, const std::string& inject,
                 std::vector<std::string> args) {
    return TracedProgramIn(dir, strace, {"-qq", "-o", "/dev/null", "-e", "inject=" + inject}, args);
}

// A written file whose one flush fails (after its time is put back), or
// whose close fails: it is told and the run ends with the device's error.
// A failed flush leaves the change unmade, so the file before it is put
// back; a failed close comes after the change was made, and the file before
// it stays written.
TEST_F(TracedRun, AFailureAtTheCloseIsToldAndFailsTheRun) {
    const struct {
        const char* Inject;
        const char* Out;
        const char* Err;
        const char* TexField;
    } cases[] = {
        {"fsync:error=EIO:when=1", "",
         "orvexset: tex.exe: put back as it was, since the change could not be completed\n"
         "orvexset: initex.exe: File error (closing)\n",
         "C:\\TEX\\FMT\\"},
        {"close:error=EIO", "tex.exe: C:\\TEX\\FMT\\ -> D:\\X\\\n",
         "orvexset: initex.exe: File error (closing)\n", "D:\\X\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Inject);
        ASSERT_TRUE(d_.Remake());
        Session run(TracedProgramIn(d_.Dir(), strace_,
                                    {"-qq", "-o", "/dev/null", "-P", d_.PathOf(sample::IniTexExe),
                                     "-e", std::string("inject=") + c.Inject},
                                    {"--dir", "d:\\x"}));
        ASSERT_TRUE(run.Started()) << run.Error();
        // 162: a failure of the device, in the I/O error numbers.
        EXPECT_EQ(run.WaitExit(Scaled(kDefaultTimeoutMs)), ExitStatus::Code(162)) << run.Stderr();
        EXPECT_TRUE(SameBytes(run.Transcript(), c.Out));
        EXPECT_TRUE(SameBytes(run.Stderr(), c.Err));
        EXPECT_EQ(sample::ReadFieldText(sample::ReadWholeFile(d_.PathOf(sample::TexExe)),
                                        sample::FieldOffset(d_.Spec().Tex)),
                  c.TexField);
    }
}

// Each backup's new entry is flushed: the folder it is in is flushed after
// the copy is given its name.
TEST_F(TracedRun, EachBackupsFolderIsFlushedAfterItsNameIsGiven) {
    sample::DistributionSpec spec;
    spec.PoolsInFormats = true;
    ASSERT_TRUE(d_.Remake(spec));
    std::vector<Call> calls = RunScriptedTraced({"-b", "--drive", "e"});
    for (const char* backup :
         {"formats/tex.poo.~1~", "formats/nohelp.poo.~1~", "tex.exe.~1~", "initex.exe.~1~"}) {
        SCOPED_TRACE(backup);
        std::string entry = std::filesystem::path(backup).filename().string();
        std::string folder = std::filesystem::path(d_.Dir() + "/" + backup).parent_path().string();
        int named = -1;
        int flushed = -1;
        for (int i = 0; i < static_cast<int>(calls.size()); i++) {
            const Call& call = calls[i];
            if ((call.Name == "linkat" || call.Name == "renameat2") &&
                call.Line.find("\"" + entry + "\"") != std::string::npos) {
                named = i;
            }
            if (named >= 0 && flushed < 0 && call.Name == "fsync" &&
                call.Line.find("<" + folder + ">") != std::string::npos) {
                flushed = i;
            }
        }
        ASSERT_GE(named, 0) << "never named";
        EXPECT_GT(flushed, named) << "its folder is not flushed after its name was given";
    }
}

// A backup is written as a file without a name and linked whole to its own
// name: no temporary name stands in the folder for another user to put a
// file of theirs under, and the name given is the file's written.
TEST_F(TracedRun, EachBackupIsWrittenUnnamedAndLinkedToItsName) {
    std::vector<Call> calls = RunScriptedTraced({"-b", "--drive", "e"});
    int unnamed = 0;
    for (const Call& call : calls) {
        if (call.Name == "openat" && call.Line.find("O_TMPFILE") != std::string::npos) {
            unnamed++;
        }
        EXPECT_EQ(call.Line.find(".~t"), std::string::npos) << call.Line;
    }
    EXPECT_EQ(unnamed, 4);
    for (const char* backup : {"tex.poo.~1~", "nohelp.poo.~1~", "tex.exe.~1~", "initex.exe.~1~"}) {
        int linked = 0;
        for (const Call& call : calls) {
            linked += call.Name == "linkat" &&
                      call.Line.find(std::string("\"") + backup + "\"") != std::string::npos &&
                      call.Line.find("= 0") != std::string::npos;
        }
        EXPECT_EQ(linked, 1) << backup;
    }
}

// A signal at any point of the backups: before the signals are held the run
// ends with nothing changed and no backup or temporary file left; once they
// are held, the change is made whole first, and every backup left is a whole
// copy of its file as it was.
TEST_F(TracedRun, ASignalDuringTheBackupsLeavesThemWholeOrNone) {
    for (const support::BackupSignalPoint& point : support::kBackupSignalPoints) {
        SCOPED_TRACE(point.Inject);
        ASSERT_TRUE(d_.Remake());
        std::vector<std::string> before = EntriesUnder(d_.Dir());
        Session run(Injected(strace_, d_.Dir(), point.Inject, {"-b", "--drive", "e"}));
        ASSERT_TRUE(run.Started()) << run.Error();
        EXPECT_EQ(run.WaitExit(Scaled(kDefaultTimeoutMs)), ExitStatus::Code(255)) << run.Stderr();
        if (!point.Changed) {
            EXPECT_TRUE(d_.AllUnchanged());
            EXPECT_EQ(EntriesUnder(d_.Dir()), before);
            continue;
        }
        EXPECT_TRUE(d_.Holds(d_.Moved('E')));
        std::vector<std::string> want = before;
        for (int i = 0; i < 4; i++) {
            std::string path = d_.Before().Paths[i] + ".~1~";
            FileState copy = StateOf(path);
            EXPECT_TRUE(Unchanged(d_.Before().Files[i], copy)) << path;
            want.push_back(std::filesystem::relative(path, d_.Dir()).string());
        }
        std::sort(want.begin(), want.end());
        EXPECT_EQ(EntriesUnder(d_.Dir()), want);
    }
}

// The folder a file was found in is where its backup goes, whatever becomes
// of the folder's name: formats swapped for a link to another folder after
// the checks, while the folder is listed for the backups' number (the
// fifth listing, after the two of the checks of the pool files) or while the
// first backup is named, puts nothing into that other folder. The run
// either refuses the change (the files are no longer where they were
// checked) or makes it with whole backups beside the files it changed.
TEST_F(TracedRun, BackupsGoBesideTheFileCheckedWhenItsFolderIsSwapped) {
    for (const char* wait :
         {"getdents64:delay_enter=1500000:when=5", "linkat:delay_enter=1500000:when=1"}) {
        SCOPED_TRACE(wait);
        sample::DistributionSpec spec;
        spec.PoolsInFormats = true;
        ASSERT_TRUE(d_.Remake(spec));
        std::filesystem::remove_all(d_.Dir() + "/formats.old");
        TempDir elsewhere;
        ASSERT_FALSE(elsewhere.Path().empty());
        std::vector<uint8_t> pool = sample::ReadWholeFile(d_.PathOf(sample::TexPool));
        std::vector<uint8_t> noHelp = sample::ReadWholeFile(d_.PathOf(sample::NoHelpPool));
        Session run(Injected(strace_, d_.Dir(), wait, {"-b", "--drive", "e"}));
        ASSERT_TRUE(run.Started()) << run.Error();
        usleep(static_cast<useconds_t>(Scaled(500)) * 1000);
        std::filesystem::rename(d_.Dir() + "/formats", d_.Dir() + "/formats.old");
        std::filesystem::create_directory_symlink(elsewhere.Path(), d_.Dir() + "/formats");
        ExitStatus status = run.WaitExit(Scaled(kDefaultTimeoutMs));
        EXPECT_EQ(EntriesUnder(elsewhere.Path()), std::vector<std::string>{});
        if (status == ExitStatus::Code(9)) {
            EXPECT_EQ(EntriesUnder(d_.Dir() + "/formats.old"),
                      (std::vector<std::string>{"nohelp.poo", "tex.poo"}));
            continue;
        }
        EXPECT_EQ(status, ExitStatus::Code(0)) << run.Stderr();
        EXPECT_EQ(sample::ReadWholeFile(d_.Dir() + "/formats.old/tex.poo.~1~"), pool);
        EXPECT_EQ(sample::ReadWholeFile(d_.Dir() + "/formats.old/nohelp.poo.~1~"), noHelp);
        std::filesystem::remove(d_.Dir() + "/formats");
    }
}

}  // namespace
