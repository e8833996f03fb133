// ARC squeezing: a Huffman tree stored in front of the codes, then RLE90.
#pragma once
#include <cstdint>

#include "codecs/codec.h"

extern const CodecType kSqueezeCodec;
