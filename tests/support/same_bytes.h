// The one byte-exact comparison of the tests: on a difference, where it
// lies (offset, line and column), a window of each side around it shown
// readably with a marker, and both lengths.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <string_view>

#include "support/show_bytes.h"

namespace support {

// Finds the first differing offset and measures everything in the message from it: line, column,
// both windows and the marker.
inline ::testing::AssertionResult SameBytes(std::string_view actual, std::string_view expected) {
    if (actual == expected) {
        return ::testing::AssertionSuccess();
    }
    constexpr size_t kContext = 32;
    size_t common = std::min(actual.size(), expected.size());
    // Bounding the scan by the shorter length keeps it inside both views. When one side is a
    // prefix of the other, off is that shorter length.
    size_t off = static_cast<size_t>(std::mismatch(actual.begin(),
                                                   actual.begin() + static_cast<ptrdiff_t>(common),
                                                   expected.begin())
                                         .first -
                                     actual.begin());

    std::string_view before = actual.substr(0, off);
    size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
    size_t lastLf = before.rfind('\n');
    size_t column = off - (lastLf == std::string_view::npos ? 0 : lastLf + 1) + 1;

    size_t start = off > kContext ? off - kContext : 0;
    std::string lead = start > 0 ? "...\"" : "\"";
    std::string prefix = ShowBytes(actual.substr(start, off - start));
    auto window = [&](std::string_view side) {
        // off never exceeds either size, so substr cannot throw; a side that stops at off yields
        // an empty rest.
        std::string_view rest = side.substr(off);
        std::string text = lead + prefix + ShowBytes(rest.substr(0, kContext)) + "\"";
        if (rest.size() > kContext) {
            text += "...";
        }
        if (rest.empty()) {
            text += " (ends here)";
        }
        return text;
    };

    const std::string actualLabel = "  actual:   ";
    const std::string expectedLabel = "  expected: ";
    std::ostringstream msg;
    msg << "bytes differ at offset " << off << " (line " << line << ", column " << column
        << "); actual " << actual.size() << " bytes, expected " << expected.size() << " bytes\n"
        << actualLabel << window(actual) << "\n"
        << expectedLabel << window(expected) << "\n"
        << std::string(actualLabel.size() + lead.size() + prefix.size(), ' ') << "^";
    return ::testing::AssertionFailure() << msg.str();
}

// The same for EXPECT_PRED_FORMAT2(support::SameBytesAs, actual, expected),
// which names both expressions and shows the whole of what was written.
inline ::testing::AssertionResult SameBytesAs(const char* actualExpr, const char* expectedExpr,
                                              std::string_view actual, std::string_view expected) {
    ::testing::AssertionResult same = SameBytes(actual, expected);
    // A match is passed on as it is, so the whole text is built only for a failure.
    if (same) {
        return same;
    }
    return ::testing::AssertionFailure() << actualExpr << " differs from " << expectedExpr << ": "
                                         << same.message() << "\n  whole actual:\n"
                                         << ShowBytes(actual, true);
}

}  // namespace support
