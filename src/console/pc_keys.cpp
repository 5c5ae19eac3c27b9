#include "console/pc_keys.h"

namespace {

constexpr uint8_t None = UnknownKeyCode;

}  // namespace

// Codes as the PC BIOS lists them; virtual-key codes of winuser.h, by value.
const PcKey PcKeys[NoPcKey] = {
    // Plain Shift Ctrl Alt  letter ~numbers console  virtual key
    {72, 72, 141, 152, 'A', 0, 0, 0, 0x26},    // Up
    {80, 80, 145, 160, 'B', 0, 0, 0, 0x28},    // Down
    {77, 77, 116, 157, 'C', 0, 0, 0, 0x27},    // Right
    {75, 75, 115, 155, 'D', 0, 0, 0, 0x25},    // Left
    {71, 71, 119, 151, 'H', 1, 7, 0, 0x24},    // Home
    {79, 79, 117, 159, 'F', 4, 8, 0, 0x23},    // End
    {73, 73, 132, 153, 0, 5, 0, 0, 0x21},      // PgUp
    {81, 81, 118, 161, 0, 6, 0, 0, 0x22},      // PgDn
    {82, 82, 146, 162, 0, 2, 0, 0, 0x2D},      // Ins
    {83, 83, 147, 163, 0, 3, 0, 0, 0x2E},      // Del
    {76, 76, 143, None, 'E', 0, 0, 0, 0},      // keypad 5
    {None, 15, 148, 165, 0, 0, 0, 0, 0},       // Tab: its extended forms only
    {59, 84, 94, 104, 'P', 11, 0, 'A', 0x70},  // F1
    {60, 85, 95, 105, 'Q', 12, 0, 'B', 0x71},  // F2
    {61, 86, 96, 106, 'R', 13, 0, 'C', 0x72},  // F3
    {62, 87, 97, 107, 'S', 14, 0, 'D', 0x73},  // F4
    {63, 88, 98, 108, 0, 15, 0, 'E', 0x74},    // F5
    {64, 89, 99, 109, 0, 17, 0, 0, 0x75},      // F6
    {65, 90, 100, 110, 0, 18, 0, 0, 0x76},     // F7
    {66, 91, 101, 111, 0, 19, 0, 0, 0x77},     // F8
    {67, 92, 102, 112, 0, 20, 0, 0, 0x78},     // F9
    {68, 93, 103, 113, 0, 21, 0, 0, 0x79},     // F10
    {133, 135, 137, 139, 0, 23, 0, 0, 0x7A},   // F11
    {134, 136, 138, 140, 0, 24, 0, 0, 0x7B},   // F12
};

uint8_t PcKeyCode(PcKeyId key, int modifiers) {
    if (key >= NoPcKey) {
        return UnknownKeyCode;
    }
    const PcKey& k = PcKeys[key];
    if (modifiers & AltKey) {
        return k.Alt;
    }
    if (modifiers & CtrlKey) {
        return k.Ctrl;
    }
    return (modifiers & ShiftKey) ? k.Shifted : k.Plain;
}

namespace {

// The first key whose `field` is `value`; a value of 0 names none.
template <typename Field>
PcKeyId Find(Field PcKey::*field, int value) {
    for (int i = 0; value != 0 && i < NoPcKey; i++) {
        if (PcKeys[i].*field == value) {
            return static_cast<PcKeyId>(i);
        }
    }
    return NoPcKey;
}

}  // namespace

PcKeyId PcKeyOfLetter(int letter) {
    return Find(&PcKey::Letter, letter);
}

PcKeyId PcKeyOfNumber(int number) {
    PcKeyId key = Find(&PcKey::Number, number);
    return key != NoPcKey ? key : Find(&PcKey::OtherNumber, number);
}

PcKeyId PcKeyOfConsoleLetter(int letter) {
    return Find(&PcKey::ConsoleLetter, letter);
}

PcKeyId PcKeyOfVirtualKey(uint16_t virtualKey) {
    return Find(&PcKey::VirtualKey, virtualKey);
}

namespace {

// The character keys of a US keyboard by row, each row from its first scan
// code on.
struct KeyRow {
    const char* Chars;
    uint8_t FirstScan;
};

constexpr KeyRow Rows[] = {
    {"1234567890-=", 0x02},
    {"qwertyuiop[]", 0x10},
    {"asdfghjkl;'`", 0x1E},
    {"\\zxcvbnm,./", 0x2B},
};

// The top row's 1 to 0, - and = with Alt.
constexpr uint8_t AltDigitRowCode = 0x78;

}  // namespace

uint8_t AltScanCode(uint16_t scan) {
    const KeyRow& top = Rows[0];
    if (scan >= top.FirstScan && scan < top.FirstScan + 12) {
        return static_cast<uint8_t>(AltDigitRowCode + (scan - top.FirstScan));
    }
    return static_cast<uint8_t>(scan);
}

uint8_t AltCharCode(int ch) {
    if (ch >= 'A' && ch <= 'Z') {
        ch = ch - 'A' + 'a';
    }
    for (const KeyRow& row : Rows) {
        for (int i = 0; row.Chars[i] != 0; i++) {
            if (row.Chars[i] == ch) {
                return AltScanCode(static_cast<uint16_t>(row.FirstScan + i));
            }
        }
    }
    return UnknownKeyCode;
}
