// The -lz5- decoder: LZSS over a 4 KB window that starts with a fixed dictionary, eight
// literals or matches after each flag byte.
#pragma once
#include <cstdint>

#include "codecs/codec.h"

extern const CodecType kLz5Codec;
