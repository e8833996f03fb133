// The -lzs- decoder: LZSS over a 2 KB window of spaces. The stream is read most significant
// bit first; each item is a flag bit, then either a literal byte (flag 1) or an 11-bit window
// position and a 4-bit length (flag 0; length + 2 bytes). Positions count in the
// compressor's own window, whose writing starts 17 bytes before its end. The data has no end
// code: the entry ends where its input does, and an item cut short there is dropped.
#include "codecs/lzs.h"
#include "codecs/history.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace {

constexpr int LZS_WINDOW = 2048;
constexpr int LZS_WINDOW_MASK = LZS_WINDOW - 1;
constexpr int LZS_MIN_MATCH = 2;
constexpr int LZS_MAX_MATCH = 17;
// Our window index of the compressor's position 0: its first byte went 17 bytes before
// the end of its window, ours goes to index 0.
constexpr int LZS_POSITION_BIAS = LZS_MAX_MATCH;
constexpr int LZS_LITERAL_BITS = 9;
constexpr int LZS_MATCH_BITS = 16;

enum class LzsResume : int16_t {  // where the next call continues
    Item = 0,  // at an item boundary
    Copy = 1,  // a match still to copy
};

struct LzsState {
    uint64_t bitBuf;   // the next bits of the stream, the first in bit 63
    int16_t bitCount;  // bits in bitBuf; the bits below them are zero
    uint16_t matchRemaining;
    uint16_t copyPos;  // window index of the match's next byte
    uint16_t winPos;   // window index of the next output byte
    LzsResume resumePoint;
    uint8_t window[LZS_WINDOW];
};
static_assert(std::is_trivially_copyable_v<LzsState>);  // lives in a zero-filled block, freed raw

// Copies the pending match as far as the room goes.
inline void LzsCopy(LzsState& s, uint8_t*& out, uint8_t* outEnd)
{
    WindowCopy(s.window, LZS_WINDOW_MASK, s.copyPos, s.winPos, s.matchRemaining, out, outEnd);
}

// Returns true when the entry is finished.
bool LzsRun(LzsState& s, StepCursor& c, bool lastInput)
{
    uint64_t buf = s.bitBuf;
    int count = s.bitCount;
    for (;;) {
        switch (s.resumePoint) {
        case LzsResume::Item: {
            uint8_t* out = c.out;
            uint8_t* const outEnd = c.outEnd;
            const uint8_t* in = c.in;
            const uint8_t* const inEnd = c.inEnd;
            uint8_t* const window = s.window;
            unsigned winPos = s.winPos;
            bool finished = false, wait = false;
            for (;;) {
                // Up to 63 bits in the buffer, 56 or more while input remains.
                while (count <= 55 && in < inEnd) {
                    buf |= static_cast<uint64_t>(*in++) << (56 - count);
                    count += 8;
                }
                if (out == outEnd) {
                    wait = true;
                    break;
                }
                // All input is in the buffer when an item does not fit in it.
                if (count < LZS_LITERAL_BITS) {
                    finished = lastInput;
                    wait = true;
                    break;
                }
                if (buf >> 63) {
                    const uint8_t b = static_cast<uint8_t>(buf >> 55);
                    buf <<= LZS_LITERAL_BITS;
                    count -= LZS_LITERAL_BITS;
                    WindowPut(window, LZS_WINDOW_MASK, winPos, b, out);
                    continue;
                }
                if (count < LZS_MATCH_BITS) {
                    finished = lastInput;
                    wait = true;
                    break;
                }
                const unsigned position = static_cast<unsigned>(buf >> 52) & 0x7FF;
                const unsigned length = (static_cast<unsigned>(buf >> 48) & 0xF) + LZS_MIN_MATCH;
                buf <<= LZS_MATCH_BITS;
                count -= LZS_MATCH_BITS;
                unsigned from = (position + LZS_POSITION_BIAS) & LZS_WINDOW_MASK;
                if (outEnd - out < static_cast<ptrdiff_t>(length)) {  // finish it in Copy
                    s.copyPos = static_cast<uint16_t>(from);
                    s.matchRemaining = static_cast<uint16_t>(length);
                    break;
                }
                WindowCopyWhole(window, LZS_WINDOW_MASK, from, winPos, length, out);
            }
            c.in = in;
            c.out = out;
            s.winPos = static_cast<uint16_t>(winPos);
            if (wait) {
                s.bitBuf = buf;
                s.bitCount = static_cast<int16_t>(count);
                return finished;
            }
            s.resumePoint = LzsResume::Copy;
            break;
        }
        case LzsResume::Copy:
            LzsCopy(s, c.out, c.outEnd);
            if (s.matchRemaining > 0) {
                s.bitBuf = buf;
                s.bitCount = static_cast<int16_t>(count);
                return false;
            }
            s.resumePoint = LzsResume::Item;
            break;
        }
    }
}

int32_t LzsInit(void* state, uint16_t /*variant*/)
{
    auto& s = *static_cast<LzsState*>(state);
    std::memset(&s, 0, sizeof s);
    std::memset(s.window, ' ', sizeof s.window);
    s.resumePoint = LzsResume::Item;
    return 0;
}

int32_t LzsStep(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                void* state, int32_t lastInput)
{
    auto& s = *static_cast<LzsState*>(state);
    StepCursor c(in, *inCount, out, *outCount);
    const bool done = LzsRun(s, c, lastInput != 0);
    *inCount = c.Consumed();
    *outCount = c.Produced();
    return done ? 1 : 0;
}

}  // namespace

extern const CodecType kLzsCodec = {
    sizeof(LzsState), LzsInit, LzsStep,
    /*release=*/nullptr,  // nothing owned beyond the state block
    CallRule::UntilDone,
};
