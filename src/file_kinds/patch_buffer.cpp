#include "file_kinds/patch_buffer.h"

// TeX's start-up banner as the executable stores it: the length byte 34
// (a double quote), then the text.
const char BannerKey[BannerKeyLength + 1] = "\"This is TeX, Version 3.1415(c)qm47";
// TeX's math spacing string, the landmark right before the directory field.
const char SpacingKey[SpacingKeyLength + 1] =
    "0234000122*4000133**3**344*0400400*000000234000111*1111112341011";
const char InputsKey[InputsKeyLength + 1] = ":\\TEX\\INPUTS\\";
const char FontsKey[FontsKeyLength + 1] = ":\\TEX\\FONTTFMS\\";

static_assert(sizeof BannerKey == BannerKeyLength + 1 && sizeof SpacingKey == SpacingKeyLength + 1);

uint16_t FindKey(const char* key, int keyLength, const uint8_t* bytes, int size) {
    if (size < keyLength || keyLength <= 0) {
        return 0;
    }
    const uint8_t* k = reinterpret_cast<const uint8_t*>(key);
    for (int i = 0; i <= size - keyLength; i++) {
        if (bytes[i] != k[0]) {
            continue;
        }
        int j = 1;
        while (j < keyLength && (k[j] == 0 || bytes[i + j] == k[j])) {
            j++;
        }
        if (j == keyLength) {
            return static_cast<uint16_t>(i);
        }
    }
    return 0;
}
