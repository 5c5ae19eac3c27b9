/*
 * Captures files as plain values before and after a run, then compares two captures in memory
 * without touching the disk again. A capture must therefore be taken before the run it is meant to
 * judge. The comparison checks presence, length, bytes and time in that order, and reports only
 * the first difference.
 */
#include "support/snapshot.h"

#include <filesystem>

namespace support {

FileState StateOf(const std::string& path) {
    FileState f;
    std::error_code error;
    // The overload taking an error code returns false for a missing path instead of throwing.
    if (!std::filesystem::is_regular_file(path, error)) {
        return f;
    }
    f.Present = sample::GetFileTime(path, f.Seconds, f.Nanoseconds);
    if (f.Present) {
        f.Bytes = sample::ReadWholeFile(path);
    }
    return f;
}

Snapshot TakeSnapshot(const std::string& dir, const sample::DistributionSpec& spec) {
    Snapshot s;
    for (int i = 0; i < 4; i++) {
        // The index doubles as the enumerator's value, so Paths and Files follow that enum's
        // order.
        s.Paths[i] = sample::PathOf(dir, spec, static_cast<sample::DistributionFile>(i));
        s.Files[i] = StateOf(s.Paths[i]);
    }
    return s;
}

::testing::AssertionResult ChangedOnlyWithin(const FileState& before, const FileState& after,
                                             const std::vector<ByteRange>& allowed) {
    // Two absent files pass this and every later check, their bytes being empty and times zero.
    if (before.Present != after.Present) {
        return ::testing::AssertionFailure()
               << (after.Present ? "file appeared" : "file disappeared");
    }
    // Equal lengths are required even where changes are allowed, and make indexing after.Bytes in
    // the loop valid.
    if (before.Bytes.size() != after.Bytes.size()) {
        return ::testing::AssertionFailure()
               << "length changed from " << before.Bytes.size() << " to " << after.Bytes.size();
    }
    for (size_t i = 0; i < before.Bytes.size(); i++) {
        if (before.Bytes[i] == after.Bytes[i]) {
            continue;
        }
        bool inside = false;
        for (const ByteRange& r : allowed) {
            // Ranges may overlap or come in any order; {4, 6} admits bytes 4 and 5 but not 6.
            inside = inside || (i >= r.first && i < r.second);
        }
        if (!inside) {
            return ::testing::AssertionFailure()
                   << "byte " << i << " changed from " << int{before.Bytes[i]} << " to "
                   << int{after.Bytes[i]} << " outside what may change";
        }
    }
    if (before.Seconds != after.Seconds || before.Nanoseconds != after.Nanoseconds) {
        return ::testing::AssertionFailure()
               << "modification time changed from " << before.Seconds << "." << before.Nanoseconds
               << " to " << after.Seconds << "." << after.Nanoseconds;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Unchanged(const FileState& before, const FileState& after) {
    // With no range given, any differing byte fails.
    return ChangedOnlyWithin(before, after, {});
}

}  // namespace support
