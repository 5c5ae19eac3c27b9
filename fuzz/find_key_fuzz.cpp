// The key search over arbitrary keys and data, 0 bytes after the first key
// byte matching any byte. Input: the key length, that many key bytes, then
// the buffer's valid bytes.
#include <algorithm>

#include "file_kinds/patch_buffer.h"
#include "fuzz_support.h"

namespace {

bool Matches(const uint8_t* at, const uint8_t* key, size_t n) {
    return at[0] == key[0] && std::equal(key + 1, key + n, at + 1,
                                         [](uint8_t k, uint8_t b) { return k == 0 || k == b; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    size_t n = std::min<size_t>(data[0], size - 1);
    const uint8_t* key = data + 1;
    const uint8_t* bytes = key + n;
    size_t count = std::min<size_t>(size - 1 - n, ReadBufferSize);

    const uint8_t* buffer = LoadReadBuffer(bytes, count);
    uint16_t found = FindKey(reinterpret_cast<const char*>(key), static_cast<int>(n), buffer,
                             static_cast<int>(count));
    ReleaseReadBuffer();

    long first = -1;
    for (size_t i = 0; n > 0 && i + n <= count; i++) {
        if (Matches(bytes + i, key, n)) {
            first = static_cast<long>(i);
            break;
        }
    }
    if (found != 0) {
        FUZZ_CHECK(found + n <= count && Matches(bytes + found, key, n),
                   "key of %zu bytes reported at %u, where it does not stand (%zu bytes)", n, found,
                   count);
    }
    FUZZ_CHECK(found == (first < 0 ? 0 : first), "key of %zu bytes reported at %u, first at %ld", n,
               found, first);
    return 0;
}
