// ARC squeezing: a Huffman tree stored in front of the codes, then RLE90.
#pragma once
#include <cstdint>

#include "codecs/codec.h"

uint16_t SqueezeStateSize();
void SqueezeInit(void* state);
int32_t SqueezeStep(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                    void* state, int32_t lastInput);

extern const CodecType kSqueezeCodec;
