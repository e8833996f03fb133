// ZIP reducing (factors 1 to 4): follower-set byte coding, then copies introduced by 0x90.
#pragma once
#include <cstdint>

#include "codecs/codec.h"

uint16_t ReduceStateSize();
// variant: 0 to 3 for the factors 1 to 4 (ZIP methods 2 to 5). Returns 0.
int32_t ReduceInit(void* state, uint16_t variant);
int32_t ReduceStep(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                   void* state, int32_t lastInput);

extern const CodecType kReduceCodec;  // variant 0 to 3: reducing factor 1 to 4
