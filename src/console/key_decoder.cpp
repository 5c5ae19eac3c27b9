#include "key_decoder.h"

#include "console_port.h"

int NextByte(ByteSource* source, int timeoutMs) {
    if (source->HandedBackCount > 0) {
        source->HandedBackCount--;
        return source->HandedBack[source->HandedBackCount];
    }
    return source->ReadByte(timeoutMs);
}

void HandBack(ByteSource* source, int byte) {
    if (byte >= 0 && source->HandedBackCount < MaxHandedBack) {
        source->HandedBack[source->HandedBackCount] = byte;
        source->HandedBackCount++;
    }
}

namespace {

struct FinalCode {
    uint8_t Final;
    uint8_t Code;
};

// ESC [ letter and ESC O letter: cursor keys, Home, End and F1 to F4.
constexpr FinalCode LetterKeys[] = {
    {'A', 72}, {'B', 80}, {'C', 77}, {'D', 75}, {'H', 71},
    {'F', 79}, {'P', 59}, {'Q', 60}, {'R', 61}, {'S', 62},
};

struct NumberCode {
    uint16_t Number;
    uint8_t Code;
};

// ESC [ number ~
constexpr NumberCode TildeKeys[] = {
    {1, 71},  {2, 82},  {3, 83},  {4, 79},  {5, 73},   {6, 81},   {7, 71},
    {8, 79},  {11, 59}, {12, 60}, {13, 61}, {14, 62},  {15, 63},  {17, 64},
    {18, 65}, {19, 66}, {20, 67}, {21, 68}, {23, 133}, {24, 134},
};

uint8_t LetterCode(int final) {
    for (const FinalCode& k : LetterKeys) {
        if (k.Final == final) {
            return k.Code;
        }
    }
    return UnknownKeyCode;
}

uint8_t TildeCode(int number) {
    for (const NumberCode& k : TildeKeys) {
        if (k.Number == number) {
            return k.Code;
        }
    }
    return UnknownKeyCode;
}

void Extended(KeyPress* key, uint8_t code) {
    key->Extended = true;
    key->Code = code;
}

void Plain(KeyPress* key, uint8_t code) {
    key->Extended = false;
    key->Code = code;
}

bool IsFinal(int b) {
    return b >= 0x40 && b <= 0x7E;
}

// After ESC [: parameter and intermediate bytes, then one final byte. The
// sequence is consumed whole; one cut short (by a pause or a byte that
// cannot belong to it) is an unknown key, and the cutting byte is handed back.
// Returns false at end of input: a key left unfinished is no key.
bool DecodeCsi(ByteSource* source, KeyPress* key) {
    int b = NextByte(source, EscapeWaitMs);
    if (b == '[') {
        // The Linux console's F1 to F5: ESC [ [ A .. E
        int f = NextByte(source, EscapeWaitMs);
        if (f == ReadEnded) {
            return false;
        }
        if (f >= 'A' && f <= 'E') {
            Extended(key, static_cast<uint8_t>(59 + (f - 'A')));
        } else if (IsFinal(f)) {
            Extended(key, UnknownKeyCode);
        } else {
            HandBack(source, f);
            Extended(key, UnknownKeyCode);
        }
        return true;
    }
    int firstNumber = 0;
    bool inFirst = true;
    while (b >= 0x20 && b <= 0x3F) {
        if (b >= '0' && b <= '9' && inFirst) {
            if (firstNumber < 1000) {
                firstNumber = firstNumber * 10 + (b - '0');
            }
        } else {
            inFirst = false;
        }
        b = NextByte(source, EscapeWaitMs);
    }
    if (b == ReadEnded) {
        return false;
    }
    if (IsFinal(b)) {
        Extended(key, b == '~' ? TildeCode(firstNumber) : LetterCode(b));
        return true;
    }
    HandBack(source, b);
    Extended(key, UnknownKeyCode);
    return true;
}

}  // namespace

bool DecodeKey(ByteSource* source, bool terminal, KeyPress* key) {
    int b = NextByte(source, -1);
    if (b == ReadEnded) {
        return false;
    }
    if (b == 0) {
        if (terminal) {
            Extended(key, NulKeyCode);
            return true;
        }
        int second = NextByte(source, -1);
        if (second == ReadEnded) {
            return false;
        }
        Extended(key, static_cast<uint8_t>(second));
        return true;
    }
    if (b != 27) {
        Plain(key, static_cast<uint8_t>(b));
        return true;
    }
    // End of input anywhere in a key ends the input: ESC and what followed
    // it are not read as keys.
    int next = NextByte(source, EscapeWaitMs);
    if (next == ReadEnded) {
        return false;
    }
    if (next == '[') {
        return DecodeCsi(source, key);
    }
    if (next == 'O') {
        int final = NextByte(source, EscapeWaitMs);
        if (final == ReadEnded) {
            return false;
        }
        if (IsFinal(final)) {
            Extended(key, LetterCode(final));
            return true;
        }
        // No sequence after all: ESC is a key, and O and what followed are
        // handed back to be read as keys in their turn.
        HandBack(source, final);
        HandBack(source, 'O');
        Plain(key, 27);
        return true;
    }
    HandBack(source, next);
    Plain(key, 27);
    return true;
}
