// Fuzzes the dynamic LZW step with the decode driver's call rule, its call-again rule
// included. The first byte picks the variant (crunch with RLE90, or squash), the read size
// and the output room.
#include <cstdint>
#include <vector>

#include "codecs/dyn_lzw.h"
#include "support/driver_loop.h"

namespace {
// Enough output to pass several blocks and the window; small rooms mean one call per
// few bytes, so they get less.
uint64_t OutputLimit(uint16_t room) { return room < 256 ? 1u << 10 : 8u << 10; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    static const size_t CHUNKS[] = {1, 2, 3, 7, 13, 64, 1000, 8192};
    static const uint16_t ROOMS[] = {8192, 1, 3, 255};
    const bool crunch = (data[0] & 1) != 0;
    DriverRunCodec(crunch ? kCrunchCodec : kSquashCodec, 0, data + 1, size - 1, CHUNKS[(data[0] >> 1) & 7],
                   ROOMS[(data[0] >> 4) & 3],
                   OutputLimit(ROOMS[(data[0] >> 4) & 3]), [](const uint8_t*, size_t) {}, true);
    return 0;
}
