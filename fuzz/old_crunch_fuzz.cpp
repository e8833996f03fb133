// Fuzzes the old crunch step with the decode driver's call rule. The first byte picks the
// variant (ARC method 5, 6 or 7), the read size and the output room.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/old_crunch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    static const size_t CHUNKS[] = {1, 2, 3, 7, 13, 64, 1000, 8192};
    static const uint16_t ROOMS[] = {8192, 1, 3, 255};
    const int variant = (data[0] & 1) + ((data[0] >> 6) & 1);  // 0, 1 or 2
    const size_t chunk = CHUNKS[(data[0] >> 1) & 7];
    const uint16_t room = ROOMS[(data[0] >> 4) & 3];
    const uint8_t* input = data + 1;
    const size_t inputSize = size - 1;

    std::vector<uint8_t> state(OldCrunchStateSize(), 0);
    OldCrunchInit(state.data(), variant > 1, variant >= 1);
    // Handed-over bytes and the output end at the ends of heap blocks, so an over-read of more
    // than the two slack bytes, or an over-write, is caught.
    std::vector<uint8_t> buffer(8192), inArea(8194), outArea(room);
    size_t pos = 0, carry = 0, remainingOut = size_t{1} << 20, calls = 0;
    bool done = false;
    uint16_t outCount = 0;
    do {
        const size_t toRead = std::min({8192 - carry, chunk, inputSize - pos});
        std::memcpy(buffer.data() + carry, input + pos, toRead);
        pos += toRead;
        const bool lastInput = pos == inputSize;
        size_t avail = carry + toRead, at = 0;
        carry = 0;
        for (;;) {
            if (++calls > 20'000'000) std::abort();  // a hang
            uint8_t* in = inArea.data() + 8192 - avail;
            std::memmove(in, buffer.data() + at, avail);
            uint16_t inCount = static_cast<uint16_t>(avail);
            outCount = room;
            done = OldCrunchStep(in, &inCount, outArea.data(), &outCount, state.data(), lastInput) != 0;
            if (inCount > avail || outCount > room) std::abort();
            if (!done && inCount == 0 && outCount == 0 && (lastInput || avail == 8192)) return 0;  // stall
            if (outCount >= remainingOut) return 0;  // the output limit
            remainingOut -= outCount;
            avail -= inCount;
            at += inCount;
            if (!(lastInput && !done)) break;
        }
        if (avail > 0 && !done) {
            std::memmove(buffer.data(), buffer.data() + at, avail);
            carry = avail;
        }
    } while (!done && (pos < inputSize || outCount > 0));
    return 0;
}
