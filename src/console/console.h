// The console: text out, keys and one typed line in, and the ways the
// program ends.
#pragma once

#include <cstdint>

#include "console/exit_codes.h"

// What begins each line of the program's complaints on the error output.
#define PROGRAM_PREFIX "orvexset: "

constexpr uint8_t KeyBreak = 3;
constexpr uint8_t KeyLf = 10;
constexpr uint8_t KeyCr = 13;
constexpr uint8_t KeyBel = 7;

// Forgets output not yet sent, the screen kept for writing it again after a
// stop, keys read ahead and lines half read (for a fresh start).
void ResetConsole();

// Text goes out in one write when the program next waits for input or
// ends; FlushOutput sends what was collected now.
void WriteBytes(const uint8_t* bytes, int count);
void FlushOutput();
void WriteText(const char* text);
void WriteChar(uint8_t ch);
// WriteText followed by CR LF.
void WriteLine(const char* text = "");
// Runs without the dialogue write plain lines: the text and LF.
void WritePlainLine(const char* text = "");
// Text on the error stream, without and with the LF; what was written to
// the output before goes out first.
void WriteErrorText(const char* text);
void WriteErrorLine(const char* text = "");
// Whether a terminal would act on the byte instead of showing it: the C0
// controls (below 32), DEL (127) and the C1 controls (128 to 159).
bool IsControlByte(uint8_t b);
// The byte as the screen shows it: a control byte as "?".
uint8_t ShownByte(uint8_t b);
// Bytes that came from a file, as the screen shows them: each control byte
// as "?", so that no file can drive the terminal; bytes from 160 up (which
// DOS names may hold) as they are.
void WriteFileBytes(const uint8_t* bytes, int count);
void WriteFileByte(uint8_t b);
// Decimal, right-aligned in a field of `width` blanks; never truncated.
void WriteNumber(uint32_t value, int width);
void Beep();
// CR, then 25 LF.
void ClearScreen();

// The end of the console's input, and the break key, end the program: a
// read then returns KeyEnd (in place of a key or a line's length) and so
// does every read after it, and its caller returns ConsoleEnd() up to the
// program's end, writing nothing more.
constexpr int KeyEnd = -1;
// What ConsoleEnd returns while the input goes on; after an end, it returns
// the code the program ends with (ExitBreak).
constexpr int InputGoesOn = -1;
int ConsoleEnd();

// Waits for a key and returns its code without echo, or KeyEnd; an extended
// key comes as 0 and then its code.
int ReadKey();
// Whether a key can be read without waiting; false at the end of the input.
bool KeyWaiting();
// Reads one typed line into dest (at most `limit` characters, the rest of
// the line dropped) and returns its length, or KeyEnd. On a terminal the
// line is echoed and edited with the terminal's own editing keys; from a
// pipe it is taken as it comes.
int ReadLine(uint8_t* dest, int limit);

uint8_t UpCase(uint8_t ch);
// UpCase(ReadKey), or KeyEnd; an extended key is consumed whole and yields 0.
int ReadUpKey();
// Bell, "  Press any key to continue.", one key (an extended one whole).
// false: the input ended instead.
bool PressAnyKey();
// One key (an extended one whole). On a terminal the keys typed ahead of it
// are dropped with it; from a pipe or a file the next bytes are a script's
// keys and stay. false: the input ended instead.
bool AwaitAnyKey();

// From a command's first write into a file until its last file is closed:
// the break key and the terminating signals wait, and act at the release.
// Never around a wait for a key.
void HoldSignals();
void ReleaseSignals();

// What the program's end does before the process goes: the collected output
// sent and, where the port tells failed writes to standard output, one told
// ("orvexset: write error: REASON"). Returns the exit code: the failure's in
// place of a code of 0.
int FinishOutput(int code);
// Ends the program with FinishOutput(code), restoring the terminal: the
// process's one end, called where the program's run returns.
[[noreturn]] void ExitProgram(int code);
// Writes "! " and the message as a line; returns ExitFatal, the code the
// program is to end with.
int Fatal(const char* message);
// Writes "Runtime error NNN at OPERATION of FILE." as a line.
void WriteRuntimeError(int errorNumber, const char* operation, const char* fileName);
// WriteRuntimeError; returns NNN, the code the program is to end with.
int RuntimeError(int errorNumber, const char* operation, const char* fileName);
