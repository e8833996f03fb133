// Stored entries are copied; packed ARC entries expand RLE90 runs.
#include "codecs/stored_packed.h"

#include <cstring>
#include <type_traits>

#include "codecs/codec.h"
#include "codecs/rle90.h"

namespace {
struct PackedState {
    RleState rle;
};
static_assert(std::is_trivially_copyable_v<PackedState>);  // lives in a zero-filled block, freed raw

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

int32_t PackedInit(void* state, uint16_t /*variant*/)
{
    auto& s = *static_cast<PackedState*>(state);
    s.rle.markerSeen = 0;
    s.rle.repeatCount = 0;
    s.rle.repeatByte = 0;
    return 0;
}

int32_t PackedStep(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                   void* state, int32_t lastInput)
{
    RleState& r = static_cast<PackedState*>(state)->rle;
    StepCursor c(in, *inCount, out, *outCount);
    RleFlush(r, c.out, c.outEnd);
    while (c.out < c.outEnd && c.in < c.inEnd) RlePut(r, *c.in++, c.out, c.outEnd);
    const bool done = c.in == c.inEnd && lastInput != 0 && r.repeatCount <= 0;
    *inCount = c.Consumed();
    *outCount = c.Produced();
    return done ? 1 : 0;
}

}  // namespace

extern const CodecType kStoredCodec = {
    0, /*init=*/nullptr, StoredStep,
    /*release=*/nullptr,
    CallRule::UntilDone,
};

extern const CodecType kPackedCodec = {
    sizeof(PackedState), PackedInit, PackedStep,
    /*release=*/nullptr,
    CallRule::UntilDone,
};
