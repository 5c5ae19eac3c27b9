// The Windows console's key events in the form the rest of the program reads
// keys in: a character as its byte, an extended key as 0 and its PC scan
// code, as a DOS console gives them. Needs no Windows header, so that every
// build tests it.
#pragma once

#include <cstdint>

// The fields of a console KEY_EVENT_RECORD that the translation uses.
struct Win32KeyEvent {
    bool KeyDown;
    uint16_t VirtualKey;    // wVirtualKeyCode
    uint16_t ScanCode;      // wVirtualScanCode
    uint8_t Char;           // uChar.AsciiChar, in the console's input code page
    uint32_t ControlState;  // dwControlKeyState
};

// dwControlKeyState bits.
constexpr uint32_t Win32RightAlt = 0x1;
constexpr uint32_t Win32LeftAlt = 0x2;
constexpr uint32_t Win32RightCtrl = 0x4;
constexpr uint32_t Win32LeftCtrl = 0x8;
constexpr uint32_t Win32Shift = 0x10;
constexpr uint32_t Win32NumLock = 0x20;
constexpr uint32_t Win32Enhanced = 0x100;

// Puts the key codes of one event into `codes` and returns how many there
// are: 0 (a release, a modifier key alone, a key without a code), 1 (a
// character) or 2 (0 and a scan code).
int TranslateKeyEvent(const Win32KeyEvent& event, uint8_t codes[2]);
