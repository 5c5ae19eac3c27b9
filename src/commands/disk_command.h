// Menu command P: a new drive letter for both pool files and, after them,
// for the format directory of both executables.
#pragma once

void DiskCommand();
