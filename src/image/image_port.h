// The bottom of the image stack: an image as a port (its size and
// functions that read and write bytes at an offset). Nothing in the stack
// calls the system, and the bytes read depend on the path, the directories
// and the chains followed, never on the size of the image. The errors every
// layer above returns are ImageError (io_errors.h), their words with the
// program's others (ImageErrorWords, words.h).
#pragma once

#include <cstdint>

#include "words/io_errors.h"

struct ImagePort {
    void* Context;
    // The image file's size in bytes.
    uint64_t Size;
    // Reads exactly `count` bytes at `offset` (inside Size); 0 or an error.
    int (*ReadAt)(void* context, uint64_t offset, uint8_t* dest, uint32_t count);
    // Writes exactly `count` bytes at `offset`; 0 or an error. May be null for
    // an image opened only to be read.
    int (*WriteAt)(void* context, uint64_t offset, const uint8_t* source, uint32_t count);
    // Puts what was written on the disk; 0 or an error. May be null as WriteAt.
    int (*Flush)(void* context);
};
