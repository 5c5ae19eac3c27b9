#include "console/console.h"

#include "console/console_port.h"
#include "console/key_decoder.h"
#include "console/line_editor.h"

namespace {

const ConsolePort* Port = nullptr;

// Screen output collected until the program waits for input or ends, so
// that what appears between two waits goes out in one write.
uint8_t OutBuffer[4096];
int OutCount = 0;

// What the program wrote since its last clear, to be written again when it
// goes on after a stop, so that the screen is what it was. When more was
// written, the oldest lines go: the screen shows only its last 25 lines, and
// this holds many more.
uint8_t ScreenText[4096];
int ScreenCount = 0;
bool ScreenCleared = false;

// Into the output as it stands, without keeping it as screen text.
void Emit(const uint8_t* bytes, int count) {
    while (count > 0) {
        if (OutCount == static_cast<int>(sizeof OutBuffer)) {
            FlushOutput();
        }
        int room = static_cast<int>(sizeof OutBuffer) - OutCount;
        int n = count < room ? count : room;
        for (int i = 0; i < n; i++) {
            OutBuffer[OutCount + i] = bytes[i];
        }
        OutCount += n;
        bytes += n;
        count -= n;
    }
}

void EmitChar(uint8_t ch) {
    Emit(&ch, 1);
}

void EmitClear() {
    EmitChar(KeyCr);
    for (int i = 0; i < 25; i++) {
        EmitChar(KeyLf);
    }
}

void Remember(const uint8_t* bytes, int count) {
    const int size = static_cast<int>(sizeof ScreenText);
    if (count > size) {
        bytes += count - size;
        count = size;
        ScreenCount = 0;
    }
    if (ScreenCount + count > size) {
        // Whole lines go, from the oldest, until there is room.
        int cut = ScreenCount + count - size;
        while (cut < ScreenCount && ScreenText[cut - 1] != KeyLf) {
            cut++;
        }
        for (int i = cut; i < ScreenCount; i++) {
            ScreenText[i - cut] = ScreenText[i];
        }
        ScreenCount -= cut;
    }
    for (int i = 0; i < count; i++) {
        ScreenText[ScreenCount + i] = bytes[i];
    }
    ScreenCount += count;
}

// After a stop: the clear, what followed it, and the line being typed.
void WriteScreenAgain() {
    FlushOutput();
    if (ScreenCleared) {
        EmitClear();
    }
    Emit(ScreenText, ScreenCount);
    EchoTypedLine(Emit);
    FlushOutput();
}

// The port's input, with end of input made to stay ended and with the LF
// that may follow the CR ending a line from a pipe dropped.
bool InputEnded = false;
bool DropLfAfterCr = false;

// The port's next byte; collected output goes out first whenever the
// program may wait for it, so that it is on the screen meanwhile. Keys
// typed ahead are taken without a write: a first look costs no time.
int WaitForByte(int timeoutMs) {
    if (OutCount == 0 || timeoutMs == 0) {
        return Port->ReadByte(timeoutMs);
    }
    if (timeoutMs < 0) {
        int b = Port->ReadByte(0);
        if (b != ReadTimedOut) {
            return b;
        }
    }
    FlushOutput();
    return Port->ReadByte(timeoutMs);
}

// A stop in the wait is answered by the screen written again, and the wait
// goes on.
int ResumedByte(int timeoutMs) {
    int b = WaitForByte(timeoutMs);
    while (b == ReadResumed) {
        WriteScreenAgain();
        b = WaitForByte(timeoutMs);
    }
    if (b == ReadEnded) {
        InputEnded = true;
    }
    return b;
}

int PortReadByte(int timeoutMs) {
    if (InputEnded) {
        return ReadEnded;
    }
    int b = ResumedByte(timeoutMs);
    if (b >= 0 && DropLfAfterCr) {
        DropLfAfterCr = false;
        if (b == KeyLf) {
            b = ResumedByte(timeoutMs);
        }
    }
    return b;
}

ByteSource Input = {PortReadByte, {}, 0};

// The typed line's keys come as a terminal's bytes decode them; its echo
// goes out as the rest of the output, and what stays on the screen is kept.
bool ReadTypedKey(KeyPress* key) {
    return DecodeKey(&Input, true, key);
}

const LineEditorIo EditorIo = {ReadTypedKey, Emit, Remember};

// The second half of an extended key, or -1.
int PendingCode = -1;

// InputGoesOn, or once a read met the end of the input or the break key,
// the code the program ends with.
int EndCode = InputGoesOn;

// A read met the end: it and every read after it return KeyEnd.
int EndInput() {
    EndCode = ExitBreak;
    return KeyEnd;
}

bool Terminal() {
    return Port->IsTerminal();
}

// A console of key events hands over keys, not terminal bytes: a 0 and the
// byte after it are one extended key, and ESC is the key 27 at once.
bool KeysDecoded() {
    return Port->KeysDecoded != nullptr && Port->KeysDecoded();
}

bool ReadDecodedKey(KeyPress* key) {
    int b = NextByte(&Input, -1);
    if (b == ReadEnded) {
        return false;
    }
    key->Extended = b == 0;
    if (key->Extended) {
        b = NextByte(&Input, -1);
        if (b == ReadEnded) {
            return false;
        }
    }
    key->Code = static_cast<uint8_t>(b);
    return true;
}

}  // namespace

void InstallConsolePort(const ConsolePort* port) {
    Port = port;
    ResetConsole();
}

void ResetConsole() {
    OutCount = 0;
    InputEnded = false;
    DropLfAfterCr = false;
    Input.HandedBackCount = 0;
    PendingCode = -1;
    EndCode = InputGoesOn;
    ScreenCount = 0;
    ScreenCleared = false;
    ResetLineEditor();
}

void HoldSignals() {
    Port->HoldSignals(true);
}

// What was written while files changed is on the screen before a signal
// that came meanwhile ends the program; else it waits, as all output does,
// for the next wait for input.
void ReleaseSignals() {
    if (Port->SignalsPending != nullptr && Port->SignalsPending()) {
        FlushOutput();
    }
    Port->HoldSignals(false);
}

int FinishOutput(int code) {
    FlushOutput();
    if (Port->OutputFailure != nullptr) {
        char reason[128];
        int failure = Port->OutputFailure(reason, static_cast<int>(sizeof reason));
        if (failure != 0) {
            WriteErrorText(PROGRAM_PREFIX "write error: ");
            WriteErrorLine(reason);
            if (code == ExitOk) {
                code = failure;
            }
        }
    }
    return code;
}

int ConsoleEnd() {
    return EndCode;
}

void ExitProgram(int code) {
    Port->Exit(FinishOutput(code));
    // A port's Exit never returns; should one do so, end here all the same.
    __builtin_trap();
}

void FlushOutput() {
    if (OutCount > 0) {
        int count = OutCount;
        OutCount = 0;
        Port->Write(OutBuffer, count);
    }
}

void WriteBytes(const uint8_t* bytes, int count) {
    Emit(bytes, count);
    Remember(bytes, count);
}

void WriteText(const char* text) {
    int n = 0;
    while (text[n] != 0) {
        n++;
    }
    WriteBytes(reinterpret_cast<const uint8_t*>(text), n);
}

void WriteChar(uint8_t ch) {
    WriteBytes(&ch, 1);
}

void WriteLine(const char* text) {
    WriteText(text);
    WriteText("\r\n");
}

void WritePlainLine(const char* text) {
    WriteText(text);
    WriteChar(KeyLf);
}

void WriteErrorText(const char* text) {
    FlushOutput();
    int n = 0;
    while (text[n] != 0) {
        n++;
    }
    if (n > 0) {
        Port->WriteError(reinterpret_cast<const uint8_t*>(text), n);
    }
}

void WriteErrorLine(const char* text) {
    WriteErrorText(text);
    WriteErrorText("\n");
}

bool IsControlByte(uint8_t b) {
    return b < 32 || (b >= 127 && b < 160);
}

uint8_t ShownByte(uint8_t b) {
    return IsControlByte(b) ? '?' : b;
}

void WriteFileByte(uint8_t b) {
    WriteChar(ShownByte(b));
}

void WriteFileBytes(const uint8_t* bytes, int count) {
    for (int i = 0; i < count; i++) {
        WriteFileByte(bytes[i]);
    }
}

void WriteNumber(uint32_t value, int width) {
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = n; i < width; i++) {
        WriteChar(' ');
    }
    while (n > 0) {
        WriteChar(static_cast<uint8_t>(digits[--n]));
    }
}

void Beep() {
    WriteChar(KeyBel);
}

void ClearScreen() {
    EmitClear();
    ScreenCount = 0;
    ScreenCleared = true;
}

int ReadKey() {
    if (EndCode != InputGoesOn) {
        return KeyEnd;
    }
    if (PendingCode >= 0) {
        uint8_t code = static_cast<uint8_t>(PendingCode);
        PendingCode = -1;
        return code;
    }
    KeyPress key;
    bool read = KeysDecoded() ? ReadDecodedKey(&key) : DecodeKey(&Input, Terminal(), &key);
    if (!read) {
        return EndInput();
    }
    if (key.Extended) {
        PendingCode = key.Code;
        return 0;
    }
    if (key.Code == KeyBreak) {
        return EndInput();
    }
    return key.Code;
}

bool KeyWaiting() {
    if (EndCode != InputGoesOn) {
        return false;
    }
    if (PendingCode >= 0 || ByteHandedBack(&Input)) {
        return true;
    }
    // At the end of the input no key is waiting; the next read returns the
    // end, as it does everywhere else.
    int b = PortReadByte(0);
    if (b < 0) {
        return false;
    }
    HandBack(&Input, b);
    return true;
}

int ReadLine(uint8_t* dest, int limit) {
    if (EndCode != InputGoesOn) {
        return KeyEnd;
    }
    bool terminal = Terminal();
    LineEditKeys keys;
    if (terminal && Port->LineEditing != nullptr && Port->LineEditing(&keys)) {
        int n = EditTypedLine(EditorIo, dest, limit, keys);
        return n == KeyEnd ? EndInput() : n;
    }
    if (terminal) {
        Port->SetLineMode(true);
    }
    int n = 0;
    for (;;) {
        int b = NextByte(&Input, -1);
        if (b == ReadEnded || b == KeyBreak) {
            // The line mode stays on: the program's end restores the
            // terminal.
            return EndInput();
        }
        if (b == KeyCr || b == KeyLf) {
            DropLfAfterCr = !terminal && b == KeyCr;
            break;
        }
        if (n < limit) {
            dest[n++] = static_cast<uint8_t>(b);
        }
    }
    if (terminal) {
        Port->SetLineMode(false);
    }
    return n;
}

uint8_t UpCase(uint8_t ch) {
    if (ch >= 'a' && ch <= 'z') {
        return static_cast<uint8_t>(ch - 'a' + 'A');
    }
    return ch;
}

int ReadUpKey() {
    int key = ReadKey();
    if (key == KeyEnd) {
        return KeyEnd;
    }
    uint8_t ch = UpCase(static_cast<uint8_t>(key));
    if (ch == 0 && ReadKey() == KeyEnd) {
        return KeyEnd;
    }
    return ch;
}

bool PressAnyKey() {
    Beep();
    WriteLine("  Press any key to continue.");
    return ReadUpKey() != KeyEnd;
}

bool AwaitAnyKey() {
    if (ReadUpKey() == KeyEnd) {
        return false;
    }
    if (Terminal()) {
        while (KeyWaiting()) {
            if (ReadKey() == KeyEnd) {
                return false;
            }
        }
    }
    return true;
}

int Fatal(const char* message) {
    WriteText("! ");
    WriteLine(message);
    return ExitFatal;
}

void WriteRuntimeError(int errorNumber, const char* operation, const char* fileName) {
    char number[4] = {static_cast<char>('0' + errorNumber / 100 % 10),
                      static_cast<char>('0' + errorNumber / 10 % 10),
                      static_cast<char>('0' + errorNumber % 10), 0};
    WriteText("Runtime error ");
    WriteText(number);
    WriteText(" at ");
    WriteText(operation);
    WriteText(" of ");
    WriteText(fileName);
    WriteLine(".");
}

int RuntimeError(int errorNumber, const char* operation, const char* fileName) {
    WriteRuntimeError(errorNumber, operation, fileName);
    return errorNumber;
}
