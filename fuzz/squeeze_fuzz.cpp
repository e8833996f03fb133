// Fuzzes the squeeze step under the decode driver's call rule. Byte 0 picks the read size,
// byte 1 the output room; the rest is the squeezed stream.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/squeeze.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    static const size_t CHUNKS[] = {1, 2, 3, 7, 64, 1000, 8192, 8192};
    static const uint16_t ROOMS[] = {1, 2, 7, 8192};
    const size_t chunk = CHUNKS[data[0] & 7];
    const uint16_t room = ROOMS[data[1] & 3];
    const uint8_t* input = data + 2;
    const size_t inputSize = size - 2;
    constexpr size_t OUTPUT_LIMIT = 1 << 20;

    std::vector<uint8_t> state(SqueezeStateSize());
    SqueezeInit(state.data());
    std::vector<uint8_t> buffer(8192 + 2);  // the driver's input buffer and its slack
    std::vector<uint8_t> out(room);
    size_t pos = 0, carry = 0, produced = 0, calls = 0;
    bool done = false;
    uint16_t outCount = 0;
    do {
        const size_t toRead = std::min({8192 - carry, chunk, inputSize - pos});
        std::memcpy(buffer.data() + carry, input + pos, toRead);
        pos += toRead;
        const bool last = pos == inputSize;
        size_t avail = carry + toRead, at = 0;
        carry = 0;
        for (;;) {
            if (++calls > 10'000'000) abort();  // a hang
            uint16_t inCount = static_cast<uint16_t>(avail);
            outCount = room;
            done = SqueezeStep(buffer.data() + at, &inCount, out.data(), &outCount, state.data(),
                               last ? 1 : 0) != 0;
            if (inCount > avail || outCount > room) abort();
            if (!done && inCount == 0 && outCount == 0 && (last || avail == 8192)) return 0;
            avail -= inCount;
            at += inCount;
            produced += outCount;
            if (produced >= OUTPUT_LIMIT) return 0;
            if (!last || done) break;
        }
        if (avail > 0 && !done) {
            std::memmove(buffer.data(), buffer.data() + at, avail);
            carry = avail;
        }
    } while (!done && (pos < inputSize || outCount > 0));
    return 0;
}
