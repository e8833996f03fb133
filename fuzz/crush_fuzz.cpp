// Fuzzes the crush step under the decode driver's call rule. Byte 0 picks the read size,
// byte 1 the output room; the rest is the crushed stream.
#include <cstdint>
#include <vector>

#include "codecs/crush.h"
#include "support/driver_loop.h"

namespace {
// Enough output to pass several blocks and the window; small rooms mean one call per
// few bytes, so they get less.
uint64_t OutputLimit(uint16_t room) { return room < 256 ? 1u << 10 : 8u << 10; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    static const size_t CHUNKS[] = {1, 2, 3, 7, 64, 1000, 8192, 8192};
    static const uint16_t ROOMS[] = {1, 2, 7, 8192};
    DriverRunCodec(kCrushCodec, 0, data + 2, size - 2, CHUNKS[data[0] & 7], ROOMS[data[1] & 3],
                   OutputLimit(ROOMS[data[1] & 3]),
                   [](const uint8_t*, size_t) {}, true);
    return 0;
}
