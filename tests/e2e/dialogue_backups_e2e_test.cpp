// The dialogue started with -b: P and D show the screens they show without
// it, and each change they write leaves its backup set beside the files, as
// -b --drive and -b --dir do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "distribution_check.h"
#include "harness.h"
#include "sample_dist.h"
#include "scripted_run.h"
#include "support/dialogue.h"
#include "support/screens.h"

namespace {

using namespace e2e;

const char* const kNames[] = {"tex.exe", "initex.exe", "tex.poo", "nohelp.poo"};

class DialogueBackups : public DistributionTest {
  protected:
    // What the distribution's backups of number `n` hold, a state per file
    // (not Present where there is none).
    Files Backups(int n) const {
        Files got;
        for (const char* name : kNames) {
            got.push_back(StateOf(d_.Dir() + "/" + name + ".~" + std::to_string(n) + "~"));
        }
        return got;
    }
    Files Now() const {
        Snapshot now = d_.Now();
        return Files(now.Files, now.Files + 4);
    }
};

TEST_F(DialogueBackups, PAndDMakeTheirSetsAndShowTheSameScreens) {
    const Files original = Now();
    {
        Dialogue run(ProgramIn(d_.Dir(), Options{.args = {"-b"}}));
        E2E_ASSERT_STARTED(run.S());
        ASSERT_TRUE(run.ToMenu());
        ASSERT_TRUE(run.Step("P", ClearScreen() + "  Enter new disk letter: "));
        ASSERT_TRUE(run.Step("E", kCrLf + "   Change to E?  Y/N"));
        ASSERT_TRUE(run.Step("Y", kCrLf + Diagnostics() + MenuScreen()));
        ASSERT_TRUE(run.Quit());
    }
    ExpectFiles(Moved('E'));
    const Files moved = Now();
    const Files first = Backups(1);
    for (size_t i = 0; i < 4; i++) {
        EXPECT_TRUE(Unchanged(original[i], first[i])) << kNames[i] << ".~1~";
    }
    {
        Dialogue run(ProgramIn(d_.Dir(), Options{.args = {"--backup"}}));
        Session& s = run.S();
        E2E_ASSERT_STARTED(s);
        ASSERT_TRUE(run.ToMenu());
        ASSERT_TRUE(s.Send("d"));
        ASSERT_TRUE(s.Send("d:\\new\r"));
        ASSERT_TRUE(s.WaitFor("   Press  Q  to quit\r\n"));
        ASSERT_TRUE(s.Send("s"));
        ASSERT_TRUE(s.WaitForEnd(MenuScreen()));
        ASSERT_TRUE(s.Send("q"));
        EXPECT_EQ(s.WaitExit(), ExitStatus::Code(0));
        EXPECT_TRUE(SameBytes(s.Transcript(), StartupScreen() + MenuScreen() + Diagnostics() +
                                                  support::DirectoryScreen("E:\\TEX\\FMT\\") +
                                                  support::SaveScreen("D:\\NEW\\") + MenuScreen() +
                                                  ClearScreen()));
    }
    // D writes the executables alone: its set holds them.
    const Files second = Backups(2);
    EXPECT_TRUE(Unchanged(moved[0], second[0])) << "tex.exe.~2~";
    EXPECT_TRUE(Unchanged(moved[1], second[1])) << "initex.exe.~2~";
    EXPECT_FALSE(second[2].Present || second[3].Present);
    // Both sets put back, the latest first, give the distribution back.
    ASSERT_EQ(RunIn(d_.Dir(), {"--restore"}).Status, ExitStatus::Code(0));
    ASSERT_EQ(RunIn(d_.Dir(), {"--restore=1"}).Status, ExitStatus::Code(0));
    ExpectFiles(Before());
}

// The dialogue without -b makes none, as ever.
TEST_F(DialogueBackups, WithoutDashBTheDialogueMakesNone) {
    Dialogue run(d_.Dir());
    E2E_ASSERT_STARTED(run.S());
    ASSERT_TRUE(run.ToMenu());
    ASSERT_TRUE(run.Step("P", ClearScreen() + "  Enter new disk letter: "));
    ASSERT_TRUE(run.Step("E", kCrLf + "   Change to E?  Y/N"));
    ASSERT_TRUE(run.Step("Y", kCrLf + Diagnostics() + MenuScreen()));
    ASSERT_TRUE(run.Quit());
    for (const FileState& backup : Backups(1)) {
        EXPECT_FALSE(backup.Present);
    }
}

}  // namespace
