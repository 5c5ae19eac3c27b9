// The keys: fixed byte sequences that mark where the patchable data of a file
// lies, and the search that finds them in the patch buffer.
#pragma once

#include <cstdint>

constexpr int BannerKeyLength = 35;
constexpr int SpacingKeyLength = 64;
constexpr int InputsKeyLength = 13;
constexpr int FontsKeyLength = 15;

extern const uint8_t BannerKey[BannerKeyLength];
extern const uint8_t SpacingKey[SpacingKeyLength];
extern const uint8_t InputsKey[InputsKeyLength];
extern const uint8_t FontsKey[FontsKeyLength];

// Offset of the first place in PatchBuffer[0 .. size-1] where the key stands,
// or 0 when there is none (a key at offset 0 also gives 0). A key byte 0 past
// the first matches any byte.
uint16_t FindKey(const uint8_t* key, int keyLength, int size);
