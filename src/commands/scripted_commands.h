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

// Puts back the backups NAME.~N~ of one run (N is RestoreNumber, or when
// that is 0 the highest N among the backups of the files found): every file
// found that has that backup must pass its check and differ from the
// backup only at its patch places, with the backup's modification time;
// then those places are written back from the backups as one change. A file
// with no such backup is left as it is. 9 when nothing can be restored.
int RestoreBackups();
