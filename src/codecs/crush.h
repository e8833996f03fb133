// PAK crushing: LZW with codes as narrow as the table allows, an adaptive literal flag,
// least-recently-used replacement once the table is full, then RLE90.
#pragma once
#include <cstdint>

#include "codecs/codec.h"

uint16_t CrushStateSize();
int32_t CrushInit(void* state, uint16_t variant);  // variant unused; returns 0
int32_t CrushStep(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                  void* state, int32_t lastInput);

extern const CodecType kCrushCodec;
