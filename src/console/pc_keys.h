// The PC's extended keys, each once: the code a PC gives it (the second half
// of the two-code form, 0 and a code) alone and with Shift, Ctrl or Alt, and
// the names it has elsewhere: the bytes a terminal sends for it and its
// Windows virtual-key code. The terminal decoder reads the list by byte
// sequence, the Windows key map by virtual-key code. Portable.
#pragma once

#include <cstdint>

// Code of a key the PC has no code for (and of a sequence that names no
// known key).
constexpr uint8_t UnknownKeyCode = 1;
// Code of the NUL key, Ctrl+@ (Ctrl+2) on a PC.
constexpr uint8_t NulKeyCode = 3;

// Modifier bits of a key. Where more than one is held, Alt counts before
// Ctrl, and Ctrl before Shift.
constexpr int ShiftKey = 1, AltKey = 2, CtrlKey = 4;

enum PcKeyId : uint8_t {
    UpKey,
    DownKey,
    RightKey,
    LeftKey,
    HomeKey,
    EndKey,
    PageUpKey,
    PageDownKey,
    InsertKey,
    DeleteKey,
    CenterKey,  // keypad 5
    BackTabKey,
    F1Key,
    F2Key,
    F3Key,
    F4Key,
    F5Key,
    F6Key,
    F7Key,
    F8Key,
    F9Key,
    F10Key,
    F11Key,
    F12Key,
    NoPcKey,
};

struct PcKey {
    uint8_t Plain, Shifted, Ctrl, Alt;  // UnknownKeyCode: none
    // A terminal's names: the final letter of ESC [ x and ESC O x, the
    // numbers of ESC [ n ~ (and of rxvt's $ ^ @ endings), the letter of the
    // Linux console's ESC [ [ x. 0: none.
    char Letter;
    uint8_t Number, OtherNumber;
    char ConsoleLetter;
    uint16_t VirtualKey;  // winuser.h's VK_ value; 0: none
};

// Indexed by PcKeyId.
extern const PcKey PcKeys[NoPcKey];

// The code of `key` with `modifiers` held; UnknownKeyCode for NoPcKey.
uint8_t PcKeyCode(PcKeyId key, int modifiers);
// The key named by a letter, a number, a Linux console letter or a
// virtual-key code; NoPcKey where none is.
PcKeyId PcKeyOfLetter(int letter);
PcKeyId PcKeyOfNumber(int number);
PcKeyId PcKeyOfConsoleLetter(int letter);
PcKeyId PcKeyOfVirtualKey(uint16_t virtualKey);

// Alt with a character key: the PC gives the key's scan code, but codes of
// their own to the top row's 1 to 0, - and =.
// The code of Alt with the key of scan code `scan`.
uint8_t AltScanCode(uint16_t scan);
// The code of Alt with the key that types `ch` on a US keyboard, letters in
// either case; UnknownKeyCode where no such key has a code.
uint8_t AltCharCode(int ch);
