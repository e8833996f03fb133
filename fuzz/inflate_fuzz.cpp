// Fuzz target for the inflate codec: the first byte picks the chunk size (bits 0-3), the
// output room (bits 4-5), Deflate64 (bit 6) and the fast loop for the base instruction set
// (bit 7); the rest is the stream, driven by the decode driver's call rule with an output
// limit.
#include <cstdint>
#include <vector>

#include "codecs/inflate.h"
#include "support/driver_loop.h"

namespace {
// Enough output to pass several blocks and the window; small rooms mean one call per
// few bytes, so they get less.
uint64_t OutputLimit(uint16_t room) { return room < 256 ? 1u << 10 : 8u << 10; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    static const size_t CHUNKS[] = {1, 2, 3, 5, 7, 13, 64, 1000, 8192, 8192, 8192, 8192, 4096, 17, 255, 8191};
    static const uint16_t ROOMS[] = {8192, 8192, 300, 65535};
    const uint16_t variant = static_cast<uint16_t>(((data[0] & 0x40) ? INFLATE_DEFLATE64 : 0) |
                                                   ((data[0] & 0x80) ? INFLATE_PORTABLE : 0));
    const uint16_t room = ROOMS[(data[0] >> 4) & 3];
    // Deflate64 reaches back 64 KB: its runs get enough output to use the whole window.
    DriverRunCodec(kInflateCodec, variant, data + 1, size - 1, CHUNKS[data[0] & 15], room,
                   (variant & INFLATE_DEFLATE64) ? 128u << 10 : OutputLimit(room), [](const uint8_t*, size_t) {}, true);
    return 0;
}
