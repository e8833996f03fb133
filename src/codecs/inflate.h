// The Deflate decoder of ZIP method 8: stored, fixed and dynamic Huffman blocks over a
// 32 KB history window, resumable at any input byte and any output byte; with the variant bit
// INFLATE_DEFLATE64, the Deflate64 decoder of ZIP method 9 (a 64 KB window, length code 285
// for 3 to 65538 with 16 extra bits, distance codes 30 and 31).
#pragma once
#include <cstdint>

#include "codecs/codec.h"

// The variant bit that selects Deflate64; the low bits (ZIP's option bits) are ignored.
constexpr uint16_t INFLATE_DEFLATE64 = 0x40;
// The variant bit that keeps the fast loop to the base instruction set on a processor that
// offers more, so that tests and benchmarks reach both builds of it; the output is the same.
constexpr uint16_t INFLATE_PORTABLE = 0x80;

extern const CodecType kInflateCodec;
