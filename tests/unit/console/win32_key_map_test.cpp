// Windows console key events as the program reads keys: characters as bytes,
// extended keys as 0 and the scan code a DOS console gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/win32_key_map.h"
#include "unit/console/bios_key_codes.h"

namespace {

// Virtual-key and scan codes of the keys used below.
constexpr uint16_t VkReturn = 0x0D, VkShift = 0x10, VkControl = 0x11, VkMenu = 0x12;
constexpr uint16_t VkEscape = 0x1B, VkTab = 0x09;
constexpr uint16_t VkPrior = 0x21, VkNext = 0x22, VkEnd = 0x23, VkHome = 0x24;
constexpr uint16_t VkLeft = 0x25, VkUp = 0x26, VkRight = 0x27, VkDown = 0x28;
// Home and keypad 7 share scan code 0x47 in the rows below. With Num Lock on, the key arrives as
// VkNumpad7 with the character '7'; without it, as VkHome with no character, so the scan code
// alone does not decide the result.
constexpr uint16_t VkInsert = 0x2D, VkDelete = 0x2E, VkNumpad7 = 0x67;
// F11 and F12 do not give their own scan codes, unlike F1 to F10: the rows below pair scan codes
// 0x57 and 0x58 with the codes 0x85 and 0x86.
constexpr uint16_t VkF1 = 0x70, VkF5 = 0x74, VkF10 = 0x79, VkF11 = 0x7A, VkF12 = 0x7B;
// Keys that must give no codes at all, although their press events carry a virtual key and a scan
// code like those of other keys.
constexpr uint16_t VkCapital = 0x14, VkNumLock = 0x90, VkLWin = 0x5B;
constexpr uint16_t VkOem4 = 0xDB;  // the key that gives \ with AltGr on a German keyboard

constexpr uint32_t None = 0;
constexpr uint32_t Shift = Win32Shift;
// Ctrl and Alt stand for the left-hand keys only; the right-hand bits are named in full where a
// test needs them.
constexpr uint32_t Ctrl = Win32LeftCtrl;
constexpr uint32_t Alt = Win32LeftAlt;
// Windows reports AltGr as right Alt together with left Ctrl, so neither bit by itself tells it
// from a plain modifier.
constexpr uint32_t AltGr = Win32RightAlt | Win32LeftCtrl;
// The Enhanced bit marks the separate cursor block, and keypad Enter, whose scan codes are those
// of keys elsewhere on the keyboard.
constexpr uint32_t Grey = Win32Enhanced;
constexpr uint32_t NumLock = Win32NumLock;

struct KeyCase {
    const char* Name;
    Win32KeyEvent Event;
    // One byte for a character, 0 and then a code for an extended key, empty for an event that is
    // no key. The leading 0 is what tells Up, {0, 0x48}, from the letter H, which is 0x48 by
    // itself.
    std::vector<int> Codes;
};

// Builds a key press; releases are written out as brace lists in the cases, since the first member
// is always true here. A ch of 0 means that the key types no character.
Win32KeyEvent Down(uint16_t vk, uint16_t scan, uint8_t ch, uint32_t state = None) {
    return {true, vk, scan, ch, state};
}

TEST(Win32KeyMap, KeyEventsGiveTheCodesOfADosConsole) {
    const KeyCase cases[] = {
        {"letter", Down('Q', 0x10, 'q'), {'q'}},
        {"upper-case letter", Down('Q', 0x10, 'Q', Shift), {'Q'}},
        {"Enter", Down(VkReturn, 0x1C, 13), {13}},
        {"keypad Enter", Down(VkReturn, 0x1C, 13, Grey), {13}},
        {"Esc at once", Down(VkEscape, 0x01, 27), {27}},
        {"Ctrl+A", Down('A', 0x1E, 1, Ctrl), {1}},
        {"byte above 127", Down(0xBA, 0x27, 0x94), {0x94}},
        {"AltGr types a character", Down(VkOem4, 0x0C, '\\', AltGr), {'\\'}},
        {"keypad 7 with NumLock", Down(VkNumpad7, 0x47, '7', NumLock), {'7'}},
        {"Up", Down(VkUp, 0x48, 0, Grey), {0, 0x48}},
        {"Down", Down(VkDown, 0x50, 0, Grey), {0, 0x50}},
        {"Left", Down(VkLeft, 0x4B, 0, Grey), {0, 0x4B}},
        {"Right", Down(VkRight, 0x4D, 0, Grey), {0, 0x4D}},
        {"Home", Down(VkHome, 0x47, 0, Grey), {0, 0x47}},
        {"End", Down(VkEnd, 0x4F, 0, Grey), {0, 0x4F}},
        {"PgUp", Down(VkPrior, 0x49, 0, Grey), {0, 0x49}},
        {"PgDn", Down(VkNext, 0x51, 0, Grey), {0, 0x51}},
        {"Ins", Down(VkInsert, 0x52, 0, Grey), {0, 0x52}},
        {"Del", Down(VkDelete, 0x53, 0, Grey), {0, 0x53}},
        {"keypad Home without NumLock", Down(VkHome, 0x47, 0), {0, 0x47}},
        {"keypad Del without NumLock", Down(VkDelete, 0x53, 0), {0, 0x53}},
        {"Shift+Up", Down(VkUp, 0x48, 0, Grey | Shift), {0, 0x48}},
        {"Ctrl+Left", Down(VkLeft, 0x4B, 0, Grey | Ctrl), {0, 0x73}},
        {"Ctrl+PgUp", Down(VkPrior, 0x49, 0, Grey | Ctrl), {0, 0x84}},
        {"Alt+Del", Down(VkDelete, 0x53, 0, Grey | Alt), {0, 0xA3}},
        {"F1", Down(VkF1, 0x3B, 0), {0, 0x3B}},
        {"F10", Down(VkF10, 0x44, 0), {0, 0x44}},
        {"Shift+F1", Down(VkF1, 0x3B, 0, Shift), {0, 0x54}},
        {"Ctrl+F5", Down(VkF5, 0x3F, 0, Ctrl), {0, 0x62}},
        {"Alt+F10", Down(VkF10, 0x44, 0, Alt), {0, 0x71}},
        {"F11", Down(VkF11, 0x57, 0), {0, 0x85}},
        {"F12", Down(VkF12, 0x58, 0), {0, 0x86}},
        {"Shift+F12", Down(VkF12, 0x58, 0, Shift), {0, 0x88}},
        {"Alt+F11", Down(VkF11, 0x57, 0, Alt), {0, 0x8B}},
        {"Alt+X", Down('X', 0x2D, 'x', Alt), {0, 0x2D}},
        {"Alt+1", Down('1', 0x02, '1', Alt), {0, 0x78}},
        {"Alt+=", Down(0xBB, 0x0D, '=', Alt), {0, 0x83}},
        {"Ctrl+2 is the NUL key", Down('2', 0x03, 0, Ctrl), {0, 3}},
        {"Shift+Tab", Down(VkTab, 0x0F, 9, Shift), {0, 0x0F}},
        {"Tab", Down(VkTab, 0x0F, 9), {9}},
        {"Shift alone", Down(VkShift, 0x2A, 0, Shift), {}},
        {"Ctrl alone", Down(VkControl, 0x1D, 0, Ctrl), {}},
        {"Alt alone", Down(VkMenu, 0x38, 0, Alt), {}},
        {"Caps Lock", Down(VkCapital, 0x3A, 0), {}},
        {"Num Lock", Down(VkNumLock, 0x45, 0, Grey), {}},
        {"Windows key", Down(VkLWin, 0x5B, 0, Grey), {}},
        {"release of a letter", {false, 'Q', 0x10, 'q', None}, {}},
        {"release of Up", {false, VkUp, 0x48, 0, Grey}, {}},
        {"Alt and keypad digits: the character comes with Alt's release",
         {false, VkMenu, 0x38, 0xE9, NumLock},
         {0xE9}},
    };
    for (const KeyCase& c : cases) {
        // The filler 0xEE is in no expected result of this test, so a byte that is counted but not
        // written shows up as a mismatch.
        uint8_t codes[2] = {0xEE, 0xEE};
        int n = TranslateKeyEvent(c.Event, codes);
        // The count is used only when it is 0 to 2, so that a wrong one cannot make the vector
        // read past the two-byte array; any other count gives an empty list.
        std::vector<int> got(codes, codes + (n >= 0 && n <= 2 ? n : 0));
        EXPECT_EQ(got, c.Codes) << c.Name;
    }
}

// Every extended key with every modifier, from the PC BIOS's list. Either
// Ctrl and either Alt count; held together, Alt is taken before Ctrl and Ctrl
// before Shift, as the BIOS takes them. The grey keys' Enhanced bit and Num
// Lock change nothing.
enum class Held { None, Shift, Ctrl, Alt };

// Shift+Ctrl expects the Ctrl code and every row that holds Alt expects the Alt code. The Ctrl+Alt
// row mixes right Ctrl with left Alt, so that it differs from the AltGr row in both bits.
const struct {
    const char* Name;
    uint32_t State;
    Held Gives;  // whose code the key then has
} kModifiers[] = {
    {"alone", None, Held::None},
    {"Shift", Win32Shift, Held::Shift},
    {"left Ctrl", Win32LeftCtrl, Held::Ctrl},
    {"right Ctrl", Win32RightCtrl, Held::Ctrl},
    {"left Alt", Win32LeftAlt, Held::Alt},
    {"right Alt", Win32RightAlt, Held::Alt},
    {"Shift+Ctrl", Win32Shift | Win32LeftCtrl, Held::Ctrl},
    {"Shift+Alt", Win32Shift | Win32LeftAlt, Held::Alt},
    {"Ctrl+Alt", Win32RightCtrl | Win32LeftAlt, Held::Alt},
    {"AltGr", Win32LeftCtrl | Win32RightAlt, Held::Alt},
    {"Shift+Ctrl+Alt", Win32Shift | Win32LeftCtrl | Win32LeftAlt, Held::Alt},
};

TEST(Win32KeyMap, EveryExtendedKeyWithEveryModifierHasItsBiosCode) {
    for (const BiosKey& k : kBiosKeys) {
        for (const auto& m : kModifiers) {
            // The expected code does not depend on extra: each key and modifier pair is sent four
            // times and must give the same answer each time.
            for (uint32_t extra : {0u, Win32Enhanced, Win32NumLock, Win32Enhanced | Win32NumLock}) {
                uint8_t want = m.Gives == Held::Alt     ? k.WithAlt
                               : m.Gives == Held::Ctrl  ? k.WithCtrl
                               : m.Gives == Held::Shift ? k.WithShift
                                                        : k.Plain;
                uint8_t codes[2] = {0xEE, 0xEE};
                int n =
                    TranslateKeyEvent(Down(k.VirtualKey, k.ScanCode, 0, m.State | extra), codes);
                // Two codes are always expected here, so any count other than 2 fails the
                // comparison.
                std::vector<int> got(codes, codes + (n >= 0 && n <= 2 ? n : 0));
                EXPECT_EQ(got, (std::vector<int>{0, want})) << k.Name << " " << m.Name << " (state "
                                                            << std::hex << (m.State | extra) << ")";
            }
        }
    }
}

// Alt with a character key gives the key's scan code, from the PC's list;
// the top row's 1 to 0, - and = have codes of their own. AltGr types the
// character.
TEST(Win32KeyMap, AltWithEveryLetterAndTopRowKeyHasItsBiosCode) {
    // For letters WithAlt repeats the scan code. For the top row it is the scan code plus 0x76: 1
    // has 0x02 and gives 0x78, = has 0x0D and gives 0x83. Letters and digits have their upper-case
    // ASCII value as virtual key, while - and = have codes of their own.
    const struct {
        char Char;
        uint16_t VirtualKey, ScanCode;
        uint8_t WithAlt;
    } keys[] = {
        {'q', 'Q', 0x10, 0x10},  {'w', 'W', 0x11, 0x11},  {'e', 'E', 0x12, 0x12},
        {'r', 'R', 0x13, 0x13},  {'t', 'T', 0x14, 0x14},  {'y', 'Y', 0x15, 0x15},
        {'u', 'U', 0x16, 0x16},  {'i', 'I', 0x17, 0x17},  {'o', 'O', 0x18, 0x18},
        {'p', 'P', 0x19, 0x19},  {'a', 'A', 0x1E, 0x1E},  {'s', 'S', 0x1F, 0x1F},
        {'d', 'D', 0x20, 0x20},  {'f', 'F', 0x21, 0x21},  {'g', 'G', 0x22, 0x22},
        {'h', 'H', 0x23, 0x23},  {'j', 'J', 0x24, 0x24},  {'k', 'K', 0x25, 0x25},
        {'l', 'L', 0x26, 0x26},  {'z', 'Z', 0x2C, 0x2C},  {'x', 'X', 0x2D, 0x2D},
        {'c', 'C', 0x2E, 0x2E},  {'v', 'V', 0x2F, 0x2F},  {'b', 'B', 0x30, 0x30},
        {'n', 'N', 0x31, 0x31},  {'m', 'M', 0x32, 0x32},  {'1', '1', 0x02, 0x78},
        {'2', '2', 0x03, 0x79},  {'3', '3', 0x04, 0x7A},  {'4', '4', 0x05, 0x7B},
        {'5', '5', 0x06, 0x7C},  {'6', '6', 0x07, 0x7D},  {'7', '7', 0x08, 0x7E},
        {'8', '8', 0x09, 0x7F},  {'9', '9', 0x0A, 0x80},  {'0', '0', 0x0B, 0x81},
        {'-', 0xBD, 0x0C, 0x82}, {'=', 0xBB, 0x0D, 0x83},
    };
    for (const auto& k : keys) {
        // Right Alt without left Ctrl is an ordinary Alt, not AltGr, and Shift held with Alt does
        // not change the code.
        for (uint32_t alt : {Win32LeftAlt, Win32RightAlt, Win32LeftAlt | Win32Shift}) {
            uint8_t codes[2] = {0xEE, 0xEE};
            // The event carries the character as well, and the result must leave it out: Alt+q
            // gives {0, 0x10}, not 'q'.
            int n = TranslateKeyEvent(
                Down(k.VirtualKey, k.ScanCode, static_cast<uint8_t>(k.Char), alt), codes);
            std::vector<int> got(codes, codes + (n >= 0 && n <= 2 ? n : 0));
            EXPECT_EQ(got, (std::vector<int>{0, k.WithAlt}))
                << "Alt+" << k.Char << " state " << alt;
        }
        // The same event with left Ctrl added to right Alt must turn back into the single
        // character, with no leading 0. Together with the right Alt case above, this pins down
        // that the Ctrl bit makes the difference.
        uint8_t codes[2] = {0xEE, 0xEE};
        int n = TranslateKeyEvent(
            Down(k.VirtualKey, k.ScanCode, static_cast<uint8_t>(k.Char), AltGr), codes);
        std::vector<int> got(codes, codes + (n >= 0 && n <= 2 ? n : 0));
        EXPECT_EQ(got, (std::vector<int>{static_cast<uint8_t>(k.Char)})) << "AltGr+" << k.Char;
    }
}

}  // namespace
