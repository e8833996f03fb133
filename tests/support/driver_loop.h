// The decode driver's call rule for fuzz targets and benchmarks, which do not link the test
// harness: reads of at most `chunk` bytes into an 8192-byte buffer with two slack bytes,
// output areas of `room` bytes, calls again after the last read until done (or, with the
// group rule of the dynamic LZW codec, while it takes part of its input and produces
// output), the stall rule, and an output limit. Every output block goes to `sink`. A codec
// that misreports its counts or never finishes aborts the run. With `guard`, every call's
// input is handed over in a heap block that ends right after the two slack bytes, so that
// a sanitizer catches any read further on (fuzz targets; benchmarks leave it off).
// Header-only.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/codec.h"

template <typename Sink>
uint64_t DriverLoop(CodecStep step, void* state, const uint8_t* data, size_t size, size_t chunk,
                    uint16_t room, uint64_t outputLimit, Sink&& sink, bool groupRule = false,
                    bool guard = false)
{
    constexpr size_t BUF = 8192;
    std::vector<uint8_t> input(BUF + 2);
    std::vector<uint8_t> output(room);
    size_t pos = 0, carry = 0;
    uint64_t produced = 0, calls = 0;
    bool done = false;
    uint16_t outCount = 0;
    do {
        const size_t toRead = std::min({BUF - carry, chunk, size - pos});
        if (toRead) std::memcpy(input.data() + carry, data + pos, toRead);
        pos += toRead;
        const bool last = pos == size;
        size_t avail = carry + toRead, at = 0;
        carry = 0;
        for (;;) {
            if (++calls > 100'000'000) std::abort();  // a hang
            input[at + avail] = 0xA5;  // slack bytes: junk that may be read, never used
            input[at + avail + 1] = 0x5A;
            uint16_t inCount = static_cast<uint16_t>(avail);
            outCount = room;
            std::vector<uint8_t> handed;
            const uint8_t* in = input.data() + at;
            if (guard) {
                handed.assign(in, in + avail + 2);
                in = handed.data();
            }
            done = step(in, &inCount, output.data(), &outCount, state, last ? 1 : 0) != 0;
            if (inCount > avail || outCount > room) std::abort();
            if (!done && inCount == 0 && outCount == 0 && (last || avail == BUF)) return produced;
            if (outCount > outputLimit - produced) {
                outCount = static_cast<uint16_t>(outputLimit - produced);
                done = true;
            }
            produced += outCount;
            sink(output.data(), outCount);
            avail -= inCount;
            at += inCount;
            const bool again = groupRule ? (avail > 0 && outCount > 0 && !done) : (last && !done);
            if (!again) break;
        }
        if (avail > 0 && !done) {
            std::memmove(input.data(), input.data() + at, avail);
            carry = avail;
        }
    } while (!done && (pos < size || outCount > 0));
    return produced;
}
