// --restore: one run's backups put back after --dir and after --drive, the
// latest run by default and any other by its number, a restore refused
// whole when a file changed since its backup (outside its patch places, or
// only its time), a dry run that changes nothing, its JSON document, and a
// restore that a signal cannot cut in half.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "distribution_check.h"
#include "harness.h"
#include "sample_dist.h"
#include "scripted_run.h"

namespace {

using namespace e2e;
using sample::DistributionSpec;
namespace fs = std::filesystem;

// The Windows program names paths with its own separator.
std::string Native(std::string text) {
    if (ProgramRunsUnderWine()) {
        for (size_t at = text.find("formats/"); at != std::string::npos;
             at = text.find("formats/", at)) {
            text[at + 7] = '\\';
        }
    }
    return text;
}

Files StatesOf(const Distribution& d) {
    Snapshot now = d.Now();
    return Files(now.Files, now.Files + 4);
}

// Rewrites bytes of a file from `offset` with `bytes`, its time kept.
void Overwrite(const std::string& path, size_t offset, const std::string& bytes) {
    FileState state = StateOf(path);
    ASSERT_TRUE(state.Present) << path;
    ASSERT_LE(offset + bytes.size(), state.Bytes.size());
    std::copy(bytes.begin(), bytes.end(), state.Bytes.begin() + static_cast<long>(offset));
    ASSERT_TRUE(sample::WriteFileWithTime(path, state.Bytes, state.Seconds, state.Nanoseconds));
}

// Gives a file another modification time, its bytes kept.
void Retime(const std::string& path) {
    FileState state = StateOf(path);
    ASSERT_TRUE(state.Present) << path;
    ASSERT_TRUE(
        sample::WriteFileWithTime(path, state.Bytes, state.Seconds + 3600, state.Nanoseconds));
}

const std::string kMadeOnE =
    "tex.exe: C:\\TEX\\FMT\\ -> E:\\TEX\\FMT\\ (backup tex.exe.~1~)\n"
    "initex.exe: C:\\TEX\\FMT\\ -> E:\\TEX\\FMT\\ (backup initex.exe.~1~)\n"
    "tex.poo: input C: font C: -> input E: font E: (backup tex.poo.~1~)\n"
    "nohelp.poo: input C: font C: -> input E: font E: (backup nohelp.poo.~1~)\n";

// ---------------------------------------------------------------------------
// Restores that go through.

// After --dir: a dry run that names the backups and changes nothing, not
// even a change time; then the restore, which gives back every byte and time
// and keeps the backups; the pool files had none and are left.
TEST(Restore, AfterDirGivesTheExecutablesBack) {
    Distribution d;
    ASSERT_TRUE(d.Made());
    d.Snap();
    ASSERT_TRUE(Ran(RunIn(d.Dir(), {"-b", "--dir", "d:\\new"}), 0,
                    "tex.exe: C:\\TEX\\FMT\\ -> D:\\NEW\\ (backup tex.exe.~1~)\n"
                    "initex.exe: C:\\TEX\\FMT\\ -> D:\\NEW\\ (backup initex.exe.~1~)\n",
                    ""));
    const Files changed = StatesOf(d);
    const auto changeTimes = ChangeTimes(d);
    const std::string lines =
        "tex.exe: D:\\NEW\\ -> C:\\TEX\\FMT\\ (%from tex.exe.~1~)\n"
        "initex.exe: D:\\NEW\\ -> C:\\TEX\\FMT\\ (%from initex.exe.~1~)\n"
        "tex.poo: left as it is (no tex.poo.~1~)\n"
        "nohelp.poo: left as it is (no nohelp.poo.~1~)\n";
    auto with = [&](const std::string& what) {
        std::string text = lines;
        for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at)) {
            text.replace(at, 1, what);
        }
        return text;
    };
    EXPECT_TRUE(Ran(RunIn(d.Dir(), {"-n", "--restore"}), 0, with("not written; "), ""));
    EXPECT_TRUE(d.Holds(changed));
    if (!ProgramRunsUnderWine()) {
        EXPECT_EQ(ChangeTimes(d), changeTimes);
    }
    EXPECT_TRUE(Ran(RunIn(d.Dir(), {"--restore"}), 0, with(""), ""));
    EXPECT_TRUE(d.AllUnchanged());
    EXPECT_EQ(Entries(d), (std::vector<std::string>{"initex.exe", "initex.exe.~1~", "nohelp.poo",
                                                    "tex.exe", "tex.exe.~1~", "tex.poo"}));
    EXPECT_TRUE(Unchanged(d.Before().Files[sample::TexExe], StateOf(d.Dir() + "/tex.exe.~1~")));
    // Again: the files hold their backups' settings already.
    EXPECT_TRUE(Ran(RunIn(d.Dir(), {"--restore=1"}), 0,
                    "tex.exe: C:\\TEX\\FMT\\ -> C:\\TEX\\FMT\\ (unchanged; from tex.exe.~1~)\n"
                    "initex.exe: C:\\TEX\\FMT\\ -> C:\\TEX\\FMT\\ (unchanged; from "
                    "initex.exe.~1~)\n"
                    "tex.poo: left as it is (no tex.poo.~1~)\n"
                    "nohelp.poo: left as it is (no nohelp.poo.~1~)\n",
                    ""));
    EXPECT_TRUE(d.AllUnchanged());
}

// After --drive, with the pool files in formats: all four back, hard links
// and permissions kept (the files are written in place).
TEST(Restore, AfterDriveGivesAllFourBackInPlace) {
    DistributionSpec spec;
    spec.PoolsInFormats = true;
    Distribution d(spec);
    ASSERT_TRUE(d.Made());
    const std::string tex = d.PathOf(sample::TexExe);
    const std::string pool = d.PathOf(sample::NoHelpPool);
    ASSERT_EQ(chmod(pool.c_str(), 0604), 0);
    ASSERT_EQ(link(tex.c_str(), (d.Dir() + "/tex-link").c_str()), 0);
    d.Snap();
    struct stat before {};
    ASSERT_EQ(stat(tex.c_str(), &before), 0);
    ASSERT_TRUE(Ran(RunIn(d.Dir(), {"-b", "--drive", "e"}), 0,
                    Native("tex.exe: C:\\TEX\\FMT\\ -> E:\\TEX\\FMT\\ (backup tex.exe.~1~)\n"
                           "initex.exe: C:\\TEX\\FMT\\ -> E:\\TEX\\FMT\\ (backup "
                           "initex.exe.~1~)\n"
                           "tex.poo: input C: font C: -> input E: font E: (backup "
                           "formats/tex.poo.~1~)\n"
                           "nohelp.poo: input C: font C: -> input E: font E: (backup "
                           "formats/nohelp.poo.~1~)\n"),
                    ""));
    EXPECT_TRUE(Ran(RunIn(d.Dir(), {"--restore"}), 0,
                    Native("tex.exe: E:\\TEX\\FMT\\ -> C:\\TEX\\FMT\\ (from tex.exe.~1~)\n"
                           "initex.exe: E:\\TEX\\FMT\\ -> C:\\TEX\\FMT\\ (from initex.exe.~1~)\n"
                           "tex.poo: input E: font E: -> input C: font C: (from "
                           "formats/tex.poo.~1~)\n"
                           "nohelp.poo: input E: font E: -> input C: font C: (from "
                           "formats/nohelp.poo.~1~)\n"),
                    ""));
    EXPECT_TRUE(d.AllUnchanged());
    if (!ProgramRunsUnderWine()) {
        struct stat after {};
        ASSERT_EQ(stat(tex.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_nlink, 2u);
        struct stat mode {};
        ASSERT_EQ(stat(pool.c_str(), &mode), 0);
        EXPECT_EQ(mode.st_mode & 07777, 0604u);
    }
}

// Without a number the latest run is put back, and only its files; an older
// run then by its number, which leads back to the start.
TEST(Restore, TakesTheLatestRunUnlessToldWhich) {
    Distribution d;
    ASSERT_TRUE(d.Made());
    d.Snap();
    ASSERT_TRUE(Ran(RunIn(d.Dir(), {"-b", "--drive", "e"}), 0, kMadeOnE, ""));
    const Files onE = StatesOf(d);
    ASSERT_TRUE(Ran(RunIn(d.Dir(), {"-b", "--dir", "e:\\tex"}), 0,
                    "tex.exe: E:\\TEX\\FMT\\ -> E:\\TEX\\ (backup tex.exe.~2~)\n"
                    "initex.exe: E:\\TEX\\FMT\\ -> E:\\TEX\\ (backup initex.exe.~2~)\n",
                    ""));
    EXPECT_TRUE(Ran(RunIn(d.Dir(), {"--restore"}), 0,
                    "tex.exe: E:\\TEX\\ -> E:\\TEX\\FMT\\ (from tex.exe.~2~)\n"
                    "initex.exe: E:\\TEX\\ -> E:\\TEX\\FMT\\ (from initex.exe.~2~)\n"
                    "tex.poo: left as it is (no tex.poo.~2~)\n"
                    "nohelp.poo: left as it is (no nohelp.poo.~2~)\n",
                    ""));
    EXPECT_TRUE(d.Holds(onE));
    EXPECT_TRUE(Ran(RunIn(d.Dir(), {"--restore=1"}), 0,
                    "tex.exe: E:\\TEX\\FMT\\ -> C:\\TEX\\FMT\\ (from tex.exe.~1~)\n"
                    "initex.exe: E:\\TEX\\FMT\\ -> C:\\TEX\\FMT\\ (from initex.exe.~1~)\n"
                    "tex.poo: input E: font E: -> input C: font C: (from tex.poo.~1~)\n"
                    "nohelp.poo: input E: font E: -> input C: font C: (from nohelp.poo.~1~)\n",
                    ""));
    EXPECT_TRUE(d.AllUnchanged());
}

// The document: the command, the number, and for each file its result and
// the backup it is restored from, read back by python3's json module.
TEST(Restore, JsonTellsEachFilesResultAndBackup) {
    Distribution d;
    ASSERT_TRUE(d.Made());
    ASSERT_TRUE(Ran(RunIn(d.Dir(), {"-b", "--dir", "d:\\"}), 0,
                    "tex.exe: C:\\TEX\\FMT\\ -> D:\\ (backup tex.exe.~1~)\n"
                    "initex.exe: C:\\TEX\\FMT\\ -> D:\\ (backup initex.exe.~1~)\n",
                    ""));
    const std::string summary = R"(
import json, sys
doc = json.load(sys.stdin)
print(doc['command'], doc['dry_run'], doc['backup'], doc['number'], doc['exit_code'])
for f in doc['files']:
    new = f['new_setting']
    new = new.get('directory', new.get('input')) if new else None
    print(f['name'], f['result'], f['backup'], new, f['reason'])
)";
    for (bool dry : {true, false}) {
        std::vector<std::string> args = {"--json", "--restore"};
        if (dry) {
            args.insert(args.begin(), "-n");
        }
        Result r = RunIn(d.Dir(), args);
        ASSERT_EQ(r.Status, ExitStatus::Code(0)) << r.Err;
        const std::string result = dry ? "would_write" : "written";
        EXPECT_TRUE(Ran(RunIn(d.Dir(), {"-c", summary}, "/usr/bin/python3", r.Out), 0,
                        "restore " + std::string(dry ? "True" : "False") + " False 1 0\n" +
                            "tex.exe " + result + " tex.exe.~1~ C:\\TEX\\FMT\\ None\n" +
                            "initex.exe " + result + " initex.exe.~1~ C:\\TEX\\FMT\\ None\n" +
                            "tex.poo None None None None\n" + "nohelp.poo None None None None\n",
                        ""));
    }
}

// ---------------------------------------------------------------------------
// Restores refused whole: another change came since the backup's run.

struct RefusedCase {
    const char* Name;
    // What comes since the run of `-b --drive e`.
    void (*Since)(const Distribution& d);
    std::vector<std::string> Args;
    std::string Err;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.Name;
}

const RefusedCase kRefused[] = {
    {"ExecutableChangedOutsideItsField",
     [](const Distribution& d) { Overwrite(d.PathOf(sample::IniTexExe), 100, "ZZZZ"); },
     {"--restore"},
     "orvexset: initex.exe: changed since its backup (from initex.exe.~1~)\n"},
    // The CR between the two area lines: inside the 20 bytes its check reads,
    // but not one of the two letters.
    {"PoolChangedBesideItsLetters",
     [](const Distribution& d) {
         Overwrite(d.PathOf(sample::TexPool),
                   static_cast<size_t>(d.Spec().TexPool.InputsDriveOffset) + 14, " ");
     },
     {"--restore"},
     "orvexset: tex.poo: changed since its backup (from tex.poo.~1~)\n"},
    {"AnotherTime",
     [](const Distribution& d) { Retime(d.PathOf(sample::TexExe)); },
     {"--restore=1"},
     "orvexset: tex.exe: given another time since its backup (from tex.exe.~1~)\n"},
    {"AnotherSize",
     [](const Distribution& d) {
         std::string path = d.PathOf(sample::NoHelpPool);
         FileState s = StateOf(path);
         s.Bytes.push_back('\n');
         ASSERT_TRUE(sample::WriteFileWithTime(path, s.Bytes, s.Seconds, s.Nanoseconds));
     },
     {"--restore"},
     "orvexset: nohelp.poo: changed since its backup (from nohelp.poo.~1~)\n"},
    // No longer passes its check at all.
    {"NoLongerValid",
     [](const Distribution& d) { Overwrite(d.PathOf(sample::TexPool), 401, "?"); },
     {"--restore"},
     "orvexset: tex.poo: invalid pool file (from tex.poo.~1~)\n"},
    {"NoBackupOfThatNumber",
     [](const Distribution&) {},
     {"--restore=2"},
     "orvexset: no backups .~2~ to restore\n"},
    {"NoBackupAtAll",
     [](const Distribution& d) {
         for (const char* name : {"tex.exe", "initex.exe", "tex.poo", "nohelp.poo"}) {
             fs::remove(d.Dir() + "/" + name + ".~1~");
         }
     },
     {"--restore"},
     "orvexset: no backups to restore\n"},
};

class RefusedRestore : public ::testing::TestWithParam<RefusedCase> {};

// Nothing is written to any file, not even to the files that would pass,
// and the backups stay.
TEST_P(RefusedRestore, WritesNothing) {
    const RefusedCase& c = GetParam();
    Distribution d;
    ASSERT_TRUE(d.Made());
    ASSERT_TRUE(Ran(RunIn(d.Dir(), {"-b", "--drive", "e"}), 0, kMadeOnE, ""));
    c.Since(d);
    const Files before = StatesOf(d);
    const std::vector<std::string> entries = Entries(d);
    for (bool dry : {true, false}) {
        std::vector<std::string> args = c.Args;
        if (dry) {
            args.insert(args.begin(), "-n");
        }
        EXPECT_TRUE(Ran(RunIn(d.Dir(), args), 9, "", c.Err)) << (dry ? "with -n" : "");
        EXPECT_TRUE(d.Holds(before));
        EXPECT_EQ(Entries(d), entries);
    }
}

INSTANTIATE_TEST_SUITE_P(Restore, RefusedRestore, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.Name); });

// A backup's name that is a symbolic link is not read through, even to a
// file with the very bytes of the backup: the link could lead anywhere.
TEST(Restore, ReadsNoBackupThroughASymbolicLink) {
    E2E_SKIP_UNDER_WINE("POSIX symbolic links");
    Distribution d;
    ASSERT_TRUE(d.Made());
    ASSERT_TRUE(Ran(RunIn(d.Dir(), {"-b", "--drive", "e"}), 0, kMadeOnE, ""));
    const std::string backup = d.Dir() + "/tex.exe.~1~";
    fs::rename(backup, d.Dir() + "/elsewhere");
    ASSERT_EQ(symlink("elsewhere", backup.c_str()), 0);
    const Files before = StatesOf(d);
    EXPECT_TRUE(Ran(RunIn(d.Dir(), {"--restore"}), 9, "",
                    "orvexset: tex.exe: cannot read its backup: not a regular file (from "
                    "tex.exe.~1~)\n"));
    EXPECT_TRUE(d.Holds(before));
}

// ---------------------------------------------------------------------------
// A signal during the restore's writes waits for the last close: every file
// is put back, and only then does the program end as the signal would.

class SignalDuringRestore : public DistributionTest {};

TEST_F(SignalDuringRestore, RaisedAtTheFirstWriteWaitsForTheLast) {
    E2E_SKIP_UNDER_WINE("POSIX signals raised by a POSIX program standing in for orvexset");
    ASSERT_TRUE(Ran(RunIn(d_.Dir(), {"-b", "--drive", "e"}), 0, kMadeOnE, ""));
    Session s(Run({.program = ORVEXSET_RAISE_AT_WRITE_BINARY, .args = {"TERM", "--restore"}}));
    ASSERT_TRUE(s.Started()) << s.Error();
    EXPECT_EQ(s.WaitExit(), ExitStatus::Killed(SIGTERM)) << s.Log();
    EXPECT_TRUE(SameBytes(s.Stderr(), ""));
    EXPECT_TRUE(d_.AllUnchanged());
}

// The signal sent from outside at the second file's write (strace delivers
// it as that write begins).
TEST_F(SignalDuringRestore, SentAtTheSecondWriteWaitsForTheLast) {
    E2E_SKIP_UNDER_WINE("a POSIX tracer");
    std::string strace = FindStrace();
    if (strace.empty() ||
        std::system((strace + " -qq -o /dev/null true >/dev/null 2>&1").c_str())) {
        GTEST_SKIP() << "strace is not installed or may not trace here";
    }
    ASSERT_TRUE(Ran(RunIn(d_.Dir(), {"-b", "--drive", "e"}), 0, kMadeOnE, ""));
    Session s(TracedProgramIn(d_.Dir(), strace,
                              {"-qq", "-o", "/dev/null", "-e", "inject=pwrite64:signal=INT:when=2"},
                              {"--restore"}));
    ASSERT_TRUE(s.Started()) << s.Error();
    // The break key's signal ends the program with 255.
    EXPECT_EQ(s.WaitExit(Scaled(kDefaultTimeoutMs)), ExitStatus::Code(255)) << s.Log();
    EXPECT_TRUE(d_.AllUnchanged());
}

}  // namespace
