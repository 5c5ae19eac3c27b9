#include "console/quote.h"

#include <cstdint>

namespace {

bool IsControl(uint8_t b) {
    return b < 32 || (b >= 127 && b < 160);
}

// The letter of a C-style escape for `b`, or 0.
char EscapeLetter(uint8_t b) {
    switch (b) {
        case 7:
            return 'a';
        case 8:
            return 'b';
        case 9:
            return 't';
        case 10:
            return 'n';
        case 11:
            return 'v';
        case 12:
            return 'f';
        case 13:
            return 'r';
        case 27:
            return 'e';
        default:
            return 0;
    }
}

struct Out {
    char* Text;
    int Count;
};

void Put(Out* out, const char* text) {
    while (*text != 0) {
        out->Text[out->Count++] = *text++;
    }
}

void PutChar(Out* out, char ch) {
    out->Text[out->Count++] = ch;
}

}  // namespace

int QuoteArgument(const char* arg, char* out) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(arg);
    int shown = 0;
    bool control = false;
    while (bytes[shown] != 0 && shown < QuotedShownMax) {
        control = control || IsControl(bytes[shown]);
        shown++;
    }
    // An argument of exactly 80 bytes has its NUL here and gets no mark.
    bool shortened = bytes[shown] != 0;
    Out o = {out, 0};
    Put(&o, control ? "$'" : "'");
    for (int i = 0; i < shown; i++) {
        uint8_t b = bytes[i];
        if (!control) {
            // Plain quotes allow no escape inside, so they close, \' follows and they open again:
            // it's becomes 'it'\''s'.
            if (b == '\'') {
                Put(&o, "'\\''");
            } else {
                PutChar(&o, static_cast<char>(b));
            }
        } else if (b == '\\' || b == '\'') {
            PutChar(&o, '\\');
            // Tried before the hex form, since these bytes are control bytes too.
            PutChar(&o, static_cast<char>(b));
        } else if (char letter = EscapeLetter(b); letter != 0) {
            PutChar(&o, '\\');
            PutChar(&o, letter);
        } else if (IsControl(b)) {
            const char* hex = "0123456789abcdef";
            PutChar(&o, '\\');
            PutChar(&o, 'x');
            // Byte 31 splits into 1 and 15, hence \x1f.
            PutChar(&o, hex[b >> 4]);
            PutChar(&o, hex[b & 15]);
        } else {
            PutChar(&o, static_cast<char>(b));
        }
    }
    PutChar(&o, '\'');
    if (shortened) {
        Put(&o, "...");
    }
    out[o.Count] = 0;
    return o.Count;
}
