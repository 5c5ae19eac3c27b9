#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "change/change.h"
#include "console/console.h"
#include "dialogue/dialogue_teller.h"
#include "file_kinds/executable.h"
#include "files/file_access.h"
#include "sample_dist.h"
#include "unit/scratch_dir.h"
#include "words/io_errors.h"

namespace {

using unit::DiagnosticLine;
using unit::SameBytes;

// The window's place for the largest size a file can report, which no test
// makes as a file; every other edge of the mask is a file accepted or
// refused in AcceptsExactlyTheExpectedLayout.
TEST(TailBaseFor, MasksTheLargestSizeToTwentyBits) {
    EXPECT_EQ(TailBaseFor(0xFFFFFFFF), 0xFFE00 - 1536);
}

class ExecutableTest : public unit::ScratchDirTest {
  protected:
    // Writes the executable as `name` with a known stamp; returns its bytes.
    std::vector<uint8_t> Place(const sample::ExecutableSpec& spec, const char* name = "tex.exe") {
        std::vector<uint8_t> bytes = sample::MakeExecutable(spec);
        unit::WriteFile(name, bytes, unit::OldStamp(1));
        return bytes;
    }

    // Checks the executable as the first file of a change, as D does.
    static int Check(const char* name = "tex.exe") {
        return fake::RunToEnd(
            [name] {
                StartChange(&TheChange, false, false);
                const FileId file = std::string(name) == "tex.exe" ? FileTexExe : FileIniTexExe;
                CheckFile(&TheChange, file);
                return TellCheck(*EntryOf(&TheChange, file));
            },
            GoOn);
    }

    static inline Change TheChange;

    // tex.exe's slot in the change, once it was checked.
    static FileSlot* TexSlot() { return &EntryOf(&TheChange, FileTexExe)->Slot; }

    // The field as the check read it from the window and noted it.
    static std::string FieldFound() {
        return std::string(reinterpret_cast<const char*>(TexSlot()->Checked.Found), 66);
    }
};

struct LayoutCase {
    const char* Name;
    sample::ExecutableSpec Spec;
    bool Accepted;
    int BannerPos, SpacingPos;
    int BytesRead;     // accepted cases only
    int32_t TailBase;  // accepted cases only
};

sample::ExecutableSpec Exe(uint32_t size, int bannerAt, int distance) {
    sample::ExecutableSpec spec;
    spec.Size = size;
    spec.BannerWindowOffset = bannerAt;
    spec.SpacingDistance = distance;
    return spec;
}

sample::ExecutableSpec With(sample::ExecutableSpec spec,
                            const std::function<void(sample::ExecutableSpec&)>& change) {
    change(spec);
    return spec;
}

// Every case writes the diagnostic line first; a refused file then ends the
// program with the name, two blanks and the fatal line, before any write.
TEST_F(ExecutableTest, AcceptsExactlyTheExpectedLayout) {
    const LayoutCase cases[] = {
        {"window of 1,536 bytes (size a multiple of 512)", Exe(40960, 300, 555), true, 300, 855,
         1536, 39424},
        {"window of 2,047 bytes, field in its last bytes", Exe(40960 + 511, 1362, 555), true, 1362,
         1917, 2047, 39424},
        {"window starting at offset 0", Exe(1536, 100, 555), true, 100, 655, 1536, 0},
        {"2,047 bytes: the window from 0 to the end, field in its last bytes", Exe(2047, 1362, 555),
         true, 1362, 1917, 2047, 0},
        {"2,048 bytes: the window starts at 512", Exe(2048, 300, 555), true, 300, 855, 1536, 512},
        {"empty file", Exe(0, 300, 555), false, 0, 0, 0, 0},
        {"1,535 bytes, keys where a window from 0 would find them", Exe(1535, 512 + 100, 555),
         false, 0, 0, 0, 0},
        {"one byte short of 1 MiB: the window ends at the end of the file", Exe(0xFFFFF, 300, 555),
         true, 300, 855, 2047, 0xFFE00 - 1536},
        {"exactly 1 MiB: the 20-bit mask leaves no window, keys in the real tail",
         Exe(0x100000, 0x100000 + 300, 555), false, 0, 0, 0, 0},
        {"3 MiB and 1,536 bytes: the mask puts the window at the start",
         Exe(0x300000 + 1536, 300, 555), true, 300, 855, 2048, 0},
        {"spacing 540 after the banner", Exe(40000, 300, 540), true, 300, 840, 1600, 38400},
        {"spacing 570 after the banner", Exe(40000, 300, 570), true, 300, 870, 1600, 38400},
        {"spacing 539 after the banner", Exe(40000, 300, 539), false, 300, 839, 0, 0},
        {"spacing 571 after the banner", Exe(40000, 300, 571), false, 300, 871, 0, 0},
        {"field ending exactly at the end of the file", Exe(40960, 851, 555), true, 851, 1406, 1536,
         39424},
        {"field ending one byte past the end of the file", Exe(40960, 852, 555), false, 852, 1407,
         0, 0},
        {"banner text differing in one character",
         With(Exe(40000, 300, 555), [](auto& s) { s.BannerTypoAt = 17; }), false, 0, 855, 0, 0},
        {"banner length byte differing",
         With(Exe(40000, 300, 555), [](auto& s) { s.BannerTypoAt = 0; }), false, 0, 855, 0, 0},
        {"no banner", With(Exe(40000, 300, 555), [](auto& s) { s.OmitBanner = true; }), false, 0,
         855, 0, 0},
        {"no spacing string", With(Exe(40000, 300, 555), [](auto& s) { s.OmitSpacing = true; }),
         false, 300, 0, 0, 0},
        {"banner at window offset 0", Exe(40000, 0, 555), false, 0, 555, 0, 0},
        {"file shorter than 1,536 bytes, keys where a window from 0 would find them",
         Exe(1000, 1024 + 100, 555), false, 0, 0, 0, 0},
        {"over 1 MiB: the window follows the 20-bit mask", Exe(0x100000 + 5000, 300, 555), true,
         300, 855, 2048, 3072},
        {"over 1 MiB with the size modulo 1 MiB under 1,536: empty window, keys in the real tail",
         Exe(0x100000 + 1000, 0x100000 + 1024 - 600, 555), false, 0, 0, 0, 0},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.Name);
        support::ResetState();
        std::vector<uint8_t> bytes = Place(c.Spec);

        int code = Check();

        std::string expected = DiagnosticLine(c.BannerPos, c.SpacingPos);
        if (!c.Accepted) {
            expected += "tex.exe  ! incorrect version or defective\r\n";
        }
        EXPECT_PRED_FORMAT2(SameBytes, fake::Output(), expected);
        EXPECT_EQ(code, c.Accepted ? fake::Returned : ExitFatal);
        EXPECT_TRUE(fake::Writes().empty());
        if (!c.Accepted) {
            continue;
        }
        const FileLayout* layout = LayoutOf(TheChange, FileTexExe);
        ASSERT_NE(layout, nullptr);
        EXPECT_EQ(layout->TailBase, c.TailBase);
        EXPECT_EQ(layout->BytesRead, c.BytesRead);
        EXPECT_EQ(layout->BannerPos, c.BannerPos);
        EXPECT_EQ(layout->SpacingPos, c.SpacingPos);
        size_t field = sample::FieldOffset(c.Spec);
        EXPECT_EQ(layout->FieldAt, field);
        EXPECT_EQ(TexSlot()->Checked.Offset, field);
        EXPECT_EQ(FieldFound(), std::string(bytes.begin() + field, bytes.begin() + field + 66));
        // The time a write of it would keep: the one it had when opened.
        unit::Stamp stamp = unit::OldStamp(1);
        FileStamp kept = GetStamp(TexSlot());
        EXPECT_EQ(kept.Seconds, stamp.Seconds);
        EXPECT_EQ(kept.Nanoseconds, stamp.Nanoseconds);
        EXPECT_EQ(fake::OpenFiles(), std::vector<std::string>{"tex.exe"});
        // The one read is the tail window.
        std::vector<fake::FileEvent> reads = fake::EventsOf(fake::FileEvent::Read);
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads[0].Offset, static_cast<uint32_t>(c.TailBase));
        EXPECT_EQ(reads[0].Asked, 2048);
    }
}

TEST_F(ExecutableTest, ReadsNothingOfAFileWhoseWindowWouldStartBeforeIt) {
    Place(Exe(1000, 1024 + 100, 555));
    EXPECT_EQ(Check(), ExitFatal);
    // A refused file is closed before the program ends.
    EXPECT_EQ(fake::EventLog(), "open tex.exe\nclose tex.exe\n");
}

struct CheckFailure {
    const char* Name;
    const char* File;
    fake::FileOp Op;
    int Nth;
    std::string Expected;
};

TEST_F(ExecutableTest, EndsTheProgramOnEveryFailureBeforeWritingAnything) {
    const CheckFailure cases[] = {
        {"open fails", "tex.exe", fake::FileOp::Open, 0, " Cannot write to ! tex.exe\r\n"},
        {"open of initex.exe fails", "initex.exe", fake::FileOp::Open, 0,
         " Cannot write to ! initex.exe\r\n"},
        {"seek to the window fails", "tex.exe", fake::FileOp::Seek, 1, "tex.exe ! file error\r\n"},
        {"read of the window fails", "tex.exe", fake::FileOp::Read, 1, "tex.exe ! file error\r\n"},
        {"seek to the field fails", "tex.exe", fake::FileOp::Seek, 2,
         unit::DiagnosticLineFor(Exe(40000, 300, 555)) + "tex.exe ! file error\r\n"},
        {"seek to the field of initex.exe fails", "initex.exe", fake::FileOp::Seek, 2,
         unit::DiagnosticLineFor(Exe(40000, 300, 555)) + "initex.exe ! file error\r\n"},
        {"size unknown: empty window", "tex.exe", fake::FileOp::Size, 1,
         DiagnosticLine(0, 0) + "tex.exe  ! incorrect version or defective\r\n"},
    };
    for (const CheckFailure& c : cases) {
        SCOPED_TRACE(c.Name);
        support::ResetState();
        std::vector<uint8_t> bytes = Place(Exe(40000, 300, 555), c.File);
        fake::FailOn(c.Op, c.File, IoHardware, c.Nth);

        EXPECT_EQ(Check(c.File), ExitFatal);
        EXPECT_PRED_FORMAT2(SameBytes, fake::Output(), c.Expected);
        EXPECT_TRUE(fake::Writes().empty());
        EXPECT_EQ(sample::ReadWholeFile(c.File), bytes);
        EXPECT_EQ(unit::MTime(c.File), unit::OldStamp(1));
    }
}

TEST_F(ExecutableTest, MissingOrReadOnlyFileCannotBeWritten) {
    EXPECT_EQ(Check(), ExitFatal);
    EXPECT_PRED_FORMAT2(SameBytes, fake::Output(), std::string(" Cannot write to ! tex.exe\r\n"));

    fake::UseConsole("");
    Place(Exe(40000, 300, 555));
    ASSERT_EQ(chmod("tex.exe", 0444), 0);
    EXPECT_EQ(Check(), ExitFatal);
    EXPECT_PRED_FORMAT2(SameBytes, fake::Output(), std::string(" Cannot write to ! tex.exe\r\n"));
}

struct WriteCase {
    const char* Name;
    std::function<void()> Faults;
    std::string Output;
    int Received;  // bytes of the new field that reach the file
    std::string Log;
};

// Whatever fails, the file is closed with its time kept, and the caller goes
// on; a file whose write failed is put back as its check found it.
TEST_F(ExecutableTest, TheWriteReportsWriteAndCloseFailuresAndGoesOn) {
    const sample::ExecutableSpec spec = Exe(40000, 300, 555);
    const size_t at = sample::FieldOffset(spec);
    const std::string recheck = "recheck tex.exe\nread tex.exe @" + std::to_string(at) + " 66\n";
    const std::string write = "write tex.exe @" + std::to_string(at) + " ";
    const std::string head = "open tex.exe\n" + unit::WindowRead("tex.exe", spec) + recheck + write;
    const WriteCase cases[] = {
        {"all well", [] {}, "", 66, head + "66\nflush tex.exe\nclose tex.exe\n"},
        {"write fails", [] { fake::FailOn(fake::FileOp::Write, "tex.exe", IoWriteFault); },
         "File error (writing)\r\n", 0,
         head + "0/66 -> 29\n" + write + "0/66 -> 29\nclose tex.exe\n"},
        {"disk full after 10 bytes: the 10 put back",
         [] { fake::ShortWrites("tex.exe", 10, IoDiskFull); }, "File error (writing)\r\n", 0,
         head + "10/66 -> 101\n" + write + "10/66 -> 101\nclose tex.exe\n"},
        {"close fails", [] { fake::FailOn(fake::FileOp::Close, "tex.exe", IoHardware); },
         "File error (closing)\r\n", 66, head + "66\nflush tex.exe\nclose tex.exe -> 162\n"},
        {"write and close fail",
         [] {
             fake::FailOn(fake::FileOp::Write, "tex.exe", IoWriteFault);
             fake::FailOn(fake::FileOp::Close, "tex.exe", IoHardware);
         },
         "File error (writing)\r\nFile error (closing)\r\n", 0,
         head + "0/66 -> 29\n" + write + "0/66 -> 29\nclose tex.exe -> 162\n"},
        {"flush fails", [] { fake::FailOn(fake::FileOp::Flush, "tex.exe", IoHardware); },
         "File error (closing)\r\n", 0,
         head + "66\nflush tex.exe -> 162\n" + write + "66\nflush tex.exe -> 162\nclose tex.exe\n"},
    };
    DirString field;
    std::string newField = unit::Field("D:\\NEW\\PLACE\\");
    std::memcpy(field.Bytes, newField.data(), 66);
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.Name);
        support::ResetState();
        std::vector<uint8_t> bytes = Place(spec);
        c.Faults();
        ASSERT_EQ(Check(), fake::Returned);
        fake::ClearOutput();

        int code = fake::RunToEnd(
            [&field] {
                SetNewBytes(&TheChange, FileTexExe, field.Bytes, DirFieldSize);
                return CommitInDialogue(&TheChange);
            },
            GoOn);

        EXPECT_EQ(code, fake::Returned);
        EXPECT_PRED_FORMAT2(SameBytes, fake::Output(), c.Output);
        EXPECT_EQ(fake::EventLog(), c.Log);
        EXPECT_FALSE(TexSlot()->Open);
        std::vector<uint8_t> expected = bytes;
        std::memcpy(expected.data() + at, newField.data(), static_cast<size_t>(c.Received));
        EXPECT_EQ(sample::ReadWholeFile("tex.exe"), expected);
        EXPECT_EQ(unit::MTime("tex.exe"), unit::OldStamp(1));
    }
}

}  // namespace
