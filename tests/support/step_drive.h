// Drives a codec step the way the decode driver does, without the test harness's guard
// pages: for benchmarks, where only speed is measured. Header-only.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codecs/codec.h"

// Decodes one entry in 8192-byte reads into 8192-byte output blocks; returns the bytes
// produced (cut at outputLimit). `sink` is called with every output block.
template <typename Sink>
uint64_t StepDrive(CodecStep step, void* state, const uint8_t* data, size_t size,
                   uint64_t outputLimit, Sink&& sink)
{
    constexpr size_t BUF = 8192;
    static uint8_t input[BUF + 2];
    static uint8_t output[BUF];
    size_t pos = 0, carry = 0;
    uint64_t produced = 0;
    bool done = false;
    uint16_t outCount = 0;
    do {
        const size_t toRead = std::min(BUF - carry, size - pos);
        std::memcpy(input + carry, data + pos, toRead);
        pos += toRead;
        const bool last = pos == size;
        size_t avail = carry + toRead, at = 0;
        carry = 0;
        for (;;) {
            uint16_t inCount = static_cast<uint16_t>(avail);
            outCount = BUF;
            done = step(input + at, &inCount, output, &outCount, state, last ? 1 : 0) != 0;
            if (!done && inCount == 0 && outCount == 0 && (last || avail == BUF)) return produced;
            if (outCount > outputLimit - produced) {
                outCount = static_cast<uint16_t>(outputLimit - produced);
                done = true;
            }
            produced += outCount;
            avail -= inCount;
            at += inCount;
            sink(output, outCount);
            if (!last || done) break;
        }
        if (avail > 0 && !done) {
            std::memmove(input, input + at, avail);
            carry = avail;
        }
    } while (!done && (pos < size || outCount > 0));
    return produced;
}
