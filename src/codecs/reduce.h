// ZIP reducing (factors 1 to 4): follower-set byte coding, then copies introduced by 0x90.
#pragma once
#include <cstdint>

#include "codecs/codec.h"

extern const CodecType kReduceCodec;  // variant 0 to 3: reducing factor 1 to 4
