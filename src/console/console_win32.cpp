// The console on Windows: a console window, or a pipe or file as standard
// input. On a console the program reads key events without echo, except
// while a line is typed, which the console's own line input serves; every
// way out puts back the console modes and code pages it found.
#include <windows.h>

#include "console/console.h"
#include "console/console_port.h"
#include "console/console_system_calls.h"
#include "console/input_buffer.h"
#include "console/win32_key_map.h"

// The system's calls (console_system_calls.h) and what they are made of.
namespace system_console {

HANDLE In = INVALID_HANDLE_VALUE;
HANDLE Out = INVALID_HANDLE_VALUE;
bool IsConsole = false;
bool Started = false;

// What the console was set to when the program started.
DWORD OriginalInMode = 0;
DWORD OriginalOutMode = 0;
bool HaveOutMode = false;
UINT OriginalInCodePage = 0;
UINT OriginalOutCodePage = 0;
bool LineMode = false;

InputBuffer Unread;

void ApplyMode() {
    if (!IsConsole) {
        return;
    }
    DWORD mode = OriginalInMode;
    // Ctrl+C and Ctrl+Break reach the control handler; no mouse or window
    // events, no escape sequences for keys.
    mode |= ENABLE_PROCESSED_INPUT;
    mode &= ~static_cast<DWORD>(ENABLE_MOUSE_INPUT | ENABLE_WINDOW_INPUT |
                                ENABLE_VIRTUAL_TERMINAL_INPUT);
    if (LineMode) {
        mode |= ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
    } else {
        mode &= ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT);
    }
    SetConsoleMode(In, mode);
}

void RestoreConsole() {
    if (!IsConsole) {
        return;
    }
    SetConsoleMode(In, OriginalInMode);
    if (HaveOutMode) {
        SetConsoleMode(Out, OriginalOutMode);
    }
    if (OriginalInCodePage != 0 && GetConsoleCP() != OriginalInCodePage) {
        SetConsoleCP(OriginalInCodePage);
    }
    if (OriginalOutCodePage != 0 && GetConsoleOutputCP() != OriginalOutCodePage) {
        SetConsoleOutputCP(OriginalOutCodePage);
    }
}

// Held while a command changes files: the control handler, which runs on a
// thread of its own, cannot end the program in the middle of a change.
CRITICAL_SECTION FileChanges;
// The exit code of a control event that came while files were changing; 0
// when none did.
volatile LONG PendingExit = 0;

// The way Windows ends a program for a closed console window, a log-off or a
// shutdown (STATUS_CONTROL_C_EXIT).
constexpr LONG ClosedExitCode = static_cast<LONG>(0xC000013AL);

// Whether the last byte written ended a line: the break keys and the end of
// the input leave the dialogue half way, and then put the cursor at the
// start of a line for the prompt, on a console only.
volatile LONG AtLineStart = 1;

void EndLineForThePrompt() {
    if (HaveOutMode && InterlockedCompareExchange(&AtLineStart, 1, 1) == 0) {
        DWORD n = 0;
        WriteFile(Out, "\r\n", 2, &n, nullptr);
        InterlockedExchange(&AtLineStart, 1);
    }
}

// Puts back the console modes and code pages, and after a break key the
// cursor at the start of a line, and ends the program.
[[noreturn]] void Win32Exit(int code) {
    RestoreConsole();
    if (code == ExitBreak) {
        EndLineForThePrompt();
    }
    ExitProcess(static_cast<UINT>(code));
}

// The break keys end the program with 255; closing the console window,
// logging off and shutting down end it as the system would. Either waits
// until the files being changed are closed.
BOOL WINAPI OnControl(DWORD event) {
    bool breakKey = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    LONG code = breakKey ? ExitBreak : ClosedExitCode;
    if (!TryEnterCriticalSection(&FileChanges)) {
        InterlockedCompareExchange(&PendingExit, code, 0);
        if (breakKey) {
            return TRUE;
        }
        // The system ends the program once this returns: wait for the
        // release, which ends it itself.
        EnterCriticalSection(&FileChanges);
    }
    Win32Exit(static_cast<int>(code));
}

void Start() {
    if (Started) {
        return;
    }
    Started = true;
    PrepareProcess();
    In = GetStdHandle(STD_INPUT_HANDLE);
    Out = GetStdHandle(STD_OUTPUT_HANDLE);
    IsConsole = In != nullptr && In != INVALID_HANDLE_VALUE && GetConsoleMode(In, &OriginalInMode);
    if (IsConsole) {
        HaveOutMode = GetConsoleMode(Out, &OriginalOutMode) != 0;
        OriginalInCodePage = GetConsoleCP();
        OriginalOutCodePage = GetConsoleOutputCP();
    }
    ApplyMode();
}

void Win32Write(const uint8_t* bytes, int count) {
    if (Out == nullptr || Out == INVALID_HANDLE_VALUE) {
        return;
    }
    if (count > 0) {
        InterlockedExchange(&AtLineStart, bytes[count - 1] == '\n' ? 1 : 0);
    }
    while (count > 0) {
        DWORD n = 0;
        if (!WriteFile(Out, bytes, static_cast<DWORD>(count), &n, nullptr) || n == 0) {
            return;
        }
        bytes += n;
        count -= static_cast<int>(n);
    }
}

// Time left until `deadline` (a GetTickCount64 value); INFINITE without one.
DWORD Remaining(bool limited, ULONGLONG deadline) {
    if (!limited) {
        return INFINITE;
    }
    ULONGLONG now = GetTickCount64();
    return now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
}

// Key events into Unread, each in the two-code form. Returns ReadTimedOut
// when no key arrives in time, ReadEnded when the console fails.
int ReadKeyEvents(int timeoutMs) {
    bool limited = timeoutMs >= 0;
    ULONGLONG deadline = GetTickCount64() + (limited ? static_cast<ULONGLONG>(timeoutMs) : 0);
    for (;;) {
        DWORD wait = WaitForSingleObject(In, Remaining(limited, deadline));
        if (wait == WAIT_TIMEOUT) {
            return ReadTimedOut;
        }
        if (wait != WAIT_OBJECT_0) {
            return ReadEnded;
        }
        INPUT_RECORD records[32];
        DWORD n = 0;
        if (!ReadConsoleInputA(In, records, 32, &n)) {
            return ReadEnded;
        }
        int filled = 0;
        for (DWORD i = 0; i < n; i++) {
            if (records[i].EventType != KEY_EVENT) {
                continue;
            }
            const KEY_EVENT_RECORD& k = records[i].Event.KeyEvent;
            Win32KeyEvent event = {k.bKeyDown != 0, k.wVirtualKeyCode, k.wVirtualScanCode,
                                   static_cast<uint8_t>(k.uChar.AsciiChar), k.dwControlKeyState};
            uint8_t codes[2];
            int count = TranslateKeyEvent(event, codes);
            for (int r = 0; r < (k.wRepeatCount > 0 ? k.wRepeatCount : 1); r++) {
                if (filled + count > static_cast<int>(sizeof Unread.Bytes)) {
                    break;
                }
                for (int c = 0; c < count; c++) {
                    Unread.Bytes[filled++] = codes[c];
                }
            }
        }
        if (filled > 0) {
            return FirstOfRead(&Unread, filled);
        }
        if (limited && Remaining(limited, deadline) == 0) {
            return ReadTimedOut;
        }
    }
}

// One typed line through the console's line input, with its echo and
// editing. The line comes with CR LF; the CR ends it for the program.
int ReadConsoleLine() {
    DWORD n = 0;
    if (!ReadConsoleA(In, Unread.Bytes, sizeof Unread.Bytes, &n, nullptr)) {
        return ReadEnded;
    }
    if (n == 0) {
        return ReadEnded;
    }
    int count = static_cast<int>(n);
    if (count >= 2 && Unread.Bytes[count - 2] == '\r' && Unread.Bytes[count - 1] == '\n') {
        count--;
    }
    return FirstOfRead(&Unread, count);
}

// A pipe is read by a thread of its own, one read at a time on request, so
// that a read can end in time: a pipe's handle cannot be waited on, and not
// every system can look into a pipe without reading it.
HANDLE WantRead = nullptr;
HANDLE ReadDone = nullptr;
uint8_t PipeBuffer[256];
DWORD PipeCount = 0;
bool PipeReadAsked = false;

// Never ends by itself, not even at the end of the input: a thread ending
// while the program ends can take the process down before its exit code is
// set (as wine was seen to do).
DWORD WINAPI ReadPipe(LPVOID) {
    bool ended = false;
    for (;;) {
        WaitForSingleObject(WantRead, INFINITE);
        DWORD n = 0;
        if (ended || !ReadFile(In, PipeBuffer, sizeof PipeBuffer, &n, nullptr)) {
            n = 0;
        }
        ended = n == 0;
        PipeCount = n;
        SetEvent(ReadDone);
    }
}

bool StartPipeReader() {
    if (ReadDone != nullptr) {
        return true;
    }
    WantRead = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ReadDone = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (WantRead == nullptr || ReadDone == nullptr) {
        return false;
    }
    HANDLE thread = CreateThread(nullptr, 0, ReadPipe, nullptr, 0, nullptr);
    if (thread == nullptr) {
        return false;
    }
    CloseHandle(thread);
    return true;
}

int ReadFromPipe(int timeoutMs) {
    if (!StartPipeReader()) {
        return ReadEnded;
    }
    if (!PipeReadAsked) {
        SetEvent(WantRead);
        PipeReadAsked = true;
    }
    DWORD wait = WaitForSingleObject(ReadDone, timeoutMs < 0 ? INFINITE : timeoutMs);
    if (wait == WAIT_TIMEOUT) {
        return ReadTimedOut;
    }
    PipeReadAsked = false;
    if (wait != WAIT_OBJECT_0 || PipeCount == 0) {
        return ReadEnded;
    }
    for (DWORD i = 0; i < PipeCount; i++) {
        Unread.Bytes[i] = PipeBuffer[i];
    }
    return FirstOfRead(&Unread, static_cast<int>(PipeCount));
}

// A pipe or file: the bytes as they come.
int ReadStream(int timeoutMs) {
    if (In == nullptr || In == INVALID_HANDLE_VALUE) {
        return ReadEnded;
    }
    if (GetFileType(In) == FILE_TYPE_PIPE) {
        return ReadFromPipe(timeoutMs);
    }
    // A file (or the null device) never keeps a read waiting.
    DWORD n = 0;
    if (!ReadFile(In, Unread.Bytes, sizeof Unread.Bytes, &n, nullptr) || n == 0) {
        return ReadEnded;
    }
    return FirstOfRead(&Unread, static_cast<int>(n));
}

int Win32ReadByte(int timeoutMs) {
    int buffered = 0;
    if (TakeBuffered(&Unread, &buffered)) {
        return buffered;
    }
    if (!IsConsole) {
        return ReadStream(timeoutMs);
    }
    return LineMode ? ReadConsoleLine() : ReadKeyEvents(timeoutMs);
}

void Win32SetLineMode(bool on) {
    LineMode = on;
    ApplyMode();
}

bool Win32IsTerminal() {
    return IsConsole;
}

bool Win32KeysDecoded() {
    return IsConsole;
}

void WriteError(const uint8_t* bytes, int count) {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    while (count > 0 && err != nullptr && err != INVALID_HANDLE_VALUE) {
        DWORD n = 0;
        if (!WriteFile(err, bytes, static_cast<DWORD>(count), &n, nullptr) || n == 0) {
            return;
        }
        bytes += n;
        count -= static_cast<int>(n);
    }
}

// A control event that came while held ends the program at the release.
void HoldSignals(bool hold) {
    if (hold) {
        EnterCriticalSection(&FileChanges);
        return;
    }
    LONG code = InterlockedCompareExchange(&PendingExit, 0, 0);
    if (code != 0) {
        Win32Exit(static_cast<int>(code));
    }
    LeaveCriticalSection(&FileChanges);
}

bool SignalsPending() {
    return InterlockedCompareExchange(&PendingExit, 0, 0) != 0;
}

const ConsolePort Win32 = {Win32Write,       Win32ReadByte, Win32SetLineMode, Win32IsTerminal,
                           Win32Exit,        HoldSignals,   SignalsPending,   WriteError,
                           Win32KeysDecoded, nullptr,       nullptr};

// A run without the dialogue changed nothing of the console to restore.
void ScriptExit(int code) {
    ExitProcess(static_cast<UINT>(code));
}

// The first failure of a run's standard output, kept for its end; output
// stops at it, and at a reader that went away.
DWORD OutputError = ERROR_SUCCESS;
bool OutputStopped = false;

// Output goes to the standard output handle as the dialogue's does.
void ScriptWrite(const uint8_t* bytes, int count) {
    if (Out == INVALID_HANDLE_VALUE) {
        Out = GetStdHandle(STD_OUTPUT_HANDLE);
    }
    if (Out == nullptr || Out == INVALID_HANDLE_VALUE) {
        return;
    }
    while (count > 0 && !OutputStopped) {
        DWORD n = 0;
        BOOL written = WriteFile(Out, bytes, static_cast<DWORD>(count), &n, nullptr);
        if (!written || n == 0) {
            DWORD error = written ? ERROR_WRITE_FAULT : GetLastError();
            OutputStopped = true;
            bool gone = error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA;
            OutputError = gone ? ERROR_SUCCESS : error;
            return;
        }
        bytes += n;
        count -= static_cast<int>(n);
    }
}

bool OutputFailed(char* text, int size, bool* full) {
    if (OutputError == ERROR_SUCCESS) {
        return false;
    }
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             OutputError, 0, text, static_cast<DWORD>(size), nullptr);
    // The system's sentence without its full stop and line end.
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' ||
                     text[n - 1] == '.')) {
        n--;
    }
    const char fallback[] = "write failed";
    for (int i = 0; n == 0 && fallback[i] != 0 && i < size - 1; i++) {
        text[i] = fallback[i];
        if (fallback[i + 1] == 0 || i + 1 == size - 1) {
            n = static_cast<DWORD>(i + 1);
        }
    }
    text[n] = 0;
    *full = OutputError == ERROR_DISK_FULL || OutputError == ERROR_HANDLE_DISK_FULL;
    return true;
}

// Standard handles that are missing stay so: Windows never gives a file the
// program opens the place of one, and output to a missing or broken one is
// dropped. A break key ignored when the program starts (a process started
// without Ctrl+C) stays ignored: the handler never sees it.
void PrepareSystem() {
    InitializeCriticalSection(&FileChanges);
    SetConsoleCtrlHandler(OnControl, TRUE);
}

}  // namespace system_console

const ConsolePort* SystemConsole() {
    system_console::Start();
    return &system_console::Win32;
}
