// Fuzz target for the implode step: byte 0 picks the options and the output room,
// byte 1 the read size; the rest is the entry's data, fed as the decode driver feeds it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/implode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    static const size_t CHUNKS[] = {1, 2, 3, 7, 64, 1000, 8192, 8192};
    static const uint16_t ROOMS[] = {8192, 8192, 4, 301};
    const int variant = data[0] & 3;
    const uint16_t room = ROOMS[(data[0] >> 2) & 3];
    const size_t chunk = CHUNKS[data[1] & 7];
    const uint8_t* input = data + 2;
    const size_t inputSize = size - 2;

    std::vector<uint8_t> state(ImplodeStateSize(), 0);
    ImplodeInit(state.data(), variant & 2, variant & 1);
    // The input area ends two slack bytes after the data handed over, as the driver's does.
    std::vector<uint8_t> buffer(8192 + 2);
    std::vector<uint8_t> handed(8192 + 2);
    std::vector<uint8_t> out(room);
    // Small rooms mean one call per few bytes: a lower output limit keeps runs short.
    size_t pos = 0, carry = 0, remainingOut = room < 100 ? 16u << 10 : 256u << 10, calls = 0;
    bool done = false;
    uint16_t outCount = 0;
    do {
        const size_t toRead = std::min({8192 - carry, chunk, inputSize - pos});
        if (toRead > 0) std::memcpy(buffer.data() + carry, input + pos, toRead);
        pos += toRead;
        const bool lastInput = pos == inputSize;
        size_t avail = carry + toRead, at = 0;
        for (;;) {
            if (++calls > 1'000'000) std::abort();  // a step that never finishes
            uint16_t inCount = static_cast<uint16_t>(avail);
            outCount = room;
            // Hand the bytes over so that the two slack bytes end the allocation.
            uint8_t* in = handed.data() + handed.size() - 2 - avail;
            std::memmove(in, buffer.data() + at, avail);
            done = ImplodeStep(in, &inCount, out.data(), &outCount, state.data(),
                               lastInput ? 1 : 0) != 0;
            if (inCount > avail || outCount + 2 > room) std::abort();  // misreport or overrun
            if (!done && inCount == 0 && outCount == 0 && (lastInput || avail == 8192)) return 0;
            if (outCount > remainingOut) {
                outCount = static_cast<uint16_t>(remainingOut);
                done = true;
            }
            remainingOut -= outCount;
            avail -= inCount;
            at += inCount;
            if (!lastInput || done) break;
        }
        std::memmove(buffer.data(), buffer.data() + at, avail);
        carry = avail;
    } while (!done && (pos < inputSize || outCount > 0));
    return 0;
}
