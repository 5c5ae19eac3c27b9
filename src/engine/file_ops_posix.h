// What the POSIX file layer shares beyond its table: how it turns a system
// error into an I/O error number, so that the mapping can be checked whole.
#pragma once

// The I/O error number (io_errors.h) for an errno value.
int ErrorNumber(int err);
