// Fuzzes the -lh4- to -lh7- decoders through the decode driver's call rule. Byte 0 picks the
// variant (bit 0: -lh4- rather than -lh5-; bit 1: the 64 KB decoder, -lh6- or -lh7- in their
// place), byte 1 the read size, byte 2 the output room; the rest is the compressed stream.
#include <cstdint>
#include <vector>

#include "codecs/lha.h"
#include "support/driver_loop.h"

namespace {
// Enough output to pass several blocks and the window; small rooms mean one call per
// few bytes, so they get less.
uint64_t OutputLimit(uint16_t room) { return room < 256 ? 1u << 10 : 8u << 10; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    static const size_t CHUNKS[] = {1, 2, 3, 7, 64, 1000, 8192, 8192};
    static const uint16_t ROOMS[] = {1, 2, 5, 255, 263, 4096, 8192, 8192};
    const uint16_t room = ROOMS[data[2] & 7];

    const uint16_t variant = static_cast<uint16_t>(((data[0] & 1) ? 4 : 5) + ((data[0] & 2) ? 2 : 0));
    // The wide windows reach back 32 and 64 KB: their runs get enough output to use them.
    DriverRunCodec(variant >= 6 ? kLhaWideCodec : kLhaCodec, variant, data + 3, size - 3, CHUNKS[data[1] & 7],
                   room, variant >= 6 ? 128u << 10 : OutputLimit(room), [](const uint8_t*, size_t) {}, true);
    return 0;
}
