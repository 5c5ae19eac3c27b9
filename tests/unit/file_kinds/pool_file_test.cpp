/*
 * Runs the search for a pool file's two drive letters on generated bytes, then the whole sequence
 * of check, tell and commit on real files in a scratch directory. A row describes its pool by a
 * sample::PoolSpec, from which both the file's bytes and the expected letter positions are worked
 * out. PoolFileTest::Patch drives one change through the fakes, and the tests then compare the
 * console output, the recorded file events and the bytes on disk. State is reset before each row,
 * and the last change stays in a static so that its layout can be looked at after the run.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "change/change.h"
#include "console/console.h"
#include "dialogue/dialogue_teller.h"
#include "file_kinds/pool_file.h"
#include "sample_dist.h"
#include "unit/scratch_dir.h"
#include "words/io_errors.h"

namespace {

using unit::SameBytes;

// Starts from the sample's default pool, which the program accepts, so a row states only what it
// alters. Calling an empty std::function throws, hence the test before the call.
sample::PoolSpec Pool(std::function<void(sample::PoolSpec&)> change = {}) {
    sample::PoolSpec spec;
    if (change) {
        change(spec);
    }
    return spec;
}

// The areas are looked for in the state record's buffer, each row from the
// program's starting state.
class LocatePoolAreas : public support::StateTest {};

struct LocateCase {
    const char* Name;
    sample::PoolSpec Spec;
    bool Accepted;
};

// The accepted distances between the two drive letters follow from the text between them: the
// first letter, 13 key bytes, the line end and two digits. That is 1 + 13 + 2 + 2 = 18 with CR LF,
// 17 with LF and 16 with no line end.
TEST_F(LocatePoolAreas, AcceptsOnlyTheExpectedAreaLines) {
    const LocateCase cases[] = {
        {"CR LF line ends: 18 apart", Pool(), true},
        {"LF line ends: 17 apart", Pool([](auto& s) { s.CrLf = false; }), true},
        {"no line end: 16 apart", Pool([](auto& s) {
             s.CrLf = false;
             // ExtraDistance is added to the distance the line ends already give: 17 for LF, less
             // 1, is 16.
             s.ExtraDistance = -1;
         }),
         true},
        {"14 apart", Pool([](auto& s) {
             s.CrLf = false;
             s.ExtraDistance = -3;
         }),
         false},
        {"13 apart", Pool([](auto& s) {
             s.CrLf = false;
             s.ExtraDistance = -4;
         }),
         false},
        {"19 apart", Pool([](auto& s) { s.ExtraDistance = 1; }), false},
        {"30 apart", Pool([](auto& s) { s.ExtraDistance = 12; }), false},
        {"drive letter at offset 100", Pool([](auto& s) { s.InputsDriveOffset = 100; }), true},
        {"drive letter at offset 99", Pool([](auto& s) { s.InputsDriveOffset = 99; }), false},
        {"drive letter at offset 20", Pool([](auto& s) { s.InputsDriveOffset = 20; }), false},
        {"input area digits 15", Pool([](auto& s) { s.InputsDigits = "15"; }), false},
        {"input area digits 24", Pool([](auto& s) { s.InputsDigits = "24"; }), false},
        {"font area digits 15", Pool([](auto& s) { s.FontsDigits = "15"; }), false},
        {"font area digits 26", Pool([](auto& s) { s.FontsDigits = "26"; }), false},
        {"digits swapped", Pool([](auto& s) {
             // Each line carries the digits of the other one, so a check that took either pair on
             // either line would be caught here.
             s.InputsDigits = "16";
             s.FontsDigits = "14";
         }),
         false},
        {"no input area", Pool([](auto& s) { s.OmitInputs = true; }), false},
        {"no font area", Pool([](auto& s) { s.OmitFonts = true; }), false},
        {"patched before to other letters", Pool([](auto& s) {
             // The letters themselves are not part of what is recognised, only their places, so a
             // pool that was patched once can be patched again.
             s.InputsDrive = 'D';
             s.FontsDrive = 'Z';
         }),
         true},
    };
    for (const LocateCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> pool = sample::MakePool(c.Spec);
        // Keeps the generated pool within the 30,000 bytes a check reads, and so also within the
        // sixteen bits its size is cast to below.
        ASSERT_LE(pool.size(), 30000u);
        support::ResetState();
        // Both positions start at 0, so a 65535 found afterwards was stored by the call and not
        // left over.
        FileLayout layout{};
        layout.BytesRead = static_cast<uint16_t>(pool.size());

        // The leading :: is needed because the fixture class has the function's name and would be
        // found first inside the test.
        EXPECT_EQ(::LocatePoolAreas(pool.data(), &layout), c.Accepted);

        // Where the keys stand, the positions are those of their drive letters.
        EXPECT_EQ(layout.InputsPos, c.Spec.OmitInputs ? 65535 : c.Spec.InputsDriveOffset);
        // The positions are expected on refused rows too, such as 99 for the letter one byte too
        // early. An area whose key is missing has 65535: FindKey gives 0 for not found, and one
        // before that wraps round in sixteen bits.
        EXPECT_EQ(layout.FontsPos, c.Spec.OmitFonts ? 65535 : sample::FontsDriveOffset(c.Spec));
    }
}

// The font area must follow the input area: the same two lines in the other
// order, each intact and far enough into the file, are refused.
TEST_F(LocatePoolAreas, RefusesTheFontAreaBeforeTheInputArea) {
    const std::string inputsLine = "14C" + sample::InputsKey + "\r\n";
    const std::string fontsLine = "16C" + sample::FontsKey + "\r\n";
    // With 200 bytes ahead, the first drive letter stands at 202, well past the lowest accepted
    // offset of 100, so only the order of the lines can decide.
    const std::string lead(200, 'x');
    const struct {
        const char* Name;
        std::string Bytes;
        bool Accepted;
    } cases[] = {
        {"input area, then font area", lead + inputsLine + fontsLine, true},
        {"font area directly before the input area", lead + fontsLine + inputsLine, false},
        {"font area one line before the input area", lead + fontsLine + "03abc\r\n" + inputsLine,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        support::ResetState();
        // The 100 zero bytes after the lines keep both areas clear of the end of the read, so a
        // refusal cannot come from a key cut short.
        std::vector<uint8_t> bytes(c.Bytes.size() + 100, 0);
        std::memcpy(bytes.data(), c.Bytes.data(), c.Bytes.size());
        FileLayout layout{};
        layout.BytesRead = static_cast<uint16_t>(bytes.size());

        EXPECT_EQ(::LocatePoolAreas(bytes.data(), &layout), c.Accepted);

        // find gives where the key begins, and the drive letter is the byte before it. With the
        // font line directly first, the font letter is at 202 and the input letter 20 bytes later,
        // at 222; both are reported though the pool is refused.
        EXPECT_EQ(layout.InputsPos, c.Bytes.find(sample::InputsKey) - 1);
        EXPECT_EQ(layout.FontsPos, c.Bytes.find(sample::FontsKey) - 1);
    }
}

// The helpers take relative paths and so act on whatever directory is current. A test that does
// not call EnterRow for its rows has to reset the state and replace the pool file itself.
class PoolFileTest : public unit::ScratchDirTest {
  protected:
    // Each row of a table works in a directory of its own, with a fresh state.
    void EnterRow(long row) const {
        std::filesystem::current_path(Dir());
        std::string path = Dir() + "/" + std::to_string(row);
        std::filesystem::create_directory(path);
        std::filesystem::current_path(path);
        support::ResetState();
    }

    static std::vector<uint8_t> Place(const std::string& path, const sample::PoolSpec& spec) {
        std::filesystem::path p(path);
        // A bare name such as tex.poo has an empty parent path, and there is then no directory to
        // make.
        if (p.has_parent_path()) {
            std::filesystem::create_directories(p.parent_path());
        }
        std::vector<uint8_t> bytes = sample::MakePool(spec);
        unit::WriteFile(path, bytes, unit::OldStamp(7));
        return bytes;
    }

    // Takes one pool file through the steps in the order they depend on: start, check, tell, give
    // the drive, commit. The name only selects the file's id, and any name but tex.poo means the
    // nohelp pool; where the file lies is left for the check to find out.
    static int Patch(const char* name = "tex.poo", uint8_t drive = 'E') {
        return fake::RunToEnd(
            [name, drive] {
                const FileId file = std::string(name) == "tex.poo" ? FileTexPool : FileNoHelpPool;
                // The change is kept in a static and not in the lambda, because a run that ends
                // the program part way must still leave its layout to be read.
                Change& change = TheChange;
                StartChange(&change, false, false);
                CheckFile(&change, file);
                const int end = TellCheck(*EntryOf(&change, file));
                // Two ways to stop before the commit: telling the result ends the program, or it
                // goes on but the file was not checked, as when it cannot be opened. In both, no
                // drive is given and nothing is written.
                if (end != GoOn || EntryOf(&change, file)->Result != Outcome::Checked) {
                    return end;
                }
                GiveDrive(&change, file, drive);
                return CommitInDialogue(&change);
            },
            GoOn);
    }

    // The last change made, which a refusal leaves as it stopped.
    static inline Change TheChange;

    // A successful patch keeps the modify time as well, so these two checks do not by themselves
    // prove that no write took place. The callers look at the recorded events for that.
    static void ExpectUntouched(const std::string& path, const std::vector<uint8_t>& bytes) {
        EXPECT_EQ(sample::ReadWholeFile(path), bytes) << path;
        EXPECT_EQ(unit::MTime(path), unit::OldStamp(7)) << path;
    }
};

struct PatchCase {
    const char* Name;
    std::function<void()> Make;  // besides the pool file itself
    std::string Path;            // where the pool file lies
    std::string Opened;          // the name it is opened by
    sample::PoolSpec Spec;
    uint8_t Drive;
};

TEST_F(PoolFileTest, PatchesBothDriveLettersWithOneWriteOfTwentyBytes) {
    const PatchCase cases[] = {
        {"current directory", [] {}, "tex.poo", "tex.poo", Pool(), 'E'},
        {"only in formats", [] {}, "formats/tex.poo", "formats/tex.poo", Pool(), 'E'},
        {"only in FORMATS, upper case", [] {}, "FORMATS/TEX.POO", "formats/tex.poo", Pool(), 'E'},
        {"LF line ends", [] {}, "tex.poo", "tex.poo", Pool([](auto& s) { s.CrLf = false; }), 'E'},
        {"patched before to other letters", [] {}, "tex.poo", "tex.poo", Pool([](auto& s) {
             s.InputsDrive = 'D';
             s.FontsDrive = 'Z';
         }),
         'E'},
        {"same letter again", [] {}, "tex.poo", "tex.poo", Pool(), 'C'},
        {"drive letter at offset 100", [] {}, "tex.poo", "tex.poo",
         Pool([](auto& s) { s.InputsDriveOffset = 100; }), 'A'},
        {"font area ending at byte 29,999", [] {}, "tex.poo", "tex.poo", Pool([](auto& s) {
             // The last place that still fits: the input letter is at 29,966, the font letter 18
             // further at 29,984, and its 15 key bytes fill 29,985 to 29,999, the final byte of a
             // 30,000 byte read.
             s.InputsDriveOffset = 29999 - 15 - 18;
             s.MinSize = 32000;
         }),
         'Z'},
    };
    for (const PatchCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The row number is the distance of c from the start of the table, which holds only while
        // c is a reference into it and not a copy.
        EnterRow(&c - cases);
        c.Make();
        std::vector<uint8_t> bytes = Place(c.Path, c.Spec);
        // Taken before the patch for the rows whose pool lies in formats; a file put in the
        // current directory by mistake would make the second reading differ.
        std::vector<uint8_t> before = sample::ReadWholeFile("tex.poo");

        EXPECT_EQ(Patch("tex.poo", c.Drive), fake::Returned);

        EXPECT_PRED_FORMAT2(SameBytes, fake::Output(), std::string());
        const size_t inputs = static_cast<size_t>(c.Spec.InputsDriveOffset);
        const size_t fonts = static_cast<size_t>(sample::FontsDriveOffset(c.Spec));
        std::vector<uint8_t> expected = bytes;
        expected[inputs] = expected[fonts] = c.Drive;
        EXPECT_EQ(sample::ReadWholeFile(c.Path), expected);
        // The patch has to give the file its old modify time back after writing.
        EXPECT_EQ(unit::MTime(c.Path), unit::OldStamp(7));
        std::vector<fake::FileEvent> writes = fake::Writes();
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].File, c.Opened);
        EXPECT_EQ(writes[0].Offset, inputs);
        // Twenty bytes from the input letter reach the font letter at every accepted distance, the
        // furthest being 18, so a single write carries both. The bytes between are written back as
        // they were.
        EXPECT_EQ(writes[0].Count, 20);
        EXPECT_EQ(writes[0].Bytes,
                  std::vector<uint8_t>(expected.begin() + inputs, expected.begin() + inputs + 20));
        // The check's read from the start, then, right before its write, the
        // 20 bytes about to be replaced read again.
        std::vector<fake::FileEvent> reads = fake::EventsOf(fake::FileEvent::Read);
        ASSERT_EQ(reads.size(), 2u);
        EXPECT_EQ(reads[0].Offset, 0u);
        EXPECT_EQ(reads[0].Asked, 30000);
        EXPECT_EQ(reads[1].Offset, inputs);
        EXPECT_EQ(reads[1].Asked, 20);
        EXPECT_EQ(fake::EventsOf(fake::FileEvent::Recheck).size(), 1u);
        EXPECT_TRUE(fake::OpenFiles().empty());
        if (c.Path != "tex.poo") {
            // Whatever stands in the current directory under that name stays.
            EXPECT_EQ(sample::ReadWholeFile("tex.poo"), before);
        }
    }
    std::filesystem::current_path(Dir());
}

struct CannotOpenCase {
    const char* Name;
    std::function<void()> Make;
    const char* File;
    std::vector<int> Keys;  // from a pipe
    // Counts every entry still queued, pauses included. An extended key is two entries, 0 and its
    // code, taken as one key: of 0, H, Pause and q, the last two remain.
    size_t KeysLeft;
    bool FormatsTried = true;  // false: an entry here that cannot be opened
};

// A pool file that is fine, in formats, where it must not be taken instead.
void GoodOneInFormats(const char* name) {
    std::filesystem::create_directory("formats");
    unit::WriteFile(std::string("formats/") + name, sample::MakePool(Pool()), unit::OldStamp(7));
}

TEST_F(PoolFileTest, CannotOpenIsReportedWaitsForKeysAndReturns) {
    using fake::Pause;
    const CannotOpenCase cases[] = {
        {"nowhere, from a pipe one key of those waiting", [] {}, "tex.poo", {'a', 'b', 'c'}, 2},
        {"nowhere, the key after a pause stays", [] {}, "tex.poo", {'a', Pause, 'b'}, 2},
        {"an extended key", [] {}, "nohelp.poo", {0, 'H', Pause, 'q'}, 2},
        {"read-only here and in formats",
         [] {
             unit::WriteFile("nohelp.poo", sample::MakePool(Pool()), unit::OldStamp(7));
             std::filesystem::create_directory("formats");
             unit::WriteFile("formats/nohelp.poo", sample::MakePool(Pool()), unit::OldStamp(7));
             // A failed ASSERT returns only from this lambda, not from the test, so the row would
             // still run and fail further on.
             ASSERT_EQ(chmod("nohelp.poo", 0444), 0);
             ASSERT_EQ(chmod("formats/nohelp.poo", 0444), 0);
         },
         "nohelp.poo",
         {'x'},
         0,
         false},
        {"a directory of that name",
         [] { std::filesystem::create_directory("tex.poo"); },
         "tex.poo",
         {'x'},
         0,
         false},
        {"read-only only in formats",
         [] {
             GoodOneInFormats("tex.poo");
             ASSERT_EQ(chmod("formats/tex.poo", 0444), 0);
         },
         "tex.poo",
         {'x'},
         0},
        {"read-only here, a writable one in formats",
         [] {
             unit::WriteFile("tex.poo", sample::MakePool(Pool()), unit::OldStamp(7));
             ASSERT_EQ(chmod("tex.poo", 0444), 0);
             GoodOneInFormats("tex.poo");
         },
         "tex.poo",
         {'x'},
         0,
         false},
        {"a directory here, a good one in formats",
         [] {
             std::filesystem::create_directory("nohelp.poo");
             GoodOneInFormats("nohelp.poo");
         },
         "nohelp.poo",
         {'x'},
         0,
         false},
#ifndef _WIN32  // symbolic links need privileges on Windows
        {"a dangling link here, a good one in formats",
         [] {
             // The link's name is in upper case while the program asks for tex.poo: an entry that
             // differs in case and leads nowhere still counts as being here, and keeps formats
             // from being tried.
             std::filesystem::create_symlink("gone.poo", "TEX.POO");
             GoodOneInFormats("tex.poo");
         },
         "tex.poo",
         {'x'},
         0,
         false},
#endif
    };
    for (const CannotOpenCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EnterRow(&c - cases);
        c.Make();
        fake::UseConsole(c.Keys);

        EXPECT_EQ(Patch(c.File), fake::Returned);

        // The message has the plain name even when the formats directory was tried as well.
        EXPECT_PRED_FORMAT2(
            SameBytes, fake::Output(),
            "Cannot open " + std::string(c.File) + " for writing. (press any key)\r\n");
        EXPECT_EQ(fake::InputLeft(), c.KeysLeft);
        // Both places tried, or only the current directory when it has an
        // entry of that name; nothing else done, and any pool file in formats
        // left as it was.
        const std::vector<fake::FileEvent>& events = fake::FileEvents();
        // Asserted, not expected, because the lines below index the events by position.
        ASSERT_EQ(events.size(), c.FormatsTried ? 2u : 1u) << fake::EventLog();
        EXPECT_EQ(events[0].File, c.File);
        if (c.FormatsTried) {
            EXPECT_EQ(events[1].File, "formats/" + std::string(c.File));
        }
        std::string inFormats = std::string("formats/") + c.File;
        if (std::filesystem::exists(inFormats)) {
            ExpectUntouched(inFormats, sample::MakePool(Pool()));
        }
        for (const fake::FileEvent& e : events) {
            // Every event must be a failed open, which rules out any read, write or close.
            EXPECT_EQ(e.What, fake::FileEvent::Open);
            EXPECT_NE(e.Result, IoOk);
        }
    }
    std::filesystem::current_path(Dir());
}

struct FailureCase {
    const char* Name;
    std::string Path;
    std::function<void()> Faults;
    // Counts the bytes the first write got into the file, whether or not they were put back later.
    // A failing close comes after the write, so there all 20 have arrived and stay.
    int Received;  // bytes of the patch that reach the file
    bool PutBack;  // the bytes its check found written back over them
};

TEST_F(PoolFileTest, FileErrorsEndTheProgramNamingTheFile) {
    const FailureCase cases[] = {
        {"read fails", "tex.poo", [] { fake::FailOn(fake::FileOp::Read, "tex.poo", IoReadFault); },
         0, false},
        {"read fails in formats", "formats/tex.poo",
         [] { fake::FailOn(fake::FileOp::Read, "formats/tex.poo", IoReadFault); }, 0, false},
        {"seek fails", "tex.poo", [] { fake::FailOn(fake::FileOp::Seek, "tex.poo", IoSeekError); },
         0, false},
        {"write fails", "tex.poo",
         [] { fake::FailOn(fake::FileOp::Write, "tex.poo", IoWriteFault); }, 0, false},
        {"disk full after 5 bytes, put back", "tex.poo",
         [] { fake::ShortWrites("tex.poo", 5, IoDiskFull); }, 5, true},
        {"close fails", "tex.poo", [] { fake::FailOn(fake::FileOp::Close, "tex.poo", IoHardware); },
         20, false},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EnterRow(&c - cases);
        std::vector<uint8_t> bytes = Place(c.Path, Pool());
        c.Faults();

        EXPECT_EQ(Patch(), ExitFatal);

        // The pool in formats is also named without its directory here.
        EXPECT_PRED_FORMAT2(SameBytes, fake::Output(), std::string("tex.poo ! file error\r\n"));
        std::vector<uint8_t> expected = bytes;
        const size_t inputs = static_cast<size_t>(Pool().InputsDriveOffset);
        const size_t fonts = static_cast<size_t>(sample::FontsDriveOffset(Pool()));
        // Of the bytes received, only those at the two letters differ from the old ones. After a
        // failed close both are E; in the row that was put back the loop does not run at all, and
        // the file must equal the original.
        for (size_t i = inputs; !c.PutBack && i < inputs + static_cast<size_t>(c.Received); i++) {
            expected[i] = (i == inputs || i == fonts) ? 'E' : expected[i];
        }
        EXPECT_EQ(sample::ReadWholeFile(c.Path), expected);
        std::vector<fake::FileEvent> writes = fake::Writes();
        // Looks at the first write alone, since putting the old bytes back may add another. No
        // write recorded counts as 0 bytes.
        EXPECT_EQ(writes.empty() ? 0 : writes[0].Count, c.Received);
    }
    std::filesystem::current_path(Dir());
}

TEST_F(PoolFileTest, InvalidPoolFileIsRefusedUnchangedWithoutItsName) {
    const struct {
        const char* Name;
        std::vector<uint8_t> Bytes;
    } cases[] = {
        {"font area digits 15", sample::MakePool(Pool([](auto& s) { s.FontsDigits = "15"; }))},
        {"no input area", sample::MakePool(Pool([](auto& s) { s.OmitInputs = true; }))},
        {"areas beyond the first 30,000 bytes", sample::MakePool(Pool([](auto& s) {
             // The file is made longer than one read, so the areas exist in it but lie past what
             // the check sees.
             s.InputsDriveOffset = 30100;
             s.MinSize = 32000;
         }))},
        {"font area key straddling byte 30,000", sample::MakePool(Pool([](auto& s) {
             // One byte further than the last place that fits: the font key now ends at offset
             // 30,000, just outside the read.
             s.InputsDriveOffset = 30000 - 15 - 18;
             s.MinSize = 32000;
         }))},
        {"input area key straddling byte 30,000", sample::MakePool(Pool([](auto& s) {
             // The input key would take 29,991 to 30,003, so only its first nine bytes are read.
             s.InputsDriveOffset = 29990;
             s.MinSize = 32000;
         }))},
        {"an empty file", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        support::ResetState();
        unit::WriteFile("tex.poo", c.Bytes, unit::OldStamp(7));

        EXPECT_EQ(Patch(), ExitFatal);

        EXPECT_PRED_FORMAT2(SameBytes, fake::Output(), std::string("! invalid pool file\r\n"));
        EXPECT_TRUE(fake::Writes().empty());
        ExpectUntouched("tex.poo", c.Bytes);
        // The layout is still there after the program ended, and shows that the refusal came after
        // a read of the whole file or of its first 30,000 bytes, and of 0 bytes for the empty one.
        const FileLayout* layout = LayoutOf(TheChange, FileTexPool);
        ASSERT_NE(layout, nullptr);
        EXPECT_EQ(layout->BytesRead, std::min<size_t>(c.Bytes.size(), 30000));
    }
}

}  // namespace
