// The portable part of the file layer: what the identity compare tells
// changed, each thing on its own and together, and what a slot's compare
// leaves out.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/file_layer.h"

namespace {

// A fresh identity on each call, so a row can alter one copy and compare it with another. Owner
// and group are not 0 because rows set them to 0 as their change.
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

// Spells the bits out in the table's order, whatever order they were set in, so a row can be
// compared as text: size and modify time together give "size, modify time".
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
            // Each known bit is cleared once named; what is left over at the end is a bit the
            // table lacks, and it shows in the text instead of passing unnoticed.
            changed &= ~bit.Bit;
        }
    }
    if (changed != 0) {
        names += " and unknown bits " + std::to_string(changed);
    }
    return names.empty() ? "nothing" : names;
}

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
             // A new file number alone already means another place; the device stays the same
             // here.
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
        // The compare must tell a difference and not a direction: a size one byte smaller is one
        // byte larger when the two are swapped, and both have to give "size".
        EXPECT_EQ(Names(IdentityChanges(now, Seen())), c.Changed) << c.Name << ", reversed";
    }
}

// The last argument says whether the change time is kept. When it is false a differing change time
// is passed over, while the other differences are still told.
TEST(IdentityCompare, ASlotLeavesOutTheChangeTimeOnlyWhereItIsNotKept) {
    FileSlot slot{};
    slot.Identity = Seen();
    FileIdentity now = Seen();
    now.ChangeTime.Seconds++;
    EXPECT_EQ(Names(ChangedSinceOpen(&slot, now, true)), "change time");
    EXPECT_EQ(Names(ChangedSinceOpen(&slot, now, false)), "nothing");
    // The change time still differs from the slot's, so the answer "mode" alone shows that just
    // that one bit is left out.
    now.Mode = 0100600;
    EXPECT_EQ(Names(ChangedSinceOpen(&slot, now, false)), "mode");
}

}  // namespace
