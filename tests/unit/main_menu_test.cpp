/*
 * Runs MainMenu against a fake console and compares everything it writes, byte for byte, with
 * transcripts put together from the same few screen constants. Each case feeds scripted keys: the
 * first is used up by the pause under the banner, and the rest reach the menu. How far the
 * expected transcript goes shows where the run ended: the banner alone for an end at the pause,
 * banner and menu for input that ran out or a break key at the menu, and one more clear for a
 * chosen exit. Exit code and shared setup state are checked after each run too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "menu/main_menu.h"
#include "setup_state.h"
#include "support/fake_console.h"
#include "support/show_bytes.h"

namespace {

const std::string Esc = "\033";

using fake::In;
using fake::operator+;
const std::vector<int>& Pause = fake::PauseItems;

// The screen texts, built from their parts: LF bytes before, the text, and
// the CR LF of a line.
std::string Line(int lfBefore, const std::string& text) {
    // The count must not be negative: the cast would turn it into a huge length.
    return std::string(static_cast<size_t>(lfBefore), '\n') + text + "\r\n";
}

// Appended rather than added: GCC 12 at -O3 warns wrongly about "literal" + string.
const std::string Clear = std::string("\r").append(25, '\n');
// Parentheses matter here: braces would make a string of two characters, code 12 and a blank.
const std::string Blanks12(12, ' ');

// Built from Clear and Blanks12, which must stay defined above it, since globals in one file are
// initialized in order.
const std::string Banner =
    Clear + Line(2, Blanks12) +
    Line(0, Blanks12 + "changes to the EXE of POOL files, you should make backups." + "\n\n") +
    "\a" + Line(0, "  Press any key to continue.");

const std::string Menu = Clear + Line(3, " Hit the key for the desired change: (Rtn to exit)") +
                         Line(1, "     D:  Default Directory for Orvex formats.") +
                         Line(1, "     P:  Default Disk in POOL files and exes.") +
                         Line(1, "     Q:  Exit.");

// Empty when equal; else where the transcripts part and a little of each.
std::string FirstDifference(const std::string& got, const std::string& want) {
    if (got == want) {
        return "";
    }
    // Stops at the shorter length, so when one text is a prefix of the other, the offset given is
    // that length.
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) {
        i++;
    }
    // Starts up to 20 bytes early for context: a difference at 50 shows bytes 30 to 89. It never
    // exceeds either length, so substr cannot throw.
    size_t from = i < 20 ? 0 : i - 20;
    return "first difference at byte " + std::to_string(i) + " of " + std::to_string(want.size()) +
           " expected (" + std::to_string(got.size()) + " written)\n  written:  ..." +
           support::ShowBytes(got.substr(from, 60)) + "\n  expected: ..." +
           support::ShowBytes(want.substr(from, 60));
}

struct MenuCase {
    const char* Name;
    std::vector<int> Input;
    bool Terminal;
    int ExitCode;
    std::string Transcript;
};

// Keys the menu ignores: unlisted letters, blanks, digits, LF, lone ESC and
// extended keys, among them ones whose second half is Q (81), q (113) or
// Return (13).
const std::vector<int> Ignored = In("xX 09!z\n\t") + In(Esc) + Pause +
                                 In(Esc + "[6~" + Esc + "[A" + Esc + "[1;5B" + Esc + "OP" + Esc +
                                    "[Z" + Esc + "[[E" + Esc + "[24~");

TEST(MainMenu, Transcripts) {
    // With "qx" the pause takes the q, the menu ignores x, and the input runs out, hence
    // ExitBreak. From a pipe, NUL and the byte after it make one extended key, so 0, 3 is no break
    // key and 0, 'Q' no exit.
    const MenuCase cases[] = {
        {"Q", In(" Q"), false, 0, Banner + Menu + Clear},
        {"q", In(" q"), false, 0, Banner + Menu + Clear},
        {"Return", In(" \r"), false, 0, Banner + Menu + Clear},
        {"Return LF", In(" \r\n"), false, 0, Banner + Menu + Clear},
        {"q on a terminal", In(" q"), true, 0, Banner + Menu + Clear},
        {"ignored keys, then q", Ignored + In("q"), false, 0, Banner + Menu + Clear},
        {"ignored keys on a terminal, then Return", Ignored + In("\r"), true, 0,
         Banner + Menu + Clear},
        {"NUL pairs from a pipe, then q",
         In(" ") + std::vector<int>{0, 'Q', 0, 'q', 0, 13, 0, 3} + In("q"), false, 0,
         Banner + Menu + Clear},
        {"NUL on a terminal, then q", In(" ") + std::vector<int>{0, 0} + In("q"), true, 0,
         Banner + Menu + Clear},
        {"PgDn at the pause", In(Esc + "[6~" + "x"), true, ExitBreak, Banner + Menu},
        {"NUL pair with Q at the pause", std::vector<int>{0, 'Q'} + In("x"), false, ExitBreak,
         Banner + Menu},
        {"q at the pause is just a key", In("qx"), false, ExitBreak, Banner + Menu},
        {"end of input at the pause", {}, false, ExitBreak, Banner},
        {"end of input at the menu", Ignored, false, ExitBreak, Banner + Menu},
        {"end of input inside a sequence at the pause", In(Esc + "[2"), true, ExitBreak, Banner},
        {"break key at the pause", In("\003q"), false, ExitBreak, Banner},
        {"break key at the menu", In("x\003q"), true, ExitBreak, Banner + Menu},
    };
    for (const MenuCase& c : cases) {
        fake::UseConsole(c.Input, c.Terminal);
        ::Setup.PoolsDone = 2;
        int end = fake::RunToEnd([] { MainMenu(); });
        EXPECT_EQ(end, c.ExitCode) << c.Name;
        std::string difference = FirstDifference(fake::Output(), c.Transcript);
        if (!difference.empty()) {
            // Reports only the excerpt and lets the remaining cases run.
            ADD_FAILURE() << c.Name << ": " << difference;
        }
        // Set to 2 before the run, so zero proves that MainMenu cleared it, even when input ends
        // at the pause.
        EXPECT_EQ(::Setup.PoolsDone, 0) << c.Name;
        EXPECT_EQ(fake::LineModeOnCount(), 0) << c.Name;
    }
}

TEST(MainMenu, EndsRightAfterQAndReadsNoFurtherKey) {
    fake::UseConsole(In(" Qrest"));
    int end = fake::RunToEnd([] { MainMenu(); });
    EXPECT_EQ(end, ExitOk);
    // The blank answers the pause and Q exits, which leaves the four bytes of "rest".
    EXPECT_EQ(fake::InputLeft(), 4u);
}

}  // namespace
