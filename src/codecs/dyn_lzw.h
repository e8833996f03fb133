// Block-mode LZW with a clear code (ARC crunching with a code-width byte, and squashing).
#pragma once
#include <cstdint>

#include "codecs/codec.h"

extern const CodecType kCrunchCodec;  // ARC crunching (method 8): 12-bit codes, then RLE90; variant unused
extern const CodecType kSquashCodec;  // squashing: 13-bit codes, no RLE90; variant unused

// Any form: the widest code in the variant's low byte (9 to 13; others are brought into that
// range), DYN_LZW_RLE90 for the run-length stage.
constexpr uint16_t DYN_LZW_RLE90 = 0x100;
extern const CodecType kDynLzwCodec;
