// The Deflate decoder of ZIP method 8: stored, fixed and dynamic Huffman blocks over a
// 32 KB history window, resumable at any input byte and any output byte; with the variant bit
// INFLATE_DEFLATE64, the Deflate64 decoder of ZIP method 9 (a 64 KB window, length code 285
// for 3 to 65538 with 16 extra bits, distance codes 30 and 31).
#pragma once
#include <cstdint>

#include "codecs/codec.h"

// The variant bit that selects Deflate64; the low bits (ZIP's option bits) are ignored.
constexpr uint16_t INFLATE_DEFLATE64 = 0x40;

uint16_t InflateStateSize();
// On the zero-filled state block: 0 on success, 1 when the window or tables cannot be had
// (nothing is left allocated then).
int32_t InflateInit(void* state, uint16_t variant);
int32_t InflateStep(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                    void* state, int32_t lastInput);
// Frees the window and tables and clears the state; safe on a zeroed or released state.
void InflateRelease(void* state);

extern const CodecType kInflateCodec;
