// The portable part of the file layer: what the identity compare tells
// changed, each thing on its own and together, and what a slot's compare
// leaves out; a file's bytes copied in blocks, holes kept; the order of a
// backup's steps, and what each failure undoes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "files/file_layer.h"
#include "words/io_errors.h"

namespace {

// The starting identity for the compare tests. No field is zero, so a case that sets owner or
// group to 0, or steps a field up or down by one, really differs from it. Mode is octal: a regular
// file with permissions 755, which the mode cases replace with 644 or 600.
FileIdentity Seen() {
    FileIdentity id{};
    id.Device = 8;
    id.Inode = 4711;
    id.Size = 120000;
    id.Owner = 1000;
    id.Group = 100;
    id.Mode = 0100755;
    id.ModifyTime = {765000000, 250};
    id.ChangeTime = {765000100, 500};
    return id;
}

// Spells a change mask as words in the order of the table, whatever order the bits were set in:
// place and size together give "place, size". The expected strings in the tests must list their
// words in this same order.
std::string Names(uint32_t changed) {
    const struct {
        uint32_t Bit;
        const char* Name;
    } bits[] = {{PlaceChanged, "place"},
                {OwnerChanged, "owner"},
                {GroupChanged, "group"},
                {ModeChanged, "mode"},
                {SizeChanged, "size"},
                {ModifyTimeChanged, "modify time"},
                {ChangeTimeChanged, "change time"}};
    std::string names;
    for (const auto& bit : bits) {
        if ((changed & bit.Bit) != 0) {
            names += names.empty() ? bit.Name : std::string(", ") + bit.Name;
            // Each named bit is cleared, so what remains after the loop is exactly the bits the
            // table does not know.
            changed &= ~bit.Bit;
        }
    }
    // An unknown bit alone still makes the text non-empty, so it can't pass for "nothing" and a
    // stray bit fails the test.
    if (changed != 0) {
        names += " and unknown bits " + std::to_string(changed);
    }
    return names.empty() ? "nothing" : names;
}

// Each row changes a copy of the same identity and names all that must be reported. Device and
// file number both count as place, and either half of a stamp is enough to report that stamp.
TEST(IdentityCompare, TellsExactlyWhatChanged) {
    const struct {
        const char* Name;
        void (*Change)(FileIdentity*);
        const char* Changed;
    } cases[] = {
        {"nothing", [](FileIdentity*) {}, "nothing"},
        {"device", [](FileIdentity* id) { id->Device++; }, "place"},
        {"file number", [](FileIdentity* id) { id->Inode++; }, "place"},
        {"owner", [](FileIdentity* id) { id->Owner = 0; }, "owner"},
        {"group", [](FileIdentity* id) { id->Group = 0; }, "group"},
        {"mode", [](FileIdentity* id) { id->Mode = 0100644; }, "mode"},
        {"size", [](FileIdentity* id) { id->Size--; }, "size"},
        {"modify seconds", [](FileIdentity* id) { id->ModifyTime.Seconds++; }, "modify time"},
        {"modify nanoseconds", [](FileIdentity* id) { id->ModifyTime.Nanoseconds++; },
         "modify time"},
        {"change nanoseconds", [](FileIdentity* id) { id->ChangeTime.Nanoseconds++; },
         "change time"},
        {"a write",
         [](FileIdentity* id) {
             id->Size++;
             id->ModifyTime.Seconds++;
             id->ChangeTime.Seconds++;
         },
         "size, modify time, change time"},
        {"replaced by another's copy",
         [](FileIdentity* id) {
             id->Inode++;
             id->Owner++;
             id->Group++;
         },
         "place, owner, group"},
    };
    for (const auto& c : cases) {
        FileIdentity now = Seen();
        c.Change(&now);
        EXPECT_EQ(Names(IdentityChanges(Seen(), now)), c.Changed) << c.Name;
        // The compare must not depend on direction: the row that shrinks the size is seen here as
        // growth, and a newer stamp as an older one.
        EXPECT_EQ(Names(IdentityChanges(now, Seen())), c.Changed) << c.Name << ", reversed";
    }
}

TEST(IdentityCompare, ASlotLeavesOutTheChangeTimeOnlyWhereItIsNotKept) {
    FileSlot slot{};
    slot.Identity = Seen();
    FileIdentity now = Seen();
    now.ChangeTime.Seconds++;
    EXPECT_EQ(Names(ChangedSinceOpen(&slot, now, true)), "change time");
    EXPECT_EQ(Names(ChangedSinceOpen(&slot, now, false)), "nothing");
    // The change time still differs here, so the last check shows that passing false hides that
    // one difference and no other.
    now.Mode = 0100600;
    EXPECT_EQ(Names(ChangedSinceOpen(&slot, now, false)), "mode");
}

// A file to copy, held in memory with the runs of data its system tells of
// (none: it tells of no holes), and the copy, each write logged.
struct CopyMemory {
    std::vector<uint8_t> From;
    // Half-open runs, start included and end not, in ascending order; the search below takes the
    // first run that ends after the offset.
    std::vector<std::pair<int64_t, int64_t>> Data;
    // The most bytes one write takes. The default is far above any block written here, so writes
    // are whole unless a case lowers it; 0 makes each write succeed while putting nothing.
    int MaxPut = 1 << 30;
    std::vector<uint8_t> To;
    std::string Writes;
};
// Global because the calls below capture nothing and ignore the handles they are given. Each test
// assigns it whole before copying, so nothing is left over from the case before.
CopyMemory Copy;

const CopyCalls MemoryCopy = {
    [](int64_t, int64_t at) -> int64_t {
        // Finds the next data at or after an offset. With runs 0-100 and 50000-50100, offset 100
        // is past the first run and gives 50000; offset 50020 lies inside a run and gives itself;
        // 50100 gives -1, no more data.
        for (const auto& [start, end] : Copy.Data) {
            if (at < end) {
                return std::max(at, start);
            }
        }
        return -1;
    },
    [](int64_t, uint8_t* dest, int count, int64_t at, int* got) {
        // At the end of the file the count comes out as 0 with IoOk, so a file that has become
        // shorter shows only as a read that got nothing.
        const int64_t left = static_cast<int64_t>(Copy.From.size()) - at;
        *got = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(count, left)));
        std::copy_n(Copy.From.begin() + at, *got, dest);
        return IoOk;
    },
    [](int64_t, const uint8_t* source, int count, int64_t at, int* put) {
        *put = std::min(count, Copy.MaxPut);
        // Growing fills the gap with zeros, as a file does when written past its end. A block
        // skipped by the copy therefore reads as zeros once a later block is written.
        if (Copy.To.size() < static_cast<size_t>(at + *put)) {
            Copy.To.resize(static_cast<size_t>(at + *put));
        }
        std::copy_n(source, *put, Copy.To.begin() + at);
        Copy.Writes +=
            (Copy.Writes.empty() ? "@" : " @") + std::to_string(at) + "+" + std::to_string(*put);
        return IoOk;
    },
    [](int64_t, int64_t size) {
        // Gives the copy its full length when nothing is written at the end: in the row with a
        // hole to the end, the one write stops at 16384 and the size of 30000 can come only from
        // here.
        Copy.To.resize(static_cast<size_t>(size));
        return IoOk;
    },
};

// Bytes run from 1 to 251 and repeat, so a zero occurs only in the ranges asked for. As 251 does
// not divide the block size of 16384, a block copied to another block's place would show.
std::vector<uint8_t> Pattern(size_t size, std::vector<std::pair<size_t, size_t>> zeros = {}) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; i++) {
        bytes[i] = static_cast<uint8_t>(i % 251 + 1);
    }
    for (const auto& [start, end] : zeros) {
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                  bytes.begin() + static_cast<std::ptrdiff_t>(end), 0);
    }
    return bytes;
}

// The log shows what was written, the final compare that the skipped parts still read as zeros. A
// block is left out only when it is all zeros: with data told for 0-100, the first write still
// covers 16384 bytes, and the next starts at the following run, 50000.
TEST(BlockCopy, CopiesEveryByteAndWritesNoHoleOrBlockOfZeros) {
    const struct {
        const char* Name;
        std::vector<uint8_t> From;
        std::vector<std::pair<int64_t, int64_t>> Data;
        int MaxPut;
        const char* Writes;
    } cases[] = {
        {"data only", Pattern(40000), {}, 1 << 30, "@0+16384 @16384+16384 @32768+7232"},
        {"a block of zeros", Pattern(32868, {{16384, 32768}}), {}, 1 << 30, "@0+16384 @32768+100"},
        {"a hole told",
         Pattern(50100, {{100, 50000}}),
         {{0, 100}, {50000, 50100}},
         1 << 30,
         "@0+16384 @50000+100"},
        {"a hole to the end", Pattern(30000, {{10, 30000}}), {{0, 10}}, 1 << 30, "@0+16384"},
        {"short writes go on", Pattern(3000), {}, 1000, "@0+1000 @1000+1000 @2000+1000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Copy = {c.From, c.Data, c.MaxPut, {}, ""};
        // A row without runs drops the search call altogether. Kept with an empty list, it would
        // answer -1 and so tell of a file that is all hole.
        const CopyCalls calls = c.Data.empty() ? CopyCalls{nullptr, MemoryCopy.ReadAt,
                                                           MemoryCopy.WriteAt, MemoryCopy.SetSize}
                                               : MemoryCopy;
        EXPECT_EQ(CopyInBlocks(3, 4, static_cast<int64_t>(c.From.size()), calls), IoOk);
        EXPECT_EQ(Copy.Writes, c.Writes);
        EXPECT_TRUE(Copy.To == c.From) << "the copy differs from the file";
    }
}

// Both cases get IoOk with a count of 0 from the calls, so the copy must treat no progress as an
// error of its own: 10000 bytes where 20000 were expected is a read fault, a write that puts
// nothing is a full disk.
TEST(BlockCopy, RefusesAFileShorterThanItWasAndAWriteThatPutsNothing) {
    const CopyCalls calls = {nullptr, MemoryCopy.ReadAt, MemoryCopy.WriteAt, MemoryCopy.SetSize};
    Copy = {Pattern(10000), {}, 1 << 30, {}, ""};
    EXPECT_EQ(CopyInBlocks(3, 4, 20000, calls), IoReadFault);
    Copy = {Pattern(10000), {}, 0, {}, ""};
    EXPECT_EQ(CopyInBlocks(3, 4, 10000, calls), IoDiskFull);
}

// Each step of a backup logged by name; the one named in Failing fails.
std::string Log;
std::string Failing;

// Logs before it fails, so the failing step stands in the log ahead of the steps that undo it. An
// empty Failing matches no step.
int Step(const char* name) {
    Log += Log.empty() ? name : std::string(" ") + name;
    return Failing == name ? IoWriteFault : IoOk;
}

// The two undoing calls return nothing, so they can't change the result of the backup. The drop
// call logs whether the backup already had its final name.
BackupCalls Logged(bool closeFirst) {
    BackupCalls calls = {
        [](BackupWork*) { return Step("create"); },
        [](BackupWork*) { return Step("bytes"); },
        [](BackupWork*) { return Step("owner"); },
        [](BackupWork*) { return Step("time"); },
        [](BackupWork*) { return Step("flush"); },
        closeFirst,
        [](BackupWork*) { return Step("attributes"); },
        [](BackupWork*) { return Step("close"); },
        [](BackupWork*) { return Step("name"); },
        [](BackupWork*, bool named) { Step(named ? "drop-named" : "drop"); },
        [](BackupWork*) { return Step("folder"); },
        [](BackupWork*) { Step("unname"); },
    };
    return calls;
}

// Until the name is given, a failure drops the work file; afterwards the name itself must be taken
// back, hence "unname" when the late close or the folder flush fails. With close first, no row
// closes twice, even when close is the step that fails. A failed create leaves nothing to undo.
TEST(BackupSequence, MakesEachStepInOrderAndUndoesWhatAFailureLeaves) {
    const struct {
        const char* Failing;
        bool CloseFirst;
        const char* Steps;
    } cases[] = {
        {"", false, "create bytes owner time flush name drop-named close folder"},
        {"create", false, "create"},
        {"bytes", false, "create bytes drop close"},
        {"owner", false, "create bytes owner drop close"},
        {"time", false, "create bytes owner time drop close"},
        {"flush", false, "create bytes owner time flush drop close"},
        {"name", false, "create bytes owner time flush name drop close"},
        {"close", false, "create bytes owner time flush name drop-named close unname"},
        {"folder", false, "create bytes owner time flush name drop-named close folder unname"},
        {"", true, "create bytes owner time flush close attributes name drop-named folder"},
        {"flush", true, "create bytes owner time flush close drop"},
        {"close", true, "create bytes owner time flush close drop"},
        {"attributes", true, "create bytes owner time flush close attributes drop"},
        {"name", true, "create bytes owner time flush close attributes name drop"},
        {"folder", true,
         "create bytes owner time flush close attributes name drop-named folder unname"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Failing) + (c.CloseFirst ? ", closed first" : ""));
        Log.clear();
        Failing = c.Failing;
        BackupWork work = {};
        // The caller gets the failing step's error, whatever undoing follows it.
        EXPECT_EQ(BackupInOrder(&work, Logged(c.CloseFirst)),
                  Failing.empty() ? IoOk : IoWriteFault);
        EXPECT_EQ(Log, c.Steps);
    }
}

// A null call is passed over and the rest keep their order. RemoveName may be null too, though
// with no step failing here it would not be reached.
TEST(BackupSequence, SkipsTheStepsALayerHasNot) {
    BackupCalls calls = Logged(true);
    calls.OwnerAndMode = nullptr;
    calls.AfterClose = nullptr;
    calls.FlushFolder = nullptr;
    calls.RemoveName = nullptr;
    Log.clear();
    Failing.clear();
    BackupWork work = {};
    EXPECT_EQ(BackupInOrder(&work, calls), IoOk);
    EXPECT_EQ(Log, "create bytes time flush close name drop-named");
}

}  // namespace
