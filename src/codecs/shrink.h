// ZIP shrinking: dynamic LZW with 9- to 13-bit codes and partial clearing.
#pragma once
#include <cstdint>

#include "codecs/codec.h"

extern const CodecType kShrinkCodec;
