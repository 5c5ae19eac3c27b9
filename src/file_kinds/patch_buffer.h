// The keys: fixed byte sequences that mark where the patchable data of a file
// lies, and the search that finds them in the bytes a check read.
#pragma once

#include <cstdint>

constexpr int BannerKeyLength = 35;
constexpr int SpacingKeyLength = 64;
constexpr int InputsKeyLength = 13;
constexpr int FontsKeyLength = 15;

// Each key is kept with a terminating 0 that is not part of it.
extern const char BannerKey[BannerKeyLength + 1];
extern const char SpacingKey[SpacingKeyLength + 1];
extern const char InputsKey[InputsKeyLength + 1];
extern const char FontsKey[FontsKeyLength + 1];

// Offset of the first place in bytes[0 .. size-1] where the key stands, or 0
// when there is none (a key at offset 0 also gives 0). A key byte 0 past the
// first matches any byte.
uint16_t FindKey(const char* key, int keyLength, const uint8_t* bytes, int size);
