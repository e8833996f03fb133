// ZOO's LZW (method 1): 9 to 13-bit codes read least significant bit first, with clear and
// end codes.
#pragma once
#include <cstdint>

#include "codecs/codec.h"

extern const CodecType kZooLzwCodec;  // variant unused
