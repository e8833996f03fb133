// The -lz5- decoder: LZSS over a 4 KB window that starts with a fixed dictionary. A flag
// byte announces the next eight items, lowest bit first: 1 for a literal byte, 0 for a match
// of two bytes, the low 8 bits of a 12-bit window position, then its upper 4 bits above a
// 4-bit length (length + 3 bytes). Positions count in the compressor's own window, whose
// writing starts 18 bytes before its end. The data has no end code: the entry ends where its
// input does, and an item cut short there is dropped.
#include "codecs/lz5.h"
#include "codecs/history.h"

#include <cstring>
#include <type_traits>

namespace {

constexpr int LZ5_WINDOW = 4096;
constexpr int LZ5_WINDOW_MASK = LZ5_WINDOW - 1;
constexpr int LZ5_MIN_MATCH = 3;
constexpr int LZ5_MAX_MATCH = 18;
// Our window index of the compressor's position 0: its first byte went 18 bytes before
// the end of its window, ours goes to index 0.
constexpr int LZ5_POSITION_BIAS = LZ5_MAX_MATCH;

enum class Lz5Resume : int16_t {  // where the next call continues
    Item = 0,         // at an item boundary
    MatchSecond = 1,  // a match's first byte taken (in `firstByte`), its second still to come
    Copy = 2,         // a match still to copy
};

struct Lz5State {
    uint16_t flags;      // the flag bits still to use, above them a 1 bit per bit left; 1 when none
    uint16_t firstByte;
    uint16_t matchRemaining;
    uint16_t copyPos;    // window index of the match's next byte
    uint16_t winPos;     // window index of the next output byte
    Lz5Resume resumePoint;
    uint8_t window[LZ5_WINDOW];
};
static_assert(std::is_trivially_copyable_v<Lz5State>);  // lives in a zero-filled block, freed raw

// Starts a match from its two bytes.
inline void Lz5MatchStart(Lz5State& s, unsigned first, unsigned second)
{
    const unsigned position = first | (second & 0xF0) << 4;
    s.copyPos = static_cast<uint16_t>((position + LZ5_POSITION_BIAS) & LZ5_WINDOW_MASK);
    s.matchRemaining = static_cast<uint16_t>((second & 0x0F) + LZ5_MIN_MATCH);
}

// Copies the pending match as far as the room goes.
inline void Lz5Copy(Lz5State& s, uint8_t*& out, uint8_t* outEnd)
{
    WindowCopy(s.window, LZ5_WINDOW_MASK, s.copyPos, s.winPos, s.matchRemaining, out, outEnd);
}

// Returns true when the entry is finished.
bool Lz5Run(Lz5State& s, StepCursor& c, bool lastInput)
{
    for (;;) {
        switch (s.resumePoint) {
        case Lz5Resume::Item: {
            uint8_t* out = c.out;
            uint8_t* const outEnd = c.outEnd;
            const uint8_t* in = c.in;
            const uint8_t* const inEnd = c.inEnd;
            uint8_t* const window = s.window;
            unsigned winPos = s.winPos;
            unsigned flags = s.flags;
            bool finished = false, wait = false;
            for (;;) {
                if (out == outEnd) {
                    wait = true;
                    break;
                }
                if (flags == 1) {
                    if (in == inEnd) {
                        finished = lastInput;
                        wait = true;
                        break;
                    }
                    flags = 0x100u | *in++;
                }
                if (in == inEnd) {  // an item's first byte still to come
                    finished = lastInput;
                    wait = true;
                    break;
                }
                const unsigned literal = flags & 1;
                flags >>= 1;
                if (literal) {
                    const uint8_t b = *in++;
                    WindowPut(window, LZ5_WINDOW_MASK, winPos, b, out);
                    continue;
                }
                if (inEnd - in < 2) {  // the match's second byte comes in a later call
                    s.firstByte = *in++;
                    if (lastInput) {
                        finished = true;
                        wait = true;
                    }
                    break;
                }
                Lz5MatchStart(s, in[0], in[1]);
                in += 2;
                if (outEnd - out < s.matchRemaining) break;  // finish it in Copy
                WindowCopyWhole(window, LZ5_WINDOW_MASK, s.copyPos, winPos, s.matchRemaining, out);
                s.matchRemaining = 0;
            }
            c.in = in;
            c.out = out;
            s.winPos = static_cast<uint16_t>(winPos);
            s.flags = static_cast<uint16_t>(flags);
            if (wait) return finished;
            s.resumePoint = s.matchRemaining > 0 ? Lz5Resume::Copy : Lz5Resume::MatchSecond;
            break;
        }
        case Lz5Resume::MatchSecond:
            if (c.in == c.inEnd) return lastInput;
            Lz5MatchStart(s, s.firstByte, *c.in++);
            s.resumePoint = Lz5Resume::Copy;
            break;
        case Lz5Resume::Copy:
            Lz5Copy(s, c.out, c.outEnd);
            if (s.matchRemaining > 0) return false;
            s.resumePoint = Lz5Resume::Item;
            break;
        }
    }
}

// The compressor's starting window, in its own positions: 13 copies of each byte value in
// turn, the values 0 to 255, the values 255 down to 0, 128 zeros, then spaces.
void Lz5DictionaryFill(uint8_t* window)
{
    uint8_t dictionary[LZ5_WINDOW];
    std::memset(dictionary, ' ', sizeof dictionary);
    for (int v = 0; v < 256; ++v) std::memset(dictionary + v * 13, v, 13);
    for (int v = 0; v < 256; ++v) dictionary[256 * 13 + v] = static_cast<uint8_t>(v);
    for (int v = 0; v < 256; ++v) dictionary[256 * 13 + 256 + v] = static_cast<uint8_t>(255 - v);
    std::memset(dictionary + 256 * 13 + 512, 0, 128);
    for (int p = 0; p < LZ5_WINDOW; ++p) window[(p + LZ5_POSITION_BIAS) & LZ5_WINDOW_MASK] = dictionary[p];
}

int32_t Lz5Init(void* state, uint16_t /*variant*/)
{
    auto& s = *static_cast<Lz5State*>(state);
    std::memset(&s, 0, sizeof s);
    Lz5DictionaryFill(s.window);
    s.flags = 1;
    s.resumePoint = Lz5Resume::Item;
    return 0;
}

int32_t Lz5Step(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                void* state, int32_t lastInput)
{
    auto& s = *static_cast<Lz5State*>(state);
    StepCursor c(in, *inCount, out, *outCount);
    const bool done = Lz5Run(s, c, lastInput != 0);
    *inCount = c.Consumed();
    *outCount = c.Produced();
    return done ? 1 : 0;
}

}  // namespace

extern const CodecType kLz5Codec = {
    sizeof(Lz5State), Lz5Init, Lz5Step,
    /*release=*/nullptr,  // nothing owned beyond the state block
    CallRule::UntilDone,
};
