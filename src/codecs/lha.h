// The LHA static-Huffman decoder: -lh4- and -lh5- over an 8 KB window (kLhaCodec), -lh6- and
// -lh7- over a 64 KB window with the wider position table (kLhaWideCodec).
#pragma once
#include <cstdint>

#include "codecs/codec.h"

extern const CodecType kLhaCodec;      // variant 4 or 5: -lh4- or -lh5-
extern const CodecType kLhaWideCodec;  // variant 6 or 7: -lh6- or -lh7-
