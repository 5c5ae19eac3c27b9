// The runs without the dialogue: looking at the four files, and setting the
// format directory or the drive letter from the command line. They write
// plain lines: one per file on standard output, problems on the error
// stream. Each returns the exit code.
#pragma once

constexpr int ExitUsage = 2;

// One line per file: its settings, or why it could not be patched. 0 when
// all four could be patched, else 9. Opens nothing for writing.
int ShowSettings();

// Writes NewDir (as NormaliseEntry left it) into both executables, after
// both passed their checks.
int SetDirectory();

// Moves both pool files to NewDrive and, when tex.exe's directory begins
// with a drive, both executables' directory too; writes only after all four
// files passed their checks.
int SetDrive();
