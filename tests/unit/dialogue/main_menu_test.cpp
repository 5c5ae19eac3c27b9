#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "dialogue/dialogue_teller.h"
#include "dialogue/main_menu.h"
#include "setup_state.h"
#include "support/fake_console.h"
#include "support/same_bytes.h"
#include "support/screens.h"
#include "support/state_test.h"

namespace {

const std::string Esc = "\033";

// The menu, from the state the program starts with.
class MainMenu : public support::StateTest {};

using fake::In;
using fake::operator+;
const std::vector<int>& Pause = fake::PauseItems;

const std::string Clear = support::ClearScreen();
const std::string Banner = support::StartupScreen();
const std::string Menu = support::MenuScreen();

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

TEST_F(MainMenu, Transcripts) {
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
        int end = fake::RunToEnd([] { return ::MainMenu(); }, GoOn);
        EXPECT_EQ(end, c.ExitCode) << c.Name;
        EXPECT_TRUE(support::SameBytes(fake::Output(), c.Transcript)) << c.Name;
        EXPECT_EQ(fake::LineModeOnCount(), 0) << c.Name;
    }
}

TEST_F(MainMenu, EndsRightAfterQAndReadsNoFurtherKey) {
    fake::UseConsole(In(" Qrest"));
    int end = fake::RunToEnd([] { return ::MainMenu(); }, GoOn);
    EXPECT_EQ(end, ExitOk);
    EXPECT_EQ(fake::InputLeft(), 4u);
}

}  // namespace
