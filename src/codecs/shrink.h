// ZIP shrinking: dynamic LZW with 9- to 13-bit codes and partial clearing.
#pragma once
#include <cstdint>

#include "codecs/codec.h"

uint16_t ShrinkStateSize();
int32_t ShrinkInit(void* state, uint16_t variant);  // variant unused; returns 0
int32_t ShrinkStep(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                   void* state, int32_t lastInput);

extern const CodecType kShrinkCodec;
