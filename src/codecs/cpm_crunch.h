// Crunch 2.x, the CP/M cruncher's second LZW: 9- to 12-bit codes assigned in order, an
// adaptive reset code, and reassignment of never-used codes once the table is full.
#pragma once
#include <cstdint>

#include "codecs/codec.h"

extern const CodecType kCpmCrunchCodec;
