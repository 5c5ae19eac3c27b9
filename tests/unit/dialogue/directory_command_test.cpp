#include <gtest/gtest.h>
#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "console/console.h"
#include "dialogue/directory_command.h"
#include "dialogue/disk_command.h"
#include "sample_dist.h"
#include "support/screens.h"
#include "unit/scratch_dir.h"
#include "words/io_errors.h"

namespace {

using namespace std::string_literals;
using unit::ClearScreen;
using unit::DiagnosticLine;
using unit::Field;
using unit::SameBytes;

class DirectoryCommandTest : public unit::ScratchDirTest {
  protected:
    sample::ExecutableSpec tex_ = sample::DistributionSpec{}.Tex;
    sample::ExecutableSpec ini_ = sample::DistributionSpec{}.IniTex;
    std::vector<uint8_t> texBytes_, iniBytes_;

    void SetUp() override {
        unit::ScratchDirTest::SetUp();
        ini_.Directory = tex_.Directory;
    }

    void Install() {
        texBytes_ = sample::MakeExecutable(tex_);
        iniBytes_ = sample::MakeExecutable(ini_);
        unit::WriteFile("tex.exe", texBytes_, unit::OldStamp(1));
        unit::WriteFile("initex.exe", iniBytes_, unit::OldStamp(2));
    }

    static int Run(const std::string& input) {
        fake::UseConsole(input);
        return fake::RunToEnd([] { return DirectoryCommand(); }, GoOn);
    }

    // The automatic step as P takes it, after both pool files (placed here)
    // were checked: P with "e" and "y", then `input`. Returns what P wrote
    // after its confirmation in *after.
    static int RunAfterPools(const std::string& input, std::string* after) {
        unit::WriteFile("tex.poo", sample::MakePool(sample::DistributionSpec{}.TexPool),
                        unit::OldStamp(3));
        unit::WriteFile("nohelp.poo", sample::MakePool(sample::DistributionSpec{}.NoHelpPool),
                        unit::OldStamp(4));
        fake::UseConsole("ey" + input);
        int code = fake::RunToEnd([] { return DiskCommand(); }, GoOn);
        const std::string asked =
            ClearScreen() + "  Enter new disk letter: \r\n   Change to E?  Y/N\r\n";
        std::string out = fake::Output();
        *after = out.compare(0, asked.size(), asked) == 0 ? out.substr(asked.size()) : out;
        return code;
    }

    // The diagnostic lines of the two executables as the specs place them.
    std::string Diagnostics() const {
        return unit::DiagnosticLineFor(tex_) + unit::DiagnosticLineFor(ini_);
    }

    // What the command writes up to the key loop.
    std::string Dialogue(const std::string& texDir, const std::string& iniDir,
                         const std::string& modified) const {
        return Diagnostics() +
               support::DirectoryScreen(
                   texDir, iniDir != texDir ? std::optional<std::string>(iniDir) : std::nullopt) +
               support::SaveScreen(modified);
    }

    std::string TexField() const {
        return FieldIn(unit::ReadText("tex.exe"), sample::FieldOffset(tex_));
    }
    std::string IniField() const {
        return FieldIn(unit::ReadText("initex.exe"), sample::FieldOffset(ini_));
    }
    static std::string FieldIn(const std::string& file, size_t at) { return file.substr(at, 66); }

    // Both files as installed, but for `texField` and `iniField` in their
    // fields, and with their stamps kept.
    void ExpectFiles(const std::string& texField, const std::string& iniField) const {
        std::string tex = unit::Text(texBytes_);
        std::string ini = unit::Text(iniBytes_);
        tex.replace(sample::FieldOffset(tex_), 66, texField);
        ini.replace(sample::FieldOffset(ini_), 66, iniField);
        EXPECT_PRED_FORMAT2(SameBytes, unit::ReadText("tex.exe"), tex);
        EXPECT_PRED_FORMAT2(SameBytes, unit::ReadText("initex.exe"), ini);
        EXPECT_EQ(unit::MTime("tex.exe"), unit::OldStamp(1));
        EXPECT_EQ(unit::MTime("initex.exe"), unit::OldStamp(2));
        EXPECT_TRUE(fake::OpenFiles().empty());
    }

    // Neither executable written (the pool files may have been).
    void ExpectUnchanged() const {
        ExpectFiles(FieldIn(unit::Text(texBytes_), sample::FieldOffset(tex_)),
                    FieldIn(unit::Text(iniBytes_), sample::FieldOffset(ini_)));
        EXPECT_TRUE(fake::EventsOf(fake::FileEvent::Write, "tex.exe").empty());
        EXPECT_TRUE(fake::EventsOf(fake::FileEvent::Write, "initex.exe").empty());
    }
};

TEST_F(DirectoryCommandTest, SaveWritesTheSameFieldIntoBothAndKeepsTheirStamps) {
    ini_.Directory = "C:\\OTHER\\";
    Install();

    EXPECT_EQ(Run("d:\\new\\fmt\rs"), fake::Returned);

    const std::string expected =
        "       300       855\r\n"
        "       700      1262\r\n"
        "\r\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n"
        "\n\n  Current Orvex format directory: C:\\TEX\\FMT\\\r\n"
        "!! Different directory in INITEX: C:\\OTHER\\\r\n"
        "\n  Enter new drive and path: " +
        support::SaveScreen("D:\\NEW\\FMT\\");
    EXPECT_PRED_FORMAT2(SameBytes, fake::Output(), expected);
    ExpectFiles(Field("D:\\NEW\\FMT\\"), Field("D:\\NEW\\FMT\\"));
    // One write of 66 bytes into each file, after both had passed their
    // checks; with the signals held, each is checked again right before its
    // own write (the field read again) and flushed after it, and both are
    // closed once both are written.
    const std::string texField = std::to_string(sample::FieldOffset(tex_));
    const std::string iniField = std::to_string(sample::FieldOffset(ini_));
    const std::string recheckTex = "recheck tex.exe\nread tex.exe @" + texField + " 66\n";
    const std::string recheckIni = "recheck initex.exe\nread initex.exe @" + iniField + " 66\n";
    const std::string before = "open tex.exe\n" + unit::WindowRead("tex.exe", tex_) +
                               "open initex.exe\n" + unit::WindowRead("initex.exe", ini_);
    EXPECT_EQ(fake::EventLog(), before + recheckTex + "write tex.exe @" + texField +
                                    " 66\nflush tex.exe\n" + recheckIni + "write initex.exe @" +
                                    iniField +
                                    " 66\nflush initex.exe\n"
                                    "close tex.exe\nclose initex.exe\n");
    // Held from the first re-check to the last close.
    const size_t unheld = static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
    for (size_t i = 0; i < fake::FileEvents().size(); i++) {
        EXPECT_EQ(fake::FileEvents()[i].Held, i >= unheld) << i << "\n" << fake::EventLog();
    }
    EXPECT_FALSE(fake::SignalsHeld());
    EXPECT_EQ(fake::HoldCount(), 1);
    EXPECT_EQ(fake::ReadsWhileHeld(), 0);

    // Both hold the same directory now: no more difference to report.
    EXPECT_EQ(Run("\rr"), fake::Returned);
    EXPECT_PRED_FORMAT2(SameBytes, fake::Output(),
                        Dialogue("D:\\NEW\\FMT\\", "D:\\NEW\\FMT\\", ""));
}

struct EntryCase {
    std::string Typed;
    std::string Text;   // the field's text
    std::string After;  // bytes of the field after the text, before the zeros
};

TEST_F(DirectoryCommandTest, TypedEntriesBecomeTheseFieldBytes) {
    const std::string chars63 = "c:\\" + std::string(60, 'a');
    const std::string upper63 = "C:\\" + std::string(60, 'A');
    const EntryCase cases[] = {
        {"c:\\tex\\fmt", "C:\\TEX\\FMT\\", ""},
        {"d:", "D:", ""},
        {"c:\\formats\\", "C:\\FORMATS\\", ""},
        {"C:\\Tex\\Fmt", "C:\\TEX\\FMT\\", ""},
        // Trimmed blanks stay behind the text; the backslash takes the first.
        {"c:\\tex\\fmt   ", "C:\\TEX\\FMT\\", "  "},
        {"d:   ", "D:", "   "},
        {"  c:\\tex", "  C:\\TEX\\", ""},
        {"e:\\t\xe4x\\f_1", "E:\\T\xe4X\\F_1\\", ""},
        {"x", "X\\", ""},
        {chars63, upper63 + "\\", ""},
        {chars63.substr(0, 62) + ":", upper63.substr(0, 62) + ":", ""},
        // 63 characters and blanks: accepted; the field ends after one blank.
        {chars63 + "     ", upper63 + "\\", " "},
    };
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(unit::Visible(c.Typed));
        support::ResetState();
        Install();
        // The case's text and what stays behind it fit the field.
        ASSERT_LE(1 + c.Text.size() + c.After.size(), 66u);
        std::string field = Field(c.Text, c.After);

        EXPECT_EQ(Run(c.Typed + "\rs"), fake::Returned);

        EXPECT_PRED_FORMAT2(SameBytes, fake::Output(),
                            Dialogue("C:\\TEX\\FMT\\", "C:\\TEX\\FMT\\", c.Text));
        EXPECT_PRED_FORMAT2(SameBytes, TexField(), field);
        EXPECT_PRED_FORMAT2(SameBytes, IniField(), field);
        ExpectFiles(field, field);
    }
}

struct RefusedCase {
    const char* Name;
    std::string Typed;
    const char* Report;  // written after the line; nullptr: none
};

// An entry that is refused leaves an empty directory, where S does nothing;
// only R (or Q) leads out, and nothing is written.
TEST_F(DirectoryCommandTest, RefusedEntriesLeaveNothingToSave) {
    const char* const TooLong = "\n\n\n  At most 63 characters allowed.\r\n\a";
    const char* const ControlKeys = "\n\n\n  No cursor or control keys allowed.\r\n\a";
    const RefusedCase cases[] = {
        {"empty line", "", nullptr},
        {"blanks only", "     ", nullptr},
        {"64 characters", "c:\\" + std::string(61, 'a'), TooLong},
        {"63 characters after one leading blank", " c:\\" + std::string(60, 'a'), TooLong},
        {"255 characters", std::string(255, 'a'), TooLong},
        // What cursor and editing keys leave in a line typed on a terminal.
        {"Left", "c:\\tex\\fmx\x1b[Dt", ControlKeys},
        {"Home", "\x1b[Hc:\\tex", ControlKeys},
        {"Del", "c:\\tex\x1b[3~", ControlKeys},
        {"Tab", "c:\\te\tx", ControlKeys},
        {"ESC alone", "\x1b", ControlKeys},
        {"Tab before trailing blanks", "c:\\tex\t   ", ControlKeys},
        {"NUL", "c:\\t"s + '\0' + "x", ControlKeys},
        {"byte 1", "c:\\\x01", ControlKeys},
        {"byte 31", "c:\\\x1f", ControlKeys},
        {"DEL", "c:\\tex\x7f", ControlKeys},
        {"control byte in a line too long", std::string(70, 'a') + "\x1b[D", ControlKeys},
        // Beyond the 255 characters kept, a control byte is dropped with the rest.
        {"control byte past the limit", std::string(255, 'a') + "\t", TooLong},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.Name);
        support::ResetState();
        Install();

        EXPECT_EQ(Run(c.Typed + "\rsssr"), fake::Returned);

        std::string expected = Diagnostics() + support::DirectoryScreen("C:\\TEX\\FMT\\");
        if (c.Report != nullptr) {
            expected += c.Report;
        }
        expected += support::SaveScreen("");
        EXPECT_PRED_FORMAT2(SameBytes, fake::Output(), expected);
        EXPECT_EQ(fake::InputLeft(), 0u);
        ExpectUnchanged();
    }
}

TEST_F(DirectoryCommandTest, EachCommandStartsFromAZeroedField) {
    Install();
    EXPECT_EQ(Run("c:\\x" + std::string(40, ' ') + "\rs"), fake::Returned);
    EXPECT_PRED_FORMAT2(SameBytes, TexField(), Field("C:\\X\\", std::string(39, ' ')));

    EXPECT_EQ(Run("d:\rs"), fake::Returned);
    EXPECT_PRED_FORMAT2(SameBytes, TexField(), Field("D:"));
    EXPECT_PRED_FORMAT2(SameBytes, IniField(), Field("D:"));

    // The automatic step copies the text alone, into a zeroed field.
    EXPECT_EQ(Run("c:\\x" + std::string(40, ' ') + "\rs"), fake::Returned);
    std::string after;
    EXPECT_EQ(RunAfterPools("", &after), fake::Returned);
    EXPECT_PRED_FORMAT2(SameBytes, TexField(), Field("E:\\X\\"));
    EXPECT_PRED_FORMAT2(SameBytes, IniField(), Field("E:\\X\\"));
}

TEST_F(DirectoryCommandTest, RetainClosesBothUnchanged) {
    Install();
    // Other keys, and an extended key whose second code is an "S", do nothing.
    EXPECT_EQ(Run("d:\\new\rx\0S \r\0Rr"s), fake::Returned);
    EXPECT_PRED_FORMAT2(SameBytes, fake::Output(),
                        Dialogue("C:\\TEX\\FMT\\", "C:\\TEX\\FMT\\", "D:\\NEW\\"));
    EXPECT_EQ(fake::InputLeft(), 0u);
    EXPECT_EQ(fake::EventsOf(fake::FileEvent::Close).size(), 2u);
    ExpectUnchanged();
}

TEST_F(DirectoryCommandTest, QuitEndsTheProgramWithoutWriting) {
    Install();
    EXPECT_EQ(Run("d:\\new\rQ"), ExitOk);
    EXPECT_PRED_FORMAT2(SameBytes, fake::Output(),
                        Dialogue("C:\\TEX\\FMT\\", "C:\\TEX\\FMT\\", "D:\\NEW\\") + ClearScreen());
    EXPECT_TRUE(fake::Writes().empty());
    EXPECT_EQ(unit::Text(sample::ReadWholeFile("tex.exe")), unit::Text(texBytes_));
    EXPECT_EQ(unit::Text(sample::ReadWholeFile("initex.exe")), unit::Text(iniBytes_));
}

// The end of the input, or the break key, at any prompt of D or P ends the
// dialogue right there with 255: nothing more is written and no file.
TEST_F(DirectoryCommandTest, TheEndAtEachPromptOfDOrPEndsTheDialogueThere) {
    const std::string screen = Diagnostics() + support::DirectoryScreen("C:\\TEX\\FMT\\");
    const std::string saveOrNot = Dialogue("C:\\TEX\\FMT\\", "C:\\TEX\\FMT\\", "D:\\NEW\\");
    const std::string letter = ClearScreen() + "  Enter new disk letter: ";
    const struct {
        const char* Name;
        bool Disk;
        std::string Input;
        std::string Transcript;
    } cases[] = {
        {"D: end in the typed line", false, "d:\\ne", screen},
        {"D: break key in the typed line", false, "d:\\ne\003w\r", screen},
        {"D: end at save or not", false, "d:\\new\r", saveOrNot},
        {"D: break key at save or not", false, "d:\\new\r\003S", saveOrNot},
        {"P: end at the letter", true, "", letter},
        {"P: break key at the letter", true, "\003e", letter},
        {"P: end at yes or no", true, "e", letter + "\r\n   Change to E?  Y/N"},
        {"P: break key at yes or no", true, "e\003y", letter + "\r\n   Change to E?  Y/N"},
    };
    Install();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        support::ResetState();
        fake::UseConsole(c.Input);
        const int end = c.Disk ? fake::RunToEnd([] { return DiskCommand(); }, GoOn)
                               : fake::RunToEnd([] { return DirectoryCommand(); }, GoOn);
        EXPECT_EQ(end, ExitBreak);
        EXPECT_PRED_FORMAT2(SameBytes, fake::Output(), c.Transcript);
        EXPECT_TRUE(fake::Writes().empty());
        EXPECT_EQ(unit::Text(sample::ReadWholeFile("tex.exe")), unit::Text(texBytes_));
        EXPECT_EQ(unit::Text(sample::ReadWholeFile("initex.exe")), unit::Text(iniBytes_));
    }
}

TEST_F(DirectoryCommandTest, FailedCloseOnRetainIsARuntimeError) {
    const struct {
        const char* File;
        int Error;
        std::string Line;
        int Closes;  // close calls made
    } cases[] = {
        {"tex.exe", IoDiskFull, "Runtime error 101 at close of tex.exe.\r\n", 1},
        {"initex.exe", IoHardware, "Runtime error 162 at close of initex.exe.\r\n", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        support::ResetState();
        Install();
        fake::FailOn(fake::FileOp::Close, c.File, c.Error);

        EXPECT_EQ(Run("d:\\new\rr"), c.Error);

        EXPECT_PRED_FORMAT2(SameBytes, fake::Output(),
                            Dialogue("C:\\TEX\\FMT\\", "C:\\TEX\\FMT\\", "D:\\NEW\\") + c.Line);
        EXPECT_EQ(fake::EventsOf(fake::FileEvent::Close).size(), static_cast<size_t>(c.Closes));
        EXPECT_TRUE(fake::Writes().empty());
    }
}

struct ShownCase {
    const char* Name;
    std::function<void(sample::ExecutableSpec& tex, sample::ExecutableSpec& ini)> Change;
    std::string TexShown;
    bool Differs;
    std::string IniShown;
};

TEST_F(DirectoryCommandTest, ReportsADifferentDirectoryInInitexByText) {
    const std::string long65 = "C:\\" + std::string(62, 'L');
    const ShownCase cases[] = {
        {"same", [](auto&, auto&) {}, "C:\\TEX\\FMT\\", false, ""},
        {"other text", [](auto&, auto& ini) { ini.Directory = "C:\\OTHER\\"; }, "C:\\TEX\\FMT\\",
         true, "C:\\OTHER\\"},
        {"shorter", [](auto&, auto& ini) { ini.Directory = "C:\\TEX\\"; }, "C:\\TEX\\FMT\\", true,
         "C:\\TEX\\"},
        {"empty", [](auto&, auto& ini) { ini.Directory = ""; }, "C:\\TEX\\FMT\\", true, ""},
        {"same text, other bytes after it",
         [](auto&, auto& ini) {
             ini.Directory = "C:\\TEX\\FMT\\JUNK";
             ini.LengthByte = 11;
         },
         "C:\\TEX\\FMT\\", false, ""},
        {"length bytes over 65 show 65 characters",
         [&long65](auto& tex, auto& ini) {
             tex.Directory = ini.Directory = long65;
             tex.LengthByte = ini.LengthByte = 200;
         },
         long65, false, ""},
        {"length bytes over 65 differing",
         [&long65](auto& tex, auto& ini) {
             tex.Directory = ini.Directory = long65;
             tex.LengthByte = 200;
             ini.LengthByte = 66;
         },
         long65, true, long65},
    };
    for (const ShownCase& c : cases) {
        SCOPED_TRACE(c.Name);
        support::ResetState();
        tex_ = sample::DistributionSpec{}.Tex;
        ini_ = sample::DistributionSpec{}.IniTex;
        ini_.Directory = tex_.Directory;
        c.Change(tex_, ini_);
        Install();

        EXPECT_EQ(Run("\rr"), fake::Returned);

        std::string expected =
            Diagnostics() +
            support::DirectoryScreen(
                c.TexShown, c.Differs ? std::optional<std::string>(c.IniShown) : std::nullopt) +
            support::SaveScreen("");
        EXPECT_PRED_FORMAT2(SameBytes, fake::Output(), expected);
        ExpectUnchanged();
    }
}

// A file may hold any bytes in its directory. On the screen those that a
// terminal would act on (below 32, 127 to 159) are "?", in both lines; every
// other byte is shown as it is, and R leaves both files as they were.
TEST_F(DirectoryCommandTest, ControlBytesOfADirectoryAreShownAsQuestionMarks) {
    for (int b = 0; b < 256; b++) {
        SCOPED_TRACE("byte " + std::to_string(b));
        support::ResetState();
        const std::string byte(1, static_cast<char>(b));
        tex_.Directory = "C:\\T" + byte + "X\\";
        ini_.Directory = "D:\\" + byte + byte + "\\";
        Install();

        EXPECT_EQ(Run("\rr"), fake::Returned);

        const std::string shown = b < 32 || (b >= 127 && b < 160) ? "?" : byte;
        EXPECT_PRED_FORMAT2(SameBytes, fake::Output(),
                            Dialogue("C:\\T" + shown + "X\\", "D:\\" + shown + shown + "\\", ""));
        ExpectUnchanged();
    }
}

TEST_F(DirectoryCommandTest, InitexFailingLeavesTexExeUnchanged) {
    Install();
    ASSERT_EQ(unlink("initex.exe"), 0);
    EXPECT_EQ(Run("d:\\new\rs"), ExitFatal);
    EXPECT_PRED_FORMAT2(SameBytes, fake::Output(),
                        unit::DiagnosticLineFor(tex_) + " Cannot write to ! initex.exe\r\n");
    EXPECT_TRUE(fake::Writes().empty());
    EXPECT_EQ(unit::Text(sample::ReadWholeFile("tex.exe")), unit::Text(texBytes_));
    EXPECT_EQ(unit::MTime("tex.exe"), unit::OldStamp(1));
}

// tex.exe's field as a case sets it. Kept as data rather than as a lambda
// that assigns a literal: GCC 12 at -O3 inlines such an assignment into a
// std::function and warns (-Wrestrict) about an overlap that cannot happen.
struct AutoCase {
    const char* Name;
    const char* Directory;  // tex.exe's directory; nullptr: the sample's
    int LengthByte;         // -1: the text's length
    std::function<void()> Faults;
    std::string Reports;  // written after the diagnostic lines
    std::string Written;  // the field both files receive; empty: none written
    bool TexReceives;
};

// After both pool files passed their checks: no dialogue, tex.exe's
// directory on the new drive into both executables.
TEST_F(DirectoryCommandTest, AutoModeMovesTexExesDirectoryToTheNewDrive) {
    // Where there is no drive to replace, the message waits for a key.
    const std::string NoDrive =
        "  No drive in the format directory of tex.exe; executables unchanged. (press any key)\r\n";
    const std::string chars65 = "C:\\" + std::string(62, 'M');
    const AutoCase cases[] = {
        {"plain", nullptr, -1, [] {}, "", Field("E:\\TEX\\FMT\\"), true},
        {"bytes after the text are not carried", "C:\\TEX\\FMT\\JUNK", 11, [] {}, "",
         Field("E:\\TEX\\FMT\\"), true},
        {"a length byte over 65 is carried with its 66 bytes", chars65.c_str(), 70, [] {}, "",
         std::string(1, static_cast<char>(70)) + "E" + chars65.substr(1), true},
        {"drive only", "C:", -1, [] {}, "", Field("E:"), true},
        {"control bytes are carried as they stand", "C:\\T\x1b[2J\a\x7f\\", -1, [] {}, "",
         Field("E:\\T\x1b[2J\a\x7f\\"), true},
        {"write of tex.exe fails: initex.exe not written, nothing left changed", nullptr, -1,
         [] { fake::FailOn(fake::FileOp::Write, "tex.exe", IoWriteFault); },
         "File error (writing)\r\n", "", false},
        {"empty directory: both closed unchanged", "", -1, [] {}, NoDrive, "", false},
        {"directory on the current drive: both closed unchanged", "\\TEX\\FMT\\", -1, [] {},
         NoDrive, "", false},
        {"a single character: both closed unchanged", "C", -1, [] {}, NoDrive, "", false},
    };
    for (const AutoCase& c : cases) {
        SCOPED_TRACE(c.Name);
        support::ResetState();
        tex_ = sample::DistributionSpec{}.Tex;
        ini_ = sample::DistributionSpec{}.IniTex;
        ini_.Directory = "D:\\OTHER\\";
        if (c.Directory != nullptr) {
            tex_.Directory = c.Directory;
        }
        tex_.LengthByte = c.LengthByte;
        Install();
        c.Faults();

        std::string after;
        EXPECT_EQ(RunAfterPools("k", &after), fake::Returned);

        EXPECT_PRED_FORMAT2(SameBytes, after, Diagnostics() + c.Reports);
        EXPECT_EQ(fake::InputLeft(), c.Reports == NoDrive ? 0u : 1u);
        EXPECT_TRUE(fake::OpenFiles().empty());
        if (c.Written.empty() && c.Reports == NoDrive) {
            ExpectUnchanged();
            continue;
        }
        if (c.Written.empty()) {
            // A failed write: the pool files written before it are put back
            // whole, with their times, and nothing is written after it.
            ExpectFiles(FieldIn(unit::Text(texBytes_), sample::FieldOffset(tex_)),
                        FieldIn(unit::Text(iniBytes_), sample::FieldOffset(ini_)));
            EXPECT_TRUE(fake::EventsOf(fake::FileEvent::Write, "initex.exe").empty());
            EXPECT_EQ(sample::ReadWholeFile("tex.poo"),
                      sample::MakePool(sample::DistributionSpec{}.TexPool));
            EXPECT_EQ(sample::ReadWholeFile("nohelp.poo"),
                      sample::MakePool(sample::DistributionSpec{}.NoHelpPool));
            EXPECT_EQ(unit::MTime("tex.poo"), unit::OldStamp(3));
            EXPECT_EQ(unit::MTime("nohelp.poo"), unit::OldStamp(4));
            continue;
        }
        // One write into each executable: the 66 bytes of its field, at the
        // field.
        std::vector<fake::FileEvent> writes = fake::Writes();
        std::erase_if(writes, [](const fake::FileEvent& w) { return !w.File.ends_with(".exe"); });
        ASSERT_EQ(writes.size(), 2u) << fake::EventLog();
        for (const fake::FileEvent& w : writes) {
            EXPECT_EQ(w.Asked, 66) << w.File;
            EXPECT_EQ(w.Offset, sample::FieldOffset(w.File == "tex.exe" ? tex_ : ini_)) << w.File;
        }
        std::string texField =
            c.TexReceives ? c.Written : FieldIn(unit::Text(texBytes_), sample::FieldOffset(tex_));
        ExpectFiles(texField, c.Written);
    }
}

}  // namespace

namespace {

// What another program may do to an executable while the save screen waits.
void RewriteInPlace(const std::string& path, const std::vector<uint8_t>& bytes, unit::Stamp stamp) {
    unit::WriteFile(path, bytes, stamp);
}

void ReplaceByRename(const std::string& path, const std::vector<uint8_t>& bytes,
                     unit::Stamp stamp) {
    unit::WriteFile(path + ".new", bytes, stamp);
    ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
}

struct ChangedCase {
    const char* Name;
    const char* File;  // the executable changed
    // Changes it, given its bytes as installed and its stamp.
    std::function<void(const std::string&, std::vector<uint8_t>&, unit::Stamp)> Change;
};

}  // namespace

// Between the check and S either file is changed: nothing is written to
// either, and the program stops naming the file.
TEST_F(DirectoryCommandTest, FileChangedSinceItsCheckIsNotWrittenAndEndsTheProgram) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows lets no other program change, replace or remove a file the "
                    "program holds (Win32FilesTest.AHeldFileCanBeReadButNotChangedByOthers)";
#endif
    const ChangedCase cases[] = {
        {"tex.exe rewritten in place by a newer build", "tex.exe",
         [](const std::string& p, std::vector<uint8_t>& bytes, unit::Stamp) {
             sample::ExecutableSpec newer;
             newer.Seed = 99;
             bytes = sample::MakeExecutable(newer);
             RewriteInPlace(p, bytes, unit::OldStamp(9));
         }},
        {"tex.exe field rewritten, its time put back", "tex.exe",
         [](const std::string& p, std::vector<uint8_t>& bytes, unit::Stamp stamp) {
             bytes[sample::FieldOffset(sample::ExecutableSpec{}) + 1] = 'X';
             RewriteInPlace(p, bytes, stamp);
         }},
        {"tex.exe field rewritten, its size and time kept, where no change time is kept", "tex.exe",
         [](const std::string& p, std::vector<uint8_t>& bytes, unit::Stamp stamp) {
             fake::NoChangeTimes();
             bytes[sample::FieldOffset(sample::ExecutableSpec{}) + 1] = 'X';
             RewriteInPlace(p, bytes, stamp);
         }},
        {"tex.exe grown, its time put back", "tex.exe",
         [](const std::string& p, std::vector<uint8_t>& bytes, unit::Stamp stamp) {
             bytes.push_back('!');
             RewriteInPlace(p, bytes, stamp);
         }},
        {"tex.exe replaced by the same bytes and time under a new inode", "tex.exe",
         [](const std::string& p, std::vector<uint8_t>& bytes, unit::Stamp stamp) {
             ReplaceByRename(p, bytes, stamp);
         }},
        {"tex.exe removed", "tex.exe",
         [](const std::string& p, std::vector<uint8_t>& bytes, unit::Stamp) {
             ASSERT_EQ(unlink(p.c_str()), 0);
             bytes.clear();
         }},
#ifndef _WIN32  // owners, groups and modes are POSIX's
        {"initex.exe made read-only", "initex.exe",
         [](const std::string& p, std::vector<uint8_t>&, unit::Stamp) {
             ASSERT_EQ(chmod(p.c_str(), 0444), 0);
         }},
        {"tex.exe given other permissions, still writable", "tex.exe",
         [](const std::string& p, std::vector<uint8_t>&, unit::Stamp) {
             ASSERT_EQ(chmod(p.c_str(), 0666), 0);
         }},
        {"tex.exe given to another group (or its group set again)", "tex.exe",
         [](const std::string& p, std::vector<uint8_t>&, unit::Stamp) {
             // Root may give it to any group; another user at least to its
             // own, which renews the change time all the same.
             ASSERT_EQ(chown(p.c_str(), static_cast<uid_t>(-1),
                             geteuid() == 0 ? support::kUnprivilegedGid : getegid()),
                       0);
         }},
#endif
        {"initex.exe replaced by a newer build", "initex.exe",
         [](const std::string& p, std::vector<uint8_t>& bytes, unit::Stamp) {
             sample::ExecutableSpec newer = sample::DistributionSpec{}.IniTex;
             newer.Seed = 98;
             bytes = sample::MakeExecutable(newer);
             ReplaceByRename(p, bytes, unit::OldStamp(8));
         }},
    };
    for (const ChangedCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EmptyDir();
        support::ResetState();
        Install();
        const bool tex = std::string(c.File) == "tex.exe";
        std::vector<uint8_t> after = tex ? texBytes_ : iniBytes_;
        unit::Stamp stamp = unit::OldStamp(tex ? 1 : 2);
        unit::Stamp afterStamp;
        fake::BeforeRecheck(c.File, [&] {
            c.Change(c.File, after, stamp);
            afterStamp = after.empty() ? unit::Stamp{} : unit::MTime(c.File);
        });

        EXPECT_EQ(Run("d:\\new\rs"), ExitFatal);

        EXPECT_PRED_FORMAT2(SameBytes, fake::Output(),
                            Dialogue("C:\\TEX\\FMT\\", "C:\\TEX\\FMT\\", "D:\\NEW\\") + c.File +
                                "  ! changed since it was checked\r\n");
        // Each file is re-checked right before its own write: tex.exe,
        // written before initex.exe was found changed, is put back.
        const char* other = tex ? "initex.exe" : "tex.exe";
        EXPECT_TRUE(fake::EventsOf(fake::FileEvent::Write, c.File).empty()) << fake::EventLog();
        EXPECT_EQ(fake::EventsOf(fake::FileEvent::Write, other).size(), tex ? 0u : 2u)
            << fake::EventLog();
        EXPECT_EQ(fake::HoldCount(), 1);
        EXPECT_EQ(sample::ReadWholeFile(other), tex ? iniBytes_ : texBytes_);
        EXPECT_EQ(unit::MTime(other), unit::OldStamp(tex ? 2 : 1));
        if (!after.empty()) {
            EXPECT_EQ(sample::ReadWholeFile(c.File), after);
            EXPECT_EQ(unit::MTime(c.File), afterStamp);
        }
    }
}
