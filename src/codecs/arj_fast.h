// ARJ method 4 ("fastest"): LZ77 with lengths and distances in fixed unary-prefixed codes.
#pragma once
#include <cstdint>

#include "codecs/codec.h"

extern const CodecType kArjFastCodec;  // variant unused
