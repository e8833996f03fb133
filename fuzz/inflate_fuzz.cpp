// Fuzz target for the inflate codec: the first byte picks the chunk size, the rest is the
// stream, driven by the decode driver's call rule with an output limit.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codecs/inflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    static const size_t chunks[] = {1, 2, 3, 5, 7, 13, 64, 1000, 8192, 8192, 8192, 8192, 4096, 17, 255, 8191};
    const size_t chunk = chunks[data[0] & 15];
    const uint8_t* stream = data + 1;
    const size_t streamSize = size - 1;
    constexpr size_t OUTPUT_LIMIT = 4 << 20;

    std::vector<uint8_t> state(InflateStateSize());
    if (InflateInit(state.data()) != 0) return 0;
    std::vector<uint8_t> buffer(8194), out(8192);
    size_t pos = 0, carry = 0, produced = 0, calls = 0;
    bool done = false;
    uint16_t outCount = 0;
    do {
        const size_t toRead = std::min({8192 - carry, chunk, streamSize - pos});
        if (toRead) std::memcpy(buffer.data() + carry, stream + pos, toRead);
        pos += toRead;
        const bool last = pos == streamSize;
        size_t avail = carry + toRead, at = 0;
        carry = 0;
        buffer[avail] = 0xA5;  // the slack bytes hold junk
        buffer[avail + 1] = 0x5A;
        for (;;) {
            // A fresh copy ends exactly at the data, so an over-read is caught.
            std::vector<uint8_t> in(buffer.begin() + static_cast<std::ptrdiff_t>(at),
                                    buffer.begin() + static_cast<std::ptrdiff_t>(at + avail));
            uint16_t inCount = static_cast<uint16_t>(avail);
            outCount = 8192;
            done = InflateStep(in.data(), &inCount, out.data(), &outCount, state.data(), last) != 0;
            if (inCount > avail || outCount > 8192) __builtin_trap();  // misreported counts
            if (!done && inCount == 0 && outCount == 0 && (last || avail == 8192)) {
                done = true;  // the driver's stall rule
                break;
            }
            produced += outCount;
            if (produced >= OUTPUT_LIMIT) done = true;
            if (++calls > 10'000'000) __builtin_trap();  // no progress: a hang
            avail -= inCount;
            at += inCount;
            if (!last || done) break;
        }
        if (avail > 0 && !done) {
            std::memmove(buffer.data(), buffer.data() + at, avail);
            carry = avail;
        }
    } while (!done && (pos < streamSize || outCount > 0));
    InflateRelease(state.data());
    return 0;
}
