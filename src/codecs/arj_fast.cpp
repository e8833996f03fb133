// ARJ method 4: LZ77 without Huffman tables, read most significant bit first. Each item
// starts with a length code: up to 7 one bits closed by a zero (no zero after the seventh),
// then as many bits as there were ones; the value is 2^ones - 1 plus those bits. 0 is a
// literal, an 8-bit byte follows; n > 0 is a match of n + 2 bytes, and a distance code
// follows: up to 4 one bits closed by a zero, then 9 + ones bits, the value being
// 512 x (2^ones - 1) plus those bits, and the distance back that value + 1 (at most 15872).
// The data has no end code: the entry ends where its input does, and an item cut short
// there is dropped.
#include "codecs/arj_fast.h"

#include <bit>
#include <cstring>
#include <type_traits>

#include "codecs/history.h"

namespace {

constexpr int ARJ_WINDOW = 16384;  // the largest distance, 15872, fits
constexpr int ARJ_WINDOW_MASK = ARJ_WINDOW - 1;
constexpr int ARJ_MIN_MATCH = 3;
constexpr int ARJ_LENGTH_ONES = 7;
constexpr int ARJ_DISTANCE_ONES = 4;
constexpr int ARJ_DISTANCE_BASE = 9;
constexpr int ARJ_LITERAL_BITS = 8;
// The longest item: a length code of 7 + 7 bits and a distance code of 4 + 13 bits.
constexpr int ARJ_ITEM_BITS = ARJ_LENGTH_ONES * 2 + ARJ_DISTANCE_ONES + ARJ_DISTANCE_BASE + ARJ_DISTANCE_ONES;
constexpr int ARJ_FILL_TO = 55;  // bytes are taken while the buffer holds at most this many bits
static_assert(ARJ_ITEM_BITS <= ARJ_FILL_TO && ARJ_FILL_TO + 8 < 64);
static_assert(512 * ((1 << ARJ_DISTANCE_ONES) - 1) + (1 << (ARJ_DISTANCE_BASE + ARJ_DISTANCE_ONES)) <= ARJ_WINDOW);

enum class ArjFastResume : int16_t {  // where the next call continues
    Item = 0,  // at an item boundary
    Copy = 1,  // a match still to copy
};

struct ArjFastState {
    uint64_t bitBuf;   // the next bits of the stream, the first in bit 63; zero below bitCount
    int16_t bitCount;
    uint16_t matchRemaining;
    uint16_t copyPos;  // window index of the match's next byte
    uint16_t winPos;   // window index of the next output byte
    ArjFastResume resumePoint;
    // Choice: distances reaching before the first byte read zeros (the window starts zeroed);
    // the CRC judges such data.
    uint8_t window[ARJ_WINDOW];
};
static_assert(std::is_trivially_copyable_v<ArjFastState>);  // lives in a zero-filled block, freed raw

// One unary-prefixed code at the top of v: its value and its length in bits.
struct ArjCode {
    uint32_t value;
    int bits;
};

inline ArjCode ArjCodeAt(uint64_t v, int base, int maxOnes)
{
    int ones = std::countl_one(v);
    if (ones > maxOnes) ones = maxOnes;
    const int prefix = ones + (ones < maxOnes ? 1 : 0);
    const int width = base + ones;
    const uint32_t low = width == 0 ? 0 : static_cast<uint32_t>((v << prefix) >> (64 - width));
    return {(((1u << ones) - 1) << base) + low, prefix + width};
}

// Returns true when the entry is finished.
bool ArjFastRun(ArjFastState& s, StepCursor& c, bool lastInput)
{
    uint64_t buf = s.bitBuf;
    int count = s.bitCount;
    for (;;) {
        switch (s.resumePoint) {
        case ArjFastResume::Item: {
            uint8_t* out = c.out;
            uint8_t* const outEnd = c.outEnd;
            const uint8_t* in = c.in;
            const uint8_t* const inEnd = c.inEnd;
            uint8_t* const window = s.window;
            unsigned winPos = s.winPos;
            bool finished = false, wait = false;
            for (;;) {
                while (count <= ARJ_FILL_TO && in < inEnd) {
                    buf |= static_cast<uint64_t>(*in++) << (56 - count);
                    count += 8;
                }
                if (out == outEnd) {
                    wait = true;
                    break;
                }
                // Bits past count are zero: a code read there is checked against count before use.
                const ArjCode length = ArjCodeAt(buf, 0, ARJ_LENGTH_ONES);
                if (length.value == 0) {
                    if (length.bits + ARJ_LITERAL_BITS > count) {  // all input is in the buffer
                        finished = lastInput;
                        wait = true;
                        break;
                    }
                    const auto b = static_cast<uint8_t>((buf << length.bits) >> (64 - ARJ_LITERAL_BITS));
                    buf <<= length.bits + ARJ_LITERAL_BITS;
                    count -= length.bits + ARJ_LITERAL_BITS;
                    WindowPut(window, ARJ_WINDOW_MASK, winPos, b, out);
                    continue;
                }
                const ArjCode distance = ArjCodeAt(buf << length.bits, ARJ_DISTANCE_BASE, ARJ_DISTANCE_ONES);
                const int bits = length.bits + distance.bits;
                if (bits > count) {
                    finished = lastInput;
                    wait = true;
                    break;
                }
                buf <<= bits;
                count -= bits;
                const unsigned n = length.value + ARJ_MIN_MATCH - 1;
                unsigned from = (winPos - distance.value - 1) & ARJ_WINDOW_MASK;
                if (static_cast<unsigned>(outEnd - out) < n) {  // finish it in Copy
                    s.copyPos = static_cast<uint16_t>(from);
                    s.matchRemaining = static_cast<uint16_t>(n);
                    break;
                }
                WindowCopyWhole(window, ARJ_WINDOW_MASK, from, winPos, n, out);
            }
            c.in = in;
            c.out = out;
            s.winPos = static_cast<uint16_t>(winPos);
            if (wait) {
                s.bitBuf = buf;
                s.bitCount = static_cast<int16_t>(count);
                return finished;
            }
            s.resumePoint = ArjFastResume::Copy;
            break;
        }
        case ArjFastResume::Copy:
            WindowCopy(s.window, ARJ_WINDOW_MASK, s.copyPos, s.winPos, s.matchRemaining, c.out, c.outEnd);
            if (s.matchRemaining > 0) {
                s.bitBuf = buf;
                s.bitCount = static_cast<int16_t>(count);
                return false;
            }
            s.resumePoint = ArjFastResume::Item;
            break;
        }
    }
}

int32_t ArjFastInit(void* state, uint16_t /*variant*/)
{
    auto& s = *static_cast<ArjFastState*>(state);
    std::memset(&s, 0, sizeof s);
    s.resumePoint = ArjFastResume::Item;
    return 0;
}

int32_t ArjFastStep(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount, void* state,
                    int32_t lastInput)
{
    auto& s = *static_cast<ArjFastState*>(state);
    StepCursor c(in, *inCount, out, *outCount);
    const bool done = ArjFastRun(s, c, lastInput != 0);
    *inCount = c.Consumed();
    *outCount = c.Produced();
    return done ? 1 : 0;
}

}  // namespace

extern const CodecType kArjFastCodec = {
    sizeof(ArjFastState), ArjFastInit, ArjFastStep,
    /*release=*/nullptr,  // nothing owned beyond the state block
    CallRule::UntilDone,
};
