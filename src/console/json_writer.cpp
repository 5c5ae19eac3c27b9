#include "console/json_writer.h"

#include "console/console.h"

namespace {

struct Level {
    bool Object;
    int Count;  // values (in an object: keys) so far
};

Level Levels[JsonMaxDepth];
int Depth = 0;
bool AfterKey = false;  // a key was written, its value is next
bool Done = false;      // the top value is complete
bool Fault = false;

const char Hex[] = "0123456789abcdef";

void NewLine() {
    WriteChar('\n');
    for (int i = 0; i < Depth; i++) {
        WriteText("  ");
    }
}

// Where a value may start, puts what goes before it; false (a fault) where
// none may.
bool StartValue() {
    if (Fault) {
        return false;
    }
    // Outside any container only one value may stand, so a second one after Done is a fault.
    if (Depth == 0) {
        Fault = Done;
        return !Fault;
    }
    Level* level = &Levels[Depth - 1];
    if (level->Object) {
        // In an object JsonKey has already written the comma, line break and count; here the value
        // only uses up the pending key.
        Fault = !AfterKey;
        AfterKey = false;
        return !Fault;
    }
    if (level->Count > 0) {
        WriteChar(',');
    }
    level->Count++;
    NewLine();
    return true;
}

// Only a value ending at depth 0 completes the document; End must therefore lower Depth before
// calling this.
void EndValue() {
    if (Depth == 0) {
        Done = true;
    }
}

void WriteQuoted(const uint8_t* bytes, int count) {
    WriteChar('"');
    for (int i = 0; i < count; i++) {
        uint8_t b = bytes[i];
        if (b == '"' || b == '\\') {
            WriteChar('\\');
            WriteChar(b);
        } else if (b < 32 || b > 126) {
            WriteText("\\u00");
            WriteChar(static_cast<uint8_t>(Hex[b >> 4]));
            WriteChar(static_cast<uint8_t>(Hex[b & 15]));
        } else {
            WriteChar(b);
        }
    }
    WriteChar('"');
}

int Length(const char* text) {
    int n = 0;
    while (text[n] != 0) {
        n++;
    }
    return n;
}

void Begin(bool object) {
    if (Depth == JsonMaxDepth) {
        Fault = true;
        return;
    }
    if (!StartValue()) {
        return;
    }
    WriteChar(object ? '{' : '[');
    Levels[Depth++] = {object, 0};
}

// A key still waiting for its value also makes the end a fault.
void End(bool object) {
    if (Fault || Depth == 0 || Levels[Depth - 1].Object != object || AfterKey) {
        Fault = true;
        return;
    }
    int count = Levels[Depth - 1].Count;
    Depth--;
    // Depth is already lowered, so the bracket lines up with the line that opened it; an empty
    // container stays on one line, as [] or {}.
    if (count > 0) {
        NewLine();
    }
    WriteChar(object ? '}' : ']');
    EndValue();
}

}  // namespace

void JsonBegin() {
    Depth = 0;
    AfterKey = false;
    Done = false;
    Fault = false;
}

bool JsonEnd() {
    bool whole = !Fault && Done && Depth == 0;
    if (whole) {
        WriteChar('\n');
    }
    Fault = true;  // nothing more until the next JsonBegin
    return whole;
}

void JsonBeginObject() {
    Begin(true);
}

void JsonEndObject() {
    End(true);
}

void JsonBeginArray() {
    Begin(false);
}

void JsonEndArray() {
    End(false);
}

void JsonKey(const char* name) {
    if (Fault || Depth == 0 || !Levels[Depth - 1].Object || AfterKey) {
        Fault = true;
        return;
    }
    Level* level = &Levels[Depth - 1];
    if (level->Count > 0) {
        WriteChar(',');
    }
    level->Count++;
    NewLine();
    WriteQuoted(reinterpret_cast<const uint8_t*>(name), Length(name));
    WriteText(": ");
    AfterKey = true;
}

void JsonText(const uint8_t* bytes, int count) {
    if (StartValue()) {
        WriteQuoted(bytes, count);
        EndValue();
    }
}

void JsonString(const char* text) {
    JsonText(reinterpret_cast<const uint8_t*>(text), Length(text));
}

void JsonHex(const uint8_t* bytes, int count) {
    if (!StartValue()) {
        return;
    }
    WriteChar('"');
    for (int i = 0; i < count; i++) {
        WriteChar(static_cast<uint8_t>(Hex[bytes[i] >> 4]));
        WriteChar(static_cast<uint8_t>(Hex[bytes[i] & 15]));
    }
    WriteChar('"');
    EndValue();
}

void JsonNumber(int64_t value) {
    if (!StartValue()) {
        return;
    }
    // The magnitude as unsigned, so that the most negative value has one too.
    uint64_t magnitude =
        value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    // The largest magnitude, 2^63, has 19 digits.
    char digits[20];
    int n = 0;
    // Runs at least once so that 0 gives a digit; digits come lowest first and are written
    // backwards, 120 being stored as 0, 2, 1.
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        WriteChar('-');
    }
    while (n > 0) {
        WriteChar(static_cast<uint8_t>(digits[--n]));
    }
    EndValue();
}

void JsonBool(bool value) {
    if (StartValue()) {
        WriteText(value ? "true" : "false");
        EndValue();
    }
}

void JsonNull() {
    if (StartValue()) {
        WriteText("null");
        EndValue();
    }
}
