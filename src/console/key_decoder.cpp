#include "console/key_decoder.h"

#include "console/console_port.h"
#include "console/pc_keys.h"

int NextByte(ByteSource* source, int timeoutMs) {
    while (source->HandedBackCount > 0) {
        source->HandedBackCount--;
        int item = source->HandedBack[source->HandedBackCount];
        if (item != ReadTimedOut || timeoutMs >= 0) {
            return item;
        }
    }
    return source->ReadByte(timeoutMs);
}

void HandBack(ByteSource* source, int item) {
    if ((item >= 0 || item == ReadTimedOut) && source->HandedBackCount < MaxHandedBack) {
        source->HandedBack[source->HandedBackCount] = item;
        source->HandedBackCount++;
    }
}

bool ByteHandedBack(ByteSource* source) {
    // A pause on top is stale once nobody is waiting for the rest of a key.
    while (source->HandedBackCount > 0 &&
           source->HandedBack[source->HandedBackCount - 1] == ReadTimedOut) {
        source->HandedBackCount--;
    }
    return source->HandedBackCount > 0;
}

namespace {

constexpr uint8_t Esc = 27;
constexpr uint8_t Tab = 9;

// xterm's modifier parameter: 1 + a bit mask of Shift 1, Alt 2, Ctrl 4,
// Meta 8 (taken as Alt).
int ModifiersOf(int parameter) {
    if (parameter < 2) {
        return 0;
    }
    int bits = parameter - 1;
    return ((bits & 1) ? ShiftKey : 0) | ((bits & (2 | 8)) ? AltKey : 0) |
           ((bits & 4) ? CtrlKey : 0);
}

// rxvt's cursor keys in lower case: Shift after ESC [, Ctrl after ESC O.
PcKeyId KeyOfLowerLetter(int final) {
    return final >= 'a' && final <= 'd' ? PcKeyOfLetter(final - 'a' + 'A') : NoPcKey;
}

void Extended(KeyPress* key, uint8_t code) {
    key->Extended = true;
    key->Code = code;
}

void Plain(KeyPress* key, uint8_t code) {
    key->Extended = false;
    key->Code = code;
}

bool IsParameter(int b) {
    return b >= 0x30 && b <= 0x3F;
}

bool IsIntermediate(int b) {
    return b >= 0x20 && b <= 0x2F;
}

bool IsFinal(int b) {
    return b >= 0x40 && b <= 0x7E;
}

bool IsDigit(int b) {
    return b >= '0' && b <= '9';
}

// Hands back a byte that cut a sequence short; a pause is used up by it.
void HandBackByte(ByteSource* source, int b) {
    if (b >= 0) {
        HandBack(source, b);
    }
}

// The parameters and final byte of a sequence, read up to its end.
struct Sequence {
    int Final;
    int Numbers[2];  // the first two parameters, 0 where absent
    int Count;       // how many parameters there are
    bool Plain;      // only digits and ';' before the final, no intermediate
};

enum class Read { Complete, CutShort, Ended };

// Reads parameter bytes (and, after ESC [, intermediate bytes) up to a final
// byte; `b` is the first byte after the introducer. rxvt's $ after a digit
// ends a sequence too. A pause or a byte that cannot belong to the sequence
// cuts it short; such a byte is handed back.
Read ReadSequence(ByteSource* source, int b, bool intermediates, Sequence* seq) {
    *seq = {0, {0, 0}, 0, true};
    bool afterDigit = false;
    bool inIntermediates = false;
    for (;;) {
        if (b == ReadEnded) {
            return Read::Ended;
        }
        if (IsFinal(b) || (b == '$' && afterDigit)) {
            seq->Final = b;
            return Read::Complete;
        }
        if (IsParameter(b) && !inIntermediates) {
            if (seq->Count == 0) {
                seq->Count = 1;
            }
            if (IsDigit(b)) {
                int i = seq->Count - 1;
                if (i < 2 && seq->Numbers[i] < 1000) {
                    seq->Numbers[i] = seq->Numbers[i] * 10 + (b - '0');
                }
                afterDigit = true;
            } else {
                if (b == ';') {
                    seq->Count++;
                } else {
                    seq->Plain = false;  // private markers and sub-parameters
                }
                afterDigit = false;
            }
        } else if (intermediates && IsIntermediate(b)) {
            inIntermediates = true;
            seq->Plain = false;
            afterDigit = false;
        } else {
            HandBackByte(source, b);
            return Read::CutShort;
        }
        b = NextByte(source, EscapeWaitMs);
    }
}

// The modifier parameter of a key named by its final letter: the last one.
int LetterModifiers(const Sequence& seq) {
    return seq.Count == 0 ? 0 : ModifiersOf(seq.Numbers[seq.Count - 1]);
}

// After ESC [ (modifiers: Alt when another ESC came first). ESC [ on its
// own is Alt+[.
bool DecodeCsi(ByteSource* source, KeyPress* key, int modifiers) {
    int b = NextByte(source, EscapeWaitMs);
    if (b == ReadEnded) {
        return false;
    }
    if (b == '[') {
        // The Linux console's F1 to F5: ESC [ [ A .. E
        int f = NextByte(source, EscapeWaitMs);
        if (f == ReadEnded) {
            return false;
        }
        PcKeyId k = PcKeyOfConsoleLetter(f);
        if (k != NoPcKey) {
            Extended(key, PcKeyCode(k, modifiers));
        } else {
            if (!IsFinal(f)) {
                HandBackByte(source, f);
            }
            Extended(key, UnknownKeyCode);
        }
        return true;
    }
    if (!IsParameter(b) && !IsIntermediate(b) && !IsFinal(b)) {
        HandBackByte(source, b);
        Extended(key, AltCharCode('['));
        return true;
    }
    Sequence seq;
    Read r = ReadSequence(source, b, true, &seq);
    if (r == Read::Ended) {
        return false;
    }
    PcKeyId k = NoPcKey;
    if (r == Read::Complete && seq.Plain && seq.Count <= 2) {
        switch (seq.Final) {
            case '~':
                k = PcKeyOfNumber(seq.Numbers[0]);
                modifiers |= ModifiersOf(seq.Numbers[1]);
                break;
            case '$':
                k = PcKeyOfNumber(seq.Numbers[0]);
                modifiers |= ShiftKey;
                break;
            case '^':
            case '@':
                if (seq.Count == 1) {
                    k = PcKeyOfNumber(seq.Numbers[0]);
                    modifiers |= seq.Final == '^' ? CtrlKey : CtrlKey | ShiftKey;
                }
                break;
            case 'Z':
                k = BackTabKey;
                modifiers |= ShiftKey | LetterModifiers(seq);
                break;
            case 'G':  // keypad 5 on the Linux console
                k = CenterKey;
                modifiers |= LetterModifiers(seq);
                break;
            default:
                k = PcKeyOfLetter(seq.Final);
                if (k == NoPcKey) {
                    k = KeyOfLowerLetter(seq.Final);
                    modifiers |= ShiftKey;
                }
                modifiers |= LetterModifiers(seq);
                break;
        }
    }
    Extended(key, PcKeyCode(k, modifiers));
    return true;
}

// After ESC O: a final letter, with xterm's or konsole's modifier
// parameters before it. ESC O on its own is Alt+O.
bool DecodeSs3(ByteSource* source, KeyPress* key, int modifiers) {
    int b = NextByte(source, EscapeWaitMs);
    if (b == ReadEnded) {
        return false;
    }
    if (!IsParameter(b) && !IsFinal(b)) {
        HandBackByte(source, b);
        Extended(key, AltCharCode('O'));
        return true;
    }
    Sequence seq;
    Read r = ReadSequence(source, b, false, &seq);
    if (r == Read::Ended) {
        return false;
    }
    PcKeyId k = NoPcKey;
    if (r == Read::Complete && seq.Plain && seq.Count <= 2) {
        k = PcKeyOfLetter(seq.Final);
        if (k == NoPcKey) {
            k = KeyOfLowerLetter(seq.Final);
            modifiers |= CtrlKey;
        }
        modifiers |= LetterModifiers(seq);
    }
    Extended(key, PcKeyCode(k, modifiers));
    return true;
}

// After ESC. End of input anywhere in a key ends the input: ESC and what
// followed it are not read as keys.
bool DecodeEscape(ByteSource* source, KeyPress* key) {
    int next = NextByte(source, EscapeWaitMs);
    if (next == ReadEnded) {
        return false;
    }
    if (next == '[') {
        return DecodeCsi(source, key, 0);
    }
    if (next == 'O') {
        return DecodeSs3(source, key, 0);
    }
    if (next == Esc) {
        // ESC and a whole sequence: Alt with that key. Otherwise the first
        // ESC is a key, and the second starts the next one, with the pause
        // or the byte that followed it.
        int third = NextByte(source, EscapeWaitMs);
        if (third == ReadEnded) {
            return false;
        }
        if (third == '[') {
            return DecodeCsi(source, key, AltKey);
        }
        if (third == 'O') {
            return DecodeSs3(source, key, AltKey);
        }
        HandBack(source, third);
        HandBack(source, Esc);
        Plain(key, Esc);
        return true;
    }
    if (next == Tab) {
        Extended(key, PcKeyCode(BackTabKey, AltKey));
        return true;
    }
    if (next >= 0x20 && next <= 0x7E) {
        Extended(key, AltCharCode(next));
        return true;
    }
    // A pause, or a byte that no Alt key sends: ESC alone.
    HandBackByte(source, next);
    Plain(key, Esc);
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
    if (b != Esc) {
        Plain(key, static_cast<uint8_t>(b));
        return true;
    }
    return DecodeEscape(source, key);
}
