// The one way the end-to-end tests start the program under test: the
// options of a run in a directory, through pipes or on a pseudo-terminal.
// For the end-to-end tests only: it needs the harness.
#pragma once

#include <string>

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

}  // namespace e2e
