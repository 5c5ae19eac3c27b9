// What end-to-end tests of the program share: the screens the program
// writes at start-up and after each command, and snapshots of a generated
// distribution that tell exactly which bytes and stamps a run changed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sample_dist.h"
#include "support/sample_screens.h"

namespace e2e {

// The screens, spelled once for every test.
using support::DiagnosticLine;
using support::DiagnosticLineFor;
using support::DiagnosticsFor;
using support::MenuScreen;
using support::StartupScreen;

struct FileState {
    bool Present = false;
    std::vector<uint8_t> Bytes;
    int64_t Seconds = 0;
    int64_t Nanoseconds = 0;
};

struct Snapshot {
    std::string Paths[4];
    FileState Files[4];
};

// Reads the four files of the distribution that `spec` made in `dir`.
Snapshot TakeSnapshot(const std::string& dir, const sample::DistributionSpec& spec);

// A half-open byte range [first, second) that a run may change.
using ByteRange = std::pair<size_t, size_t>;

// Whether `after` equals `before` outside `allowed`, has the same length and
// exactly the same modification time; names the first offending offset.
::testing::AssertionResult ChangedOnlyWithin(const FileState& before, const FileState& after,
                                             const std::vector<ByteRange>& allowed);
::testing::AssertionResult Unchanged(const FileState& before, const FileState& after);

// The range of an executable's 66-byte field and of a pool file's 20 bytes.
ByteRange FieldRange(const sample::ExecutableSpec& spec);
ByteRange PoolPatchRange(const sample::PoolSpec& spec);

// The 66 field bytes: length byte, text, zeros (or `tail` right after the text).
std::vector<uint8_t> FieldBytes(const std::string& text, const std::string& tail = "");
// The bytes of a file at [offset, offset + count).
std::vector<uint8_t> Slice(const FileState& file, size_t offset, size_t count);

}  // namespace e2e
