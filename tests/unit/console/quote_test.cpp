// Arguments as messages quote them: the form for each kind of byte, the
// shortening of a long one, and (where a POSIX shell is at hand) that the
// shell gives back the very bytes.
#include "console/quote.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "support/show_bytes.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

std::string Quote(const std::string& arg) {
    char out[QuotedSize];
    int n = QuoteArgument(arg.c_str(), out);
    EXPECT_EQ(std::string(out).size(), static_cast<size_t>(n));
    return std::string(out, static_cast<size_t>(n));
}

bool IsControl(unsigned char b) {
    return b < 32 || (b >= 127 && b < 160);
}

struct QuoteCase {
    const char* Name;
    std::string Arg;
    std::string Quoted;
};

void PrintTo(const QuoteCase& c, std::ostream* os) {
    *os << c.Name;
}

class QuoteArgumentTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteArgumentTest, GivesTheShellForm) {
    EXPECT_EQ(Quote(GetParam().Arg), GetParam().Quoted);
}

INSTANTIATE_TEST_SUITE_P(
    Quoting, QuoteArgumentTest,
    ::testing::Values(
        QuoteCase{"Plain", "tex.exe", "'tex.exe'"}, QuoteCase{"Empty", "", "''"},
        QuoteCase{"BlanksAndBackslashes", " c:\\tex ", "' c:\\tex '"},
        QuoteCase{"SingleQuote", "it's", "'it'\\''s'"},
        QuoteCase{"TitleSequence", "\x1b]2;PWNED\a", "$'\\e]2;PWNED\\a'"},
        QuoteCase{"NamedEscapes", "\a\b\t\n\v\f\r\x1b", "$'\\a\\b\\t\\n\\v\\f\\r\\e'"},
        QuoteCase{"OtherControlBytesInHex", "\x01\x1f\x7f\x80\x9b\x9f",
                  "$'\\x01\\x1f\\x7f\\x80\\x9b\\x9f'"},
        // In the $'...' form a backslash or quote is escaped, bytes from 160 kept.
        QuoteCase{"QuoteAndBackslashBesideControl", "a'\\\n", "$'a\\'\\\\\\n'"},
        QuoteCase{"HighBytesKept", "\xc2\x9b\xa0\xff", "$'\xc2\\x9b\xa0\xff'"},
        QuoteCase{"HighBytesAlonePlain", "caf\xc3\xa9", "'caf\xc3\xa9'"},
        QuoteCase{"ExactlyTheLimit", std::string(80, 'x'), "'" + std::string(80, 'x') + "'"},
        QuoteCase{"Shortened", std::string(81, 'x'), "'" + std::string(80, 'x') + "'..."},
        // Only the part shown decides the form: control bytes past it are never shown.
        QuoteCase{"ControlPastTheLimit", std::string(80, 'x') + "\x1b[2J",
                  "'" + std::string(80, 'x') + "'..."},
        QuoteCase{"LongestQuoting", std::string(100, '\x01'),
                  "$'" +
                      [] {
                          std::string s;
                          for (int i = 0; i < 80; i++)
                              s += "\\x01";
                          return s;
                      }() +
                      "'..."}),
    [](const ::testing::TestParamInfo<QuoteCase>& info) { return std::string(info.param.Name); });

// Every byte value 1..255 at every place of a long argument: the quoting
// never holds a control byte, and never overflows its buffer.
TEST(Quoting, NoControlByteEverPassesRaw) {
    for (int b = 1; b < 256; b++) {
        for (int at : {0, 1, 40, 79, 80}) {
            std::string arg(100, '\'');
            arg[static_cast<size_t>(at)] = static_cast<char>(b);
            std::string q = Quote(arg);
            EXPECT_LT(q.size(), static_cast<size_t>(QuotedSize));
            for (unsigned char c : q) {
                ASSERT_FALSE(IsControl(c))
                    << "byte " << b << " at " << at << ": " << support::ShowBytes(q, false);
            }
        }
    }
}

#ifndef _WIN32
// bash takes each quoting back as the bytes of the argument.
TEST(Quoting, BashGivesBackTheBytes) {
    std::string all;
    for (int b = 1; b < 256; b++) {
        all += static_cast<char>(b);
    }
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("quote_test." + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string script, want;
    for (size_t at = 0; at < all.size(); at += 60) {
        std::string part = all.substr(at, 60);
        script += "printf '%s\\n' " + Quote(part) + "\n";
        want += part + "\n";
    }
    script += "printf '%s\\n' " + Quote("it's a 'test'") + "\n";
    want += "it's a 'test'\n";
    std::ofstream((dir / "script").string(), std::ios::binary) << script;
    std::string command =
        "bash " + (dir / "script").string() + " > " + (dir / "out").string() + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in((dir / "out").string(), std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove_all(dir);
    EXPECT_EQ(support::ShowBytes(got, false), support::ShowBytes(want, false));
}
#endif

}  // namespace
