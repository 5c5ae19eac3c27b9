// Menu command P: a new drive letter for both pool files and, after them,
// for the format directory of both executables; with `backup` (-b) each
// file written is backed up first.
#pragma once

void DiskCommand(bool backup = false);
