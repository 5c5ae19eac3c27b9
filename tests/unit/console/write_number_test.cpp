#include <gtest/gtest.h>

#include "console/console.h"
#include "support/fake_console.h"

namespace {

struct NumberCase {
    uint32_t Value;
    int Width;
    const char* Expected;
};

TEST(WriteNumber, RightAlignsInItsFieldAndNeverTruncates) {
    const NumberCase cases[] = {
        {7, 10, "         7"},           {0, 10, "         0"}, {2048, 10, "      2048"},
        {4294967295u, 10, "4294967295"}, {123456, 3, "123456"}, {65535, 10, "     65535"},
    };
    for (const NumberCase& c : cases) {
        fake::UseConsole("");
        WriteNumber(c.Value, c.Width);
        EXPECT_EQ(fake::Output(), c.Expected) << "value " << c.Value << " width " << c.Width;
    }
}

}  // namespace
