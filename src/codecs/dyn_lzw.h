// Block-mode LZW with a clear code (ARC crunching with a code-width byte, and squashing).
#pragma once
#include <cstdint>

#include "codecs/codec.h"

uint32_t DynLzwStateSize();
// maxBits is the widest code (12 or 13); rleEnabled passes the output through RLE90.
void DynLzwInit(void* state, int16_t maxBits, int16_t rleEnabled);
// The descriptors' inits: crunching (ARC method 8: 12 bits, RLE90) and squashing (13 bits,
// no RLE90); the variant is unused. Both return 0.
int32_t CrunchInit(void* state, uint16_t variant);
int32_t SquashInit(void* state, uint16_t variant);
int32_t DynLzwStep(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                   void* state, int32_t lastInput);

extern const CodecType kCrunchCodec;  // ARC crunching (method 8): 12-bit codes, then RLE90
extern const CodecType kSquashCodec;  // squashing: 13-bit codes, no RLE90
