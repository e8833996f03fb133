// CrLZH, the CP/M LZH packer: LZ77 over a 4 KB ring, literals, match lengths and an end code
// in one adaptive Huffman code, match positions in a fixed code.
#pragma once
#include <cstdint>

#include "codecs/codec.h"

extern const CodecType kCrLzhCodec;  // variant 1: CrLZH 1.x, 2: CrLZH 2.x
