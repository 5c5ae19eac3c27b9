// An argument of the command line as a message quotes it: readable, safe to
// write to a terminal, and taken back whole by a POSIX shell.
#pragma once

// The most bytes of an argument a message shows; a longer one is shown
// shortened, its first QuotedShownMax bytes quoted and "..." after them.
constexpr int QuotedShownMax = 80;
// Room for the longest quoting and its terminating NUL: each byte at most
// four characters (\xHH), "$'" and "'", the mark.
constexpr int QuotedSize = 4 * QuotedShownMax + 3 + 3 + 1;

// Writes `arg` quoted into `out` (QuotedSize bytes) and returns its length.
// 'text' when every byte of it can be shown as it is (a ' inside as '\'');
// else $'text' with the control bytes (0..31, 127 and 128..159) written as
// \a \b \t \n \v \f \r \e or \xHH, and \ and ' as \\ and \'. Bytes from 160
// up are kept as they are.
int QuoteArgument(const char* arg, char* out);
