// The first form of ARC crunching: fixed 12-bit LZW codes naming slots of a hashed table.
#pragma once
#include <cstdint>

#include "codecs/codec.h"

// variant 0: ARC method 5; 1: method 6 (output through RLE90); 2: method 7 (RLE90, and the
// multiplicative hash instead of the mid-square one).
extern const CodecType kOldCrunchCodec;
// Crunch 1.x of CP/M crunched files: method 6's table with code 0 kept as the end code.
extern const CodecType kCpmCrunch1Codec;
