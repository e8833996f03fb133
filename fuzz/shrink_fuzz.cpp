// Fuzzes the shrink step. Byte 0 picks the read size and the output room; the rest is the
// entry's data.
#include <cstdint>
#include <vector>

#include "codecs/shrink.h"
#include "support/driver_loop.h"

namespace {
// Enough output to pass several blocks and the window; small rooms mean one call per
// few bytes, so they get less.
uint64_t OutputLimit(uint16_t room) { return room < 256 ? 1u << 10 : 8u << 10; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    static const size_t CHUNKS[] = {8192, 1, 2, 3, 7, 64, 1000, 4096};
    static const uint16_t ROOMS[] = {8192, 1, 5, 300};
    const size_t chunk = CHUNKS[data[0] & 7];
    const uint16_t room = ROOMS[(data[0] >> 3) & 3];
    DriverRunCodec(kShrinkCodec, 0, data + 1, size - 1, chunk, room, OutputLimit(room),
                   [](const uint8_t*, size_t) {}, true);
    return 0;
}
