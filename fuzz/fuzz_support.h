// Shared by the fuzz targets: the invariant check, and a read buffer whose
// every byte past the valid ones is made unreadable, so that a search that
// looks beyond the bytes read is reported by AddressSanitizer.
#pragma once

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Prints the failed condition and a message with the values that matter,
// then aborts; libFuzzer keeps the input as a reproducer.
#define FUZZ_CHECK(condition, ...)                                                      \
    do {                                                                                \
        if (!(condition)) {                                                             \
            std::fprintf(stderr, "%s:%d: invariant failed: %s\n  ", __FILE__, __LINE__, \
                         #condition);                                                   \
            std::fprintf(stderr, __VA_ARGS__);                                          \
            std::fputc('\n', stderr);                                                   \
            std::abort();                                                               \
        }                                                                               \
    } while (0)

// The buffer a check's read fills, larger than any read.
constexpr size_t ReadBufferSize = 32768;
inline uint8_t ReadBuffer[ReadBufferSize];

// Puts `size` bytes into ReadBuffer as a check's read would and poisons the
// rest of the buffer.
inline const uint8_t* LoadReadBuffer(const uint8_t* bytes, size_t size) {
    ASAN_UNPOISON_MEMORY_REGION(ReadBuffer, ReadBufferSize);
    std::memset(ReadBuffer, 0, ReadBufferSize);
    std::memcpy(ReadBuffer, bytes, size);
    ASAN_POISON_MEMORY_REGION(ReadBuffer + size, ReadBufferSize - size);
    return ReadBuffer;
}

// Makes the whole buffer readable again for the checks.
inline void ReleaseReadBuffer() {
    ASAN_UNPOISON_MEMORY_REGION(ReadBuffer, ReadBufferSize);
}

// Whether `key` (n bytes, none of them 0) stands at `offset` of data[0 .. size-1].
inline bool StandsAt(const uint8_t* data, size_t size, size_t offset, const char* key, size_t n) {
    return offset + n <= size && std::memcmp(data + offset, key, n) == 0;
}

// Offset of the first place where such a key stands, or -1.
inline long FirstPlace(const uint8_t* data, size_t size, const char* key, size_t n) {
    const uint8_t* k = reinterpret_cast<const uint8_t*>(key);
    const uint8_t* end = data + size;
    const uint8_t* at = std::search(data, end, k, k + n);
    return at == end ? -1 : static_cast<long>(at - data);
}

// Reads a little-endian 32-bit value.
inline uint32_t Le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
