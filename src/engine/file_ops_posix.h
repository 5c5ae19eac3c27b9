// What the POSIX file layer shares beyond its table: how it turns a system
// error into an I/O error number, so that the mapping can be checked whole.
#pragma once

// The I/O error number (io_errors.h) for an errno value.
int ErrorNumber(int err);
// The same for a refused open, where the program tells the reason: an
// operation not permitted (append-only, immutable), a directory, a program
// running from the file each have their own number.
int OpenErrorNumber(int err);
