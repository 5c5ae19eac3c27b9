// A file's capabilities where the system keeps none a write would drop.
#include "files/file_ops_posix.h"
#include "words/io_errors.h"

int ReadCapability(int, uint8_t*, int, int* got) {
    *got = 0;
    return IoOk;
}

int WriteCapability(int, const uint8_t*, int) {
    return IoOk;
}
