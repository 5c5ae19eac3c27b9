// The format directory command D, run on generated distributions through a
// pipe and on a terminal: the whole dialogue, the bytes it writes into both
// executables, the stamps it keeps, the files it refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "distribution_check.h"
#include "harness.h"
#include "sample_dist.h"
#include "support/dialogue.h"
#include "support/screens.h"

namespace {

using namespace e2e;
using sample::DistributionSpec;

const std::string kPrompt = "  Enter new drive and path: ";
const std::string kKeyScreenEnd = "   Press  Q  to quit\r\n";
const std::string kDefaultDir = "C:\\TEX\\FMT\\";

// ---------------------------------------------------------------------------
// Expected screens.

std::string Diagnostics(const DistributionSpec& spec) {
    return DiagnosticLineFor(spec.Tex) + DiagnosticLineFor(spec.IniTex);
}

// The dialogue up to the prompt for the new directory.
using support::DirectoryScreen;

std::string TooLongReport() {
    return Lfs(3) + Line("  At most 63 characters allowed.") + kBel;
}

std::string ControlKeysReport() {
    return Lfs(3) + Line("  No cursor or control keys allowed.") + kBel;
}

// What follows the typed line: the new name and the three choices.
std::string KeyScreen(const std::string& newDir) {
    return support::SaveScreen(newDir);
}

// A window offset of the spacing key, for diagnostic lines of files whose
// banner does not match.
int SpacingWindowOffset(const sample::ExecutableSpec& spec) {
    return static_cast<int>(sample::SpacingOffset(spec) - sample::TailBase(spec.Size));
}

// ---------------------------------------------------------------------------
// Files.

std::vector<FileState> StatesOf(const std::string& dir, const DistributionSpec& spec) {
    Snapshot now = TakeSnapshot(dir, spec);
    return std::vector<FileState>(now.Files, now.Files + 4);
}

std::string FieldOf(const FileState& exe, const sample::ExecutableSpec& spec) {
    std::vector<uint8_t> bytes = Slice(exe, FieldRange(spec).first, sample::FieldSize);
    return std::string(bytes.begin(), bytes.end());
}

std::string FieldText(const std::string& text, const std::string& tail = "") {
    std::vector<uint8_t> bytes = FieldBytes(text, tail);
    return std::string(bytes.begin(), bytes.end());
}

// Both executables hold `field` and changed nowhere else; their times and
// the pool files are as they were.
void ExpectBothPatched(const std::vector<FileState>& before, const std::vector<FileState>& after,
                       const DistributionSpec& spec, const std::string& field) {
    EXPECT_TRUE(ChangedOnlyWithin(before[0], after[0], {FieldRange(spec.Tex)})) << "tex.exe";
    EXPECT_TRUE(ChangedOnlyWithin(before[1], after[1], {FieldRange(spec.IniTex)})) << "initex.exe";
    EXPECT_TRUE(SameBytes(FieldOf(after[0], spec.Tex), field)) << "field of tex.exe";
    EXPECT_TRUE(SameBytes(FieldOf(after[1], spec.IniTex), field)) << "field of initex.exe";
    EXPECT_TRUE(Unchanged(before[2], after[2])) << "tex.poo";
    EXPECT_TRUE(Unchanged(before[3], after[3])) << "nohelp.poo";
}

void ExpectAllUnchanged(const std::vector<FileState>& before, const std::vector<FileState>& after) {
    for (size_t i = 0; i < before.size(); i++) {
        EXPECT_TRUE(Unchanged(before[i], after[i]))
            << sample::FileName(static_cast<sample::DistributionFile>(i), false);
    }
}

// ---------------------------------------------------------------------------
// Driving the program.

// From the menu: D, the typed line once the prompt shows, up to the keys.
::testing::AssertionResult TypeEntry(Session& s, std::string_view line) {
    if (auto r = s.Send("d"); !r) {
        return r;
    }
    if (auto r = s.WaitFor(kPrompt); !r) {
        return r;
    }
    if (auto r = s.Send(line); !r) {
        return r;
    }
    return s.WaitFor(kKeyScreenEnd);
}

// A key that returns to the menu, and the menu written in full.
::testing::AssertionResult BackToMenu(Session& s, std::string_view key) {
    if (auto r = s.Send(key); !r) {
        return r;
    }
    return s.WaitForEnd(MenuScreen());
}

// ---------------------------------------------------------------------------
// S: what each entry becomes in the field of both executables.

struct EntryCase {
    const char* name;
    std::string typed;  // the line with its terminator
    std::string shown;  // the new directory as the key screen names it
    std::string field;  // the 66 bytes written into both executables
};

// Names the case in failure messages.
void PrintTo(const EntryCase& c, std::ostream* os) {
    *os << c.name;
}

class SavedEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(SavedEntry, WritesTheFieldIntoBothExecutablesAndKeepsTheirTimes) {
    const EntryCase& c = GetParam();
    DistributionSpec spec;
    spec.Tex.Directory = spec.IniTex.Directory = "Z:\\OLD\\PLACE\\";
    Distribution dist(spec);
    ASSERT_TRUE(dist.Made());
    std::vector<FileState> before = StatesOf(dist.Dir(), spec);

    Dialogue run(ProgramIn(dist.Dir()));

    Session& s = run.S();
    E2E_ASSERT_STARTED(s);
    ASSERT_TRUE(run.ToMenu());
    ASSERT_TRUE(TypeEntry(s, c.typed));
    ASSERT_TRUE(BackToMenu(s, "s"));
    ASSERT_TRUE(s.Send("q"));
    EXPECT_EQ(s.WaitExit(), ExitStatus::Code(0));

    EXPECT_TRUE(SameBytes(s.Transcript(), StartupScreen() + MenuScreen() + Diagnostics(spec) +
                                              DirectoryScreen("Z:\\OLD\\PLACE\\") +
                                              KeyScreen(c.shown) + MenuScreen() + ClearScreen()));
    ExpectBothPatched(before, StatesOf(dist.Dir(), spec), spec, c.field);
}

const std::string k60 = std::string(60, 'a');
const std::string k60Up = std::string(60, 'A');

INSTANTIATE_TEST_SUITE_P(
    Entries, SavedEntry,
    ::testing::Values(
        // Upper-cased, a backslash appended; the line ends at CR, LF or CR LF.
        EntryCase{"PathEndingInCr", "c:\\tex\\fmt\r", "C:\\TEX\\FMT\\",
                  FieldText("C:\\TEX\\FMT\\")},
        EntryCase{"DriveAloneEndingInLf", "d:\n", "D:", FieldText("D:")},
        EntryCase{"TrailingBackslashEndingInCrLf", "c:\\formats\\\r\n", "C:\\FORMATS\\",
                  FieldText("C:\\FORMATS\\")},
        // Only a to z change; other bytes stand as typed.
        EntryCase{"OnlyLettersUpperCased", "a:\\Tex-3.14\\fmt_\xe9\r", "A:\\TEX-3.14\\FMT_\xe9\\",
                  FieldText("A:\\TEX-3.14\\FMT_\xe9\\")},
        // Trimmed blanks stay behind the text; the backslash takes the first.
        EntryCase{"TrailingBlanksStayBehind", "c:\\tex\\fmt   \r", "C:\\TEX\\FMT\\",
                  FieldText("C:\\TEX\\FMT\\", "  ")},
        EntryCase{"TrailingBlanksAfterColon", "e:   \r", "E:", FieldText("E:", "   ")},
        EntryCase{"LeadingBlanksCount", "  d:\\x  \r", "  D:\\X\\", FieldText("  D:\\X\\", " ")},
        // 63 characters are accepted and grow to 64; blanks after them are
        // trimmed first, and only the one that still fits the field remains.
        EntryCase{"SixtyThreeCharacters", "c:\\" + k60 + "\r", "C:\\" + k60Up + "\\",
                  FieldText("C:\\" + k60Up + "\\")},
        EntryCase{"SixtyThreeCharactersAndBlanks", "c:\\" + k60 + "       \r",
                  "C:\\" + k60Up + "\\", FieldText("C:\\" + k60Up + "\\", " ")}),
    [](const ::testing::TestParamInfo<EntryCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// R and Q, and entries that S does not accept.

struct UnsavedCase {
    const char* name;
    std::string typed;
    std::string afterPrompt;  // what the program writes after the typed line
    std::string ignoredKeys;  // sent at the key screen; nothing may happen
    std::string finalKey;     // R or Q, either case
};

// Names the case in failure messages.
void PrintTo(const UnsavedCase& c, std::ostream* os) {
    *os << c.name;
}

class UnsavedEntry : public ::testing::TestWithParam<UnsavedCase> {};

TEST_P(UnsavedEntry, LeavesEveryFileAsItWas) {
    const UnsavedCase& c = GetParam();
    DistributionSpec spec;
    Distribution dist(spec);
    ASSERT_TRUE(dist.Made());
    std::vector<FileState> before = StatesOf(dist.Dir(), spec);

    Dialogue run(ProgramIn(dist.Dir()));

    Session& s = run.S();
    E2E_ASSERT_STARTED(s);
    ASSERT_TRUE(run.ToMenu());
    ASSERT_TRUE(TypeEntry(s, c.typed));
    ASSERT_TRUE(s.Send(c.ignoredKeys));
    EXPECT_EQ(Escape(s.Quiet()), "") << "after " << Escape(c.ignoredKeys);
    ASSERT_FALSE(s.Ended());

    std::string end;
    if (c.finalKey == "r" || c.finalKey == "R") {
        ASSERT_TRUE(BackToMenu(s, c.finalKey));
        ASSERT_TRUE(s.Send("q"));
        end = MenuScreen() + ClearScreen();
    } else {
        ASSERT_TRUE(s.Send(c.finalKey));
        end = ClearScreen();
    }
    EXPECT_EQ(s.WaitExit(), ExitStatus::Code(0));
    EXPECT_TRUE(SameBytes(s.Transcript(), StartupScreen() + MenuScreen() + Diagnostics(spec) +
                                              DirectoryScreen(kDefaultDir) + c.afterPrompt + end));
    ExpectAllUnchanged(before, StatesOf(dist.Dir(), spec));
}

const std::string k64 = "c:\\" + std::string(61, 'x');

INSTANTIATE_TEST_SUITE_P(
    Entries, UnsavedEntry,
    ::testing::Values(UnsavedCase{"RetainAfterEntry", "e:\\new\r", KeyScreen("E:\\NEW\\"),
                                  // x, a digit, Return, and an extended key whose second half is S
                                  std::string("x1\r\0S", 5), "R"},
                      UnsavedCase{"QuitAfterEntry", "e:\\new\r", KeyScreen("E:\\NEW\\"), "z", "q"},
                      UnsavedCase{"EmptyLineThenRetain", "\r", KeyScreen(""), "sS", "r"},
                      UnsavedCase{"BlanksOnlyThenQuit", "     \r", KeyScreen(""), "sS", "Q"},
                      UnsavedCase{"SixtyFourCharactersThenRetain", k64 + "\r",
                                  TooLongReport() + KeyScreen(""), "sS", "R"},
                      UnsavedCase{"TooLongWithBlanksThenQuit", k64 + "yyy   \r",
                                  TooLongReport() + KeyScreen(""), "S", "Q"},
                      // Cursor keys and Tab do not edit the line: refused, not saved.
                      UnsavedCase{"LeftArrowInTheLineThenRetain", "c:\\tex\\fmx\x1b[Dt\r",
                                  ControlKeysReport() + KeyScreen(""), "sS", "R"},
                      UnsavedCase{"TabInTheLineThenQuit", "c:\\te\tx\r",
                                  ControlKeysReport() + KeyScreen(""), "s", "Q"}),
    [](const ::testing::TestParamInfo<UnsavedCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A directory that differs in initex.exe.

TEST(DirectoryCommand, DifferentInitexDirectoryIsShownAndSaveWritesBothThenMatches) {
    DistributionSpec spec;
    // tex.exe holds the very directory that is typed, but with bytes after
    // its text: they go, which shows that tex.exe too was written.
    spec.Tex.Directory = kDefaultDir + "JUNK";
    spec.Tex.LengthByte = static_cast<int>(kDefaultDir.size());
    spec.IniTex.Directory = "D:\\OTHER\\";
    Distribution dist(spec);
    ASSERT_TRUE(dist.Made());
    std::vector<FileState> before = StatesOf(dist.Dir(), spec);
    ASSERT_EQ(FieldOf(before[0], spec.Tex), FieldText(kDefaultDir, "JUNK"));

    Dialogue run(ProgramIn(dist.Dir()));

    Session& s = run.S();
    E2E_ASSERT_STARTED(s);
    ASSERT_TRUE(run.ToMenu());
    ASSERT_TRUE(TypeEntry(s, "c:\\tex\\fmt\r"));
    ASSERT_TRUE(BackToMenu(s, "S"));
    // A second D shows the new directory, the same in both files.
    ASSERT_TRUE(TypeEntry(s, "\r"));
    ASSERT_TRUE(BackToMenu(s, "R"));
    ASSERT_TRUE(s.Send("Q"));
    EXPECT_EQ(s.WaitExit(), ExitStatus::Code(0));

    EXPECT_TRUE(SameBytes(s.Transcript(), StartupScreen() + MenuScreen() + Diagnostics(spec) +
                                              DirectoryScreen(kDefaultDir, "D:\\OTHER\\") +
                                              KeyScreen(kDefaultDir) + MenuScreen() +
                                              Diagnostics(spec) + DirectoryScreen(kDefaultDir) +
                                              KeyScreen("") + MenuScreen() + ClearScreen()));
    ExpectBothPatched(before, StatesOf(dist.Dir(), spec), spec, FieldText(kDefaultDir));
}

// ---------------------------------------------------------------------------
// Files the command refuses: the program ends before anything is written.

struct RefusedCase {
    const char* name;
    std::function<void(DistributionSpec&)> tweak = [](DistributionSpec&) {};
    // Run on the made distribution; false on failure.
    std::function<bool(const std::string& dir, const DistributionSpec&)> after =
        [](const std::string&, const DistributionSpec&) { return true; };
    // What the program writes after D.
    std::function<std::string(const DistributionSpec&)> expected;
};

std::string Path(const std::string& dir, const DistributionSpec& spec,
                 sample::DistributionFile file) {
    return sample::PathOf(dir, spec, file);
}

bool Replace(const std::string& dir, const DistributionSpec& spec, sample::DistributionFile file,
             const std::function<int(const char*)>& make) {
    std::string path = Path(dir, spec, file);
    return unlink(path.c_str()) == 0 && make(path.c_str()) == 0;
}

const std::string kTexCannotWrite = " Cannot write to ! tex.exe\r\n";
const std::string kIniCannotWrite = " Cannot write to ! initex.exe\r\n";
const std::string kTexForeign = "tex.exe  ! incorrect version or defective\r\n";

// Names the case in failure messages.
void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class Refused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, EndsWithExitCodeNineAndWritesNothing) {
    const RefusedCase& c = GetParam();
    DistributionSpec spec;
    c.tweak(spec);
    Distribution dist(spec);
    ASSERT_TRUE(dist.Made());
    ASSERT_TRUE(c.after(dist.Dir(), spec)) << strerror(errno);
    std::vector<FileState> before = StatesOf(dist.Dir(), spec);

    Dialogue run(ProgramIn(dist.Dir()));

    Session& s = run.S();
    E2E_ASSERT_STARTED(s);
    ASSERT_TRUE(run.ToMenu());
    ASSERT_TRUE(s.Send("d"));
    EXPECT_EQ(s.WaitExit(), ExitStatus::Code(9));
    EXPECT_TRUE(SameBytes(s.Transcript(), StartupScreen() + MenuScreen() + c.expected(spec)));
    EXPECT_EQ(s.Stderr(), "");
    ExpectAllUnchanged(before, StatesOf(dist.Dir(), spec));
}

INSTANTIATE_TEST_SUITE_P(
    Files, Refused,
    ::testing::Values(
        RefusedCase{.name = "TexMissing",
                    .after =
                        [](const std::string& d, const DistributionSpec& s) {
                            return unlink(Path(d, s, sample::TexExe).c_str()) == 0;
                        },
                    .expected = [](const DistributionSpec&) { return kTexCannotWrite; }},
        // No write permission bit at all: refused although the tests run as root.
        RefusedCase{.name = "TexReadOnly",
                    .after =
                        [](const std::string& d, const DistributionSpec& s) {
                            return chmod(Path(d, s, sample::TexExe).c_str(), 0444) == 0;
                        },
                    .expected = [](const DistributionSpec&) { return kTexCannotWrite; }},
        RefusedCase{.name = "TexIsDirectory",
                    .after =
                        [](const std::string& d, const DistributionSpec& s) {
                            return Replace(d, s, sample::TexExe,
                                           [](const char* p) { return mkdir(p, 0755); });
                        },
                    .expected = [](const DistributionSpec&) { return kTexCannotWrite; }},
        // Opening a FIFO for reading would wait for a writer for ever.
        RefusedCase{.name = "TexIsFifo",
                    .after =
                        [](const std::string& d, const DistributionSpec& s) {
                            return Replace(d, s, sample::TexExe,
                                           [](const char* p) { return mkfifo(p, 0666); });
                        },
                    .expected = [](const DistributionSpec&) { return kTexCannotWrite; }},
        RefusedCase{.name = "TexLinkToNothing",
                    .after =
                        [](const std::string& d, const DistributionSpec& s) {
                            return Replace(d, s, sample::TexExe, [](const char* p) {
                                return symlink("gone/tex.exe", p);
                            });
                        },
                    .expected = [](const DistributionSpec&) { return kTexCannotWrite; }},
        // tex.exe passed its check and stays unchanged.
        RefusedCase{.name = "InitexMissing",
                    .after =
                        [](const std::string& d, const DistributionSpec& s) {
                            return unlink(Path(d, s, sample::IniTexExe).c_str()) == 0;
                        },
                    .expected =
                        [](const DistributionSpec& s) {
                            return DiagnosticLineFor(s.Tex) + kIniCannotWrite;
                        }},
        // The message names the file as the program knows it, found under
        // another case.
        RefusedCase{.name = "UpperCaseInitexReadOnly",
                    .tweak = [](DistributionSpec& s) { s.UpperCaseNames = true; },
                    .after =
                        [](const std::string& d, const DistributionSpec& s) {
                            return chmod(Path(d, s, sample::IniTexExe).c_str(), 0444) == 0;
                        },
                    .expected =
                        [](const DistributionSpec& s) {
                            return DiagnosticLineFor(s.Tex) + kIniCannotWrite;
                        }},
        RefusedCase{
            .name = "TexForeign",
            .after =
                [](const std::string& d, const DistributionSpec& s) {
                    std::string text = "MZ";
                    while (text.size() < 40000) {
                        text += "some other program, not the one expected; ";
                    }
                    return sample::WriteFileWithTime(
                        Path(d, s, sample::TexExe), std::vector<uint8_t>(text.begin(), text.end()),
                        900000000, 987654321 - 987654321 % sample::StampUnitNs());
                },
            .expected = [](const DistributionSpec&) { return DiagnosticLine(0, 0) + kTexForeign; }},
        // Too short for a window: nothing is read, so no key is found.
        RefusedCase{
            .name = "TexShorterThanWindow",
            .tweak = [](DistributionSpec& s) { s.Tex.Size = 1535; },
            .expected = [](const DistributionSpec&) { return DiagnosticLine(0, 0) + kTexForeign; }},
        RefusedCase{.name = "TexBannerDiffersByOneCharacter",
                    .tweak = [](DistributionSpec& s) { s.Tex.BannerTypoAt = 20; },
                    .expected =
                        [](const DistributionSpec& s) {
                            return DiagnosticLine(0, SpacingWindowOffset(s.Tex)) + kTexForeign;
                        }},
        RefusedCase{.name = "InitexBannerDiffersByOneCharacter",
                    .tweak = [](DistributionSpec& s) { s.IniTex.BannerTypoAt = 34; },
                    .expected =
                        [](const DistributionSpec& s) {
                            return DiagnosticLineFor(s.Tex) +
                                   DiagnosticLine(0, SpacingWindowOffset(s.IniTex)) +
                                   "initex.exe  ! incorrect version or defective\r\n";
                        }}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// File names and links.

// Runs D with `typed`, saves and quits; the transcript is checked against
// the dialogue for a tex.exe holding `texDir` in both files.
void SaveThroughPipe(const Distribution& dist, const DistributionSpec& spec,
                     const std::string& texDir, const std::string& typed,
                     const std::string& shown) {
    Dialogue run(ProgramIn(dist.Dir()));
    Session& s = run.S();
    ASSERT_TRUE(s.Started()) << s.Error();
    ASSERT_TRUE(run.ToMenu());
    ASSERT_TRUE(TypeEntry(s, typed));
    ASSERT_TRUE(BackToMenu(s, "s"));
    ASSERT_TRUE(s.Send("q"));
    EXPECT_EQ(s.WaitExit(), ExitStatus::Code(0));
    EXPECT_TRUE(SameBytes(s.Transcript(), StartupScreen() + MenuScreen() + Diagnostics(spec) +
                                              DirectoryScreen(texDir) + KeyScreen(shown) +
                                              MenuScreen() + ClearScreen()));
}

TEST(FileNames, UpperCaseNamesAreFoundAndPatched) {
    DistributionSpec spec;
    spec.UpperCaseNames = true;
    Distribution dist(spec);
    ASSERT_TRUE(dist.Made());
    std::vector<FileState> before = StatesOf(dist.Dir(), spec);

    SaveThroughPipe(dist, spec, kDefaultDir, "g:\\upper\r", "G:\\UPPER\\");
    ExpectBothPatched(before, StatesOf(dist.Dir(), spec), spec, FieldText("G:\\UPPER\\"));
    EXPECT_NE(access((dist.Dir() + "/tex.exe").c_str(), F_OK), 0) << "a lower-case file was made";
    EXPECT_NE(access((dist.Dir() + "/initex.exe").c_str(), F_OK), 0)
        << "a lower-case file was made";
}

TEST(FileNames, ExactNameIsTakenBeforeOneInAnotherCase) {
    DistributionSpec spec;
    Distribution dist(spec);
    ASSERT_TRUE(dist.Made());
    sample::ExecutableSpec decoy = spec.Tex;
    decoy.Seed = 99;
    decoy.Directory = "X:\\DECOY\\";
    ASSERT_TRUE(sample::WriteFileWithTime(dist.Dir() + "/TEX.EXE", sample::MakeExecutable(decoy),
                                          800000000, 5));
    FileState decoyBefore = StateOf(dist.Dir() + "/TEX.EXE");
    std::vector<FileState> before = StatesOf(dist.Dir(), spec);

    SaveThroughPipe(dist, spec, kDefaultDir, "h:\\exact\r", "H:\\EXACT\\");
    ExpectBothPatched(before, StatesOf(dist.Dir(), spec), spec, FieldText("H:\\EXACT\\"));
    EXPECT_TRUE(Unchanged(decoyBefore, StateOf(dist.Dir() + "/TEX.EXE"))) << "TEX.EXE";
}

TEST(FileNames, LinksAreFollowedAndFilesPatchedInPlace) {
    DistributionSpec spec;
    Distribution dist(spec);
    ASSERT_TRUE(dist.Made());
    // tex.exe: a symbolic link to a file elsewhere; initex.exe: a file with
    // a second hard link. Each with permissions of its own.
    std::string tex = sample::PathOf(dist.Dir(), spec, sample::TexExe);
    std::string initex = sample::PathOf(dist.Dir(), spec, sample::IniTexExe);
    std::string target = dist.Dir() + "/store/tex.bin";
    ASSERT_EQ(mkdir((dist.Dir() + "/store").c_str(), 0755), 0);
    ASSERT_EQ(rename(tex.c_str(), target.c_str()), 0);
    ASSERT_EQ(symlink("store/tex.bin", tex.c_str()), 0);
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(chmod(initex.c_str(), 0604), 0);
    ASSERT_EQ(link(initex.c_str(), (dist.Dir() + "/initex.bak").c_str()), 0);
    std::vector<FileState> before = StatesOf(dist.Dir(), spec);
    FileState targetBefore = StateOf(target);
    ASSERT_TRUE(targetBefore.Present);

    SaveThroughPipe(dist, spec, kDefaultDir, "f:\\linked\r", "F:\\LINKED\\");
    std::vector<FileState> after = StatesOf(dist.Dir(), spec);
    ExpectBothPatched(before, after, spec, FieldText("F:\\LINKED\\"));

    struct stat st;
    ASSERT_EQ(lstat(tex.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "tex.exe is no longer a symbolic link";
    char text[64] = {};
    ASSERT_GT(readlink(tex.c_str(), text, sizeof text - 1), 0);
    EXPECT_STREQ(text, "store/tex.bin");
    FileState targetAfter = StateOf(target);
    EXPECT_TRUE(ChangedOnlyWithin(targetBefore, targetAfter, {FieldRange(spec.Tex)}));
    EXPECT_TRUE(SameBytes(FieldOf(targetAfter, spec.Tex), FieldText("F:\\LINKED\\")));
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    struct stat bak;
    ASSERT_EQ(stat(initex.c_str(), &st), 0);
    ASSERT_EQ(stat((dist.Dir() + "/initex.bak").c_str(), &bak), 0);
    EXPECT_EQ(st.st_ino, bak.st_ino) << "initex.exe was replaced, not patched";
    EXPECT_EQ(st.st_nlink, 2u);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_TRUE(Unchanged(after[1], StateOf(dist.Dir() + "/initex.bak")))
        << "the hard link differs";
}

// ---------------------------------------------------------------------------
// On a terminal.

// The typed line is echoed and edited with the terminal's own keys (DEL,
// Ctrl+U and Ctrl+W on this terminal), and a key after it is not echoed,
// whether its keys come after the prompt or before it: typed one step at a
// time, or in one write from the menu on (a paste, a fast typist, a script
// driving a terminal), the screen is the same.
struct TypedLineCase {
    const char* Name;
    std::string Keys;  // up to and with Enter
    std::string Echo;
    std::string Saved;
};

TEST(OnTerminal, TypedLineIsEchoedAndEditedAlikeAfterThePromptAndTypedAhead) {
    const TypedLineCase cases[] = {
        {"erase", "d:\\ney\x7fw\r", "d:\\ney\b \bw\r", "D:\\NEW\\"},
        {"kill and word erase",
         "x:\\y\x15"
         "c:\\tex\\fmt\x17new\r",
         "x:\\y\b \b\b \b\b \b\b \b"
         "c:\\tex\\fmt\b \b\b \b\b \bnew\r",
         "C:\\TEX\\NEW\\"},
        {"word erase over the separators before a word",
         "c:\\ab\\\\\x17\x17"
         "d:\r",
         "c:\\ab\\\\\b \b\b \b\b \b\b \b\b \b\b \b\b \b"
         "d:\r",
         "D:"},
        {"word erase takes _ as a letter",
         "c:\\a_b\x17"
         "x\r",
         "c:\\a_b\b \b\b \b\b \b"
         "x\r",
         "C:\\X\\"},
        {"erase and kill on an empty line do nothing",
         "\x7f\x15\x17"
         "e:\r",
         "e:\r", "E:"},
    };
    for (const TypedLineCase& c : cases) {
        for (bool ahead : {false, true}) {
            SCOPED_TRACE(std::string(c.Name) + (ahead ? ", typed ahead" : ", after the prompt"));
            DistributionSpec spec;
            Distribution dist(spec);
            ASSERT_TRUE(dist.Made());
            std::vector<FileState> before = StatesOf(dist.Dir(), spec);

            Dialogue run(ProgramIn(dist.Dir(), Mode::Terminal));

            Session& s = run.S();
            E2E_ASSERT_STARTED(s);
            ASSERT_TRUE(run.ToMenu());
            if (ahead) {
                ASSERT_TRUE(s.Send("d" + c.Keys + "s"));
            } else {
                ASSERT_TRUE(TypeEntry(s, c.Keys));
                ASSERT_TRUE(s.Send("s"));
            }
            ASSERT_TRUE(s.WaitForEnd(MenuScreen()));
            ASSERT_TRUE(s.Send("q"));
            EXPECT_EQ(s.WaitExit(), ExitStatus::Code(0));

            EXPECT_TRUE(
                SameBytes(s.Transcript(), StartupScreen() + MenuScreen() + Diagnostics(spec) +
                                              DirectoryScreen(kDefaultDir) + c.Echo +
                                              KeyScreen(c.Saved) + MenuScreen() + ClearScreen()));
            ExpectBothPatched(before, StatesOf(dist.Dir(), spec), spec, FieldText(c.Saved));
            std::optional<struct termios> atEnd = s.TerminalSettings();
            std::optional<struct termios> atStart = s.InitialTerminalSettings();
            ASSERT_TRUE(atEnd && atStart);
            EXPECT_TRUE(SameTerminalSettings(*atEnd, *atStart));
        }
    }
}

// The word-erase key belongs to the terminal's extensions: with them off
// (stty -iexten) Ctrl+W is a control key like any other, shown as "?", and
// the line that holds it is refused.
TEST(OnTerminal, WordEraseKeyWithTheExtensionsOffIsAControlKey) {
    DistributionSpec spec;
    Distribution dist(spec);
    ASSERT_TRUE(dist.Made());
    std::vector<FileState> before = StatesOf(dist.Dir(), spec);

    Options o = ProgramIn(dist.Dir(), Mode::Terminal);
    o.args = {"-c", "stty -iexten && exec \"$0\"", o.program};
    o.program = "/bin/sh";
    Dialogue run(o);
    Session& s = run.S();
    E2E_ASSERT_STARTED(s);
    ASSERT_TRUE(run.ToMenu());
    ASSERT_TRUE(TypeEntry(s, "c:\\ab\x17\r"));
    ASSERT_TRUE(s.Send("s"));
    EXPECT_EQ(Escape(s.Quiet()), "") << "S saved a refused line";
    ASSERT_TRUE(BackToMenu(s, "r"));
    ASSERT_TRUE(s.Send("q"));
    EXPECT_EQ(s.WaitExit(), ExitStatus::Code(0));

    EXPECT_TRUE(SameBytes(s.Transcript(), StartupScreen() + MenuScreen() + Diagnostics(spec) +
                                              DirectoryScreen(kDefaultDir) + "c:\\ab?" + kCr +
                                              ControlKeysReport() + KeyScreen("") + MenuScreen() +
                                              ClearScreen()));
    ExpectAllUnchanged(before, StatesOf(dist.Dir(), spec));
}

TEST(OnTerminal, CursorKeyTypedIntoTheLineLeavesNothingToSave) {
    // Cursor keys do not edit the line: Left is one character, shown as "?",
    // and the line that holds it is refused, so S saves nothing.
    DistributionSpec spec;
    Distribution dist(spec);
    ASSERT_TRUE(dist.Made());
    std::vector<FileState> before = StatesOf(dist.Dir(), spec);

    Dialogue run(ProgramIn(dist.Dir(), Mode::Terminal));

    Session& s = run.S();
    E2E_ASSERT_STARTED(s);
    ASSERT_TRUE(run.ToMenu());
    ASSERT_TRUE(s.Send("d"));
    ASSERT_TRUE(s.WaitFor(kPrompt));
    ASSERT_TRUE(s.Send("c:\\tex\\fmx\x1b[Dt\r"));
    ASSERT_TRUE(s.WaitFor(kKeyScreenEnd));
    ASSERT_TRUE(s.Send("s"));
    EXPECT_EQ(Escape(s.Quiet()), "") << "S saved a refused line";
    ASSERT_TRUE(BackToMenu(s, "r"));
    ASSERT_TRUE(s.Send("q"));
    EXPECT_EQ(s.WaitExit(), ExitStatus::Code(0));

    EXPECT_TRUE(SameBytes(s.Transcript(), StartupScreen() + MenuScreen() + Diagnostics(spec) +
                                              DirectoryScreen(kDefaultDir) + "c:\\tex\\fmx?t" +
                                              kCr + ControlKeysReport() + KeyScreen("") +
                                              MenuScreen() + ClearScreen()));
    ExpectAllUnchanged(before, StatesOf(dist.Dir(), spec));
}

}  // namespace
