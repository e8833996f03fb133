// The implode codec of ZIP method 6: LZ77 over a 4 KB or 8 KB window with
// Shannon-Fano coded literals, lengths and distances.
#pragma once
#include <cstdint>

#include "codecs/codec.h"

uint16_t ImplodeStateSize();
// literalTreeOption: nonzero when the entry carries a literal tree (three trees in all).
// windowOption: nonzero for the 8 KB window, zero for the 4 KB one.
void ImplodeInit(void* state, int32_t literalTreeOption, int32_t windowOption);
int32_t ImplodeStep(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                    void* state, int32_t lastInput);

extern const CodecType kImplodeCodec;  // variant bit 1: literal tree, bit 0: 8K window
