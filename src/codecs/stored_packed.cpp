// Stored entries are copied; packed ARC entries expand RLE90 runs.
#include "codecs/stored_packed.h"

#include <cstring>

#include "codecs/codec.h"
#include "codecs/rle90.h"

namespace {
// The packed codec's expansion state is one process-wide record: the repeat byte carries
// over from one packed entry to the next, as the archivers that wrote them expected.
RleState g_packedRle;
}  // namespace

int32_t StoredStep(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                   void* /*state*/, int32_t lastInput)
{
    const uint16_t n = *inCount < *outCount ? *inCount : *outCount;
    std::memcpy(out, in, n);
    const bool done = lastInput != 0 && n == *inCount;
    *inCount = n;
    *outCount = n;
    return done ? 1 : 0;
}

void PackedInit()
{
    g_packedRle.markerSeen = 0;
    g_packedRle.repeatCount = 0;
}

int32_t PackedStep(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                   void* /*state*/, int32_t lastInput)
{
    RleState& r = g_packedRle;
    StepCursor c(in, *inCount, out, *outCount);
    RleFlush(r, c.out, c.outEnd);
    while (c.out < c.outEnd && c.in < c.inEnd) RlePut(r, *c.in++, c.out, c.outEnd);
    const bool done = c.in == c.inEnd && lastInput != 0 && r.repeatCount <= 0;
    *inCount = c.Consumed();
    *outCount = c.Produced();
    return done ? 1 : 0;
}
