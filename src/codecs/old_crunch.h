// The first form of ARC crunching: fixed 12-bit LZW codes naming slots of a hashed table.
#pragma once
#include <cstdint>

#include "codecs/codec.h"

uint16_t OldCrunchStateSize();
// newHash selects the multiplicative hash instead of the mid-square one; rleFlag passes the
// output through RLE90.
void OldCrunchInit(void* state, int32_t newHash, int32_t rleFlag);
int32_t OldCrunchStep(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                      void* state, int32_t lastInput);

extern const CodecType kOldCrunchCodec;  // variant 0, 1, 2: ARC methods 5, 6, 7
