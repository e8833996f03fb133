// The LHA static-Huffman decoder for -lh4- and -lh5- entries.
#pragma once
#include <cstdint>

#include "codecs/codec.h"

uint16_t LhaStateSize();
// variant: 4 or 5, the digit of the method identifier. Both decode with one 8 KB window.
void LhaInit(void* state, uint16_t variant);
int32_t LhaStep(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                void* state, int32_t lastInput);

extern const CodecType kLhaCodec;  // variant 4 or 5: -lh4- or -lh5-
