// The first form of ARC crunching: fixed 12-bit LZW codes naming slots of a hashed table.
#pragma once
#include <cstdint>

#include "codecs/codec.h"

uint16_t OldCrunchStateSize();
// variant: 0 for ARC method 5, 1 for method 6 (output through RLE90), 2 for method 7 (RLE90
// and the multiplicative hash instead of the mid-square one). Returns 0.
int32_t OldCrunchInit(void* state, uint16_t variant);
int32_t OldCrunchStep(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                      void* state, int32_t lastInput);

extern const CodecType kOldCrunchCodec;  // variant 0, 1, 2: ARC methods 5, 6, 7
// Crunch 1.x of CP/M crunched files: method 6's table with code 0 kept as the end code.
extern const CodecType kCpmCrunch1Codec;
