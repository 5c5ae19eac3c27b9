// The Windows side of the file layer, the part that needs no Windows header:
// system error codes turned into the program's I/O error numbers, and the
// file attributes that make a file one the program refuses. Kept portable so
// that every build tests it.
#pragma once

#include <cstdint>

// What a failed operation was doing, for codes that name no cause of their
// own: a read then fails with IoReadFault, a write with IoWriteFault.
enum class Win32Doing { Opening, Reading, Writing, Other };

// The I/O error number for a GetLastError code (never IoOk, even for 0).
int IoErrorFromWin32(uint32_t code, Win32Doing doing);

// IoNotRegular for a directory or a device, IoAccessDenied for a file with
// the read-only attribute (values of GetFileAttributes); IoOk for an
// ordinary file.
int RefusalOfAttributes(uint32_t attributes);

// A Windows file time (100 ns units since 1601) as seconds and nanoseconds
// since 1970, and back.
void SplitFileTime(uint64_t fileTime, int64_t* seconds, int64_t* nanoseconds);
uint64_t JoinFileTime(int64_t seconds, int64_t nanoseconds);
