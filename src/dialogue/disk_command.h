// Menu command P: a new drive letter for both pool files and, after them,
// for the format directory of both executables; with `backup` (-b) each
// file written is backed up first.
#pragma once

// Returns GoOn (back to the menu) or the code the dialogue ends with.
int DiskCommand(bool backup = false);
