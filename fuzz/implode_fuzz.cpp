// Fuzz target for the implode step: byte 0 picks the options and the output room,
// byte 1 the read size; the rest is the entry's data, fed as the decode driver feeds it.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codecs/implode.h"
#include "support/driver_loop.h"

namespace {
// The step never writes more than its room less two bytes.
int32_t CheckedStep(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount, void* state,
                    int32_t lastInput)
{
    const uint16_t room = *outCount;
    const int32_t done = kImplodeCodec.step(in, inCount, out, outCount, state, lastInput);
    if (room >= 2 && *outCount + 2 > room) std::abort();
    return done;
}
}  // namespace

namespace {
// Enough output to pass several blocks and the window; small rooms mean one call per
// few bytes, so they get less.
uint64_t OutputLimit(uint16_t room) { return room < 256 ? 1u << 10 : 8u << 10; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    static const size_t CHUNKS[] = {1, 2, 3, 7, 64, 1000, 8192, 8192};
    static const uint16_t ROOMS[] = {8192, 8192, 4, 301};
    const int variant = data[0] & 3;
    const uint16_t room = ROOMS[(data[0] >> 2) & 3];
    std::vector<uint8_t> state(kImplodeCodec.stateSize, 0);
    kImplodeCodec.init(state.data(), variant);
    CodecType checked = kImplodeCodec;
    checked.step = CheckedStep;
    DriverLoop(checked, state.data(), data + 2, size - 2, CHUNKS[data[1] & 7], room, OutputLimit(room),
               [](const uint8_t*, size_t) {}, true);
    return 0;
}
