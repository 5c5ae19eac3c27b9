// The JSON writer: the exact layout of a document, the escaping of every
// byte value, numbers at their limits, the faults of a wrong order; and
// (where python3 is at hand) that a JSON parser reads back every value.
#include "console/json_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>

#include "support/fake_console.h"
#include "support/show_bytes.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

const uint8_t* Bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

int Count(const std::string& s) {
    return static_cast<int>(s.size());
}

// The document `body` writes, and whether JsonEnd took it as whole.
std::string Document(const std::function<void()>& body, bool* whole = nullptr) {
    fake::UseConsole("");
    JsonBegin();
    body();
    bool ok = JsonEnd();
    if (whole != nullptr) {
        *whole = ok;
    }
    return fake::Output();
}

// Every kind of value, nested.
void Sample() {
    std::string dir = "C:\\TEX\x1b\xff\"";
    JsonBeginObject();
    JsonKey("files");
    JsonBeginArray();
    JsonBeginObject();
    JsonKey("name");
    JsonString("tex.exe");
    JsonKey("path");
    JsonNull();
    JsonKey("directory");
    JsonText(Bytes(dir), Count(dir));
    JsonKey("directory_hex");
    JsonHex(Bytes(dir), Count(dir));
    JsonKey("patchable");
    JsonBool(true);
    JsonKey("written");
    JsonBool(false);
    JsonEndObject();
    JsonBeginArray();
    JsonEndArray();
    JsonBeginObject();
    JsonEndObject();
    JsonNumber(-12);
    JsonEndArray();
    JsonKey("exit_code");
    JsonNumber(0);
    JsonEndObject();
}

TEST(JsonWriter, LaysOutADocumentWithTwoBlanksALevel) {
    bool whole = false;
    std::string out = Document(Sample, &whole);
    EXPECT_TRUE(whole);
    EXPECT_EQ(support::ShowBytes(out, true),
              support::ShowBytes("{\n"
                                 "  \"files\": [\n"
                                 "    {\n"
                                 "      \"name\": \"tex.exe\",\n"
                                 "      \"path\": null,\n"
                                 "      \"directory\": \"C:\\\\TEX\\u001b\\u00ff\\\"\",\n"
                                 "      \"directory_hex\": \"433a5c5445581bff22\",\n"
                                 "      \"patchable\": true,\n"
                                 "      \"written\": false\n"
                                 "    },\n"
                                 "    [],\n"
                                 "    {},\n"
                                 "    -12\n"
                                 "  ],\n"
                                 "  \"exit_code\": 0\n"
                                 "}\n",
                                 true));
}

TEST(JsonWriter, EscapesEveryByteOutsidePrintableAscii) {
    for (int b = 0; b < 256; b++) {
        std::string one(1, static_cast<char>(b));
        std::string out = Document([&] { JsonText(Bytes(one), 1); });
        std::string want;
        if (b == '"' || b == '\\') {
            want = "\"\\" + one + "\"\n";
        } else if (b >= 32 && b <= 126) {
            want = "\"" + one + "\"\n";
        } else {
            char hex[16];
            std::snprintf(hex, sizeof hex, "\"\\u00%02x\"\n", b);
            want = hex;
        }
        EXPECT_EQ(out, want) << "byte " << b;
    }
}

TEST(JsonWriter, NumbersAtTheirLimits) {
    EXPECT_EQ(Document([] { JsonNumber(std::numeric_limits<int64_t>::min()); }),
              "-9223372036854775808\n");
    EXPECT_EQ(Document([] { JsonNumber(std::numeric_limits<int64_t>::max()); }),
              "9223372036854775807\n");
    EXPECT_EQ(Document([] { JsonHex(nullptr, 0); }), "\"\"\n");
}

struct FaultCase {
    const char* Name;
    std::function<void()> Body;
    std::string Written;  // what went out before the fault
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.Name;
}

class JsonFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(JsonFault, StopsTheDocument) {
    bool whole = true;
    std::string out = Document(GetParam().Body, &whole);
    EXPECT_FALSE(whole);
    EXPECT_EQ(out, GetParam().Written);
}

INSTANTIATE_TEST_SUITE_P(
    Json, JsonFault,
    ::testing::Values(
        FaultCase{"Empty", [] {}, ""},
        FaultCase{"ValueWithoutKey",
                  [] {
                      JsonBeginObject();
                      JsonNumber(1);
                      JsonEndObject();
                  },
                  "{"},
        FaultCase{"KeyInAnArray",
                  [] {
                      JsonBeginArray();
                      JsonKey("a");
                      JsonEndArray();
                  },
                  "["},
        FaultCase{"KeyWithoutValue",
                  [] {
                      JsonBeginObject();
                      JsonKey("a");
                      JsonEndObject();
                  },
                  "{\n  \"a\": "},
        FaultCase{"MismatchedEnd",
                  [] {
                      JsonBeginArray();
                      JsonEndObject();
                  },
                  "["},
        FaultCase{"LeftOpen", [] { JsonBeginArray(); }, "["},
        FaultCase{"TwoValues",
                  [] {
                      JsonNull();
                      JsonNull();
                  },
                  "null"},
        FaultCase{
            "TooDeep",
            [] {
                for (int i = 0; i <= JsonMaxDepth; i++) {
                    JsonBeginArray();
                }
            },
            "[\n  [\n    [\n      [\n        [\n          [\n            [\n              ["}),
    ::testing::PrintToStringParamName());

#ifndef _WIN32
// python3's json module reads the document back: every value as written, the
// text of all 256 byte values each as the character of that code, and the
// hex as the same bytes.
TEST(JsonWriter, PythonsParserReadsItBack) {
    if (std::system("python3 -c 'import json' >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no python3 with its json module";
    }
    std::string all;
    for (int b = 0; b < 256; b++) {
        all += static_cast<char>(b);
    }
    std::string out = Document([&] {
        JsonBeginObject();
        JsonKey("sample");
        Sample();
        JsonKey("all_text");
        JsonText(Bytes(all), Count(all));
        JsonKey("all_hex");
        JsonHex(Bytes(all), Count(all));
        JsonKey("min");
        JsonNumber(std::numeric_limits<int64_t>::min());
        JsonEndObject();
    });
    namespace fs = std::filesystem;
    fs::path file = fs::temp_directory_path() / ("json_test." + std::to_string(getpid()));
    std::ofstream(file.string(), std::ios::binary) << out;
    const char* check =
        "import json, sys\n"
        "d = json.load(open(sys.argv[1], encoding='ascii'))\n"
        "want = bytes(range(256))\n"
        "assert bytes(ord(c) for c in d['all_text']) == want, d['all_text']\n"
        "assert bytes.fromhex(d['all_hex']) == want\n"
        "assert d['min'] == -2**63\n"
        "f = d['sample']['files']\n"
        "assert f[0] == {'name': 'tex.exe', 'path': None,\n"
        "    'directory': 'C:\\\\TEX\\x1b\\xff\"', 'directory_hex': '433a5c5445581bff22',\n"
        "    'patchable': True, 'written': False}, f[0]\n"
        "assert f[1:] == [[], {}, -12] and d['sample']['exit_code'] == 0\n";
    std::ofstream((file.string() + ".py").c_str()) << check;
    std::string command = "python3 " + file.string() + ".py " + file.string();
    int status = std::system(command.c_str());
    fs::remove(file);
    fs::remove(file.string() + ".py");
    EXPECT_EQ(status, 0) << support::ShowBytes(out, true);
}
#endif

}  // namespace
