#include "distribution_check.h"

#include <cstdio>

#include "harness.h"

namespace e2e {

Snapshot TakeSnapshot(const std::string& dir, const sample::DistributionSpec& spec) {
    Snapshot s;
    for (int i = 0; i < 4; i++) {
        auto file = static_cast<sample::DistributionFile>(i);
        s.Paths[i] = sample::PathOf(dir, spec, file);
        FileState& f = s.Files[i];
        f.Present = sample::GetFileTime(s.Paths[i], f.Seconds, f.Nanoseconds);
        if (f.Present) {
            f.Bytes = sample::ReadWholeFile(s.Paths[i]);
        }
    }
    return s;
}

::testing::AssertionResult ChangedOnlyWithin(const FileState& before, const FileState& after,
                                             const std::vector<ByteRange>& allowed) {
    if (before.Present != after.Present) {
        return ::testing::AssertionFailure()
               << (after.Present ? "file appeared" : "file disappeared");
    }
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
    return ChangedOnlyWithin(before, after, {});
}

ByteRange FieldRange(const sample::ExecutableSpec& spec) {
    size_t at = sample::FieldOffset(spec);
    return {at, at + sample::FieldSize};
}

ByteRange PoolPatchRange(const sample::PoolSpec& spec) {
    size_t at = static_cast<size_t>(spec.InputsDriveOffset);
    return {at, at + 20};
}

std::vector<uint8_t> FieldBytes(const std::string& text, const std::string& tail) {
    std::vector<uint8_t> field(sample::FieldSize, 0);
    field[0] = static_cast<uint8_t>(text.size());
    std::string body = text + tail;
    for (size_t i = 0; i < body.size() && i + 1 < field.size(); i++) {
        field[i + 1] = static_cast<uint8_t>(body[i]);
    }
    return field;
}

std::vector<uint8_t> Slice(const FileState& file, size_t offset, size_t count) {
    if (offset >= file.Bytes.size()) {
        return {};
    }
    size_t end = std::min(file.Bytes.size(), offset + count);
    return std::vector<uint8_t>(file.Bytes.begin() + static_cast<long>(offset),
                                file.Bytes.begin() + static_cast<long>(end));
}

}  // namespace e2e
