// Fuzzes the -lh4-/-lh5- decoder through the decode driver's call rule. Byte 0 picks the
// variant, byte 1 the read size, byte 2 the output room; the rest is the compressed stream.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codecs/lha.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    static const size_t kChunks[] = {1, 2, 3, 7, 64, 1000, 8192, 8192};
    static const uint16_t kRooms[] = {1, 2, 5, 255, 263, 4096, 8192, 8192};
    const uint16_t variant = (data[0] & 1) ? 4 : 5;
    const size_t chunk = kChunks[data[1] & 7];
    const uint16_t room = kRooms[data[2] & 7];
    const uint8_t* stream = data + 3;
    const size_t streamSize = size - 3;

    std::vector<uint8_t> state(LhaStateSize());
    LhaInit(state.data(), variant);
    // Exact-size heap buffers, so that the sanitizer sees any read past the input's 2 slack
    // bytes or any write past the room.
    std::vector<uint8_t> buffer(8192);
    // The entry's size: small rooms mean many calls, so they get less output.
    size_t remainingOut = room < 256 ? 16u << 10 : 256u << 10;
    size_t pos = 0, carry = 0, calls = 0;
    bool done = false;
    uint16_t outCount = 0;
    do {
        const size_t n = std::min({8192 - carry, chunk, streamSize - pos});
        std::memcpy(buffer.data() + carry, stream + pos, n);
        pos += n;
        const bool last = pos == streamSize;
        size_t avail = carry + n, at = 0;
        for (;;) {
            if (++calls > 2'000'000) __builtin_trap();  // a decoder that never ends
            std::vector<uint8_t> in(buffer.begin() + static_cast<std::ptrdiff_t>(at),
                                    buffer.begin() + static_cast<std::ptrdiff_t>(at + avail));
            in.push_back(0xA5);
            in.push_back(0x5A);
            std::vector<uint8_t> out(room);
            uint16_t inCount = static_cast<uint16_t>(avail);
            outCount = room;
            done = LhaStep(in.data(), &inCount, out.data(), &outCount, state.data(), last) != 0;
            if (inCount > avail || outCount > room) __builtin_trap();
            // With the last input a call must finish or make output; a full buffer must move.
            if (!done && inCount == 0 && outCount == 0 && (last || avail == 8192)) __builtin_trap();
            if (outCount >= remainingOut) return 0;  // the entry's size is reached
            remainingOut -= outCount;
            avail -= inCount;
            at += inCount;
            if (!last || done) break;
        }
        std::memmove(buffer.data(), buffer.data() + at, avail);
        carry = avail;
    } while (!done && (pos < streamSize || outCount > 0));
    return 0;
}
