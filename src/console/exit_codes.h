// The program's exit codes, each spelled once: read by the code that ends
// the program and by the help text, which names them (so each is a macro
// too, to be written into a string literal).
#pragma once

#define ORVEXSET_EXIT_OK 0
#define ORVEXSET_EXIT_USAGE 2
#define ORVEXSET_EXIT_FATAL 9
#define ORVEXSET_EXIT_BREAK 255
// A write to standard output that failed: the disk (or quota) full, any
// other failure. The file layer reports the same causes with these numbers.
#define ORVEXSET_EXIT_DISK_FULL 101
#define ORVEXSET_EXIT_WRITE_FAULT 29

// An exit code as a string literal, for texts that name it:
// EXIT_CODE_TEXT(USAGE) is "2".
#define ORVEXSET_EXIT_TEXT_OF(code) #code
#define ORVEXSET_EXIT_TEXT(code) ORVEXSET_EXIT_TEXT_OF(code)
#define EXIT_CODE_TEXT(name) ORVEXSET_EXIT_TEXT(ORVEXSET_EXIT_##name)

// Done.
constexpr int ExitOk = ORVEXSET_EXIT_OK;
// A command line that cannot be run as given.
constexpr int ExitUsage = ORVEXSET_EXIT_USAGE;
// A file or folder missing or refused, a backup not made, nothing to do.
constexpr int ExitFatal = ORVEXSET_EXIT_FATAL;
// The break key.
constexpr int ExitBreak = ORVEXSET_EXIT_BREAK;
// The exit codes of a write to standard output that failed.
constexpr int OutputDiskFull = ORVEXSET_EXIT_DISK_FULL;
constexpr int OutputWriteFault = ORVEXSET_EXIT_WRITE_FAULT;
