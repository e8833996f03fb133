// The implode codec of ZIP method 6: LZ77 over a 4 KB or 8 KB window with
// Shannon-Fano coded literals, lengths and distances.
#pragma once
#include <cstdint>

#include "codecs/codec.h"

uint16_t ImplodeStateSize();
// variant: ZIP's option bits. Bit 1 set: the entry carries a literal tree (three trees in
// all); bit 0 set: the 8 KB window, else the 4 KB one. Returns 0.
int32_t ImplodeInit(void* state, uint16_t variant);
int32_t ImplodeStep(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                    void* state, int32_t lastInput);

extern const CodecType kImplodeCodec;  // variant bit 1: literal tree, bit 0: 8K window
