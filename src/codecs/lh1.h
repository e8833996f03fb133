// The -lh1- decoder: LZ77 over a 4 KB window, literals and match lengths in one adaptive
// Huffman code, match positions in a fixed code.
#pragma once
#include <cstdint>

#include "codecs/codec.h"

uint16_t Lh1StateSize();
// variant: the digit of the method identifier (1), not used. Returns 0.
int32_t Lh1Init(void* state, uint16_t variant);
int32_t Lh1Step(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                void* state, int32_t lastInput);

extern const CodecType kLh1Codec;
