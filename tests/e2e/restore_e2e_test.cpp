// --restore: one run's backups put back after --dir and after --drive, the
// latest run by default and any other by its number, a restore refused
// whole when a file changed since its backup (outside its patch places, or
// only its time), a dry run that changes nothing, its JSON document, and a
// restore that a signal cannot cut in half.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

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
#include "support/unprivileged.h"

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

// Gives a file's byte at `offset` another value, one that no key of the
// file's check holds, its time kept.
void Flip(const std::string& path, size_t offset) {
    FileState state = StateOf(path);
    ASSERT_TRUE(state.Present) << path;
    ASSERT_LT(offset, state.Bytes.size());
    state.Bytes[offset] = state.Bytes[offset] == 'Z' ? 'Y' : 'Z';
    ASSERT_TRUE(sample::WriteFileWithTime(path, state.Bytes, state.Seconds, state.Nanoseconds));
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

// The highest number a backup can have is taken by --restore=N as it is
// named.
TEST(Restore, TakesTheHighestNumberABackupCanHave) {
    Distribution d;
    ASSERT_TRUE(d.Made());
    d.Snap();
    ASSERT_TRUE(Ran(RunIn(d.Dir(), {"-b", "--dir", "d:\\new"}), 0,
                    "tex.exe: C:\\TEX\\FMT\\ -> D:\\NEW\\ (backup tex.exe.~1~)\n"
                    "initex.exe: C:\\TEX\\FMT\\ -> D:\\NEW\\ (backup initex.exe.~1~)\n",
                    ""));
    for (const char* name : {"tex.exe", "initex.exe"}) {
        fs::rename(d.Dir() + "/" + name + ".~1~", d.Dir() + "/" + name + ".~4294967295~");
    }
    EXPECT_TRUE(Ran(RunIn(d.Dir(), {"--restore=4294967295"}), 0,
                    "tex.exe: D:\\NEW\\ -> C:\\TEX\\FMT\\ (from tex.exe.~4294967295~)\n"
                    "initex.exe: D:\\NEW\\ -> C:\\TEX\\FMT\\ (from initex.exe.~4294967295~)\n"
                    "tex.poo: left as it is (no tex.poo.~4294967295~)\n"
                    "nohelp.poo: left as it is (no nohelp.poo.~4294967295~)\n",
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

// With no backups at all, or none of the number asked for, the document has
// no number to tell, or the one asked for, and the refusal's exit code.
TEST(Restore, JsonWithNoBackupsTellsTheNumberAskedFor) {
    Distribution d;
    ASSERT_TRUE(d.Made());
    const std::string summary = R"(
import json, sys
doc = json.load(sys.stdin)
print(doc['command'], doc['number'], doc['exit_code'], [f['result'] for f in doc['files']])
)";
    const struct {
        const char* Option;
        const char* Number;
        const char* Err;
    } cases[] = {
        {"--restore", "None", "orvexset: no backups to restore\n"},
        {"--restore=2", "2", "orvexset: no backups .~2~ to restore\n"},
    };
    for (const auto& c : cases) {
        Result r = RunIn(d.Dir(), {"--json", c.Option});
        EXPECT_EQ(r.Status, ExitStatus::Code(9)) << c.Option;
        EXPECT_TRUE(SameBytes(r.Err, c.Err)) << c.Option;
        EXPECT_TRUE(Ran(RunIn(d.Dir(), {"-c", summary}, "/usr/bin/python3", r.Out), 0,
                        std::string("restore ") + c.Number + " 9 [None, None, None, None]\n", ""))
            << c.Option;
    }
    EXPECT_TRUE(d.AllUnchanged());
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
     "orvexset: tex.exe: given another time since its backup (from tex.exe.~1~)\n"
     "orvexset: tex.exe: only its time differs from its backup; if a run was stopped before it "
     "set the time back, give it the backup's time (touch -r 'tex.exe.~1~' 'tex.exe') and "
     "restore again\n"},
    // Right beside the patch place: the byte after the field.
    {"ExecutableChangedJustPastItsField",
     [](const Distribution& d) {
         Flip(d.PathOf(sample::IniTexExe), sample::FieldOffset(d.Spec().IniTex) + 66);
     },
     {"--restore"},
     "orvexset: initex.exe: changed since its backup (from initex.exe.~1~)\n"},
    // 100 ns: the finest unit every system here keeps.
    {"AnotherTimeInItsNanosecondsOnly",
     [](const Distribution& d) {
         const std::string path = d.PathOf(sample::TexPool);
         FileState s = StateOf(path);
         ASSERT_TRUE(s.Present) << path;
         const int64_t ns = s.Nanoseconds >= 100 ? s.Nanoseconds - 100 : s.Nanoseconds + 100;
         ASSERT_TRUE(sample::WriteFileWithTime(path, s.Bytes, s.Seconds, ns));
     },
     {"--restore"},
     "orvexset: tex.poo: given another time since its backup (from tex.poo.~1~)\n"
     "orvexset: tex.poo: only its time differs from its backup; if a run was stopped before it "
     "set the time back, give it the backup's time (touch -r 'tex.poo.~1~' 'tex.poo') and "
     "restore again\n"},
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
// In a folder that everyone may write (sticky, as /tmp), another user may
// leave a file under a backup's name. Only the program's own backups are
// restored or counted as the latest: regular files of the live file's
// owner that give no one access the file does not give.

constexpr uid_t kOtherUid = 4242;  // neither root nor the distribution's owner
constexpr gid_t kOtherGid = 4242;

const uid_t kOwner = static_cast<uid_t>(support::kUnprivilegedUid);
const gid_t kGroup = static_cast<gid_t>(support::kUnprivilegedGid);

// Who runs the program and owns the distribution: as root, another user,
// and the program runs as them; else the test's own user.
struct Owner {
    uid_t Uid;
    gid_t Gid;
};

struct PlantedCase {
    const char* Name;
    // Leaves tex.exe.~2~ beside tex.exe.~1~, whose bytes and time it may take.
    std::function<void(const std::string& planted, const std::string& own, Owner owner)> Plant;
    std::string Reason;
    bool NeedsRoot = false;  // to give a file to another user or group
};

void PrintTo(const PlantedCase& c, std::ostream* os) {
    *os << c.Name;
}

// A copy of the program's own backup, given `uid`, `gid` and `mode`.
void CopyAs(const std::string& planted, const std::string& own, uid_t uid, gid_t gid, mode_t mode) {
    FileState state = StateOf(own);
    ASSERT_TRUE(state.Present) << own;
    ASSERT_TRUE(sample::WriteFileWithTime(planted, state.Bytes, state.Seconds, state.Nanoseconds));
    ASSERT_EQ(chown(planted.c_str(), uid, gid), 0);
    ASSERT_EQ(chmod(planted.c_str(), mode), 0);
}

const PlantedCase kPlanted[] = {
    {"OwnedByAnotherUser",
     [](const std::string& planted, const std::string& own, Owner owner) {
         CopyAs(planted, own, kOtherUid, owner.Gid, 0644);
     },
     "not this file's backup: owned by another user", true},
    {"OwnedByRoot",
     [](const std::string& planted, const std::string& own, Owner) {
         CopyAs(planted, own, 0, 0, 0644);
     },
     "not this file's backup: owned by another user", true},
    {"OpenToOthersToWrite",
     [](const std::string& planted, const std::string& own, Owner owner) {
         CopyAs(planted, own, owner.Uid, owner.Gid, 0646);
     },
     "not this file's backup: it gives access the file does not"},
    {"OpenToTheGroupToWrite",
     [](const std::string& planted, const std::string& own, Owner owner) {
         CopyAs(planted, own, owner.Uid, owner.Gid, 0664);
     },
     "not this file's backup: it gives access the file does not"},
    // The file's group may read it; another group may not read a backup.
    {"ReadableByAnotherGroup",
     [](const std::string& planted, const std::string& own, Owner owner) {
         CopyAs(planted, own, owner.Uid, kOtherGid, 0640);
     },
     "not this file's backup: it gives access the file does not", true},
    {"SetUserId",
     [](const std::string& planted, const std::string& own, Owner owner) {
         CopyAs(planted, own, owner.Uid, owner.Gid, 04644);
     },
     "not this file's backup: it gives access the file does not"},
    {"AFifo",
     [](const std::string& planted, const std::string&, Owner owner) {
         ASSERT_EQ(mkfifo(planted.c_str(), 0644), 0);
         ASSERT_EQ(lchown(planted.c_str(), owner.Uid, owner.Gid), 0);
     },
     "cannot read its backup: not a regular file"},
    {"ALinkToTheOwnBackup",
     [](const std::string& planted, const std::string&, Owner owner) {
         ASSERT_EQ(symlink("tex.exe.~1~", planted.c_str()), 0);
         ASSERT_EQ(lchown(planted.c_str(), owner.Uid, owner.Gid), 0);
     },
     "cannot read its backup: not a regular file"},
};

class PlantedBackup : public ::testing::TestWithParam<PlantedCase> {
  protected:
    void SetUp() override {
        E2E_SKIP_UNDER_WINE("file owners are POSIX's");
        const bool root = geteuid() == 0;
        if (GetParam().NeedsRoot && !root) {
            GTEST_SKIP() << "needs root, to give a file to another user or group";
        }
        owner_ = root ? Owner{kOwner, kGroup} : Owner{geteuid(), getegid()};
        ASSERT_TRUE(d_.Made());
        ASSERT_EQ(chmod(d_.Dir().c_str(), 01777), 0);
        for (const std::string& p : d_.Before().Paths) {
            ASSERT_EQ(chown(p.c_str(), owner_.Uid, owner_.Gid), 0) << p;
            ASSERT_EQ(chmod(p.c_str(), 0644), 0) << p;
        }
        d_.Snap();
        ASSERT_TRUE(RanAsOwner({"-b", "--dir", "d:\\new"}, 0,
                               "tex.exe: C:\\TEX\\FMT\\ -> D:\\NEW\\ (backup tex.exe.~1~)\n"
                               "initex.exe: C:\\TEX\\FMT\\ -> D:\\NEW\\ (backup "
                               "initex.exe.~1~)\n",
                               ""));
    }

    ::testing::AssertionResult RanAsOwner(const std::vector<std::string>& args, int code,
                                          const std::string& out, const std::string& err) {
        Options o = {.args = args};
        if (geteuid() == 0) {
            o.uid = int(owner_.Uid);
            o.gid = int(owner_.Gid);
        }
        Session s(ProgramIn(d_.Dir(), o));
        if (!s.Started()) {
            return ::testing::AssertionFailure() << "could not start: " << s.Error();
        }
        s.CloseInput();
        ExitStatus status = s.WaitExit();
        return Ran({status, s.Transcript(), s.Stderr()}, code, out, err);
    }

    Distribution d_;
    Owner owner_ = {};
};

// Asked for by its number, the planted file refuses the whole restore before
// anything is written; the latest run is still the program's own, and the
// planted file is told as passed over.
TEST_P(PlantedBackup, IsNeitherRestoredNorTheLatest) {
    const PlantedCase& c = GetParam();
    c.Plant(d_.Dir() + "/tex.exe.~2~", d_.Dir() + "/tex.exe.~1~", owner_);
    const Files changed = StatesOf(d_);
    EXPECT_TRUE(RanAsOwner({"--restore=2"}, 9, "",
                           "orvexset: tex.exe: " + c.Reason + " (from tex.exe.~2~)\n"));
    EXPECT_TRUE(d_.Holds(changed));
    EXPECT_TRUE(RanAsOwner({"--restore"}, 0,
                           "tex.exe: D:\\NEW\\ -> C:\\TEX\\FMT\\ (from tex.exe.~1~)\n"
                           "initex.exe: D:\\NEW\\ -> C:\\TEX\\FMT\\ (from initex.exe.~1~)\n"
                           "tex.poo: left as it is (no tex.poo.~1~)\n"
                           "nohelp.poo: left as it is (no nohelp.poo.~1~)\n",
                           "orvexset: tex.exe: passed over tex.exe.~2~: not this file's backup\n"));
    EXPECT_TRUE(d_.AllUnchanged());
}

INSTANTIATE_TEST_SUITE_P(Restore, PlantedBackup, ::testing::ValuesIn(kPlanted),
                         [](const auto& info) { return std::string(info.param.Name); });

// In a folder that can be entered but not listed the latest backup is not
// known: the restore says so for each file, and how to name the backup; a
// backup named by its number is found.
TEST(Restore, InAFolderThatCannotBeListedTellsHowToNameTheBackup) {
    E2E_SKIP_UNDER_WINE("POSIX folder permissions");
    Distribution d;
    ASSERT_TRUE(d.Made());
    d.Snap();
    ASSERT_TRUE(Ran(RunIn(d.Dir(), {"-b", "--dir", "d:\\new"}), 0,
                    "tex.exe: C:\\TEX\\FMT\\ -> D:\\NEW\\ (backup tex.exe.~1~)\n"
                    "initex.exe: C:\\TEX\\FMT\\ -> D:\\NEW\\ (backup initex.exe.~1~)\n",
                    ""));
    const Files changed = StatesOf(d);
    Options as = {};
    if (geteuid() == 0) {
        // Root lists any folder: the program runs as the files' owner.
        for (const auto& entry : fs::directory_iterator(d.Dir())) {
            ASSERT_EQ(lchown(entry.path().c_str(), kOwner, kGroup), 0);
        }
        ASSERT_EQ(chown(d.Dir().c_str(), kOwner, kGroup), 0);
        as.uid = int(kOwner);
        as.gid = int(kGroup);
    }
    ASSERT_EQ(chmod(d.Dir().c_str(), 0300), 0);
    auto run = [&](const std::vector<std::string>& args) {
        Options o = as;
        o.args = args;
        Session s(ProgramIn(d.Dir(), o));
        EXPECT_TRUE(s.Started()) << s.Error();
        s.CloseInput();
        ExitStatus status = s.WaitExit();
        return Result{status, s.Transcript(), s.Stderr()};
    };
    const std::string unknown =
        ": its folder cannot be listed, so its latest backup is not known; name the backup "
        "with --restore=N\n";
    Result latest = run({"--restore"});
    EXPECT_TRUE(Ran(latest, 9, "",
                    "orvexset: tex.exe" + unknown + "orvexset: initex.exe" + unknown +
                        "orvexset: tex.poo" + unknown + "orvexset: nohelp.poo" + unknown));
    EXPECT_TRUE(d.Holds(changed));
    Result one = run({"--restore=1"});
    ASSERT_EQ(chmod(d.Dir().c_str(), 0700), 0);
    EXPECT_TRUE(Ran(one, 0,
                    "tex.exe: D:\\NEW\\ -> C:\\TEX\\FMT\\ (from tex.exe.~1~)\n"
                    "initex.exe: D:\\NEW\\ -> C:\\TEX\\FMT\\ (from initex.exe.~1~)\n"
                    "tex.poo: left as it is (no tex.poo.~1~)\n"
                    "nohelp.poo: left as it is (no nohelp.poo.~1~)\n",
                    ""));
    EXPECT_TRUE(d.AllUnchanged());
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

// A run killed between a file's write and the setting back of its time
// leaves that file with its new bytes and the time of the write (the files
// after it not yet written): the restore says how to finish the undo, and
// following it puts back the whole distribution.
TEST_F(SignalDuringRestore, AfterARunKilledBeforeItsTimesTheRestoreSaysHowToFinish) {
    E2E_SKIP_UNDER_WINE("a POSIX tracer");
    std::string strace = FindStrace();
    if (strace.empty() ||
        std::system((strace + " -qq -o /dev/null true >/dev/null 2>&1").c_str())) {
        GTEST_SKIP() << "strace is not installed or may not trace here";
    }
    // Two backups' times, then the first file's, right after its write.
    Session killed(TracedProgramIn(
        d_.Dir(), strace, {"-qq", "-o", "/dev/null", "-e", "inject=utimensat:signal=KILL:when=3"},
        {"-b", "--dir", "d:\\new"}));
    ASSERT_TRUE(killed.Started()) << killed.Error();
    killed.CloseInput();
    ASSERT_NE(killed.WaitExit(Scaled(kDefaultTimeoutMs)), ExitStatus::Code(0));
    EXPECT_TRUE(Ran(RunIn(d_.Dir(), {"--restore"}), 9, "",
                    "orvexset: tex.exe: given another time since its backup (from tex.exe.~1~)\n"
                    "orvexset: tex.exe: only its time differs from its backup; if a run was "
                    "stopped before it set the time back, give it the backup's time (touch -r "
                    "'tex.exe.~1~' 'tex.exe') and restore again\n"));
    const std::string touch = "cd '" + d_.Dir() + "' && touch -r tex.exe.~1~ tex.exe";
    ASSERT_EQ(std::system(touch.c_str()), 0);
    EXPECT_TRUE(Ran(RunIn(d_.Dir(), {"--restore"}), 0,
                    "tex.exe: D:\\NEW\\ -> C:\\TEX\\FMT\\ (from tex.exe.~1~)\n"
                    "initex.exe: C:\\TEX\\FMT\\ -> C:\\TEX\\FMT\\ (unchanged; from "
                    "initex.exe.~1~)\n"
                    "tex.poo: left as it is (no tex.poo.~1~)\n"
                    "nohelp.poo: left as it is (no nohelp.poo.~1~)\n",
                    ""));
    EXPECT_TRUE(d_.AllUnchanged());
}

}  // namespace
