// The -lz5- decoder: LZSS over a 4 KB window that starts with a fixed dictionary, eight
// literals or matches after each flag byte.
#pragma once
#include <cstdint>

#include "codecs/codec.h"

uint16_t Lz5StateSize();
// variant: the digit of the method identifier (5), not used. Returns 0.
int32_t Lz5Init(void* state, uint16_t variant);
int32_t Lz5Step(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                void* state, int32_t lastInput);

extern const CodecType kLz5Codec;
