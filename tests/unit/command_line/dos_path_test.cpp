// The whole-text check of a DOS directory: the accepted forms, and each
// refusal with the place it points at.
#include "command_line/dos_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// At counts bytes from 0 and Length is how many bytes are pointed at: one for a bad character, the
// whole name for a bad name.
struct PathCase {
    const char* Name;
    std::string Text;
    DosPathProblem Problem;
    int At;
    int Length;
};

// PrintToStringParamName makes the test names out of this, so each Name must be unique and hold
// only what a test name may.
void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.Name;
}

class DosPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(DosPath, TellsTheProblemAndWhere) {
    const PathCase& c = GetParam();
    DosPathCheck check = CheckDosPath(c.Text.c_str());
    // Compared as int, so that a failure shows both values as numbers.
    EXPECT_EQ(static_cast<int>(check.Problem), static_cast<int>(c.Problem)) << c.Text;
    // An accepted path points nowhere, so the 0, 0 in the Ok rows is not compared.
    if (c.Problem != DosPathProblem::Ok) {
        EXPECT_EQ(check.At, c.At) << c.Text;
        EXPECT_EQ(check.Length, c.Length) << c.Text;
    }
}

using P = DosPathProblem;

// In c:\abcdefghi\x the name starts at 3 and is 9 long, one more than DOS allows, which gives 3,
// 9. The long row has 4 + 252 characters before its escape, so At is 256, more than a single byte
// could hold. Some rows have two faults and fix which is told: /tmp/nc/d8 is no whole DOS
// directory either, but its slash comes first.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, DosPath,
    ::testing::Values(
        PathCase{"DriveAndPath", "d:\\tex\\fmt", P::Ok, 0, 0},
        PathCase{"UpperCase", "E:\\TEX\\FMT\\", P::Ok, 0, 0},
        PathCase{"RootOfADrive", "c:\\", P::Ok, 0, 0},
        PathCase{"RootOfTheCurrentDrive", "\\", P::Ok, 0, 0},
        PathCase{"NoDrive", "\\tex\\fmt", P::Ok, 0, 0},
        PathCase{"EightDotThree", "c:\\abcdefgh.ijk\\x.y", P::Ok, 0, 0},
        PathCase{"BlanksAtTheEnd", "c:\\tex   ", P::Ok, 0, 0},
        PathCase{"PunctuationDosTakes", "c:\\!#$%&'()\\-@^_`{}~", P::Ok, 0, 0},
        PathCase{"Slash", "d:/tex/fmt", P::Slash, 2, 1},
        PathCase{"SlashAfterBackslashes", "d:\\tex/fmt", P::Slash, 6, 1},
        PathCase{"LocalFolder", "/tmp/nc/d8", P::Slash, 0, 1},
        PathCase{"BlanksBefore", "   d:\\tex", P::LeadingBlank, 0, 1},
        PathCase{"BlankInside", "c:\\program files\\tex", P::InnerBlank, 10, 1},
        // What an unquoted backslash leaves in the shell.
        PathCase{"BackslashesEatenByTheShell", "d:texfmt", P::NotAbsolute, 0, 8},
        PathCase{"DriveAlone", "d:", P::NotAbsolute, 0, 2},
        PathCase{"Relative", "tex\\fmt", P::NotAbsolute, 0, 7},
        PathCase{"Star", "c:\\te*x", P::BadCharacter, 5, 1},
        PathCase{"ColonInside", "c:\\a:b", P::BadCharacter, 4, 1},
        PathCase{"ColonAfterADigit", "1:\\tex", P::BadCharacter, 1, 1},
        PathCase{"Plus", "c:\\c++", P::BadCharacter, 4, 1},
        PathCase{"Pipe", "c:\\a|b", P::BadCharacter, 4, 1},
        PathCase{"Quote", "c:\\\"x\"", P::BadCharacter, 3, 1},
        PathCase{"Escape", "c:\\x\x1b[31m", P::BadCharacter, 4, 1},
        PathCase{"NotAscii", "c:\\caf\xc3\xa9", P::BadCharacter, 6, 1},
        // The whole text is looked at, however long it is.
        PathCase{"BadCharacterFarPastTheField", "c:\\x" + std::string(252, 'a') + "\x1b[31mEVIL",
                 P::BadCharacter, 256, 1},
        PathCase{"TwoBackslashes", "c:\\tex\\\\fmt", P::EmptyComponent, 7, 1},
        PathCase{"UncName", "\\\\server\\share", P::EmptyComponent, 1, 1},
        PathCase{"NineCharacters", "c:\\abcdefghi\\x", P::LongComponent, 3, 9},
        PathCase{"FourCharacterExtension", "c:\\tex\\fmt.abcd", P::LongComponent, 7, 8},
        PathCase{"TwoDots", "c:\\a.b.c", P::LongComponent, 3, 5},
        PathCase{"NoNameBeforeTheDot", "c:\\.tex", P::LongComponent, 3, 4},
        PathCase{"DotDot", "c:\\tex\\..\\fmt", P::LongComponent, 7, 2}),
    ::testing::PrintToStringParamName());

}  // namespace
