// --backups, --remove-backups and --keep-backups: the sets that three runs
// left (one of them of the executables alone) listed as lines and as a
// document, one set removed and all but the newest, with -n first, and
// only the program's own backups removed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "distribution_check.h"
#include "harness.h"
#include "sample_dist.h"
#include "scripted_run.h"
#include "support/fat_tools.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

// When set N was made, as the listing tells it: the latest change time of
// its backups, in UTC, with ' ' or 'T' between date and time.
std::string MadeText(const std::string& dir, int n, char between) {
    time_t latest = -1;
    for (const char* name : {"tex.exe", "initex.exe", "tex.poo", "nohelp.poo"}) {
        struct stat st;
        std::string path = dir + "/" + name + ".~" + std::to_string(n) + "~";
        if (lstat(path.c_str(), &st) == 0 && st.st_ctime > latest) {
            latest = st.st_ctime;
        }
    }
    struct tm tm;
    gmtime_r(&latest, &tm);
    char text[32];
    strftime(text, sizeof text, between == 'T' ? "%Y-%m-%dT%H:%M:%SZ" : "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// A distribution after three runs with backups: to drive E, its format
// directory alone (the executables' set), to drive F.
class BackupSets : public ::testing::Test {
  protected:
    void SetUp() override {
        if (ProgramRunsUnderWine()) {
            GTEST_SKIP() << kUnderWine << "the sets' times are the POSIX change times";
        }
        ASSERT_TRUE(d_.Made());
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"-b", "--drive", "e"}, {"-b", "--dir", "e:\\fmt"}, {"-b", "--drive", "f"}}) {
            ASSERT_EQ(Run(args).Status, ExitStatus::Code(0)) << args[1];
        }
    }
    Result Run(const std::vector<std::string>& args) { return RunIn(d_.Dir(), args); }
    std::string Line(int n, const std::string& rest) {
        return "~" + std::to_string(n) + "~ made " + MadeText(d_.Dir(), n, ' ') + " UTC, " + rest +
               "\n";
    }
    bool Has(const std::string& name) {
        return fs::exists(fs::symlink_status(d_.Dir() + "/" + name));
    }

    Distribution d_;
};

const char kAll[] = "whole: tex.exe initex.exe tex.poo nohelp.poo";
const char kExecutables[] = "partial: tex.exe initex.exe";

TEST_F(BackupSets, ListsEachSetWithItsFilesWhetherWholeAndWhenMade) {
    EXPECT_TRUE(
        Ran(Run({"--backups"}), 0, Line(1, kAll) + Line(2, kExecutables) + Line(3, kAll), ""));
    // A set from which a backup went is partial; one whose first backup was
    // touched since was made, as far as can be told, then.
    ASSERT_EQ(unlink((d_.Dir() + "/tex.poo.~3~").c_str()), 0);
    const std::string before = MadeText(d_.Dir(), 1, ' ');
    sleep(1);
    ASSERT_EQ(chmod((d_.Dir() + "/tex.exe.~1~").c_str(), 0600), 0);
    ASSERT_NE(MadeText(d_.Dir(), 1, ' '), before);
    EXPECT_TRUE(Ran(
        Run({"--backups"}), 0,
        Line(1, kAll) + Line(2, kExecutables) + Line(3, "partial: tex.exe initex.exe nohelp.poo"),
        ""));
}

// The document, read back by python3.
const char kSetsChecker[] = R"PY(
import json, sys
doc = json.loads(open(sys.argv[1]).read())
made = sys.argv[2:]
errors = []
if doc.get('command') != 'backups' or doc.get('exit_code') != 0:
    errors.append('command %r exit_code %r' % (doc.get('command'), doc.get('exit_code')))
got = [(s['number'], s['whole'], s['made'], [(f['name'], f['backup']) for f in s['files']])
       for s in doc.get('sets', [])]
four = ['tex.exe', 'initex.exe', 'tex.poo', 'nohelp.poo']
want = [(1, True, made[0], [(n, n + '.~1~') for n in four]),
        (2, False, made[1], [(n, n + '.~2~') for n in four[:2]]),
        (3, True, made[2], [(n, n + '.~3~') for n in four])]
if got != want:
    errors.append('sets %r, expected %r' % (got, want))
print('\n'.join(errors))
sys.exit(1 if errors else 0)
)PY";

TEST_F(BackupSets, JsonHoldsTheSets) {
    if (access("/usr/bin/python3", X_OK) != 0) {
        GTEST_SKIP() << "needs python3";
    }
    Result r = Run({"--json", "--backups"});
    ASSERT_TRUE(Ran(r, 0, r.Out, ""));
    TempDir work;
    std::ofstream(work / "out.json") << r.Out;
    Result check = RunIn(work.Path(),
                         {"-c", kSetsChecker, work / "out.json", MadeText(d_.Dir(), 1, 'T'),
                          MadeText(d_.Dir(), 2, 'T'), MadeText(d_.Dir(), 3, 'T')},
                         "/usr/bin/python3");
    EXPECT_TRUE(Ran(check, 0, "\n", "")) << r.Out;
}

TEST_F(BackupSets, RemoveOneSetThenAllButTheNewest) {
    const std::string wouldTwo =
        "tex.exe.~2~: would be removed\n"
        "initex.exe.~2~: would be removed\n";
    EXPECT_TRUE(Ran(Run({"-n", "--remove-backups=2"}), 0, wouldTwo, ""));
    EXPECT_TRUE(Has("tex.exe.~2~") && Has("initex.exe.~2~"));
    EXPECT_TRUE(Ran(Run({"--remove-backups=2"}), 0,
                    "tex.exe.~2~: removed\n"
                    "initex.exe.~2~: removed\n",
                    ""));
    EXPECT_FALSE(Has("tex.exe.~2~") || Has("initex.exe.~2~"));
    EXPECT_TRUE(Ran(Run({"--backups"}), 0, Line(1, kAll) + Line(3, kAll), ""));
    EXPECT_TRUE(Ran(Run({"--remove-backups=2"}), 9, "", "orvexset: no backups .~2~ to remove\n"));

    const std::string one =
        "tex.exe.~1~: removed\n"
        "initex.exe.~1~: removed\n"
        "tex.poo.~1~: removed\n"
        "nohelp.poo.~1~: removed\n";
    EXPECT_TRUE(Ran(Run({"--keep-backups=1"}), 0, one, ""));
    EXPECT_TRUE(Ran(Run({"--backups"}), 0, Line(3, kAll), ""));
    // Nothing more to remove: nothing told.
    EXPECT_TRUE(Ran(Run({"--keep-backups=1"}), 0, "", ""));
    // The newest set still restores the run before it.
    EXPECT_EQ(Run({"--restore"}).Status, ExitStatus::Code(0));
    EXPECT_TRUE(Ran(Run({"--show"}), 0,
                    "tex.exe: E:\\FMT\\\ninitex.exe: E:\\FMT\\\n"
                    "tex.poo: input E: font E:\nnohelp.poo: input E: font E:\n",
                    ""));
}

// Files named as backups that this program would not have made are kept,
// told, and the exit code is 9; the set's other backups go.
TEST_F(BackupSets, OnlyTheProgramsOwnBackupsAreRemoved) {
    const std::string dir = d_.Dir();
    ASSERT_EQ(chmod((dir + "/tex.exe.~1~").c_str(), 0666), 0);
    ASSERT_EQ(unlink((dir + "/tex.poo.~1~").c_str()), 0);
    ASSERT_EQ(symlink("tex.poo", (dir + "/tex.poo.~1~").c_str()), 0);
    ASSERT_EQ(unlink((dir + "/nohelp.poo.~1~").c_str()), 0);
    ASSERT_EQ(mkdir((dir + "/nohelp.poo.~1~").c_str(), 0755), 0);
    const std::string wider = ": not this file's backup: it gives access the file does not; kept\n";
    const std::string notRegular = ": not this file's backup: not a regular file; kept\n";
    std::string err = "orvexset: tex.exe.~1~" + wider;
    if (geteuid() == 0) {
        ASSERT_EQ(chown((dir + "/initex.exe.~1~").c_str(), 65534, 65534), 0);
        err += "orvexset: initex.exe.~1~: not this file's backup: owned by another user; kept\n";
    }
    err += "orvexset: tex.poo.~1~" + notRegular + "orvexset: nohelp.poo.~1~" + notRegular;
    Result r = Run({"--remove-backups=1"});
    EXPECT_TRUE(Ran(r, 9, geteuid() == 0 ? "" : "initex.exe.~1~: removed\n", err));
    EXPECT_TRUE(Has("tex.exe.~1~") && Has("tex.poo.~1~") && Has("nohelp.poo.~1~"));
    EXPECT_EQ(Has("initex.exe.~1~"), geteuid() == 0);
    // What the link leads to is untouched.
    EXPECT_TRUE(Has("tex.poo"));
}

// Inside a disk image the backups lie beside the image file, and are
// weighed against it.
TEST(ImageBackupSets, AreListedAndRemovedBesideTheImage) {
    using namespace fat_tools;
    SKIP_WITHOUT_TOOLS();
    if (ProgramRunsUnderWine()) {
        GTEST_SKIP() << kUnderWine << "the image is made by shell commands";
    }
    ImageDir dir;
    const std::string plain = dir.Path("plain");
    fs::create_directory(plain);
    ASSERT_TRUE(sample::MakeDistribution(plain, {}));
    const std::string floppy = Quote(dir.Path("fl.img"));
    for (const std::string& command :
         {TheTools().MkfsFat + " -C " + floppy + " 1440",
          TheTools().Mmd + " -i " + floppy + " ::TEX",
          TheTools().Mcopy + " -m -i " + floppy + " " + Quote(plain) + "/* ::TEX"}) {
        ASSERT_EQ(dir.Run(command), 0) << command << "\n" << dir.Output();
    }
    const std::string at = dir.Path("");
    const std::vector<std::string> image = {"--image", "fl.img", "-C", "\\TEX"};
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.begin(), image.begin(), image.end());
        return RunIn(at, args);
    };
    ASSERT_EQ(with({"-b", "--drive", "e"}).Status, ExitStatus::Code(0));
    ASSERT_EQ(with({"-b", "--dir", "e:\\x"}).Status, ExitStatus::Code(0));
    Result listed = with({"--backups"});
    EXPECT_EQ(listed.Status, ExitStatus::Code(0));
    EXPECT_NE(listed.Out.find(", whole: tex.exe initex.exe tex.poo nohelp.poo\n~2~ made "),
              std::string::npos)
        << listed.Out;
    EXPECT_NE(listed.Out.find(", partial: tex.exe initex.exe\n"), std::string::npos) << listed.Out;
    // The JSON names the image by its absolute path, as every image document does.
    Result json = with({"--json", "--backups"});
    EXPECT_EQ(json.Status, ExitStatus::Code(0));
    EXPECT_NE(json.Out.find("\"image\": \"" + dir.Path("fl.img") + "\",\n"), std::string::npos)
        << json.Out;
    EXPECT_TRUE(Ran(with({"--keep-backups=1"}), 0,
                    "fl.img.tex.exe.~1~: removed\nfl.img.initex.exe.~1~: removed\n"
                    "fl.img.tex.poo.~1~: removed\nfl.img.nohelp.poo.~1~: removed\n",
                    ""));
    EXPECT_TRUE(fs::exists(dir.Path("fl.img.tex.exe.~2~")));
}

TEST(BackupSetOptions, UsageErrors) {
    struct Case {
        std::vector<std::string> Args;
        std::string Err;
    };
    const std::vector<Case> cases = {
        {{"--remove-backups=0"},
         "orvexset: --remove-backups takes a backup number (1 to 4294967295), not '0'\n"},
        {{"--remove-backups=x"},
         "orvexset: --remove-backups takes a backup number (1 to 4294967295), not 'x'\n"},
        {{"--remove-backups=4294967296"},
         "orvexset: --remove-backups takes a backup number (1 to 4294967295), not "
         "'4294967296'\n"},
        {{"--keep-backups=-1"},
         "orvexset: --keep-backups takes how many sets to keep (0 to 4294967295), not '-1'\n"},
        {{"-b", "--backups"},
         "orvexset: -b goes with --dir or --drive, or alone for the dialogue\n"},
        {{"-n", "--backups"},
         "orvexset: -n goes with --dir, --drive, --restore, --remove-backups or --keep-backups\n"},
        {{"--backups", "--keep-backups=1"},
         "orvexset: only one of --show, --dir, --drive, --restore, --backups, --remove-backups, "
         "--keep-backups and --find at a time\n"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        EXPECT_TRUE(Ran(RunIn(dir.Path(), c.Args), 2, "", c.Err + kHint)) << c.Args[0];
    }
    // The highest number a backup can have is taken, as --restore takes it.
    EXPECT_TRUE(Ran(RunIn(dir.Path(), {"--remove-backups=4294967295"}), 9, "",
                    "orvexset: no backups .~4294967295~ to remove\n"));
}

}  // namespace
