// Bytes that come from a file or an argument never reach the terminal as
// control bytes: for every byte value, a directory and pool drive letters
// that hold it are shown by --show, the dialogue and the change lines of
// --dir and --drive with each control byte (C0, DEL, C1) as "?" and every
// other byte as it is; --dir refuses an argument that holds one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "sample_dist.h"
#include "scripted_run.h"

namespace {

using namespace e2e;
using sample::DistributionSpec;

bool IsControl(int b) {
    return b < 32 || (b >= 127 && b < 160);
}

// The byte as the program must show it.
std::string Shown(int b) {
    return IsControl(b) ? "?" : std::string(1, static_cast<char>(b));
}

std::string Byte(int b) {
    return std::string(1, static_cast<char>(b));
}

// The offsets of the control bytes in `bytes` other than those in `allowed`.
std::string ControlBytesIn(const std::string& bytes, const std::string& allowed = "") {
    std::string found;
    for (size_t i = 0; i < bytes.size(); i++) {
        int b = static_cast<unsigned char>(bytes[i]);
        if (IsControl(b) && allowed.find(bytes[i]) == std::string::npos) {
            found += ' ';
            found += std::to_string(b);
            found += '@';
            found += std::to_string(i);
        }
    }
    return found;
}

// Under valgrind or wine every start of the program costs a second or more,
// so there only the edges of each class of bytes run.
bool RunsUnderASlowWrapper() {
    return !ProgramWrapper().empty();
}

bool IsEdgeByte(int b) {
    static const int kEdges[] = {0,  7,  9,   10,  13,  27,  31,  32,  65,
                                 92, 97, 126, 127, 128, 155, 159, 160, 255};
    for (int e : kEdges) {
        if (e == b) {
            return true;
        }
    }
    return false;
}

// Why --dir refuses "c:\Bx" for the byte B that is no control byte, as its
// message words it; empty when it takes it.
std::string DosRefusal(int b) {
    if (b == '/') {
        return "a DOS directory has '\\' between its names, not '/': ";
    }
    if (b == ' ') {
        return "a blank inside the directory, which a DOS program cannot open: ";
    }
    if (b == '.') {
        return "a name longer than DOS allows (8 characters, a dot, 3): ";
    }
    if (b == '\'') {
        return "";
    }
    if (b == '\\') {
        return "an empty name between two backslashes: ";
    }
    if (b >= 127 || std::string("\"*+,:;<=>?[]|").find(static_cast<char>(b)) != std::string::npos) {
        return "a character DOS does not allow in a name: ";
    }
    return "";
}

class ShownBytes : public ::testing::TestWithParam<int> {};

TEST_P(ShownBytes, NoControlByteFromAFileOrAnArgumentReachesTheOutput) {
    const int b = GetParam();
    if (RunsUnderASlowWrapper() && !IsEdgeByte(b)) {
        GTEST_SKIP() << "byte " << b << " left out under a program wrapper; its class's edges run";
    }
    {
        TempDir dir;
        DistributionSpec spec;
        spec.Tex.Directory = "C:\\" + Byte(b) + "X\\";
        spec.IniTex.Directory = "D:\\" + Byte(b) + "\\";
        spec.TexPool.InputsDrive = static_cast<char>(b);
        spec.NoHelpPool.FontsDrive = static_cast<char>(b);
        ASSERT_TRUE(sample::MakeDistribution(dir.Path(), spec));
        const std::string s = Shown(b);
        const std::string texDir = "C:\\" + s + "X\\";
        const std::string iniDir = "D:\\" + s + "\\";

        Result show = RunIn(dir.Path(), {"--show"});
        EXPECT_EQ(show.Status, ExitStatus::Code(0));
        EXPECT_TRUE(SameBytes(show.Out, "tex.exe: " + texDir + "\ninitex.exe: " + iniDir +
                                            "\ntex.poo: input " + s +
                                            ": font C:\nnohelp.poo: input C: font " + s + ":\n"));
        EXPECT_TRUE(SameBytes(show.Err, ""));

        Result drive = RunIn(dir.Path(), {"-n", "--drive", "e"});
        EXPECT_EQ(drive.Status, ExitStatus::Code(0));
        const std::string moved = "E:\\" + s + "X\\";
        EXPECT_TRUE(SameBytes(
            drive.Out,
            "tex.exe: " + texDir + " -> " + moved + " (not written)\n" + "initex.exe: " + iniDir +
                " -> " + moved + " (tex.exe's directory replaces its own) (not written)\n" +
                "tex.poo: input " + s + ": font C: -> input E: font E: (not written)\n" +
                "nohelp.poo: input C: font " + s + ": -> input E: font E: (not written)\n"));
        EXPECT_TRUE(SameBytes(drive.Err, ""));

        // An argument holds no NUL; and under wine it reaches the Windows
        // program through the ANSI code page, where a byte from 128 up does
        // not stay the byte it was.
        if (b != 0 && !(b >= 128 && ProgramRunsUnderWine())) {
            const std::string arg = "c:\\" + Byte(b) + "x";
            Result set = RunIn(dir.Path(), {"-n", "--dir", arg});
            const std::string refused = DosRefusal(b);
            if (IsControl(b)) {
                EXPECT_EQ(set.Status, ExitStatus::Code(2));
                EXPECT_TRUE(SameBytes(set.Out, ""));
                EXPECT_TRUE(
                    SameBytes(set.Err, "orvexset: --dir: no control characters allowed\n" + kHint));
            } else if (!refused.empty()) {
                // Quoted as it is: none of its bytes is a control byte.
                EXPECT_TRUE(
                    Ran(set, 2, "", "orvexset: --dir: " + refused + "'" + arg + "'\n" + kHint));
            } else {
                EXPECT_EQ(set.Status, ExitStatus::Code(0));
                std::string entered = "C:\\" + Byte(b >= 'a' && b <= 'z' ? b - 32 : b) + "X\\";
                // A file that holds the entered directory already is left
                // as it is.
                auto end = [&](const std::string& dir) {
                    return dir == entered ? " (unchanged)\n" : " (not written)\n";
                };
                EXPECT_TRUE(SameBytes(set.Out, "tex.exe: " + texDir + " -> " + entered +
                                                   end(texDir) + "initex.exe: " + iniDir + " -> " +
                                                   entered + end(iniDir)));
                EXPECT_TRUE(SameBytes(set.Err, ""));
            }
        }

        // The dialogue through a pipe: D, an empty line, R, Q. Its own
        // control bytes are CR, LF and the bell; the file's are shown.
        Result dialogue = RunIn(dir.Path(), {}, ORVEXSET_BINARY, "xd\rrq");
        EXPECT_EQ(dialogue.Status, ExitStatus::Code(0));
        EXPECT_NE(dialogue.Out.find("  Current Orvex format directory: " + texDir + "\r\n" +
                                    "!! Different directory in INITEX: " + iniDir + "\r\n"),
                  std::string::npos)
            << Escape(dialogue.Out);
        EXPECT_EQ(ControlBytesIn(dialogue.Out, "\r\n\a"), "");
        EXPECT_TRUE(SameBytes(dialogue.Err, ""));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryByte, ShownBytes, ::testing::Range(0, 256),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Byte" + std::to_string(info.param);
                         });

}  // namespace
