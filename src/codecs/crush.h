// PAK crushing: LZW with codes as narrow as the table allows, an adaptive literal flag,
// least-recently-used replacement once the table is full, then RLE90.
#pragma once
#include <cstdint>

#include "codecs/codec.h"

extern const CodecType kCrushCodec;
