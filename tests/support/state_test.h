// The program's state as it is when the program starts, for the in-process
// tests: the run's record cleared, the fake console
// installed with no input and the faulty file layer installed with no
// faults and no records. Every
// test that runs the program's procedures starts from it, through the
// fixture or, between the rows of a table, through ResetState.
#pragma once

#include <gtest/gtest.h>

#include "command_line/run_state.h"
#include "support/fake_console.h"
#include "support/fake_files.h"

namespace support {

inline void ResetState() {
    ::Run = RunState{};
    fake::UseConsole("");
    fake::UseFiles();
}

class StateTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetState(); }
    // Closes what the dialogue's ends leave open for the process's end to
    // close: the files checked before a refusal, a run-time error, Q or the
    // end of the input.
    void TearDown() override { fake::ResetFiles(); }
};

}  // namespace support
