// The bytes of the last read from standard input that the program has not
// taken yet, alike on every system: a read fills it, and each byte is taken
// one at a time before the next read.
#pragma once

#include <cstdint>

struct InputBuffer {
    uint8_t Bytes[256];
    int Count = 0;
    int Next = 0;
};

// Takes the next byte still there into *byte; false when all are taken.
inline bool TakeBuffered(InputBuffer* in, int* byte) {
    if (in->Next >= in->Count) {
        return false;
    }
    *byte = in->Bytes[in->Next++];
    return true;
}

// After a read of `count` bytes (at least 1) into Bytes: the first of them,
// the others left to TakeBuffered.
inline int FirstOfRead(InputBuffer* in, int count) {
    in->Count = count;
    in->Next = 1;
    return in->Bytes[0];
}
