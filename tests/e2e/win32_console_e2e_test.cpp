// The Windows program on a console: run under wine on a pseudo-terminal,
// whose input wine's console turns into key events, so that the program's
// own console code is exercised (keys without echo, extended keys in the
// two-code form, the console's line input, Ctrl+C through the control
// handler). Wine's console draws the screen with escape sequences of its
// own, so texts are looked for in the output rather than compared whole.
// Runs only when the program under test runs under wine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "distribution_check.h"
#include "harness.h"
#include "sample_dist.h"

namespace {

using namespace e2e;

// Wine's console starts with the program: waits are longer than a
// program's own.
constexpr int kConsoleTimeoutMs = 20000;

const std::string kPause = "Press any key to continue.";
const std::string kMenu = "Q:  Exit.";
const std::string kQuestion = "Change to E?  Y/N";

class Win32Console : public DistributionTest {
  protected:
    void SetUp() override {
        if (!ProgramRunsUnderWine()) {
            GTEST_SKIP() << "the Windows program's console, shown under wine only";
        }
        DistributionTest::SetUp();
    }

    // wine and the program (or another Windows program), on a
    // pseudo-terminal of their own.
    Options OnConsole(const std::string& program = ProgramUnderTest(ORVEXSET_BINARY)) const {
        std::vector<std::string> wine = ProgramWrapper();
        std::vector<std::string> args(wine.begin() + 1, wine.end());
        args.push_back(program);
        return {.program = wine[0],
                .args = args,
                .dir = d_.Dir(),
                .mode = Mode::Terminal,
                .wrapped = false};
    }

    static int Count(const std::string& text, const std::string& part) {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            n++;
        }
        return n;
    }
};

// At the confirmation every key but Y and N asks again: an extended key that
// came as more than one key would ask more than once.
TEST_F(Win32Console, ExtendedKeysAreOneKeyAndPMovesEveryFile) {
    Session s(OnConsole());
    E2E_ASSERT_STARTED(s);
    ASSERT_TRUE(s.WaitFor(kPause, kConsoleTimeoutMs));
    ASSERT_TRUE(s.Send("x"));
    ASSERT_TRUE(s.WaitFor(kMenu, kConsoleTimeoutMs));
    ASSERT_TRUE(s.Send("p"));
    ASSERT_TRUE(s.WaitFor("Enter new disk letter:", kConsoleTimeoutMs));
    ASSERT_TRUE(s.Send("e"));
    ASSERT_TRUE(s.WaitFor(kQuestion, kConsoleTimeoutMs));
    const struct {
        const char* Name;
        const char* Bytes;
    } keys[] = {{"Up", "\x1b[A"}, {"F1", "\x1bOP"}, {"PgDn", "\x1b[6~"}, {"F12", "\x1b[24~"}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.Name);
        ASSERT_TRUE(s.Send(k.Bytes));
        ASSERT_TRUE(s.WaitFor(kQuestion, kConsoleTimeoutMs)) << s.Log();
        std::string more = s.Quiet(500);
        EXPECT_EQ(Count(more, kQuestion), 0) << "asked again for a part of the key:\n" << s.Log();
    }
    ASSERT_TRUE(s.Send("y"));
    ASSERT_TRUE(s.WaitFor(kMenu, kConsoleTimeoutMs)) << s.Log();
    ASSERT_TRUE(s.Send("q"));
    EXPECT_EQ(s.WaitExit(kConsoleTimeoutMs), ExitStatus::Code(0)) << s.Log();

    Snapshot after = d_.Now();
    EXPECT_TRUE(
        ChangedOnlyWithin(d_.Before().Files[0], after.Files[0], {FieldRange(d_.Spec().Tex)}));
    EXPECT_TRUE(
        ChangedOnlyWithin(d_.Before().Files[1], after.Files[1], {FieldRange(d_.Spec().IniTex)}));
    EXPECT_EQ(Slice(after.Files[0], FieldRange(d_.Spec().Tex).first, 66),
              FieldBytes("E:\\TEX\\FMT\\"));
    EXPECT_TRUE(ChangedOnlyWithin(d_.Before().Files[2], after.Files[2],
                                  {PoolPatchRange(d_.Spec().TexPool)}));
    EXPECT_TRUE(ChangedOnlyWithin(d_.Before().Files[3], after.Files[3],
                                  {PoolPatchRange(d_.Spec().NoHelpPool)}));
    EXPECT_EQ(after.Files[2].Bytes[static_cast<size_t>(d_.Spec().TexPool.InputsDriveOffset)], 'E');
}

// Wine's console shows nothing of what the program writes while a typed
// line is awaited, so the prompt for the directory cannot be waited for:
// the line is typed once the program has had time to ask for it.
constexpr int kLinePromptMs = 1500;

// The new directory is typed with the console's line input; Enter ends it.
TEST_F(Win32Console, TheTypedLineIsTheConsolesAndSSavesIt) {
    Session s(OnConsole());
    E2E_ASSERT_STARTED(s);
    ASSERT_TRUE(s.WaitFor(kPause, kConsoleTimeoutMs));
    ASSERT_TRUE(s.Send("xd"));
    s.Quiet(kLinePromptMs);
    ASSERT_TRUE(s.Send("e:\\tex\\fmt\r"));
    ASSERT_TRUE(s.WaitFor("Modified directory name: E:\\TEX\\FMT\\", kConsoleTimeoutMs)) << s.Log();
    ASSERT_TRUE(s.WaitFor("Press  Q  to quit", kConsoleTimeoutMs));
    ASSERT_TRUE(s.Send("s"));
    ASSERT_TRUE(s.WaitFor(kMenu, kConsoleTimeoutMs)) << s.Log();
    ASSERT_TRUE(s.Send("q"));
    EXPECT_EQ(s.WaitExit(kConsoleTimeoutMs), ExitStatus::Code(0)) << s.Log();

    Snapshot after = d_.Now();
    for (int i : {0, 1}) {
        const sample::ExecutableSpec& exe = i == 0 ? d_.Spec().Tex : d_.Spec().IniTex;
        EXPECT_TRUE(ChangedOnlyWithin(d_.Before().Files[i], after.Files[i], {FieldRange(exe)}));
        EXPECT_EQ(Slice(after.Files[i], FieldRange(exe).first, 66), FieldBytes("E:\\TEX\\FMT\\"));
    }
    for (int i : {2, 3}) {
        EXPECT_TRUE(Unchanged(d_.Before().Files[i], after.Files[i]));
    }
}

// Ctrl+C ends the program with 255 through the console's control handler,
// at a key wait and in the middle of a typed line; nothing is written.
TEST_F(Win32Console, CtrlCEndsWith255AndWritesNothing) {
    const struct {
        const char* Name;
        const char* Keys;
        const char* Wait;  // null: the typed line, which wine's console does not show
    } cases[] = {
        {"at the menu", "x", "Q:  Exit."},
        {"typing the directory", "xd", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Session s(OnConsole());
        E2E_ASSERT_STARTED(s);
        ASSERT_TRUE(s.WaitFor(kPause, kConsoleTimeoutMs));
        ASSERT_TRUE(s.Send(c.Keys));
        if (c.Wait != nullptr) {
            ASSERT_TRUE(s.WaitFor(c.Wait, kConsoleTimeoutMs));
        } else {
            s.Quiet(kLinePromptMs);
            ASSERT_TRUE(s.Send("e:\\half"));
            s.Quiet(300);
        }
        ASSERT_TRUE(s.Send("\x03"));
        EXPECT_EQ(s.WaitExit(kConsoleTimeoutMs), ExitStatus::Code(255)) << s.Log();
        Snapshot after = d_.Now();
        for (int i = 0; i < 4; i++) {
            EXPECT_TRUE(Unchanged(d_.Before().Files[i], after.Files[i])) << after.Paths[i];
        }
    }
}

// Ctrl+C while the files are being changed waits until the last one is
// closed: the program that sends it at its first write (and then gives the
// handler a second) still moves all four files, then ends with 255.
TEST_F(Win32Console, CtrlCDuringTheFileChangesWaitsForTheLastClose) {
    const char* program = std::getenv("ORVEXSET_BREAK_AT_WRITE_PROGRAM");
    ASSERT_NE(program, nullptr) << "ORVEXSET_BREAK_AT_WRITE_PROGRAM names "
                                   "orvexset_break_at_write.exe of the Windows build";
    Session s(OnConsole(program));
    E2E_ASSERT_STARTED(s);
    ASSERT_TRUE(s.WaitFor(kPause, kConsoleTimeoutMs));
    ASSERT_TRUE(s.Send("xpey"));
    EXPECT_EQ(s.WaitExit(kConsoleTimeoutMs), ExitStatus::Code(255)) << s.Log();

    Snapshot after = d_.Now();
    EXPECT_EQ(Slice(after.Files[0], FieldRange(d_.Spec().Tex).first, 66),
              FieldBytes("E:\\TEX\\FMT\\"));
    EXPECT_EQ(Slice(after.Files[1], FieldRange(d_.Spec().IniTex).first, 66),
              FieldBytes("E:\\TEX\\FMT\\"));
    const sample::PoolSpec* pools[] = {&d_.Spec().TexPool, &d_.Spec().NoHelpPool};
    for (int i : {2, 3}) {
        const sample::PoolSpec& pool = *pools[i - 2];
        EXPECT_TRUE(
            ChangedOnlyWithin(d_.Before().Files[i], after.Files[i], {PoolPatchRange(pool)}));
        EXPECT_EQ(after.Files[i].Bytes[static_cast<size_t>(pool.InputsDriveOffset)], 'E')
            << after.Paths[i];
        EXPECT_EQ(after.Files[i].Bytes[static_cast<size_t>(sample::FontsDriveOffset(pool))], 'E')
            << after.Paths[i];
    }
    for (int i : {0, 1}) {
        EXPECT_EQ(after.Files[i].Seconds, d_.Before().Files[i].Seconds) << after.Paths[i];
        EXPECT_EQ(after.Files[i].Nanoseconds, d_.Before().Files[i].Nanoseconds) << after.Paths[i];
    }
}

}  // namespace
