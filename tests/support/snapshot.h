// The one snapshot of the tests: a file's bytes and modification time, the
// four files of a generated distribution taken at once, and the comparison
// that tells exactly which bytes or which time a run changed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sample_dist.h"

namespace support {

struct FileState {
    bool Present = false;
    std::vector<uint8_t> Bytes;
    int64_t Seconds = 0;
    int64_t Nanoseconds = 0;
};

// A file's bytes and time when it is a regular file (through symbolic
// links); not Present otherwise, so that a FIFO is never read.
FileState StateOf(const std::string& path);

struct Snapshot {
    std::string Paths[4];
    FileState Files[4];
};

// The four files of the distribution that `spec` made in `dir`.
Snapshot TakeSnapshot(const std::string& dir, const sample::DistributionSpec& spec);

// A half-open byte range [first, second) that a run may change.
using ByteRange = std::pair<size_t, size_t>;

// Whether `after` equals `before` outside `allowed`, has the same length and
// exactly the same modification time; names the first offending offset.
::testing::AssertionResult ChangedOnlyWithin(const FileState& before, const FileState& after,
                                             const std::vector<ByteRange>& allowed);
::testing::AssertionResult Unchanged(const FileState& before, const FileState& after);

}  // namespace support
