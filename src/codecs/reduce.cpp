// ZIP reducing: each byte is an index into the follower set of the byte before it, or a plain
// byte; the bytes then pass a copy stage where 0x90 introduces a literal 0x90 or a copy.
#include "codecs/reduce.h"

#include <cstring>
#include <type_traits>

#include "codecs/bit_reader.h"
#include "codecs/codec.h"
#include "codecs/history.h"

namespace {

constexpr uint8_t REDUCE_MARKER = 0x90;
// The farthest a copy reaches: with factor 4, 15 * 256 + 255 + 1.
constexpr uint32_t HISTORY_SIZE = 4096;
constexpr uint32_t PLAIN_BITS = 8;

enum class ReduceResume : int32_t {
    Start = 0,     // nothing read yet
    NextByte = 1,  // at a byte of the outer layer: its flag bit next (or the output was full)
    ByteBits = 2,  // the flag bit is taken; bitsWanted bits of the byte still to come
    SetSize = 3,   // waiting for the bits of a follower set's 6-bit size
    Follower = 4,  // waiting for the bits of a follower byte
    Copy = 7,      // part of a copy still to be written
};

struct ReduceState {
    uint8_t history[HISTORY_SIZE];  // circular: the output just before this call's output area
    uint16_t historyEnd;            // where the next byte of history goes
    uint8_t followers[256][64];
    uint8_t setBits[256];           // index width of each byte's follower set; 0 when empty
    uint8_t distShift;              // low bits of a copy's first byte that hold its length
    uint32_t lastByte;              // previous byte; while sets are read, the byte whose set is next
    uint8_t bitsWanted;
    uint8_t bitHoldCount;
    uint32_t bitHold;               // the next bit of the stream is bit 0
    ReduceResume resumePoint;
    uint32_t setPos;                // follower bytes read for the set being read
    uint32_t pendingCount;          // size of the set being read; later the copy length
    uint32_t distance;
    uint8_t lengthMask;
    uint8_t markerState;            // copy stage: 0 plain, 1 after 0x90, 2 length byte next, 3 distance byte next
};
static_assert(std::is_trivially_copyable_v<ReduceState>);  // lives in a zero-filled block, freed raw
static_assert(sizeof(ReduceState) <= 65535);

// The index width of a set of n bytes: the smallest b >= 1 with 2^b >= n.
uint8_t ReduceIndexBits(uint32_t n)
{
    uint8_t b = 1;
    while ((1u << b) < n) ++b;
    return b;
}

// Writes what fits of the pending copy; true when it is complete. Bytes from before this
// call's output area come from the history; the distance never exceeds it.
[[gnu::noinline]] bool ReduceCopy(ReduceState& s, uint8_t*& out, const uint8_t* outStart, const uint8_t* outEnd)
{
    const uint32_t room = static_cast<uint32_t>(outEnd - out);
    const uint32_t n = s.pendingCount < room ? s.pendingCount : room;
    s.pendingCount -= n;
    CopyFromHistory(out, outStart, outEnd, HistoryRing{s.history, HISTORY_SIZE - 1, s.historyEnd},
                    s.distance, n);
    return s.pendingCount == 0;
}

// Adds this call's output to the history; out of line, since every way out of a call uses it.
[[gnu::noinline]] void ReduceKeepHistory(ReduceState& s, const uint8_t* outStart, uint32_t written)
{
    HistoryRing history{s.history, HISTORY_SIZE - 1, s.historyEnd};
    HistoryAppend(history, outStart, written);
    s.historyEnd = static_cast<uint16_t>(history.end);
}

// True when the entry is done: only when bits are wanted and the last input is used up.
bool ReduceRun(ReduceState& s, StepCursor& c, bool lastInput)
{
    uint8_t* out = c.out;
    uint8_t* const outEnd = c.outEnd;
    LsbBitReader b{s.bitHold, s.bitHoldCount, c.in, c.inEnd};
    uint32_t last = s.lastByte;
    uint32_t ms = s.markerState;
    // Keeps at least `need` bits when the input allows; tops up to more than 24 bits so the
    // common path checks the input once per few bytes.
    auto fill = [&](uint32_t need) {
        b.Pull(25);
        return b.count >= need;
    };
    // Ends this call: done when the input ran out on the last chunk, else saves where to go on.
    auto leave = [&](ReduceResume at, bool starved) {
        c.in = b.in;
        c.out = out;
        if (starved && lastInput) return true;
        s.bitHold = static_cast<uint32_t>(b.bits);
        s.bitHoldCount = static_cast<uint8_t>(b.count);
        s.lastByte = last;
        s.markerState = static_cast<uint8_t>(ms);
        s.resumePoint = at;
        ReduceKeepHistory(s, c.outStart, static_cast<uint32_t>(out - c.outStart));
        return false;
    };
    // Takes a byte of the outer layer of the given width (its bits are held) and passes it
    // through the copy stage. False when a copy did not fit.
    auto emit = [&](uint32_t bits) {
        const uint32_t v = b.Take(bits);
        // An index at or past the set's size reads a slot beyond it, which holds 0.
        const uint32_t x = bits == PLAIN_BITS ? v : s.followers[last][v];
        last = x;
        switch (ms) {
        case 0:
            if (x == REDUCE_MARKER) ms = 1;
            else *out++ = static_cast<uint8_t>(x);
            return true;
        case 1:
            if (x == 0) {
                *out++ = REDUCE_MARKER;
                ms = 0;
            } else {
                s.pendingCount = x & s.lengthMask;
                s.distance = (x >> s.distShift) * 256 + 1;
                ms = s.pendingCount == s.lengthMask ? 2 : 3;
            }
            return true;
        case 2:
            s.pendingCount += x;
            ms = 3;
            return true;
        default:
            s.distance += x;
            s.pendingCount += 3;
            ms = 0;
            return ReduceCopy(s, out, c.outStart, outEnd);
        }
    };

    for (;;) {
        switch (s.resumePoint) {
        case ReduceResume::Start:
            b.bits = 0;
            b.count = 0;
            std::memset(s.history, 0, HISTORY_SIZE);
            last = 255;
            s.resumePoint = ReduceResume::SetSize;
            [[fallthrough]];
        case ReduceResume::SetSize: {
            // The sets come for byte values 255 down to 0: a 6-bit size, then that many bytes.
            if (!fill(6)) return leave(ReduceResume::SetSize, true);
            const uint32_t n = b.Take(6);
            s.setBits[last] = n == 0 ? 0 : ReduceIndexBits(n);
            s.pendingCount = n;
            s.setPos = 0;
            s.resumePoint = ReduceResume::Follower;
            [[fallthrough]];
        }
        case ReduceResume::Follower:
            while (s.setPos < s.pendingCount) {
                if (!fill(8)) return leave(ReduceResume::Follower, true);
                s.followers[last][s.setPos++] = static_cast<uint8_t>(b.Take(8));
            }
            if (last != 0) {
                --last;
                s.resumePoint = ReduceResume::SetSize;
                break;
            }
            ms = 0;
            s.resumePoint = ReduceResume::NextByte;
            break;
        case ReduceResume::Copy:
            if (!ReduceCopy(s, out, c.outStart, outEnd)) return leave(ReduceResume::Copy, false);
            s.resumePoint = ReduceResume::NextByte;
            [[fallthrough]];
        case ReduceResume::NextByte:
            for (;;) {
                if (out == outEnd) return leave(ReduceResume::NextByte, false);
                uint32_t bits = s.setBits[last];
                if (bits == 0) {
                    bits = PLAIN_BITS;  // an empty set: plain bytes, no flag bit
                } else {
                    if (!fill(1)) return leave(ReduceResume::NextByte, true);
                    if (b.Take(1)) bits = PLAIN_BITS;
                }
                if (!fill(bits)) {
                    s.bitsWanted = static_cast<uint8_t>(bits);
                    return leave(ReduceResume::ByteBits, true);
                }
                if (!emit(bits)) return leave(ReduceResume::Copy, false);
            }
        case ReduceResume::ByteBits:
            // The flag bit is taken; the byte's bits were short.
            if (!fill(s.bitsWanted)) return leave(ReduceResume::ByteBits, true);
            if (!emit(s.bitsWanted)) return leave(ReduceResume::Copy, false);
            s.resumePoint = ReduceResume::NextByte;
            break;
        }
    }
}

int32_t ReduceInit(void* state, uint16_t variant)
{
    // Variants 0 to 3 are the factors 1 to 4: distShift is 7 - variant.
    int32_t distShift = 7 - static_cast<int32_t>(variant);
    auto& s = *static_cast<ReduceState*>(state);
    // Choice: only 4 to 7 (factors 4 to 1) exist; anything else is held to that range, so a
    // distance can never reach past the 4096-byte history.
    if (distShift < 4) distShift = 4;
    if (distShift > 7) distShift = 7;
    s.distShift = static_cast<uint8_t>(distShift);
    s.lengthMask = static_cast<uint8_t>((1u << distShift) - 1);
    s.resumePoint = ReduceResume::Start;
    return 0;
}

int32_t ReduceStep(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                   void* state, int32_t lastInput)
{
    auto& s = *static_cast<ReduceState*>(state);
    StepCursor c(in, *inCount, out, *outCount);
    const bool done = ReduceRun(s, c, lastInput != 0);
    *inCount = c.Consumed();
    *outCount = c.Produced();
    return done ? 1 : 0;
}

}  // namespace

extern const CodecType kReduceCodec = {
    sizeof(ReduceState), ReduceInit, ReduceStep,
    /*release=*/nullptr,
    CallRule::UntilDone,
};
