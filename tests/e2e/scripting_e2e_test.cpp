// The command line as scripts and configuration tools use it: the system's
// reason for a refused file, files already as wanted left unchanged, the
// JSON document (read back by python3's json module and checked against the
// files), and numbered backups (a distribution restored from them with mv).
// Every run compares standard output, standard error, the exit code and all
// four files, bytes and modification times, and the backups.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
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

template <typename Case>
concept NamedCase = requires(const Case& c) {
    std::string(c.Name);
};
template <NamedCase Case>
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.Name;
}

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

// ---------------------------------------------------------------------------
// The system's reason for a refused file.

struct ReasonCase {
    const char* Name;
    std::function<void(DistributionSpec&)> Spec;
    // Arranges the refusal; false when it cannot be arranged here (skipped).
    std::function<bool(const Distribution&)> Arrange;
    std::vector<std::string> Args;
    std::string Out;
    std::string Err;
    std::function<void(const Distribution&)> Undo;
};

class Reasons : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(Reasons, NameTheCauseAndWriteNothing) {
    const ReasonCase& c = GetParam();
    DistributionSpec spec;
    if (c.Spec) {
        c.Spec(spec);
    }
    Distribution d(spec);
    ASSERT_TRUE(d.Made());
    if (!c.Arrange(d)) {
        GTEST_SKIP() << "cannot be arranged here";
    }
    d.Snap();
    Result r = RunIn(d.Dir(), c.Args);
    if (c.Undo) {
        c.Undo(d);
    }
    EXPECT_TRUE(Ran(r, 9, Native(c.Out), Native(c.Err)));
    EXPECT_TRUE(d.AllUnchanged());
}

pid_t Running = -1;

INSTANTIATE_TEST_SUITE_P(
    CommandLine, Reasons,
    ::testing::Values(
        // formats is named where it was looked in: it exists, without the file.
        ReasonCase{"PoolMissingHereAndInFormats",
                   nullptr,
                   [](const Distribution& d) {
                       fs::remove(d.PathOf(sample::NoHelpPool));
                       fs::create_directory(d.Dir() + "/formats");
                       return true;
                   },
                   {"--drive", "e"},
                   "",
                   "orvexset: nohelp.poo: not found (looked for nohelp.poo and "
                   "formats/nohelp.poo)\n",
                   nullptr},
        ReasonCase{"PoolMissingInFormats",
                   [](DistributionSpec& s) { s.PoolsInFormats = true; },
                   [](const Distribution& d) {
                       fs::remove(d.PathOf(sample::TexPool));
                       return true;
                   },
                   {"--show"},
                   "tex.exe: C:\\TEX\\FMT\\\ninitex.exe: C:\\TEX\\FMT\\\n"
                   "tex.poo: ! not found (looked for tex.poo and formats/tex.poo)\n"
                   "nohelp.poo: input C: font C: at formats/nohelp.poo\n",
                   "",
                   nullptr},
        // A program running from the file.
        ReasonCase{"TextFileBusy",
                   nullptr,
                   [](const Distribution& d) {
                       if (ProgramRunsUnderWine()) {
                           return false;
                       }
                       std::string tex = d.PathOf(sample::TexExe);
                       fs::remove(tex);
                       fs::copy_file("/bin/sleep", tex);
                       Running = fork();
                       if (Running == 0) {
                           execl(tex.c_str(), "sleep", "30", static_cast<char*>(nullptr));
                           _exit(127);
                       }
                       // Until the program runs from it, the file is not busy.
                       std::string exe = "/proc/" + std::to_string(Running) + "/exe";
                       for (int i = 0; i < 500; i++) {
                           std::error_code error;
                           if (fs::read_symlink(exe, error) == fs::path(tex)) {
                               return true;
                           }
                           usleep(2000);
                       }
                       return false;
                   },
                   {"--dir", "d:\\"},
                   "",
                   "orvexset: tex.exe: cannot be written: Text file busy\n",
                   [](const Distribution&) {
                       kill(Running, SIGKILL);
                       waitpid(Running, nullptr, 0);
                   }},
        // The append-only attribute: no open for writing gets past it.
        ReasonCase{
            "AppendOnly",
            nullptr,
            [](const Distribution& d) {
                return !ProgramRunsUnderWine() && SetAppendOnly(d.PathOf(sample::IniTexExe), true);
            },
            {"-n", "--drive", "e"},
            "",
            "orvexset: initex.exe: cannot be written: Operation not permitted\n",
            [](const Distribution& d) { SetAppendOnly(d.PathOf(sample::IniTexExe), false); }}),
    ::testing::PrintToStringParamName());

// The read-only file system's run goes through unshare and mount, which the
// table's plain run cannot: it is run here, with the same expectations.
TEST(ReadOnlyFileSystem, EveryFileIsRefusedWithTheSystemsReason) {
    E2E_SKIP_UNDER_WINE("a read-only file system is mounted in a Linux mount namespace");
    if (geteuid() != 0 || std::system("unshare -m true 2>/dev/null") != 0) {
        GTEST_SKIP() << "needs root and mount namespaces";
    }
    Distribution d;
    ASSERT_TRUE(d.Made());
    d.Snap();
    // The mount is made unwrapped; a checker in front (valgrind) goes in
    // front of the program alone.
    const std::string script =
        "d=\"$1\"; shift; mount --bind \"$d\" \"$d\" && mount -o remount,bind,ro \"$d\" && "
        "exec \"$@\" -C \"$d\" --drive e";
    std::vector<std::string> args = {"-m", "sh", "-c", script, "sh", d.Dir()};
    for (const std::string& word : ProgramWrapper()) {
        args.push_back(word);
    }
    args.push_back(ProgramUnderTest(ORVEXSET_BINARY));
    Session s(ProgramIn(d.Dir(), {.program = "/usr/bin/unshare", .args = args, .wrapped = false}));
    ASSERT_TRUE(s.Started()) << s.Error();
    ExitStatus status = s.WaitExit();
    Result r = {status, s.Transcript(), s.Stderr()};
    EXPECT_TRUE(Ran(r, 9, "",
                    "orvexset: tex.exe: cannot be written: Read-only file system\n"
                    "orvexset: initex.exe: cannot be written: Read-only file system\n"
                    "orvexset: tex.poo: cannot be written: Read-only file system\n"
                    "orvexset: nohelp.poo: cannot be written: Read-only file system\n"));
    EXPECT_TRUE(d.AllUnchanged());
}

// ---------------------------------------------------------------------------
// A file already as wanted is not written.

const std::string kUnchangedOnE =
    "tex.exe: E:\\TEX\\FMT\\ -> E:\\TEX\\FMT\\ (unchanged)\n"
    "initex.exe: E:\\TEX\\FMT\\ -> E:\\TEX\\FMT\\ (unchanged)\n"
    "tex.poo: input E: font E: -> input E: font E: (unchanged)\n"
    "nohelp.poo: input E: font E: -> input E: font E: (unchanged)\n";

TEST(Unchanged, DriveTwiceWritesNothingTheSecondTime) {
    Distribution d;
    ASSERT_TRUE(d.Made());
    d.Snap();
    EXPECT_TRUE(Ran(RunIn(d.Dir(), {"--drive", "e"}), 0,
                    "tex.exe: C:\\TEX\\FMT\\ -> E:\\TEX\\FMT\\\n"
                    "initex.exe: C:\\TEX\\FMT\\ -> E:\\TEX\\FMT\\\n"
                    "tex.poo: input C: font C: -> input E: font E:\n"
                    "nohelp.poo: input C: font C: -> input E: font E:\n",
                    ""));
    Snapshot moved = d.Now();
    auto changeTimes = ChangeTimes(d);
    // The change times show that nothing at all was done to a file: no
    // write, no stamp put back.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--drive", "e"}, std::vector<std::string>{"-n", "--drive", "E"},
          std::vector<std::string>{"-b", "--drive", "e"}}) {
        EXPECT_TRUE(Ran(RunIn(d.Dir(), args), 0, kUnchangedOnE, "")) << args[0];
        EXPECT_TRUE(d.Holds(Files(moved.Files, moved.Files + 4))) << args[0];
        if (!ProgramRunsUnderWine()) {
            EXPECT_EQ(ChangeTimes(d), changeTimes) << args[0];
        }
    }
    // No backup of a file left unchanged.
    EXPECT_EQ(Entries(d),
              (std::vector<std::string>{"initex.exe", "nohelp.poo", "tex.exe", "tex.poo"}));
}

TEST(Unchanged, DirWithTheDirectoryItHasWritesNothing) {
    Distribution d;
    ASSERT_TRUE(d.Made());
    d.Snap();
    auto changeTimes = ChangeTimes(d);
    EXPECT_TRUE(Ran(RunIn(d.Dir(), {"--dir", "c:\\tex\\fmt"}), 0,
                    "tex.exe: C:\\TEX\\FMT\\ -> C:\\TEX\\FMT\\ (unchanged)\n"
                    "initex.exe: C:\\TEX\\FMT\\ -> C:\\TEX\\FMT\\ (unchanged)\n",
                    ""));
    EXPECT_TRUE(d.AllUnchanged());
    if (!ProgramRunsUnderWine()) {
        EXPECT_EQ(ChangeTimes(d), changeTimes);
    }
}

// Only the files that need it are written, each with its time kept; and a
// refusal still writes none of them.
TEST(Unchanged, OnlyTheFilesThatDifferAreWritten) {
    DistributionSpec spec;
    spec.TexPool.InputsDrive = spec.TexPool.FontsDrive = 'E';
    spec.IniTex.Directory = "E:\\TEX\\FMT\\";
    Distribution d(spec);
    ASSERT_TRUE(d.Made());
    d.Snap();
    EXPECT_TRUE(Ran(RunIn(d.Dir(), {"--drive", "e"}), 0,
                    "tex.exe: C:\\TEX\\FMT\\ -> E:\\TEX\\FMT\\\n"
                    "initex.exe: E:\\TEX\\FMT\\ -> E:\\TEX\\FMT\\ (unchanged)\n"
                    "tex.poo: input E: font E: -> input E: font E: (unchanged)\n"
                    "nohelp.poo: input C: font C: -> input E: font E:\n",
                    ""));
    Snapshot now = d.Now();
    const Snapshot& before = d.Before();
    EXPECT_TRUE(Unchanged(before.Files[sample::TexPool], now.Files[sample::TexPool]));
    EXPECT_TRUE(Unchanged(before.Files[sample::IniTexExe], now.Files[sample::IniTexExe]));
    EXPECT_TRUE(ChangedOnlyWithin(before.Files[sample::NoHelpPool], now.Files[sample::NoHelpPool],
                                  {PoolPatchRange(spec.NoHelpPool)}));
    EXPECT_TRUE(ChangedOnlyWithin(before.Files[sample::TexExe], now.Files[sample::TexExe],
                                  {FieldRange(spec.Tex)}));
    EXPECT_EQ(Slice(now.Files[sample::TexExe], sample::FieldOffset(spec.Tex), 66),
              FieldBytes("E:\\TEX\\FMT\\"));
}

TEST(Unchanged, ARefusalStillWritesNone) {
    DistributionSpec spec;
    spec.TexPool.InputsDrive = spec.TexPool.FontsDrive = 'E';
    Distribution d(spec);
    ASSERT_TRUE(d.Made());
    ASSERT_EQ(chmod(d.PathOf(sample::IniTexExe).c_str(), 0444), 0);
    d.Snap();
    EXPECT_TRUE(Ran(RunIn(d.Dir(), {"--drive", "e"}), 9, "",
                    "orvexset: initex.exe: cannot be written: Permission denied\n"));
    EXPECT_TRUE(d.AllUnchanged());
}

// ---------------------------------------------------------------------------
// The JSON document, read back by python3's json module and checked, field
// by field, against the files.

// Reads the document (argv[1]) and checks it against the expectations
// (argv[2]): the settings are read from the files named there, an
// executable's field at its offset, a pool file's two drive letters at
// theirs.
const char kChecker[] = R"PY(
import json, os, re, sys
raw = open(sys.argv[1], 'rb').read()
exp = json.loads(sys.argv[2])
errors = []
def check(ok, what):
    if not ok:
        errors.append(what)
check(all(32 <= b <= 126 or b == 10 for b in raw), 'a byte outside 32..126 in the output')
doc = json.loads(raw)
change = exp['command'] != 'show'
top = {'command', 'folder', 'files', 'exit_code'} | ({'dry_run', 'backup'} if change else set())
check(set(doc) == top, 'keys %s' % sorted(doc))
folder = doc.get('folder', '')
check(os.path.isabs(folder) or re.match(r'[A-Za-z]:\\', folder), 'folder %r is not absolute' % folder)
for key in ('command', 'folder', 'exit_code', 'dry_run', 'backup'):
    if key in exp:
        check(doc.get(key) == exp[key], '%s: %r, expected %r' % (key, doc.get(key), exp[key]))
def setting(path, kind, at):
    data = open(path, 'rb').read()
    if kind == 'executable':
        text = data[at[0] + 1:at[0] + 1 + min(data[at[0]], 65)]
        return {'directory': text.decode('latin-1'), 'directory_hex': text.hex()}
    return {'input': chr(data[at[0]]), 'font': chr(data[at[1]])}
check(len(doc['files']) == 4, 'files: %d' % len(doc['files']))
for got, want in zip(doc['files'], exp['files']):
    name = want['name']
    keys = {'name', 'kind', 'path', 'setting', 'patchable', 'reason'}
    if change:
        keys |= {'new_setting', 'result', 'backup', 'note'}
    check(set(got) == keys, '%s: keys %s' % (name, sorted(got)))
    for key in ('name', 'kind', 'path', 'patchable', 'reason', 'result', 'backup', 'note'):
        if key in want:
            check(got.get(key) == want[key],
                  '%s: %s %r, expected %r' % (name, key, got.get(key), want[key]))
    for key, source in (('setting', 'old_from'), ('new_setting', 'new_from')):
        if key not in keys:
            continue
        if source in want:
            expected = setting(want[source], want['kind'], want['at'])
        else:
            expected = want.get(key)
        check(got.get(key) == expected, '%s: %s %r, expected %r' % (name, key, got.get(key), expected))
print('\n'.join(errors))
sys.exit(1 if errors else 0)
)PY";

bool HavePython() {
    return access("/usr/bin/python3", X_OK) == 0;
}

// Where the settings of `file` lie, for the checker: "[field]" or
// "[input, font]".
std::string At(const DistributionSpec& spec, sample::DistributionFile file) {
    switch (file) {
        case sample::TexExe:
            return "[" + std::to_string(sample::FieldOffset(spec.Tex)) + "]";
        case sample::IniTexExe:
            return "[" + std::to_string(sample::FieldOffset(spec.IniTex)) + "]";
        default: {
            const sample::PoolSpec& pool = file == sample::TexPool ? spec.TexPool : spec.NoHelpPool;
            return "[" + std::to_string(pool.InputsDriveOffset) + ", " +
                   std::to_string(sample::FontsDriveOffset(pool)) + "]";
        }
    }
}

std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

// One file's expectations: the checker's keys and their JSON values.
struct FileWant {
    std::vector<std::pair<std::string, std::string>> Keys;
};

std::string FileExpectation(const Distribution& d, sample::DistributionFile file,
                            const FileWant& want) {
    static const char* const names[] = {"tex.exe", "initex.exe", "tex.poo", "nohelp.poo"};
    std::string text = "{\"name\": " + Quoted(names[file]) +
                       ", \"kind\": " + Quoted(file <= sample::IniTexExe ? "executable" : "pool") +
                       ", \"at\": " + At(d.Spec(), file);
    for (const auto& [key, value] : want.Keys) {
        text += ", " + Quoted(key) + ": " + value;
    }
    return text + "}";
}

// Runs the checker on the program's output; the failure lists every field
// that differs.
::testing::AssertionResult JsonMatches(const std::string& out, const std::string& expectation) {
    TempDir work;
    std::string path = work / "out.json";
    std::ofstream(path, std::ios::binary) << out;
    Result r = RunIn(work.Path(), {"-c", kChecker, path, expectation}, "/usr/bin/python3");
    if (r.Status == ExitStatus::Code(0)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << r.Out << r.Err << "in:\n" << out;
}

std::string Doc(const std::string& command, const std::string& more,
                const std::vector<std::string>& files) {
    std::string text = "{\"command\": " + Quoted(command) + more + ", \"files\": [";
    for (size_t i = 0; i < files.size(); i++) {
        text += (i > 0 ? ", " : "") + files[i];
    }
    return text + "]}";
}

TEST(Json, ShowTellsEveryFileAndEscapesEveryByteOutsidePrintableAscii) {
    if (!HavePython()) {
        GTEST_SKIP() << "needs python3";
    }
    DistributionSpec spec;
    spec.PoolsInFormats = true;
    // A tab, a byte from 128 up and a quote in the directory.
    spec.Tex.Directory = "C:\\T\tE\xe9\"X\\";
    Distribution d(spec);
    ASSERT_TRUE(d.Made());
    ASSERT_EQ(chmod(d.PathOf(sample::NoHelpPool).c_str(), 0444), 0);
    d.Snap();
    Result r = RunIn(d.Dir(), {"--json", "--show"});
    EXPECT_EQ(r.Status, ExitStatus::Code(9));
    EXPECT_TRUE(SameBytes(r.Err, ""));
    EXPECT_NE(r.Out.find("\"C:\\\\T\\u0009E\\u00e9\\\"X\\\\\""), std::string::npos) << r.Out;
    auto plain = [&](sample::DistributionFile file, const std::string& path) {
        return FileExpectation(d, file,
                               {{{"path", Quoted(Native(path))},
                                 {"old_from", Quoted(d.PathOf(file))},
                                 {"patchable", "true"},
                                 {"reason", "null"}}});
    };
    EXPECT_TRUE(JsonMatches(
        r.Out, Doc("show", ", \"exit_code\": 9",
                   {plain(sample::TexExe, "tex.exe"), plain(sample::IniTexExe, "initex.exe"),
                    plain(sample::TexPool, "formats/tex.poo"),
                    FileExpectation(d, sample::NoHelpPool,
                                    {{{"path", Quoted(Native("formats/nohelp.poo"))},
                                      {"old_from", Quoted(d.PathOf(sample::NoHelpPool))},
                                      {"patchable", "false"},
                                      {"reason", "\"cannot be written: Permission denied\""}}})})));
    EXPECT_TRUE(d.AllUnchanged());
}

// A dry run, the change itself with its backups, and the run again, which
// leaves every file unchanged.
TEST(Json, DriveTellsEachFilesResultAndBackup) {
    if (!HavePython()) {
        GTEST_SKIP() << "needs python3";
    }
    Distribution d;
    ASSERT_TRUE(d.Made());
    d.Snap();
    const std::string newDir = "{\"directory\": \"E:\\\\TEX\\\\FMT\\\\\", \"directory_hex\": \"" +
                               std::string("453a5c5445585c464d545c") + "\"}";
    const std::string newPool = "{\"input\": \"E\", \"font\": \"E\"}";
    static const char* const names[] = {"tex.exe", "initex.exe", "tex.poo", "nohelp.poo"};
    auto files = [&](const std::string& result, bool backups, bool written) {
        std::vector<std::string> all;
        for (int i = 0; i < 4; i++) {
            auto file = static_cast<sample::DistributionFile>(i);
            std::string backup = d.PathOf(file) + ".~1~";
            FileWant want{{{"path", Quoted(names[i])},
                           {"patchable", "true"},
                           {"reason", "null"},
                           {"result", Quoted(result)},
                           {"backup", backups ? Quoted(std::string(names[i]) + ".~1~") : "null"},
                           {"old_from", Quoted(written ? backup : d.PathOf(file))}}};
            if (written || result == "unchanged") {
                want.Keys.push_back({"new_from", Quoted(d.PathOf(file))});
            } else {
                want.Keys.push_back({"new_setting", i <= 1 ? newDir : newPool});
            }
            all.push_back(FileExpectation(d, file, want));
        }
        return all;
    };
    Result dry = RunIn(d.Dir(), {"--json", "-n", "-b", "--drive", "e"});
    EXPECT_EQ(dry.Status, ExitStatus::Code(0));
    EXPECT_TRUE(SameBytes(dry.Err, ""));
    EXPECT_TRUE(
        JsonMatches(dry.Out, Doc("drive", ", \"dry_run\": true, \"backup\": true, \"exit_code\": 0",
                                 files("would_write", true, false))));
    EXPECT_TRUE(d.AllUnchanged());
    EXPECT_EQ(Entries(d).size(), 4u);

    Result done = RunIn(d.Dir(), {"--json", "-b", "--drive", "e"});
    EXPECT_EQ(done.Status, ExitStatus::Code(0));
    EXPECT_TRUE(SameBytes(done.Err, ""));
    EXPECT_TRUE(JsonMatches(done.Out,
                            Doc("drive", ", \"dry_run\": false, \"backup\": true, \"exit_code\": 0",
                                files("written", true, true))));

    Result again = RunIn(d.Dir(), {"--json", "--drive", "e"});
    EXPECT_EQ(again.Status, ExitStatus::Code(0));
    EXPECT_TRUE(SameBytes(again.Err, ""));
    EXPECT_TRUE(JsonMatches(
        again.Out, Doc("drive", ", \"dry_run\": false, \"backup\": false, \"exit_code\": 0",
                       files("unchanged", false, false))));
}

// --dir leaves the pool files out of the change: the document still tells
// them, as --show would, a missing one too; a refused executable writes
// nothing and the problem goes to standard error.
TEST(Json, DirTellsThePoolFilesAndARefusal) {
    if (!HavePython()) {
        GTEST_SKIP() << "needs python3";
    }
    Distribution d;
    ASSERT_TRUE(d.Made());
    fs::remove(d.PathOf(sample::TexPool));
    ASSERT_EQ(chmod(d.PathOf(sample::IniTexExe).c_str(), 0444), 0);
    d.Snap();
    Result r = RunIn(d.Dir(), {"--json", "--dir", "d:\\x"});
    EXPECT_EQ(r.Status, ExitStatus::Code(9));
    EXPECT_TRUE(SameBytes(r.Err, "orvexset: initex.exe: cannot be written: Permission denied\n"));
    const std::string newDir =
        "{\"directory\": \"D:\\\\X\\\\\", \"directory_hex\": \"443a5c585c\"}";
    EXPECT_TRUE(JsonMatches(
        r.Out,
        Doc("dir", ", \"dry_run\": false, \"backup\": false, \"exit_code\": 9",
            {FileExpectation(d, sample::TexExe,
                             {{{"path", "\"tex.exe\""},
                               {"old_from", Quoted(d.PathOf(sample::TexExe))},
                               {"patchable", "true"},
                               {"reason", "null"},
                               {"new_setting", newDir},
                               {"result", "\"not_written\""},
                               {"backup", "null"}}}),
             FileExpectation(d, sample::IniTexExe,
                             {{{"path", "\"initex.exe\""},
                               {"setting", "null"},
                               {"patchable", "false"},
                               {"reason", "\"cannot be written: Permission denied\""},
                               {"new_setting", newDir},
                               {"result", "\"not_written\""},
                               {"backup", "null"}}}),
             FileExpectation(
                 d, sample::TexPool,
                 {{{"path", "null"},
                   {"setting", "null"},
                   {"patchable", "false"},
                   {"reason", Quoted(Native("not found (looked for tex.poo and formats/tex.poo)"))},
                   {"new_setting", "null"},
                   {"result", "null"},
                   {"backup", "null"}}}),
             FileExpectation(d, sample::NoHelpPool,
                             {{{"path", "\"nohelp.poo\""},
                               {"old_from", Quoted(d.PathOf(sample::NoHelpPool))},
                               {"patchable", "true"},
                               {"reason", "null"},
                               {"new_setting", "null"},
                               {"result", "null"},
                               {"backup", "null"}}})})));
    EXPECT_TRUE(d.AllUnchanged());
}

// A write that fails (the file-size limit lowered at the first write, after
// every check) is told in its file's entry: its result and its reason.
TEST(Json, AFailedWriteTellsItsReasonInItsEntry) {
    E2E_SKIP_UNDER_WINE("a POSIX program standing in for orvexset");
    if (!HavePython()) {
        GTEST_SKIP() << "needs python3";
    }
    Distribution d;
    ASSERT_TRUE(d.Made());
    d.Snap();
    Result r = RunIn(d.Dir(), {"FSIZE", "--json", "--drive", "e"}, ORVEXSET_RAISE_AT_WRITE_BINARY);
    EXPECT_EQ(r.Status, ExitStatus::Code(101));
    // The first write (tex.poo's) fails; the change stops there, and the
    // files after it are not written.
    const std::string notWritten = ": not written, since the change could not be completed\n";
    EXPECT_TRUE(SameBytes(r.Err, "orvexset: tex.exe" + notWritten + "orvexset: initex.exe" +
                                     notWritten + "orvexset: tex.poo: File error (writing)\n" +
                                     "orvexset: nohelp.poo" + notWritten));
    static const char* const names[] = {"tex.exe", "initex.exe", "tex.poo", "nohelp.poo"};
    // Each new setting as the change would have written it.
    const std::string newDir =
        "{\"directory\": \"E:\\\\TEX\\\\FMT\\\\\", \"directory_hex\": "
        "\"453a5c5445585c464d545c\"}";
    const std::string newPool = "{\"input\": \"E\", \"font\": \"E\"}";
    std::vector<std::string> files;
    for (int i = 0; i < 4; i++) {
        auto file = static_cast<sample::DistributionFile>(i);
        files.push_back(FileExpectation(d, file,
                                        {{{"path", Quoted(names[i])},
                                          {"old_from", Quoted(d.PathOf(file))},
                                          {"patchable", "true"},
                                          {"reason", i == 2 ? "\"File error (writing)\""
                                                            : "\"not written, since the change "
                                                              "could not be completed\""},
                                          {"new_setting", i <= 1 ? newDir : newPool},
                                          {"result", i == 2 ? "\"failed\"" : "\"not_written\""},
                                          {"backup", "null"}}}));
    }
    EXPECT_TRUE(JsonMatches(
        r.Out, Doc("drive", ", \"dry_run\": false, \"backup\": false, \"exit_code\": 101", files)));
    EXPECT_TRUE(d.AllUnchanged());
}

// --drive where the executables' directory has no drive letter: the pool
// files move, the executables are left as they are with no new setting, and
// standard output is the document alone (the line that says so in plain
// output is not added after it).
TEST(Json, DriveWithoutADriveInTheDirectoryIsOneDocument) {
    if (!HavePython()) {
        GTEST_SKIP() << "needs python3";
    }
    DistributionSpec spec;
    spec.Tex.Directory = spec.IniTex.Directory = "\\TEX\\FMT\\";
    Distribution d(spec);
    ASSERT_TRUE(d.Made());
    d.Snap();
    Result r = RunIn(d.Dir(), {"--json", "--drive", "e"});
    EXPECT_EQ(r.Status, ExitStatus::Code(0));
    EXPECT_TRUE(SameBytes(r.Err, ""));
    auto exe = [&](sample::DistributionFile file, const char* name) {
        return FileExpectation(d, file,
                               {{{"path", Quoted(name)},
                                 {"old_from", Quoted(d.PathOf(file))},
                                 {"patchable", "true"},
                                 {"new_setting", "null"},
                                 {"backup", "null"}}});
    };
    auto pool = [&](sample::DistributionFile file, const char* name) {
        return FileExpectation(d, file,
                               {{{"path", Quoted(name)},
                                 {"setting", "{\"input\": \"C\", \"font\": \"C\"}"},
                                 {"new_from", Quoted(d.PathOf(file))},
                                 {"patchable", "true"},
                                 {"reason", "null"},
                                 {"result", "\"written\""},
                                 {"backup", "null"}}});
    };
    // The checker reads the whole output as one document: anything after it
    // fails the read.
    EXPECT_TRUE(JsonMatches(
        r.Out, Doc("drive", ", \"dry_run\": false, \"backup\": false, \"exit_code\": 0",
                   {exe(sample::TexExe, "tex.exe"), exe(sample::IniTexExe, "initex.exe"),
                    pool(sample::TexPool, "tex.poo"), pool(sample::NoHelpPool, "nohelp.poo")})));
    Snapshot now = d.Now();
    for (int i : {sample::TexExe, sample::IniTexExe}) {
        EXPECT_TRUE(Unchanged(d.Before().Files[i], now.Files[i])) << now.Paths[i];
    }
}

// ---------------------------------------------------------------------------
// Backups.

uint32_t ModeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Each backup is the file as it was: bytes, time to the nanosecond (to the
// 100 ns of the Windows program), permissions; and moving the backups back
// with mv gives the distribution back as it was, byte for byte and time for
// time.
TEST(Backup, RestoringTheBackupsWithMvGivesTheDistributionBack) {
    DistributionSpec spec;
    spec.PoolsInFormats = true;
    Distribution d(spec);
    ASSERT_TRUE(d.Made());
    ASSERT_EQ(chmod(d.PathOf(sample::TexExe).c_str(), 0750), 0);
    ASSERT_EQ(chmod(d.PathOf(sample::NoHelpPool).c_str(), 0604), 0);
    d.Snap();
    uint32_t modes[4];
    for (int i = 0; i < 4; i++) {
        modes[i] = ModeOf(d.PathOf(static_cast<sample::DistributionFile>(i)));
    }
    EXPECT_TRUE(Ran(RunIn(d.Dir(), {"-b", "--drive", "e"}), 0,
                    Native("tex.exe: C:\\TEX\\FMT\\ -> E:\\TEX\\FMT\\ (backup tex.exe.~1~)\n"
                           "initex.exe: C:\\TEX\\FMT\\ -> E:\\TEX\\FMT\\ (backup initex.exe.~1~)\n"
                           "tex.poo: input C: font C: -> input E: font E: (backup "
                           "formats/tex.poo.~1~)\n"
                           "nohelp.poo: input C: font C: -> input E: font E: (backup "
                           "formats/nohelp.poo.~1~)\n"),
                    ""));
    for (int i = 0; i < 4; i++) {
        std::string backup = d.Before().Paths[i] + ".~1~";
        EXPECT_TRUE(Unchanged(d.Before().Files[i], StateOf(backup))) << backup;
        if (!ProgramRunsUnderWine()) {
            EXPECT_EQ(ModeOf(backup), modes[i]) << backup;
        }
    }
    // A second change backs up what the first one left, under the next
    // number; the pool files, already on E, are left as they are.
    EXPECT_TRUE(Ran(RunIn(d.Dir(), {"-b", "--dir", "e:\\tex"}), 0,
                    "tex.exe: E:\\TEX\\FMT\\ -> E:\\TEX\\ (backup tex.exe.~2~)\n"
                    "initex.exe: E:\\TEX\\FMT\\ -> E:\\TEX\\ (backup initex.exe.~2~)\n",
                    ""));
    EXPECT_EQ(Entries(d),
              (std::vector<std::string>{"formats", "formats/nohelp.poo", "formats/nohelp.poo.~1~",
                                        "formats/tex.poo", "formats/tex.poo.~1~", "initex.exe",
                                        "initex.exe.~1~", "initex.exe.~2~", "tex.exe",
                                        "tex.exe.~1~", "tex.exe.~2~"}));
    Result mv = RunIn(d.Dir(),
                      {"-c",
                       "mv tex.exe.~1~ tex.exe && mv initex.exe.~1~ initex.exe && "
                       "mv formats/tex.poo.~1~ formats/tex.poo && "
                       "mv formats/nohelp.poo.~1~ formats/nohelp.poo && rm *.~2~"},
                      "/bin/sh");
    ASSERT_EQ(mv.Status, ExitStatus::Code(0)) << mv.Err;
    EXPECT_TRUE(d.AllUnchanged());
    for (int i = 0; i < 4; i++) {
        if (!ProgramRunsUnderWine()) {
            EXPECT_EQ(ModeOf(d.Before().Paths[i]), modes[i]) << d.Before().Paths[i];
        }
    }
    EXPECT_EQ(Entries(d).size(), 5u);
}

// One run, one number: every backup of a run takes one more than the
// highest number among the files' backups, whatever stands between; names
// that are no backup numbers (not in the file's own letters on POSIX, past
// the range) do not count; past the range, or where a name is taken, the
// next number free for every file. The dry run names what the run makes,
// and the backups there stay as they were.
struct NumberingCase {
    const char* Name;
    std::vector<std::string> There;
    std::string Number;
    std::string NumberUnderWine;  // Windows ignores letter case
    bool PoolsInFormats = false;
    // What both runs tell on standard error.
    std::string Err = "";
};

class BackupNumbering : public ::testing::TestWithParam<NumberingCase> {};

TEST_P(BackupNumbering, OneRunTakesOneNumberAndTheDryRunNamesIt) {
    const NumberingCase& c = GetParam();
    DistributionSpec spec;
    spec.PoolsInFormats = c.PoolsInFormats;
    Distribution d(spec);
    ASSERT_TRUE(d.Made());
    for (const std::string& name : c.There) {
        std::ofstream(d.Dir() + "/" + name) << name;
    }
    d.Snap();
    std::vector<std::string> entries = Entries(d);
    const std::string n = ProgramRunsUnderWine() ? c.NumberUnderWine : c.Number;
    EXPECT_TRUE(Ran(RunIn(d.Dir(), {"-n", "-b", "--dir", "d:\\"}), 0,
                    "tex.exe: C:\\TEX\\FMT\\ -> D:\\ (not written; its backup would be "
                    "tex.exe.~" +
                        n +
                        "~)\n"
                        "initex.exe: C:\\TEX\\FMT\\ -> D:\\ (not written; its backup would be "
                        "initex.exe.~" +
                        n + "~)\n",
                    c.Err));
    EXPECT_TRUE(d.AllUnchanged());
    EXPECT_EQ(Entries(d), entries);
    EXPECT_TRUE(Ran(RunIn(d.Dir(), {"--backup", "--dir", "d:\\"}), 0,
                    "tex.exe: C:\\TEX\\FMT\\ -> D:\\ (backup tex.exe.~" + n +
                        "~)\n"
                        "initex.exe: C:\\TEX\\FMT\\ -> D:\\ (backup initex.exe.~" +
                        n + "~)\n",
                    c.Err));
    EXPECT_TRUE(
        Unchanged(d.Before().Files[sample::TexExe], StateOf(d.Dir() + "/tex.exe.~" + n + "~")));
    EXPECT_TRUE(Unchanged(d.Before().Files[sample::IniTexExe],
                          StateOf(d.Dir() + "/initex.exe.~" + n + "~")));
    for (const std::string& name : c.There) {
        EXPECT_EQ(sample::ReadWholeFile(d.Dir() + "/" + name),
                  std::vector<uint8_t>(name.begin(), name.end()));
    }
    EXPECT_EQ(Entries(d).size(), entries.size() + 2);
}

INSTANTIATE_TEST_SUITE_P(
    Backup, BackupNumbering,
    ::testing::Values(
        NumberingCase{"AfterTheHighestOfAllFiles",
                      {"tex.exe.~1~", "tex.exe.~3~", "tex.exe.~x~", "initex.exe.~09~"},
                      "4",
                      "4"},
        NumberingCase{"AStrayLastOldNumber", {"tex.exe.~999999999~"}, "1000000000", "1000000000"},
        NumberingCase{"PastTheRangeDoesNotCount", {"initex.exe.~99999999999~"}, "1", "1"},
        NumberingCase{"ThePoolFilesBackupsCount", {"nohelp.poo.~5~", "tex.poo.~2~"}, "6", "6"},
        NumberingCase{"AtTheEndOfTheRangeTheNextFree",
                      {"tex.exe.~4294967295~", "initex.exe.~1~", "tex.exe.~2~"},
                      "3",
                      "3"},
        NumberingCase{"OnlyTheFilesOwnLetters", {"TEX.EXE.~3~", "Initex.exe.~5~"}, "1", "6"},
        NumberingCase{"ThePoolFilesBackupsInFormatsCount",
                      {"formats/tex.poo.~5~", "initex.exe.~2~"},
                      "6",
                      "6",
                      true},
        // A temporary left by a run that was killed: the name stays its
        // own, never opened, and the backups are made all the same; it is
        // told.
        NumberingCase{"ALeftoverTemporary",
                      {"tex.exe.~t~", "initex.exe.~t01~"},
                      "1",
                      "1",
                      false,
                      "orvexset: left by a stopped run: tex.exe.~t~ (remove it when no run is "
                      "going on)\n"
                      "orvexset: left by a stopped run: initex.exe.~t01~ (remove it when no run "
                      "is going on)\n"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The pool files' backups count even while another program holds the pool
// files locked, or they cannot be read: their folder is listed, not the
// files opened. Without them one number would name two runs' backups.
TEST(Backup, BackupsOfFilesThatCannotBeOpenedCount) {
    E2E_SKIP_UNDER_WINE("POSIX locks of open files");
    DistributionSpec spec;
    spec.PoolsInFormats = true;
    Distribution d(spec);
    ASSERT_TRUE(d.Made());
    std::ofstream(d.Dir() + "/formats/tex.poo.~6~") << "an older run's";
    std::ofstream(d.Dir() + "/formats/nohelp.poo.~2~") << "an older run's";
    // One pool file locked by another program, the other one unreadable.
    const int fd = open(d.PathOf(sample::TexPool).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
    ASSERT_EQ(chmod(d.PathOf(sample::NoHelpPool).c_str(), 0), 0);
    Options o = ProgramIn(d.Dir(), {.args = {"-b", "--dir", "d:\\x"}});
    if (geteuid() == 0) {
        // Root reads any file: the program runs as the owner of them all.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(d.Dir())) {
            ASSERT_EQ(lchown(entry.path().c_str(), kUnprivilegedUid, kUnprivilegedGid), 0);
        }
        ASSERT_EQ(chown(d.Dir().c_str(), kUnprivilegedUid, kUnprivilegedGid), 0);
        o.uid = int(kUnprivilegedUid);
        o.gid = int(kUnprivilegedGid);
    }
    Session s(o);
    ASSERT_TRUE(s.Started()) << s.Error();
    s.CloseInput();
    EXPECT_TRUE(Ran({s.WaitExit(), s.Transcript(), s.Stderr()}, 0,
                    "tex.exe: C:\\TEX\\FMT\\ -> D:\\X\\ (backup tex.exe.~7~)\n"
                    "initex.exe: C:\\TEX\\FMT\\ -> D:\\X\\ (backup initex.exe.~7~)\n",
                    ""));
    close(fd);
}

// Names a temporary file could take, left in the folder by anyone who may
// write it, are no obstacle: a backup is written without a name, and what
// others left stays as it was.
TEST(Backup, TemporariesLeftInTheFolderAreNoObstacle) {
    E2E_SKIP_UNDER_WINE("files without a name are Linux's");
    Distribution d;
    ASSERT_TRUE(d.Made());
    std::vector<std::string> left;
    for (const char* name : {"tex.exe", "initex.exe"}) {
        left.push_back(std::string(name) + ".~t~");
        for (int n = 1; n <= 99; n++) {
            left.push_back(std::string(name) + ".~t" + (n < 10 ? "0" : "") + std::to_string(n) +
                           "~");
        }
    }
    std::string told;
    for (const std::string& name : left) {
        std::ofstream(d.Dir() + "/" + name) << name;
        told +=
            "orvexset: left by a stopped run: " + name + " (remove it when no run is going on)\n";
    }
    d.Snap();
    EXPECT_TRUE(Ran(RunIn(d.Dir(), {"-b", "--dir", "d:\\x"}), 0,
                    "tex.exe: C:\\TEX\\FMT\\ -> D:\\X\\ (backup tex.exe.~1~)\n"
                    "initex.exe: C:\\TEX\\FMT\\ -> D:\\X\\ (backup initex.exe.~1~)\n",
                    told));
    EXPECT_TRUE(Unchanged(d.Before().Files[sample::TexExe], StateOf(d.Dir() + "/tex.exe.~1~")));
    for (const std::string& name : left) {
        EXPECT_EQ(sample::ReadWholeFile(d.Dir() + "/" + name),
                  std::vector<uint8_t>(name.begin(), name.end()));
    }
    EXPECT_EQ(Entries(d).size(), left.size() + 6);
}

#ifdef ORVEXSET_WITHOUT_UNNAMED_BINARY
// Where a backup must be written under a temporary name (always on
// Windows), a folder holding every one of them refuses the change at the
// check, for the file whose names are taken, the same with -n; one name
// free is enough.
TEST(Backup, EveryTemporaryNameTakenRefusesTheChangeAtTheCheck) {
    const std::string program =
        ProgramRunsUnderWine() ? ORVEXSET_BINARY : ORVEXSET_WITHOUT_UNNAMED_BINARY;
    Distribution d;
    ASSERT_TRUE(d.Made());
    std::string told;
    for (int n = 0; n <= 99; n++) {
        std::string name = "initex.exe.~t";
        if (n > 0) {
            name += std::to_string(n / 10) + std::to_string(n % 10);
        }
        name += "~";
        std::ofstream(d.Dir() + "/" + name) << name;
        told +=
            "orvexset: left by a stopped run: " + name + " (remove it when no run is going on)\n";
    }
    d.Snap();
    const std::vector<std::string> before = Entries(d);
    const std::string refused =
        told +
        "orvexset: initex.exe: cannot make its backup: its folder holds every temporary name its "
        "backup may take (.~t~, .~t01~ to .~t99~)\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-b", "--dir", "d:\\x"},
          std::vector<std::string>{"-n", "-b", "--dir", "d:\\x"}}) {
        SCOPED_TRACE(args[0]);
        EXPECT_TRUE(Ran(RunIn(d.Dir(), args, program), 9, "", refused));
        EXPECT_TRUE(d.AllUnchanged());
        EXPECT_EQ(Entries(d), before);
    }
    std::filesystem::remove(d.Dir() + "/initex.exe.~t57~");
    const size_t free = told.find("orvexset: left by a stopped run: initex.exe.~t57~");
    told.erase(free, told.find('\n', free) + 1 - free);
    EXPECT_TRUE(Ran(RunIn(d.Dir(), {"-b", "--dir", "d:\\x"}, program), 0,
                    "tex.exe: C:\\TEX\\FMT\\ -> D:\\X\\ (backup tex.exe.~1~)\n"
                    "initex.exe: C:\\TEX\\FMT\\ -> D:\\X\\ (backup initex.exe.~1~)\n",
                    told));
    EXPECT_TRUE(
        Unchanged(d.Before().Files[sample::IniTexExe], StateOf(d.Dir() + "/initex.exe.~1~")));
    EXPECT_EQ(Entries(d).size(), before.size() + 1);
}
#endif

// Files named as the program's temporaries beside any of the four files are
// told by name, in their files' order, by a change with backups and by a
// restore, and left where they are; names that only look alike are not.
TEST(Backup, TemporariesLeftBesideTheFilesAreToldByName) {
    DistributionSpec spec;
    spec.PoolsInFormats = true;
    Distribution d(spec);
    ASSERT_TRUE(d.Made());
    const std::vector<std::string> left = {"initex.exe.~t05~",      "formats/nohelp.poo.~t~",
                                           "formats/tex.poo.~t99~", "tex.exe.~t5~",
                                           "tex.exe.~t00~",         "tex.exe.~t100~"};
    for (const std::string& name : left) {
        std::ofstream(d.Dir() + "/" + name) << name;
    }
    const std::string told = Native(
        "orvexset: left by a stopped run: initex.exe.~t05~ (remove it when no run is going on)\n"
        "orvexset: left by a stopped run: formats/tex.poo.~t99~ (remove it when no run is going "
        "on)\n"
        "orvexset: left by a stopped run: formats/nohelp.poo.~t~ (remove it when no run is going "
        "on)\n");
    EXPECT_TRUE(Ran(RunIn(d.Dir(), {"-b", "--dir", "d:\\x"}), 0,
                    "tex.exe: C:\\TEX\\FMT\\ -> D:\\X\\ (backup tex.exe.~1~)\n"
                    "initex.exe: C:\\TEX\\FMT\\ -> D:\\X\\ (backup initex.exe.~1~)\n",
                    told));
    EXPECT_TRUE(Ran(RunIn(d.Dir(), {"--restore"}), 0,
                    "tex.exe: D:\\X\\ -> C:\\TEX\\FMT\\ (from tex.exe.~1~)\n"
                    "initex.exe: D:\\X\\ -> C:\\TEX\\FMT\\ (from initex.exe.~1~)\n" +
                        Native("tex.poo: left as it is (no formats/tex.poo.~1~)\n"
                               "nohelp.poo: left as it is (no formats/nohelp.poo.~1~)\n"),
                    told));
    EXPECT_TRUE(d.AllUnchanged());
    for (const std::string& name : left) {
        EXPECT_EQ(sample::ReadWholeFile(d.Dir() + "/" + name),
                  std::vector<uint8_t>(name.begin(), name.end()));
    }
}

// A signal that comes during the writes of a change with backups ends the
// program once they are done, and only after the temporaries its listing
// found are told.
TEST(Backup, TemporariesLeftAreToldBeforeASignalDuringTheWritesActs) {
    E2E_SKIP_UNDER_WINE("POSIX signals raised by a POSIX program standing in for orvexset");
    Distribution d;
    ASSERT_TRUE(d.Made());
    std::ofstream(d.Dir() + "/initex.exe.~t05~") << "left";
    Result r = RunIn(d.Dir(), {"TERM", "-b", "--dir", "d:\\x"}, ORVEXSET_RAISE_AT_WRITE_BINARY);
    EXPECT_EQ(r.Status, ExitStatus::Killed(SIGTERM)) << r.Err;
    EXPECT_TRUE(SameBytes(r.Out, ""));
    EXPECT_TRUE(SameBytes(r.Err, Native("orvexset: left by a stopped run: initex.exe.~t05~ (remove "
                                        "it when no run is going on)\n")));
    EXPECT_TRUE(d.Holds(d.Saved("D:\\X\\")));
}

// A run after another meets the next number, for every file it backs up,
// whichever files the first one backed up.
TEST(Backup, ASecondRunTakesTheNextNumberForEveryFile) {
    DistributionSpec spec;
    spec.PoolsInFormats = true;
    Distribution d(spec);
    ASSERT_TRUE(d.Made());
    ASSERT_TRUE(Ran(RunIn(d.Dir(), {"-b", "--dir", "e:\\"}), 0,
                    "tex.exe: C:\\TEX\\FMT\\ -> E:\\ (backup tex.exe.~1~)\n"
                    "initex.exe: C:\\TEX\\FMT\\ -> E:\\ (backup initex.exe.~1~)\n",
                    ""));
    EXPECT_TRUE(Ran(RunIn(d.Dir(), {"-b", "--drive", "e"}), 0,
                    Native("tex.exe: E:\\ -> E:\\ (unchanged)\n"
                           "initex.exe: E:\\ -> E:\\ (unchanged)\n"
                           "tex.poo: input C: font C: -> input E: font E: (backup "
                           "formats/tex.poo.~2~)\n"
                           "nohelp.poo: input C: font C: -> input E: font E: (backup "
                           "formats/nohelp.poo.~2~)\n"),
                    ""));
}

// A backup that cannot be made (here: its folder can be entered and
// written but not listed, so that its number cannot be known) refuses the
// whole change, and the dry run says the same: nothing is written, no
// backup and no temporary file left.
TEST(Backup, OneThatCannotBeMadeRefusesTheChangeAndLeavesNoBackup) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root lists any directory";
    }
    E2E_SKIP_UNDER_WINE("a POSIX directory permission");
    Distribution d;
    ASSERT_TRUE(d.Made());
    d.Snap();
    std::vector<std::string> entries = Entries(d);
    ASSERT_EQ(chmod(d.Dir().c_str(), 0300), 0);
    const std::string why =
        "cannot make its backup: its folder cannot be listed, so its backup cannot be numbered";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-b", "--drive", "e"},
          std::vector<std::string>{"-n", "-b", "--drive", "e"}}) {
        EXPECT_TRUE(Ran(RunIn(d.Dir(), args), 9, "", "orvexset: tex.poo: " + why + "\n"))
            << args[0];
    }
    Result json = RunIn(d.Dir(), {"--json", "-b", "--drive", "e"});
    EXPECT_EQ(json.Status, ExitStatus::Code(9));
    EXPECT_NE(json.Out.find("\"reason\": \"" + why + "\""), std::string::npos) << json.Out;
    ASSERT_EQ(chmod(d.Dir().c_str(), 0700), 0);
    EXPECT_TRUE(d.AllUnchanged());
    EXPECT_EQ(Entries(d), entries);
}

// ---------------------------------------------------------------------------
// The new options as getopt_long reads them, and their usage errors.

struct UsageCase {
    const char* Name;
    std::vector<std::string> Args;
    std::string Err;
};

class NewOptionUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(NewOptionUsage, IsRefusedBeforeAnyFileIsRead) {
    const UsageCase& c = GetParam();
    Distribution d;
    ASSERT_TRUE(d.Made());
    d.Snap();
    EXPECT_TRUE(Ran(RunIn(d.Dir(), c.Args), 2, "",
                    c.Err + "Try 'orvexset --help' for more information.\n"));
    EXPECT_TRUE(d.AllUnchanged());
    EXPECT_EQ(Entries(d).size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, NewOptionUsage,
    ::testing::Values(
        UsageCase{"BackupWithShow",
                  {"-b", "--show"},
                  "orvexset: -b goes with --dir or --drive, or alone for the dialogue\n"},
        UsageCase{"JsonAlone",
                  {"--json"},
                  "orvexset: --json goes with --show, --dir, --drive, --restore, --backups, "
                  "--remove-backups, --keep-backups or --find\n"},
        UsageCase{"JsonWithAValue",
                  {"--json=yes", "--show"},
                  "orvexset: option '--json' takes no value\n"},
        UsageCase{"BackupWithAValue",
                  {"--backup=1", "--dir", "d:\\"},
                  "orvexset: option '--backup' takes no value\n"}),
    ::testing::PrintToStringParamName());

// Bundled and abbreviated, they do what they do spelt out.
TEST(NewOptions, BundleAndAbbreviate) {
    Distribution d;
    ASSERT_TRUE(d.Made());
    d.Snap();
    EXPECT_TRUE(Ran(RunIn(d.Dir(), {"-nbC", ".", "--dir", "d:\\"}), 0,
                    "tex.exe: C:\\TEX\\FMT\\ -> D:\\ (not written; its backup would be "
                    "tex.exe.~1~)\n"
                    "initex.exe: C:\\TEX\\FMT\\ -> D:\\ (not written; its backup would be "
                    "initex.exe.~1~)\n",
                    ""));
    Result json = RunIn(d.Dir(), {"--js", "--sh"});
    EXPECT_EQ(json.Status, ExitStatus::Code(0));
    EXPECT_EQ(json.Out.rfind("{\n  \"command\": \"show\",\n", 0), 0u) << json.Out;
    EXPECT_TRUE(SameBytes(json.Err, ""));
    EXPECT_TRUE(d.AllUnchanged());
    EXPECT_EQ(Entries(d).size(), 4u);
}

}  // namespace
