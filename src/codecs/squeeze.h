// ARC squeezing: a Huffman tree stored in front of the codes, then RLE90.
#pragma once
#include <cstdint>

#include "codecs/codec.h"

uint16_t SqueezeStateSize();
int32_t SqueezeInit(void* state, uint16_t variant);  // variant unused; returns 0
int32_t SqueezeStep(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                    void* state, int32_t lastInput);

extern const CodecType kSqueezeCodec;
