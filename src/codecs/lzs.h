// The -lzs- decoder: LZSS over a 2 KB window, one flag bit before each literal or match.
#pragma once
#include <cstdint>

#include "codecs/codec.h"

extern const CodecType kLzsCodec;
