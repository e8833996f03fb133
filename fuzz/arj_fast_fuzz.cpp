// Fuzzes the ARJ method-4 decoder through the decode driver's call rule. Byte 0 picks the read
// size, byte 1 the output room; the rest is the compressed stream.
#include <cstdint>
#include <vector>

#include "codecs/arj_fast.h"
#include "support/driver_loop.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    static const size_t CHUNKS[] = {1, 2, 3, 7, 64, 1000, 8192, 8192};
    static const uint16_t ROOMS[] = {1, 2, 5, 255, 263, 4096, 8192, 8192};
    const uint16_t room = ROOMS[data[1] & 7];
    std::vector<uint8_t> state(kArjFastCodec.stateSize);
    kArjFastCodec.init(state.data(), 0);
    // Small rooms mean many calls, so they get less output.
    DriverLoop(kArjFastCodec, state.data(), data + 2, size - 2, CHUNKS[data[0] & 7], room,
               room < 256 ? 16u << 10 : 256u << 10, [](const uint8_t*, size_t) {}, true);
    return 0;
}
