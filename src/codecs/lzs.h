// The -lzs- decoder: LZSS over a 2 KB window, one flag bit before each literal or match.
#pragma once
#include <cstdint>

#include "codecs/codec.h"

uint16_t LzsStateSize();
// variant: not used. Returns 0.
int32_t LzsInit(void* state, uint16_t variant);
int32_t LzsStep(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                void* state, int32_t lastInput);

extern const CodecType kLzsCodec;
