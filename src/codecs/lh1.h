// The -lh1- decoder: LZ77 over a 4 KB window, literals and match lengths in one adaptive
// Huffman code, match positions in a fixed code.
#pragma once
#include <cstdint>

#include "codecs/codec.h"

extern const CodecType kLh1Codec;
