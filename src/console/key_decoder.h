// Turns terminal input bytes into key presses. An escape sequence is one key
// and comes out in the two-code form of extended keys: 0, then a code (the PC
// scan code where one exists). A lone ESC is the key 27; ESC followed at once
// by a printable byte, Tab or another sequence is Alt with that key.
#pragma once

#include <cstdint>

#include "console/pc_keys.h"

// Wait for the rest of an escape sequence, in milliseconds: long enough for
// a sequence torn apart on a slow link, short enough for a lone Esc.
constexpr int EscapeWaitMs = 150;

// A sequence that names no known key is the extended key UnknownKeyCode,
// a NUL byte typed on a terminal the extended key NulKeyCode.

struct KeyPress {
    bool Extended;  // true: Code is the second half of an extended key
    uint8_t Code;
};

// A source of input bytes as ConsolePort::ReadByte delivers them (end of
// input must stay ended), with room to hand a few items back: bytes, and
// ReadTimedOut for a pause that was seen after them.
constexpr int MaxHandedBack = 4;

struct ByteSource {
    int (*ReadByte)(int timeoutMs);
    int HandedBack[MaxHandedBack];  // read next from the last one down
    int HandedBackCount;
};

// The next byte, or ReadTimedOut / ReadEnded. A pause handed back answers
// only a read with a time limit; a read that waits for ever passes over it.
int NextByte(ByteSource* source, int timeoutMs);
// Hands a byte (or a pause) back; the next NextByte returns it first.
void HandBack(ByteSource* source, int item);
// Whether a byte handed back is waiting to be read again.
bool ByteHandedBack(ByteSource* source);

// Reads one key press. Returns false at end of input, also when it comes in
// the middle of a key. On a terminal a NUL byte is one extended key; from a
// pipe a NUL byte and the byte after it are.
bool DecodeKey(ByteSource* source, bool terminal, KeyPress* key);
