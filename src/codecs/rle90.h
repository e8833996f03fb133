// The RLE90 expansion rule: 0x90 followed by a count repeats the previous literal.
// Shared by every codec with a run-length stage; each keeps its own RleState.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint8_t RLE_MARKER = 0x90;

struct RleState {
    uint16_t markerSeen;   // a marker was taken, its count byte not yet
    uint8_t repeatByte;    // the byte that a run repeats
    int16_t repeatCount;   // copies still to be written
};

// Writes as much of a pending run as fits. True when no run is pending afterwards.
[[gnu::always_inline]] inline bool RleFlush(RleState& r, uint8_t*& out, uint8_t* outEnd)
{
    while (r.repeatCount > 0 && out < outEnd) {
        *out++ = r.repeatByte;
        --r.repeatCount;
    }
    return r.repeatCount <= 0;
}

// Expands one decoded byte. The caller has flushed any pending run and has at least one
// byte of room; a run that does not fit stays in repeatCount for RleFlush.
[[gnu::always_inline]] inline void RlePut(RleState& r, uint8_t b, uint8_t*& out, uint8_t* outEnd)
{
    if (r.markerSeen) {
        r.markerSeen = 0;
        if (b == 0) {
            *out++ = RLE_MARKER;  // a literal 0x90; it does not become the repeat byte
        } else {
            r.repeatCount = static_cast<int16_t>(b - 1);
            RleFlush(r, out, outEnd);
        }
    } else if (b == RLE_MARKER) {
        r.markerSeen = 1;
    } else {
        r.repeatByte = b;
        *out++ = b;
    }
}

// How writing a stacked string stopped.
enum class StackWrite {
    Done,        // the whole string is written (any run it started fitted too)
    OutputFull,  // bytes of the string are left on the stack
    RunPending,  // a run did not fit; it waits in repeatCount, then the rest of the stack
};

// Writes a decoded string that lies on a stack, last byte at stack[0] and first byte on top
// (stack[sp - 1]), through the run-length stage as far as the room allows. sp is lowered by
// the bytes taken.
[[gnu::always_inline]] inline StackWrite RleWriteStack(RleState& r, const uint8_t* stack, size_t& sp, uint8_t*& out,
                                uint8_t* outEnd)
{
    while (sp > 0) {
        if (out == outEnd) return StackWrite::OutputFull;
        RlePut(r, stack[--sp], out, outEnd);
        if (r.repeatCount > 0) return StackWrite::RunPending;
    }
    return StackWrite::Done;
}

// The same without a run-length stage: bytes are popped straight into the output.
[[gnu::always_inline]] inline StackWrite WriteStack(const uint8_t* stack, size_t& sp, uint8_t*& out, uint8_t* outEnd)
{
    while (sp > 0 && out < outEnd) *out++ = stack[--sp];
    return sp > 0 ? StackWrite::OutputFull : StackWrite::Done;
}
