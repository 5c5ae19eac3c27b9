// Where a scripted run works: -C that cannot enter its folder, several
// distributions given as operands (their lines, their JSON document, the
// exit code of the whole run), a --dir value that is a local folder, and
// what --drive tells about initex.exe's directory and executables it leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"
#include "sample_dist.h"
#include "scripted_run.h"

namespace {

using namespace e2e;
using sample::DistributionSpec;

// The real path of `path`, as the program's JSON names a folder: under wine
// as the Windows program sees it, on drive Z:.
std::string RealPath(const std::string& path) {
    char real[PATH_MAX];
    std::string found = realpath(path.c_str(), real) != nullptr ? std::string(real) : path;
    if (ProgramRunsUnderWine()) {
        std::replace(found.begin(), found.end(), '/', '\\');
        found = "Z:" + found;
    }
    return found;
}

// "/name" as the folder's path goes on.
std::string Below(const std::string& name) {
    return (ProgramRunsUnderWine() ? "\\" : "/") + name;
}

// Distributions in folders of one parent, run from the parent by name.
class Folders : public ::testing::Test {
  protected:
    void Make(const std::string& name, const DistributionSpec& spec = {}) {
        std::string dir = parent_ / name;
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
        ASSERT_TRUE(sample::MakeDistribution(dir, spec)) << dir;
    }
    std::string Path(const std::string& name, sample::DistributionFile file,
                     const DistributionSpec& spec = {}) {
        return sample::PathOf(parent_ / name, spec, file);
    }
    std::vector<uint8_t> Bytes(const std::string& name, sample::DistributionFile file) {
        return sample::ReadWholeFile(Path(name, file));
    }
    std::string TexField(const std::string& name) {
        return sample::ReadFieldText(Bytes(name, sample::TexExe),
                                     sample::FieldOffset(DistributionSpec{}.Tex));
    }
    Result Run(const std::vector<std::string>& args) { return RunIn(parent_.Path(), args); }

    TempDir parent_;
};

// ---------------------------------------------------------------------------
// -C that cannot enter its folder: the system's reason, exit code 9 as for a
// missing file, and no usage hint.

TEST_F(Folders, DashCTellsTheSystemsReasonAndExitsNine) {
    Make("d1");
    struct Case {
        std::vector<std::string> Args;
        std::string Err;
    };
    const std::vector<Case> cases = {
        {{"-C", "missing", "--show"},
         "orvexset: cannot enter directory 'missing': No such file or directory\n"},
        {{"-nCmissing", "--drive=e"},
         "orvexset: cannot enter directory 'missing': No such file or directory\n"},
        {{"-C", "d1/tex.exe", "--show"},
         "orvexset: cannot enter directory 'd1/tex.exe': Not a directory\n"},
        // Cumulative: the second is looked for inside the first.
        {{"-C", "d1", "-C", "d1", "--show"},
         "orvexset: cannot enter directory 'd1': No such file or directory\n"},
        {{"-C", "", "--show"}, "orvexset: cannot enter directory '': No such file or directory\n"},
        // A word after --restore that is no number is a folder, not its
        // number (taken after '=' only).
        {{"--restore", "d2"}, "orvexset: cannot enter directory 'd2': No such file or directory\n"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(Ran(Run(c.Args), 9, "", c.Err)) << c.Args[1];
    }
}

// The -C folders before a usage error are entered first, those after it
// never; an --image anywhere, even after --help or the error, makes every
// -C a folder inside the image, which is not entered.
TEST_F(Folders, DashCBeforeAUsageErrorIsEnteredFirstAndWithAnImageNever) {
    struct Case {
        std::vector<std::string> Args;
        int Code;
        std::string Err;
    };
    const std::string missing =
        "orvexset: cannot enter directory 'missing': No such file or directory\n";
    const std::vector<Case> cases = {
        {{"-C", "missing", "--bogus"}, 9, missing},
        {{"--bogus", "-C", "missing"}, 2, "orvexset: unknown option '--bogus'\n" + kHint},
        {{"-C", "missing", "--bogus", "--image", "f.img"},
         2,
         "orvexset: unknown option '--bogus'\n" + kHint},
        {{"-C", "missing", "--image=", "--show"},
         2,
         "orvexset: --image needs a file name\n" + kHint},
        {{"-C", "missing", "--version", "--image", "f.img"}, 0, ""},
        {{"-C", "missing", "--version"}, 9, missing},
    };
    for (const Case& c : cases) {
        const Result r = Run(c.Args);
        const std::string out = c.Code == 0 ? r.Out : "";
        EXPECT_TRUE(Ran(r, c.Code, out, c.Err)) << c.Args[2];
    }
}

TEST_F(Folders, DashCOnAFolderThatMayNotBeEnteredIsRefusedAsAUser) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root enters a folder of mode 000";
    }
    Make("d1");
    ASSERT_EQ(chmod((parent_ / "d1").c_str(), 0), 0);
    Result r = Run({"-C", "d1", "--show"});
    chmod((parent_ / "d1").c_str(), 0755);
    EXPECT_TRUE(Ran(r, 9, "", "orvexset: cannot enter directory 'd1': Permission denied\n"));
}

// ---------------------------------------------------------------------------
// Several folders: each its own whole run, one after the other, lines named
// by their folder; the exit code is the first that is not 0.

const char kShown[] =
    "tex.exe: C:\\TEX\\FMT\\\n"
    "initex.exe: C:\\TEX\\FMT\\\n"
    "tex.poo: input C: font C:\n"
    "nohelp.poo: input C: font C:\n";

// Each line of `lines` with "FOLDER: " before it.
std::string Prefixed(const std::string& folder, const std::string& lines) {
    std::string out;
    size_t at = 0;
    while (at < lines.size()) {
        size_t end = lines.find('\n', at);
        out += folder + ": " + lines.substr(at, end + 1 - at);
        at = end + 1;
    }
    return out;
}

TEST_F(Folders, TwoAreShownEachLineNamedByItsFolder) {
    Make("d1");
    Make("d2");
    EXPECT_TRUE(Ran(Run({"--show", "d1", "d2"}), 0,
                    Prefixed("d1", kShown) + Prefixed("d2", kShown) +
                        "2 distributions: 2 patchable, 0 refused\n",
                    ""));
    // One folder given: its lines as without operands, no summary.
    EXPECT_TRUE(Ran(Run({"--show", "d2"}), 0, kShown, ""));
}

TEST_F(Folders, ThreeWithOneMissingChangeTheOthersAndExitNine) {
    Make("d1");
    Make("d3");
    const std::string moved =
        "tex.exe: C:\\TEX\\FMT\\ -> E:\\TEX\\FMT\\\n"
        "initex.exe: C:\\TEX\\FMT\\ -> E:\\TEX\\FMT\\\n"
        "tex.poo: input C: font C: -> input E: font E:\n"
        "nohelp.poo: input C: font C: -> input E: font E:\n";
    EXPECT_TRUE(Ran(Run({"--drive", "e", "d1", "d2", "d3"}), 9,
                    Prefixed("d1", moved) + Prefixed("d3", moved) +
                        "3 distributions: 2 changed, 0 unchanged, 1 refused\n",
                    "orvexset: cannot enter directory 'd2': No such file or directory\n"));
    // Relative names are taken from where the run started, not from the
    // folder before.
    const std::string shown =
        "tex.exe: E:\\TEX\\FMT\\\n"
        "initex.exe: E:\\TEX\\FMT\\\n"
        "tex.poo: input E: font E:\n"
        "nohelp.poo: input E: font E:\n";
    EXPECT_TRUE(Ran(
        Run({"--show", "d1", "d3"}), 0,
        Prefixed("d1", shown) + Prefixed("d3", shown) + "2 distributions: 2 patchable, 0 refused\n",
        ""));
}

// Each operand is entered from the folder the run started in, held open:
// renamed during the run, with another folder put under its old name, it
// is still where the next operand is looked for.
TEST_F(Folders, EachIsEnteredFromTheStartEvenRenamed) {
    E2E_SKIP_UNDER_WINE("a folder renamed while it is current");
    const std::string strace = FindStrace();
    if (strace.empty() || std::system((strace + " -qq -o /dev/null true").c_str()) != 0) {
        GTEST_SKIP() << "strace is missing or may not trace here";
    }
    const std::string start = parent_ / "start";
    ASSERT_EQ(mkdir(start.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((start + "/d1").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((start + "/d2").c_str(), 0755), 0);
    ASSERT_TRUE(sample::MakeDistribution(start + "/d1", {}));
    ASSERT_TRUE(sample::MakeDistribution(start + "/d2", {}));
    // The first flush, in d1, waits long enough for the rename.
    Session run(TracedProgramIn(
        start, strace, {"-qq", "-o", "/dev/null", "-e", "inject=fsync:delay_enter=3000000:when=1"},
        {"--dir", "d:\\x", "d1", "d2"}));
    ASSERT_TRUE(run.Started()) << run.Error();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(rename(start.c_str(), (start + ".old").c_str()), 0);
    ASSERT_EQ(mkdir(start.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((start + "/d2").c_str(), 0755), 0);
    ASSERT_TRUE(sample::MakeDistribution(start + "/d2", {}));
    EXPECT_EQ(run.WaitExit(Scaled(kDefaultTimeoutMs)), ExitStatus::Code(0)) << run.Stderr();
    const size_t field = sample::FieldOffset(DistributionSpec{}.Tex);
    EXPECT_EQ(sample::ReadFieldText(sample::ReadWholeFile(start + ".old/d2/tex.exe"), field),
              "D:\\X\\");
    EXPECT_EQ(sample::ReadFieldText(sample::ReadWholeFile(start + "/d2/tex.exe"), field),
              "C:\\TEX\\FMT\\");
}

// A start folder whose path is longer than the longest the program holds:
// the operands are entered from it all the same.
TEST_F(Folders, AStartFolderPastTheLongestPathIsEnteredFrom) {
    E2E_SKIP_UNDER_WINE("POSIX paths");
    // Two links, each shorter than the longest path, lead down to it.
    const std::string part(250, 'p');
    int fd = open(parent_.Path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    std::string down;
    std::string half;
    for (int level = 0; level < 18; level++) {
        ASSERT_EQ(mkdirat(fd, part.c_str(), 0755), 0);
        int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        down += (down.empty() ? "" : "/") + part;
        if (level == 8) {
            half = down;
            down.clear();
        }
    }
    close(fd);
    ASSERT_EQ(symlink(half.c_str(), (parent_ / "s1").c_str()), 0);
    ASSERT_EQ(symlink(down.c_str(), (parent_.Path() + "/" + half + "/s2").c_str()), 0);
    const std::string deep = parent_.Path() + "/s1/s2";
    for (const char* name : {"d1", "d2"}) {
        ASSERT_EQ(mkdir((deep + "/" + name).c_str(), 0755), 0);
        ASSERT_TRUE(sample::MakeDistribution(deep + "/" + name, {}));
    }
    EXPECT_TRUE(Ran(RunIn(deep, {"--show", "d1", "d2"}), 0,
                    Prefixed("d1", kShown) + Prefixed("d2", kShown) +
                        "2 distributions: 2 patchable, 0 refused\n",
                    ""));
}

// --restore in several folders: each puts back its own run's backups, and
// a folder with none says so on its own line, its exit code the run's.
TEST_F(Folders, RestoreInEachFolderPutsBackItsOwnBackups) {
    Make("d1");
    Make("d2");
    Make("d3");
    const std::vector<uint8_t> before = Bytes("d1", sample::TexExe);
    ASSERT_EQ(Run({"-b", "--drive", "e", "d1", "d2"}).Status, ExitStatus::Code(0));
    const std::string restored =
        "tex.exe: E:\\TEX\\FMT\\ -> C:\\TEX\\FMT\\ (from tex.exe.~1~)\n"
        "initex.exe: E:\\TEX\\FMT\\ -> C:\\TEX\\FMT\\ (from initex.exe.~1~)\n"
        "tex.poo: input E: font E: -> input C: font C: (from tex.poo.~1~)\n"
        "nohelp.poo: input E: font E: -> input C: font C: (from nohelp.poo.~1~)\n";
    EXPECT_TRUE(Ran(Run({"--restore", "d1", "d3", "d2"}), 9,
                    Prefixed("d1", restored) + Prefixed("d2", restored) +
                        "3 distributions: 2 changed, 0 unchanged, 1 refused\n",
                    "orvexset: d3: no backups to restore\n"
                    "orvexset: d3: backups are made by -b: with --dir or --drive, or in the "
                    "dialogue that orvexset -b starts\n"));
    EXPECT_EQ(Bytes("d1", sample::TexExe), before);
    EXPECT_EQ(Bytes("d2", sample::TexExe), before);
    EXPECT_TRUE(Ran(Run({"--show", "d1", "d2"}), 0,
                    Prefixed("d1", kShown) + Prefixed("d2", kShown) +
                        "2 distributions: 2 patchable, 0 refused\n",
                    ""));
}

TEST_F(Folders, OneRefusedFileStopsOnlyItsOwnFolder) {
    Make("d1");
    Make("d2");
    Make("d3");
    ASSERT_EQ(chmod(Path("d2", sample::IniTexExe).c_str(), 0444), 0);
    const std::vector<uint8_t> before = Bytes("d2", sample::TexPool);
    Result r = Run({"-n", "--dir", "d:\\new", "d1", "d2", "d3"});
    const std::string would =
        "tex.exe: C:\\TEX\\FMT\\ -> D:\\NEW\\ (not written)\n"
        "initex.exe: C:\\TEX\\FMT\\ -> D:\\NEW\\ (not written)\n";
    EXPECT_TRUE(Ran(r, 9,
                    Prefixed("d1", would) + Prefixed("d3", would) +
                        "3 distributions: 2 would change, 0 unchanged, 1 refused\n",
                    "orvexset: d2: initex.exe: cannot be written: Permission denied\n"));
    Result done = Run({"--dir", "d:\\new", "d1", "d2", "d3"});
    EXPECT_EQ(done.Status, ExitStatus::Code(9));
    EXPECT_EQ(TexField("d1"), "D:\\NEW\\");
    EXPECT_EQ(TexField("d2"), "C:\\TEX\\FMT\\");
    EXPECT_EQ(TexField("d3"), "D:\\NEW\\");
    EXPECT_EQ(Bytes("d2", sample::TexPool), before);
}

// The summary that ends a run over several folders, and -q, which leaves
// only what went wrong: one fleet of a changed, an unchanged and a refused
// distribution.
class Fleet : public Folders {
  protected:
    void SetUp() override {
        Make("d1");
        Make("d2");
        Make("d3");
        ASSERT_EQ(Run({"--drive", "e", "d2"}).Status, ExitStatus::Code(0));
        ASSERT_EQ(chmod(Path("d3", sample::IniTexExe).c_str(), 0444), 0);
    }
};

const char kRefusedD3[] = "orvexset: d3: initex.exe: cannot be written: Permission denied\n";

TEST_F(Fleet, SummaryTellsChangedUnchangedAndRefused) {
    const std::string moved =
        "tex.exe: C:\\TEX\\FMT\\ -> E:\\TEX\\FMT\\\n"
        "initex.exe: C:\\TEX\\FMT\\ -> E:\\TEX\\FMT\\\n"
        "tex.poo: input C: font C: -> input E: font E:\n"
        "nohelp.poo: input C: font C: -> input E: font E:\n";
    const std::string kept =
        "tex.exe: E:\\TEX\\FMT\\ -> E:\\TEX\\FMT\\ (unchanged)\n"
        "initex.exe: E:\\TEX\\FMT\\ -> E:\\TEX\\FMT\\ (unchanged)\n"
        "tex.poo: input E: font E: -> input E: font E: (unchanged)\n"
        "nohelp.poo: input E: font E: -> input E: font E: (unchanged)\n";
    const std::string would =
        "tex.exe: C:\\TEX\\FMT\\ -> E:\\TEX\\FMT\\ (not written)\n"
        "initex.exe: C:\\TEX\\FMT\\ -> E:\\TEX\\FMT\\ (not written)\n"
        "tex.poo: input C: font C: -> input E: font E: (not written)\n"
        "nohelp.poo: input C: font C: -> input E: font E: (not written)\n";
    EXPECT_TRUE(Ran(Run({"-n", "--drive", "e", "d1", "d2", "d3", "d4"}), 9,
                    Prefixed("d1", would) + Prefixed("d2", kept) +
                        "4 distributions: 1 would change, 1 unchanged, 2 refused\n",
                    std::string(kRefusedD3) +
                        "orvexset: cannot enter directory 'd4': No such file or directory\n"));
    EXPECT_TRUE(Ran(Run({"--drive", "e", "d1", "d2", "d3"}), 9,
                    Prefixed("d1", moved) + Prefixed("d2", kept) +
                        "3 distributions: 1 changed, 1 unchanged, 1 refused\n",
                    kRefusedD3));
}

TEST_F(Fleet, QuietPrintsOnlyWhatWentWrong) {
    const std::vector<uint8_t> before = Bytes("d1", sample::TexPool);
    EXPECT_TRUE(Ran(Run({"-q", "-n", "--drive", "e", "d1", "d2", "d3"}), 9, "", kRefusedD3));
    EXPECT_EQ(Bytes("d1", sample::TexPool), before);
    EXPECT_TRUE(Ran(Run({"--quiet", "--drive", "e", "d1", "d2", "d3"}), 9, "", kRefusedD3));
    EXPECT_EQ(TexField("d1"), "E:\\TEX\\FMT\\");
    // Of --show, the lines of the files that cannot be patched.
    EXPECT_TRUE(Ran(Run({"-q", "--show", "d1", "d3"}), 9,
                    "d3: initex.exe: C:\\TEX\\FMT\\ ! cannot be written: Permission denied\n", ""));
    EXPECT_TRUE(Ran(Run({"-q", "--show", "d1"}), 0, "", ""));
}

TEST_F(Folders, QuietGoesWithTheCommandsAndNotWithJson) {
    Make("d1");
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"-q", "--json", "--show"}, "orvexset: -q prints no document: not with --json\n"},
        {{"-q"},
         "orvexset: -q goes with --show, --dir, --drive, --restore, --backups, --remove-backups, "
         "--keep-backups or --find\n"},
    };
    for (const auto& [args, err] : cases) {
        EXPECT_TRUE(Ran(Run(args), 2, "", err + kHint)) << args.back();
    }
}

// The JSON document of several folders, read back by python3: one entry per
// folder under "distributions", each a whole one-folder document with its
// absolute folder; the exit code of the whole run at the end.
const char kSeveralChecker[] = R"PY(
import json, sys
doc = json.loads(open(sys.argv[1]).read())
want = json.loads(sys.argv[2])
errors = []
def check(ok, what):
    if not ok:
        errors.append(what)
check(set(doc) == {'command', 'distributions', 'summary', 'exit_code'}, 'keys %s' % sorted(doc))
check(doc.get('summary') == want['summary'], 'summary %r' % doc.get('summary'))
check(doc.get('command') == want['command'], 'command %r' % doc.get('command'))
check(doc.get('exit_code') == want['exit_code'], 'exit_code %r' % doc.get('exit_code'))
got = doc.get('distributions', [])
check(len(got) == len(want['folders']), '%d distributions' % len(got))
for entry, (folder, code, files) in zip(got, want['folders']):
    check(entry.get('folder') == folder, 'folder %r, expected %r' % (entry.get('folder'), folder))
    check(entry.get('command') == want['command'], '%s: command' % folder)
    check(entry.get('exit_code') == code, '%s: exit_code %r' % (folder, entry.get('exit_code')))
    check(len(entry.get('files', [])) == files, '%s: %d files' % (folder, len(entry.get('files', []))))
    if files == 0:
        check(entry.get('reason') == 'No such file or directory', '%s: reason' % folder)
    for f in entry.get('files', []):
        if f['name'].endswith('.poo'):
            check(f.get('result') == 'would_write', '%s: %s %r' % (folder, f['name'], f.get('result')))
print('\n'.join(errors))
sys.exit(1 if errors else 0)
)PY";

TEST_F(Folders, JsonHoldsOneEntryPerFolderInOneDocument) {
    if (access("/usr/bin/python3", X_OK) != 0) {
        GTEST_SKIP() << "needs python3";
    }
    Make("d1");
    Make("d3");
    Result r = Run({"--json", "-n", "--drive", "e", "d1", "d2", "d3"});
    EXPECT_EQ(r.Status, ExitStatus::Code(9));
    EXPECT_TRUE(
        SameBytes(r.Err, "orvexset: cannot enter directory 'd2': No such file or directory\n"));
    const std::string real = RealPath(parent_.Path());
    TempDir work;
    std::ofstream(work / "out.json") << r.Out;
    auto quoted = [&](const std::string& name) {
        std::string text = real + Below(name), out = "\"";
        for (char c : text) {
            out += c == '\\' ? std::string("\\\\") : std::string(1, c);
        }
        return out + "\"";
    };
    const std::string want =
        "{\"command\": \"drive\", \"exit_code\": 9, "
        "\"summary\": {\"distributions\": 3, \"would_change\": 2, "
        "\"unchanged\": 0, \"refused\": 1, \"failed\": 0}, \"folders\": [[" +
        quoted("d1") + ", 0, 4], [" + quoted("d2") + ", 9, 0], [" + quoted("d3") + ", 0, 4]]}";
    Result check =
        RunIn(work.Path(), {"-c", kSeveralChecker, work / "out.json", want}, "/usr/bin/python3");
    EXPECT_TRUE(Ran(check, 0, "\n", "")) << r.Out;

    // One folder: the one-folder document, which names it.
    Result one = Run({"--json", "--show", "d3"});
    EXPECT_EQ(one.Status, ExitStatus::Code(0));
    EXPECT_EQ(
        one.Out.rfind("{\n  \"command\": \"show\",\n  \"folder\": " + quoted("d3") + ",\n", 0), 0u)
        << one.Out;
}

// ---------------------------------------------------------------------------
// A --dir value that names a local folder: the likely mistake is told.

TEST_F(Folders, DirNamingALocalFolderAsksWhetherDashCWasMeant) {
    Make("d1");
    const std::string abs = parent_ / "d1";
    EXPECT_TRUE(Ran(Run({"--dir", abs}), 2, "",
                    "orvexset: --dir: a DOS directory has '\\' between its names, not '/': '" +
                        abs + "'\norvexset: '" + abs + "' is a folder here; did you mean -C?\n" +
                        kHint));
    EXPECT_TRUE(Ran(Run({"--dir", "d1"}), 2, "",
                    "orvexset: --dir: not a whole DOS directory (X:\\... or \\...): 'd1'\n"
                    "orvexset: 'd1' is a folder here; did you mean -C?\n" +
                        kHint));
    // No folder of that name: no question.
    EXPECT_TRUE(
        Ran(Run({"--dir", "d2"}), 2, "",
            "orvexset: --dir: not a whole DOS directory (X:\\... or \\...): 'd2'\n" + kHint));
    EXPECT_EQ(TexField("d1"), "C:\\TEX\\FMT\\");
}

// ---------------------------------------------------------------------------
// What --drive tells besides the change.

TEST_F(Folders, DriveSaysInitexTakesTexsDirectoryInPlaceOfItsOwn) {
    DistributionSpec spec;
    spec.IniTex.Directory = "C:\\TEX\\XYZ\\";
    Make("d1", spec);
    EXPECT_TRUE(Ran(Run({"-n", "--drive", "e", "d1"}), 0,
                    "tex.exe: C:\\TEX\\FMT\\ -> E:\\TEX\\FMT\\ (not written)\n"
                    "initex.exe: C:\\TEX\\XYZ\\ -> E:\\TEX\\FMT\\ (tex.exe's directory replaces "
                    "its own) (not written)\n"
                    "tex.poo: input C: font C: -> input E: font E: (not written)\n"
                    "nohelp.poo: input C: font C: -> input E: font E: (not written)\n",
                    ""));
    Result json = Run({"--json", "-n", "--drive", "e", "d1"});
    EXPECT_EQ(json.Status, ExitStatus::Code(0));
    EXPECT_NE(json.Out.find("\"note\": \"tex.exe's directory replaces its own\""),
              std::string::npos)
        << json.Out;
    // Only initex.exe's entry has the note.
    EXPECT_EQ(json.Out.find("\"note\": \""), json.Out.rfind("\"note\": \"")) << json.Out;
}

TEST_F(Folders, ExecutablesLeftForWantOfADriveHaveAReasonInTheJson) {
    DistributionSpec spec;
    spec.Tex.Directory = "\\TEX\\FMT\\";
    spec.IniTex.Directory = "\\TEX\\FMT\\";
    Make("d1", spec);
    Result r = Run({"--json", "-n", "--drive", "e", "d1"});
    EXPECT_EQ(r.Status, ExitStatus::Code(0));
    EXPECT_TRUE(SameBytes(r.Err, ""));
    const std::string reason = "\"reason\": \"no drive letter in tex.exe's format directory\"";
    size_t first = r.Out.find(reason);
    ASSERT_NE(first, std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find(reason, first + 1), std::string::npos) << "one executable only";
    // Nothing after the document.
    EXPECT_EQ(r.Out.substr(r.Out.size() - 2), "}\n");
}

}  // namespace
