#include "console/win32_key_map.h"

#include "console/pc_keys.h"

namespace {

// Virtual-key codes of winuser.h, by value.
constexpr uint16_t VkTab = 0x09;
constexpr uint16_t VkMenu = 0x12;  // Alt
constexpr uint16_t Vk2 = 0x32;
constexpr uint16_t VkF1 = 0x70;
constexpr uint16_t VkF10 = 0x79;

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
    const int modifiers = (alt ? AltKey : 0) | (ctrl ? CtrlKey : 0) | (shift ? ShiftKey : 0);
    // F1 to F10 are taken whatever character comes with them; the other
    // keys only when they type none.
    const PcKeyId key = PcKeyOfVirtualKey(event.VirtualKey);
    const bool functionKey = event.VirtualKey >= VkF1 && event.VirtualKey <= VkF10;
    if (key != NoPcKey && (event.Char == 0 || functionKey)) {
        return Pair(PcKeyCode(key, modifiers), codes);
    }
    if (event.Char == 0) {
        if (ctrl && !alt && event.VirtualKey == Vk2) {
            return Pair(NulKeyCode, codes);
        }
        return 0;
    }
    // Alt with a character key (but not AltGr, which is Ctrl and Alt and
    // types characters) gives the key's scan code, as on DOS.
    if (alt && !ctrl) {
        return Pair(AltScanCode(event.ScanCode), codes);
    }
    if (event.VirtualKey == VkTab && shift) {
        return Pair(PcKeyCode(BackTabKey, ShiftKey), codes);
    }
    codes[0] = event.Char;
    return 1;
}
