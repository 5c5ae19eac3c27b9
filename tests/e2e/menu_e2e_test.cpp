// The program's start-up and its main menu, through a pipe and on a terminal.
#include <gtest/gtest.h>

#include "distribution_check.h"
#include "harness.h"

namespace {

using namespace e2e;

TEST(Menu, StartsWithBannerAndPauseThenEndsOnQ) {
    TempDir dir;
    Session s({.program = ORVEXSET_BINARY, .dir = dir.Path(), .mode = Mode::Pipes});
    E2E_ASSERT_STARTED(s);
    ASSERT_TRUE(s.WaitFor("  Press any key to continue.\r\n"));
    ASSERT_TRUE(s.Send("x"));
    ASSERT_TRUE(s.WaitFor("     Q:  Exit.\r\n"));
    ASSERT_TRUE(s.Send("Q"));
    EXPECT_EQ(s.WaitExit(), ExitStatus::Code(0));
    EXPECT_TRUE(SameBytes(s.Transcript(), StartupScreen() + MenuScreen() + ClearScreen()));
}

}  // namespace
