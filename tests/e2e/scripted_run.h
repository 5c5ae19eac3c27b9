// One run of the program without the dialogue, and the check of what it
// ended with, for the command-line tests. Needs ORVEXSET_BINARY.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "support/program_in.h"

namespace e2e {

// The line after every usage error.
inline const std::string kHint = "Try 'orvexset --help' for more information.\n";

struct Result {
    ExitStatus Status;
    std::string Out;
    std::string Err;
};

// The one way to give the program its standard input: runs `program` with
// `args` in `dir` through pipes, `input` its whole standard input, which
// then ends.
inline Result RunIn(const std::string& dir, const std::vector<std::string>& args,
                    const std::string& program = ORVEXSET_BINARY, const std::string& input = "") {
    Session s(ProgramIn(dir, {.program = program, .args = args}));
    if (!s.Started()) {
        ADD_FAILURE() << "could not start: " << s.Error();
        return {};
    }
    if (!input.empty()) {
        EXPECT_TRUE(s.Send(input));
    }
    EXPECT_TRUE(s.CloseInput());
    ExitStatus status = s.WaitExit();
    return {status, s.Transcript(), s.Stderr()};
}

// Exit code, standard output and standard error all as expected.
inline ::testing::AssertionResult Ran(const Result& r, int code, const std::string& out,
                                      const std::string& err) {
    ::testing::AssertionResult sameOut = SameBytes(r.Out, out);
    ::testing::AssertionResult sameErr = SameBytes(r.Err, err);
    if (r.Status == ExitStatus::Code(code) && sameOut && sameErr) {
        return ::testing::AssertionSuccess();
    }
    auto failure = ::testing::AssertionFailure();
    if (r.Status != ExitStatus::Code(code)) {
        failure << "ended " << r.Status.ToString() << ", expected exit code " << code << "\n";
    }
    if (!sameOut) {
        failure << "standard output: " << sameOut.message() << "\n";
    }
    if (!sameErr) {
        failure << "standard error: " << sameErr.message() << "\n";
    }
    return failure;
}

}  // namespace e2e
