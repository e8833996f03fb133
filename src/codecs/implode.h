// The implode codec of ZIP method 6: LZ77 over a 4 KB or 8 KB window with
// Shannon-Fano coded literals, lengths and distances.
#pragma once
#include <cstdint>

#include "codecs/codec.h"

// variant: ZIP's option bits. Bit 1 set: the entry carries a literal tree (three trees in
// all); bit 0 set: the 8 KB window, else the 4 KB one.
extern const CodecType kImplodeCodec;
