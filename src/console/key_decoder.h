// Turns terminal input bytes into key presses. An escape sequence is one key
// and comes out in the two-code form of extended keys: 0, then a code (the PC
// scan code where one exists). A lone ESC is the key 27.
#pragma once

#include <cstdint>

// Wait for the rest of an escape sequence, in milliseconds.
constexpr int EscapeWaitMs = 50;

// Extended code given to a sequence that names no known key.
constexpr uint8_t UnknownKeyCode = 1;
// Extended code of a NUL byte typed on a terminal (Ctrl+@ on a PC).
constexpr uint8_t NulKeyCode = 3;

struct KeyPress {
    bool Extended;  // true: Code is the second half of an extended key
    uint8_t Code;
};

// A source of input bytes as ConsolePort::ReadByte delivers them (end of
// input must stay ended), with room to hand a few bytes back.
constexpr int MaxHandedBack = 4;

struct ByteSource {
    int (*ReadByte)(int timeoutMs);
    int HandedBack[MaxHandedBack];  // read next from the last one down
    int HandedBackCount;
};

int NextByte(ByteSource* source, int timeoutMs);
// Hands a byte back; the next NextByte returns it first.
void HandBack(ByteSource* source, int byte);

// Reads one key press. Returns false at end of input, also when it comes in
// the middle of a key. On a terminal a NUL byte is one extended key; from a
// pipe a NUL byte and the byte after it are.
bool DecodeKey(ByteSource* source, bool terminal, KeyPress* key);
