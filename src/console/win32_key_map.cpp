#include "win32_key_map.h"

namespace {

// Virtual-key codes of winuser.h, by value.
constexpr uint16_t VkTab = 0x09;
constexpr uint16_t VkMenu = 0x12;  // Alt
constexpr uint16_t VkPrior = 0x21;
constexpr uint16_t VkNext = 0x22;
constexpr uint16_t VkEnd = 0x23;
constexpr uint16_t VkHome = 0x24;
constexpr uint16_t VkLeft = 0x25;
constexpr uint16_t VkUp = 0x26;
constexpr uint16_t VkRight = 0x27;
constexpr uint16_t VkDown = 0x28;
constexpr uint16_t VkInsert = 0x2D;
constexpr uint16_t VkDelete = 0x2E;
constexpr uint16_t Vk2 = 0x32;
constexpr uint16_t VkF1 = 0x70;
constexpr uint16_t VkF10 = 0x79;
constexpr uint16_t VkF11 = 0x7A;
constexpr uint16_t VkF12 = 0x7B;

// The scan codes that a PC BIOS gives a key alone and with Shift, Ctrl or
// Alt held.
struct ExtendedKey {
    uint16_t VirtualKey;
    uint8_t Plain, WithShift, WithCtrl, WithAlt;
};

constexpr ExtendedKey ExtendedKeys[] = {
    {VkHome, 0x47, 0x47, 0x77, 0x97},   {VkUp, 0x48, 0x48, 0x8D, 0x98},
    {VkPrior, 0x49, 0x49, 0x84, 0x99},  {VkLeft, 0x4B, 0x4B, 0x73, 0x9B},
    {VkRight, 0x4D, 0x4D, 0x74, 0x9D},  {VkEnd, 0x4F, 0x4F, 0x75, 0x9F},
    {VkDown, 0x50, 0x50, 0x91, 0xA0},   {VkNext, 0x51, 0x51, 0x76, 0xA1},
    {VkInsert, 0x52, 0x52, 0x92, 0xA2}, {VkDelete, 0x53, 0x53, 0x93, 0xA3},
    {VkF11, 0x85, 0x87, 0x89, 0x8B},    {VkF12, 0x86, 0x88, 0x8A, 0x8C},
};

// Scan codes of the top row's digit keys 1 to 0, then - and =; with Alt the
// BIOS gives them codes of their own.
constexpr uint16_t FirstDigitScan = 0x02;
constexpr uint16_t LastDigitRowScan = 0x0D;
constexpr uint8_t AltDigitRowCodes = 0x78;

// Codes a DOS console gives where the system has no character.
constexpr uint8_t NulKey = 0x03;      // Ctrl+@ (Ctrl+2)
constexpr uint8_t BackTabKey = 0x0F;  // Shift+Tab

int Pair(uint8_t code, uint8_t codes[2]) {
    codes[0] = 0;
    codes[1] = code;
    return 2;
}

bool Has(uint32_t state, uint32_t bits) {
    return (state & bits) != 0;
}

}  // namespace

int TranslateKeyEvent(const Win32KeyEvent& event, uint8_t codes[2]) {
    const uint32_t state = event.ControlState;
    const bool alt = Has(state, Win32LeftAlt | Win32RightAlt);
    const bool ctrl = Has(state, Win32LeftCtrl | Win32RightCtrl);
    const bool shift = Has(state, Win32Shift);
    if (!event.KeyDown) {
        // A character typed as Alt and keypad digits arrives with the
        // release of Alt.
        if (event.VirtualKey == VkMenu && event.Char != 0) {
            codes[0] = event.Char;
            return 1;
        }
        return 0;
    }
    for (const ExtendedKey& k : ExtendedKeys) {
        if (k.VirtualKey == event.VirtualKey && event.Char == 0) {
            return Pair(alt ? k.WithAlt : ctrl ? k.WithCtrl : shift ? k.WithShift : k.Plain, codes);
        }
    }
    if (event.VirtualKey >= VkF1 && event.VirtualKey <= VkF10) {
        uint8_t n = static_cast<uint8_t>(event.VirtualKey - VkF1);
        return Pair(static_cast<uint8_t>((alt     ? 0x68
                                          : ctrl  ? 0x5E
                                          : shift ? 0x54
                                                  : 0x3B) +
                                         n),
                    codes);
    }
    if (event.Char == 0) {
        if (ctrl && !alt && event.VirtualKey == Vk2) {
            return Pair(NulKey, codes);
        }
        return 0;
    }
    // Alt with a character key (but not AltGr, which is Ctrl and Alt and
    // types characters) gives the key's scan code, as on DOS.
    if (alt && !ctrl) {
        uint16_t scan = event.ScanCode;
        if (scan >= FirstDigitScan && scan <= LastDigitRowScan) {
            return Pair(static_cast<uint8_t>(AltDigitRowCodes + (scan - FirstDigitScan)), codes);
        }
        return Pair(static_cast<uint8_t>(scan), codes);
    }
    if (event.VirtualKey == VkTab && shift) {
        return Pair(BackTabKey, codes);
    }
    codes[0] = event.Char;
    return 1;
}
