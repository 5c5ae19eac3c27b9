// The runs without the dialogue: looking at the four files, and setting the
// format directory or the drive letter from the command line, each given
// the options of the run. They write
// plain lines: one per file on standard output, problems on the error
// stream. Each returns the exit code.
#pragma once

#include <cstdint>

#include "command_line/options.h"

// One line per file: its settings, or why it could not be patched. 0 when
// all four could be patched, else 9. Opens nothing for writing.
int ShowSettings(const Options& options);

// Writes the 66 bytes of `field` (a directory as NormaliseEntry leaves it)
// into both executables, after both passed their checks.
int SetDirectory(const Options& options, const uint8_t* field);

// The runs of the folders given as operands, one whole run each, are framed
// by these. BeginFolders before the first: with several (count > 1) each
// line starts with its folder and the JSON document holds one entry per
// folder under "distributions". StartFolder once the run is in the folder
// (`given` as the command line has it; null for the current directory).
// TellFolderRefused for a folder that cannot be entered, for the system's
// `reason`: its line, its JSON entry; returns 9. EndFolder after each
// folder, with its exit code, counts it for the summary that EndFolders
// (after the last, with the exit code of the whole run) ends a run of
// several with: a line, or fields of the document.
void BeginFolders(const Options& options, const char* command, int count);
void StartFolder(const char* given);
int TellFolderRefused(const char* command, const char* given, const char* absolute,
                      const char* reason);
void EndFolder(int exitCode);
void EndFolders(const char* command, int exitCode);

// Moves both pool files to drive `letter` and, when tex.exe's directory
// begins with a drive, both executables' directory too; writes only after
// all four files passed their checks.
int SetDrive(const Options& options, uint8_t letter);

// Puts back the backups NAME.~N~ of one run (N is options.RestoreNumber, or when
// that is 0 the highest N among the backups of the files found): every file
// found that has that backup must pass its check and differ from the
// backup only at its patch places, with the backup's modification time;
// then those places are written back from the backups as one change. A file
// with no such backup is left as it is. 9 when nothing can be restored.
int RestoreBackups(const Options& options);

// The backup sets of the distribution, one line each (or the document): the
// number N, when it was made, whether it holds a backup of each of the four
// files (whole) or of some (partial), and which. Found by listing the
// files' folders.
int ListBackupSets(const Options& options);

// Removes the backups of set `number`, or when that is 0 of every set but
// the newest `keep`: only those that are this program's own backups of
// their files (their owner, permissions no wider); a line each. With -n,
// tells what it would remove. 9 when there is no set `number` or a backup
// was not this program's own.
int RemoveBackupSets(const Options& options, uint32_t number, uint32_t keep);

// The distribution in the current directory, which the walk of --find
// reached as `walked`: its four files looked at as --show looks, told on
// one line ("WALKED: tex.exe SETTING; initex.exe ...") or as an entry of
// the document (with "found_at").
void TellFoundDistribution(const Options& options, const char* walked);
