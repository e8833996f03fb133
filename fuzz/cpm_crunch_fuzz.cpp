// Fuzzes the CP/M crunch steps with the decode driver's call rule. The first byte picks the
// form (bit 0: crunch 1.x or 2.x), the read size and the output room.
#include <cstdint>
#include <vector>

#include "codecs/cpm_crunch.h"
#include "codecs/old_crunch.h"
#include "support/driver_loop.h"

namespace {
// Small rooms mean one call per few bytes, so they get less output.
uint64_t OutputLimit(uint16_t room) { return room < 256 ? 1u << 10 : 64u << 10; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    static const size_t CHUNKS[] = {1, 2, 3, 7, 13, 64, 1000, 8192};
    static const uint16_t ROOMS[] = {8192, 1, 3, 255};
    const bool second = (data[0] & 1) != 0;
    const uint16_t room = ROOMS[(data[0] >> 4) & 3];
    DriverRunCodec(second ? kCpmCrunchCodec : kCpmCrunch1Codec, second ? 2 : 1, data + 1, size - 1,
                   CHUNKS[(data[0] >> 1) & 7], room, OutputLimit(room), [](const uint8_t*, size_t) {}, true);
    return 0;
}
