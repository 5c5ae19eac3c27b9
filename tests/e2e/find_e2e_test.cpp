// --find over folder trees: distributions at several depths, in upper- and
// lower-case names, with their pool files in formats; symbolic links not
// followed unless asked and never round a loop; a folder that cannot be
// read told and passed; -0 for xargs -0; the JSON document.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"
#include "sample_dist.h"
#include "scripted_run.h"

namespace {

using namespace e2e;
using sample::DistributionSpec;
namespace fs = std::filesystem;

const char kPlain[] =
    "tex.exe C:\\TEX\\FMT\\; initex.exe C:\\TEX\\FMT\\; tex.poo input C: font C:; nohelp.poo "
    "input C: font C:\n";

// A tree of distributions: tree/d1, tree/p/d3 (pool files in formats),
// tree/x/y/z/D2 (upper-case names), beside folders that hold none (one only
// tex.exe), a link round to the tree's top and one to a distribution
// outside it.
class FindTree : public ::testing::Test {
  protected:
    void SetUp() override {
        if (ProgramRunsUnderWine()) {
            GTEST_SKIP() << kUnderWine << "the tree holds POSIX symbolic links";
        }
        Make("tree/d1", {});
        DistributionSpec formats;
        formats.PoolsInFormats = true;
        Make("tree/p/d3", formats);
        DistributionSpec upper;
        upper.UpperCaseNames = true;
        Make("tree/x/y/z/D2", upper);
        Make("outside", {});
        fs::create_directories(top_ / "tree/empty/a");
        fs::create_directories(top_ / "tree/half");
        std::ofstream(top_ / "tree/half/tex.exe") << "not a distribution";
        fs::create_directory_symlink("..", top_ / "tree/x/up");
        fs::create_directory_symlink(top_ / "outside", top_ / "tree/out");
    }
    void Make(const std::string& dir, const DistributionSpec& spec) {
        fs::create_directories(top_ / dir);
        ASSERT_TRUE(sample::MakeDistribution(top_ / dir, spec)) << dir;
    }
    Result Run(const std::vector<std::string>& args) { return RunIn(top_.Path(), args); }

    TempDir top_;
};

// The lines of the tree's three distributions, their folders named from
// `top`.
std::string TreeLines(const std::string& top) {
    return top + "/d1: " + kPlain + top +
           "/p/d3: tex.exe C:\\TEX\\FMT\\; initex.exe C:\\TEX\\FMT\\; tex.poo input C: font "
           "C: at formats/tex.poo; nohelp.poo input C: font C: at formats/nohelp.poo\n" +
           top + "/x/y/z/D2: " + kPlain;
}

const std::string kTree = TreeLines("tree");

TEST_F(FindTree, TellsEveryDistributionInTheOrderOfTheirNames) {
    EXPECT_TRUE(Ran(Run({"--find", "tree"}), 0, kTree, ""));
    // The current folder by default, named as find names it; "tree/" as
    // "tree".
    EXPECT_TRUE(Ran(RunIn(top_ / "tree", {"--find"}), 0, TreeLines("."), ""));
    EXPECT_TRUE(Ran(Run({"--find", "tree/"}), 0, kTree, ""));
    // Several trees, one after the other.
    EXPECT_TRUE(Ran(Run({"--find", "tree/x", "outside"}), 0,
                    "tree/x/y/z/D2: " + std::string(kPlain) + "outside: " + kPlain, ""));
}

TEST_F(FindTree, FollowsLinksOnlyWhenAskedAndNeverRoundALoop) {
    Result r = Run({"--find", "--follow-links", "tree"});
    EXPECT_TRUE(Ran(r, 9,
                    kTree.substr(0, kTree.find("tree/p/")) + "tree/out: " + kPlain +
                        kTree.substr(kTree.find("tree/p/")),
                    "orvexset: a loop of folders, not walked again: 'tree/x/up'\n"));
}

TEST_F(FindTree, AFolderThatCannotBeReadIsToldAndTheWalkGoesOn) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root reads a folder of mode 000";
    }
    Make("tree/locked/d4", {});
    ASSERT_EQ(chmod((top_ / "tree/locked").c_str(), 0), 0);
    Result r = Run({"--find", "tree"});
    chmod((top_ / "tree/locked").c_str(), 0755);
    EXPECT_TRUE(
        Ran(r, 9, kTree, "orvexset: cannot read directory 'tree/locked': Permission denied\n"));
}

TEST_F(FindTree, NothingFoundAndNoFolderExitNine) {
    EXPECT_TRUE(Ran(Run({"--find", "tree/empty"}), 9, "", ""));
    EXPECT_TRUE(Ran(Run({"--find", "tree/nowhere", "tree/d1/tex.exe"}), 9, "",
                    "orvexset: cannot read directory 'tree/nowhere': No such file or directory\n"
                    "orvexset: cannot read directory 'tree/d1/tex.exe': Not a directory\n"));
}

// The folders alone, NUL-ended, into xargs -0 and a dry run over them all.
TEST_F(FindTree, NulEndedFoldersFeedXargs) {
    Result r = Run({"--find", "-0", "tree"});
    EXPECT_TRUE(Ran(r, 0, std::string("tree/d1\0tree/p/d3\0tree/x/y/z/D2\0", 32), ""));
    Result piped = RunIn(top_.Path(),
                         {"-c", std::string(ORVEXSET_BINARY) +
                                    " --find -0 tree | xargs -0 " ORVEXSET_BINARY " -n --drive E"},
                         "/bin/sh");
    std::string want;
    for (const char* dir : {"tree/d1", "tree/p/d3", "tree/x/y/z/D2"}) {
        want += std::string(dir) + ": tex.exe: C:\\TEX\\FMT\\ -> E:\\TEX\\FMT\\ (not written)\n" +
                dir + ": initex.exe: C:\\TEX\\FMT\\ -> E:\\TEX\\FMT\\ (not written)\n" + dir +
                ": tex.poo: input C: font C: -> input E: font E: (not written)\n" + dir +
                ": nohelp.poo: input C: font C: -> input E: font E: (not written)\n";
    }
    want += "3 distributions: 3 would change, 0 unchanged, 0 refused\n";
    EXPECT_TRUE(Ran(piped, 0, want, ""));
}

// The document, read back by python3: one entry per distribution with the
// folder absolute and as the walk reached it.
const char kFindChecker[] = R"PY(
import json, sys
doc = json.loads(open(sys.argv[1]).read())
top = sys.argv[2]
errors = []
if set(doc) != {'command', 'distributions', 'exit_code'} or doc['command'] != 'find':
    errors.append('document %r' % sorted(doc))
got = [(e['command'], e['found_at'], e['folder'], e['exit_code'],
        [f['name'] for f in e['files']], e['files'][2]['path']) for e in doc['distributions']]
four = ['tex.exe', 'initex.exe', 'tex.poo', 'nohelp.poo']
want = [('find', 'tree/d1', top + '/tree/d1', 0, four, 'tex.poo'),
        ('find', 'tree/p/d3', top + '/tree/p/d3', 0, four, 'formats/tex.poo'),
        ('find', 'tree/x/y/z/D2', top + '/tree/x/y/z/D2', 0, four, 'TEX.POO')]
if got != want:
    errors.append('entries %r, expected %r' % (got, want))
print('\n'.join(errors))
sys.exit(1 if errors else 0)
)PY";

TEST_F(FindTree, JsonHoldsOneEntryPerDistribution) {
    if (access("/usr/bin/python3", X_OK) != 0) {
        GTEST_SKIP() << "needs python3";
    }
    Result r = Run({"--json", "--find", "tree"});
    ASSERT_TRUE(Ran(r, 0, r.Out, ""));
    std::ofstream(top_ / "out.json") << r.Out;
    Result check =
        RunIn(top_.Path(), {"-c", kFindChecker, top_ / "out.json", fs::canonical(top_.Path())},
              "/usr/bin/python3");
    EXPECT_TRUE(Ran(check, 0, "\n", "")) << r.Out;
}

TEST(FindOptions, UsageErrors) {
    struct Case {
        std::vector<std::string> Args;
        std::string Err;
    };
    const std::vector<Case> cases = {
        {{"-0", "--show"}, "orvexset: -0 goes with --find\n"},
        {{"--follow-links", "--show"}, "orvexset: --follow-links goes with --find\n"},
        {{"-0", "--json", "--find"}, "orvexset: -0 prints the folders alone: not with --json\n"},
        {{"-n", "--find"},
         "orvexset: -n goes with --dir, --drive, --restore, --remove-backups or --keep-backups\n"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        EXPECT_TRUE(Ran(RunIn(dir.Path(), c.Args), 2, "", c.Err + kHint)) << c.Args[0];
    }
}

}  // namespace
