#include "console/line_editor.h"

#include "console/console.h"

namespace {

// The typed line being edited, while it is; the screen shows it after the
// prompt. Beyond its room a key is answered by the bell and dropped.
constexpr int TypedRoom = 1024;
uint8_t TypedText[TypedRoom];
int TypedCount = 0;
bool Typing = false;

constexpr uint8_t Esc = 27;

// The line ends with the input, its echo left as it stands.
int EndTyping() {
    Typing = false;
    return KeyEnd;
}

void EchoChar(const LineEditorIo& io, uint8_t ch) {
    io.Echo(&ch, 1);
}

void EchoTyped(void (*echo)(const uint8_t* bytes, int count), int from, int to) {
    for (int i = from; i < to; i++) {
        uint8_t shown = ShownByte(TypedText[i]);
        echo(&shown, 1);
    }
}

bool IsUtf8Continuation(uint8_t b) {
    return b >= 0x80 && b < 0xC0;
}

// Where the last character of the typed line begins.
int LastCharStart(const LineEditKeys& keys) {
    int i = TypedCount - 1;
    while (keys.Utf8 && i > 0 && IsUtf8Continuation(TypedText[i])) {
        i--;
    }
    return i;
}

// The columns that the echo of a character takes: one, and one more for
// each of its bytes shown as "?" after a byte shown as it is.
int EchoWidth(int from, int to) {
    int questions = 0;
    bool shown = false;
    for (int i = from; i < to; i++) {
        if (IsControlByte(TypedText[i])) {
            questions++;
        } else {
            shown = true;
        }
    }
    return questions + (shown ? 1 : 0);
}

void RubOutLastChar(const LineEditorIo& io, const LineEditKeys& keys) {
    int start = LastCharStart(keys);
    for (int w = EchoWidth(start, TypedCount); w > 0; w--) {
        io.Echo(reinterpret_cast<const uint8_t*>("\b \b"), 3);
    }
    TypedCount = start;
}

// Letters, digits and "_" make words for the word-erase key, as the
// terminal's own line editing counts them (Latin-1 letters included).
bool IsWordByte(uint8_t b) {
    return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' ||
           (b >= 0xC0 && b != 0xD7 && b != 0xF7);
}

void RubOutWord(const LineEditorIo& io, const LineEditKeys& keys) {
    bool inWord = false;
    while (TypedCount > 0) {
        bool word = IsWordByte(TypedText[LastCharStart(keys)]);
        if (inWord && !word) {
            return;
        }
        inWord = inWord || word;
        RubOutLastChar(io, keys);
    }
}

}  // namespace

int EditTypedLine(const LineEditorIo& io, uint8_t* dest, int limit, const LineEditKeys& keys) {
    TypedCount = 0;
    Typing = true;
    uint8_t end = KeyCr;
    for (;;) {
        KeyPress key;
        if (!io.ReadKey(&key)) {
            return EndTyping();
        }
        uint8_t c = key.Extended ? Esc : key.Code;
        if (!key.Extended) {
            if (c == KeyBreak) {
                return EndTyping();
            }
            if (c == KeyCr || c == KeyLf) {
                end = c;
                EchoChar(io, end);
                break;
            }
            if (c == keys.Erase || c == keys.Kill || c == keys.WordErase) {
                if (c == keys.WordErase) {
                    RubOutWord(io, keys);
                } else if (TypedCount > 0) {
                    RubOutLastChar(io, keys);
                    while (c == keys.Kill && TypedCount > 0) {
                        RubOutLastChar(io, keys);
                    }
                }
                continue;
            }
            if (c == keys.EndOfInput) {
                if (TypedCount == 0) {
                    return EndTyping();
                }
                continue;
            }
        }
        if (TypedCount == TypedRoom) {
            EchoChar(io, KeyBel);
            continue;
        }
        TypedText[TypedCount++] = c;
        EchoTyped(io.Echo, TypedCount - 1, TypedCount);
    }
    Typing = false;
    // The line stays on the screen as it was shown, with its line end.
    for (int i = 0; i < TypedCount; i++) {
        uint8_t shown = ShownByte(TypedText[i]);
        io.Keep(&shown, 1);
    }
    io.Keep(&end, 1);
    int n = TypedCount < limit ? TypedCount : limit;
    for (int i = 0; i < n; i++) {
        dest[i] = TypedText[i];
    }
    return n;
}

void EchoTypedLine(void (*echo)(const uint8_t* bytes, int count)) {
    if (Typing) {
        EchoTyped(echo, 0, TypedCount);
    }
}

void ResetLineEditor() {
    Typing = false;
}
