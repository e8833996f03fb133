// The stored copy codec and the packed (RLE90) codec of ARC method 3.
#pragma once
#include <cstdint>

#include "codecs/codec.h"

// Stored data has no state block; packed data keeps its run-length state in its block (a
// run marker before any literal repeats a zero byte).
extern const CodecType kStoredCodec;  // no state block
extern const CodecType kPackedCodec;
