// The stored copy codec and the packed (RLE90) codec of ARC method 3.
#pragma once
#include <cstdint>

#include "codecs/codec.h"

int32_t StoredStep(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                   void* state, int32_t lastInput);
uint32_t PackedStateSize();
// The packed codec's run-length state lives in its block: a run marker before any literal
// repeats a zero byte.
int32_t PackedInit(void* state, uint16_t variant);
int32_t PackedStep(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                   void* state, int32_t lastInput);

extern const CodecType kStoredCodec;  // no state block
extern const CodecType kPackedCodec;
