// The one driver of the dialogue in end-to-end tests, through a pipe or on a
// pseudo-terminal: each step sends keys and then waits until the whole output
// so far is exactly what the test expects, so that no key reaches the
// program before it is at the right prompt, and the end compares the whole
// transcript. For the end-to-end tests only: it needs the harness.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "e2e/harness.h"
#include "support/program_in.h"
#include "support/screens.h"

namespace e2e {

class Dialogue {
  public:
    explicit Dialogue(Options options) : session_(std::move(options)) {}
    explicit Dialogue(const std::string& dir, Mode mode = Mode::Pipes)
        : Dialogue(ProgramIn(dir, mode)) {}

    Session& S() { return session_; }
    // Everything the steps so far expected.
    const std::string& Expected() const { return expected_; }

    // The program is to write `output` next (within `timeoutMs`).
    ::testing::AssertionResult Expect(const std::string& output,
                                      int timeoutMs = kDefaultTimeoutMs) {
        expected_ += output;
        ::testing::AssertionResult waited = session_.WaitForEnd(expected_, timeoutMs);
        if (waited) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << "the output so far is not the expected one:\n"
               << SameBytes(session_.Transcript(), expected_).message() << "\n"
               << waited.message();
    }

    // Sends `keys`, and the program is to write `output` next.
    ::testing::AssertionResult Step(std::string_view keys, const std::string& output,
                                    int timeoutMs = kDefaultTimeoutMs) {
        ::testing::AssertionResult sent = session_.Send(keys);
        if (!sent) {
            return sent;
        }
        return Expect(output, timeoutMs);
    }

    // The banner, any key, the menu.
    ::testing::AssertionResult ToMenu() {
        ::testing::AssertionResult banner = Expect(support::StartupScreen());
        return banner ? Step("x", support::MenuScreen()) : banner;
    }

    // The program has written all it should and waits for input.
    ::testing::AssertionResult Waits() {
        std::string more = session_.Quiet(100);
        if (!more.empty()) {
            return ::testing::AssertionFailure()
                   << "wrote more while it should wait: \"" << Escape(more) << "\"";
        }
        if (session_.Ended()) {
            return ::testing::AssertionFailure()
                   << "ended while it should wait: " << session_.WaitExit().ToString();
        }
        return ::testing::AssertionSuccess();
    }

    // The program ends with `status`, and its transcript is the expected one.
    ::testing::AssertionResult Ends(ExitStatus status, int timeoutMs = kDefaultTimeoutMs) {
        ExitStatus got = session_.WaitExit(timeoutMs);
        ::testing::AssertionResult same = SameBytes(session_.Transcript(), expected_);
        if (got != status) {
            return ::testing::AssertionFailure()
                   << "ended " << got.ToString() << ", expected " << status.ToString() << "\n"
                   << same.message();
        }
        return same;
    }

    // Q at the menu: the screen is cleared and the program ends with 0.
    ::testing::AssertionResult Quit() {
        ::testing::AssertionResult quit = Step("Q", support::ClearScreen());
        return quit ? Ends(ExitStatus::Code(0)) : quit;
    }

  private:
    Session session_;
    std::string expected_;
};

}  // namespace e2e
