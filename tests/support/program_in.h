// The one way the end-to-end tests start the program under test: the
// options of a run in a directory, through pipes or on a pseudo-terminal,
// and of one under strace.
// For the end-to-end tests only: it needs the harness.
#pragma once

#include <string>
#include <vector>

#include "e2e/harness.h"

namespace e2e {

// `o` run in `dir`, the program under test unless `o` names another.
inline Options ProgramIn(const std::string& dir, Options o = {}) {
#ifdef ORVEXSET_BINARY
    if (o.program.empty()) {
        o.program = ORVEXSET_BINARY;
    }
#endif
    o.dir = dir;
    return o;
}

inline Options ProgramIn(const std::string& dir, Mode mode) {
    return ProgramIn(dir, Options{.mode = mode});
}

#ifdef ORVEXSET_BINARY
// The program under test with `args`, run in `dir` by `strace` given
// `straceWords`: strace starts it itself, so no checker stands in front, and
// LeakSanitizer, which cannot work under a tracer, is off.
inline Options TracedProgramIn(const std::string& dir, const std::string& strace,
                               std::vector<std::string> straceWords,
                               const std::vector<std::string>& args = {}) {
    straceWords.push_back(ORVEXSET_BINARY);
    straceWords.insert(straceWords.end(), args.begin(), args.end());
    return {.program = strace,
            .args = straceWords,
            .dir = dir,
            .env = {{"ASAN_OPTIONS", "detect_leaks=0"}},
            .wrapped = false};
}
#endif

}  // namespace e2e
