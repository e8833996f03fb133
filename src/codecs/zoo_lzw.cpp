// ZOO's LZW: codes start 9 bits wide and follow one another without padding, least
// significant bit first. Code 256 clears the table, 257 ends the data, entries are made from
// 258 on, and the width grows by one bit when the next entry reaches 2^width, up to 13 bits.
// The code after a clear is a literal byte.
#include "codecs/zoo_lzw.h"

#include <cstring>
#include <type_traits>

namespace {

constexpr int ZOO_CLEAR = 256;
constexpr int ZOO_END = 257;
constexpr int ZOO_FIRST_FREE = 258;
constexpr int ZOO_FIRST_BITS = 9;
constexpr int ZOO_MAX_BITS = 13;
constexpr int ZOO_ENTRIES = 1 << ZOO_MAX_BITS;
// The longest string: one byte per entry made since the last clear, and the byte that
// extends a code not yet in the table.
constexpr int ZOO_STRING_MAX = ZOO_ENTRIES - ZOO_FIRST_FREE + 2;
// Bytes are taken into the bit buffer while it holds at most this many bits, so that it
// never holds more than 63.
constexpr int ZOO_FILL_TO = 56;
static_assert(ZOO_FILL_TO + 7 < 64 && ZOO_FILL_TO >= ZOO_MAX_BITS);

enum class ZooLzwResume : int16_t {  // where the next call continues
    Literal = 0,  // at the start, or after a clear: the next code is a literal byte
    Code = 1,     // between codes
    Stack = 2,    // a string that did not fit the room is still being written
    Ended = 3,    // the end code, or damage, was met
};

struct ZooLzwState {
    uint64_t bitBuf;    // unread bits, the next at bit 0; nothing is set above bitCount
    int16_t bitCount;
    int16_t codeBits;   // current width, 9 to 13
    int16_t freeCode;   // next entry to make; ZOO_ENTRIES once the table is full
    int16_t oldCode;    // the code decoded last
    uint16_t stackAt;   // next byte of stack to write
    uint16_t stackEnd;  // bytes of the string in stack
    ZooLzwResume resumePoint;
    uint16_t prefix[ZOO_ENTRIES];  // entry's string without its last byte, an older code
    uint16_t length[ZOO_ENTRIES];  // string length: 1 for the bytes, prefix's + 1 for entries
    uint8_t suffix[ZOO_ENTRIES];   // the last byte of the entry's string
    uint8_t first[ZOO_ENTRIES];    // the first byte of the entry's string
    uint8_t stack[ZOO_STRING_MAX]; // a string written in front of the room it did not fit
};
static_assert(std::is_trivially_copyable_v<ZooLzwState>);  // lives in a zero-filled block, freed raw

// Writes the string of `code` (a byte or a made entry), `n` bytes, backwards from to + n.
// Every prefix is older than its entry, so the walk takes exactly n - 1 steps.
inline void ZooWriteString(const ZooLzwState& s, int code, uint32_t n, uint8_t* to)
{
    uint8_t* p = to + n;
    while (code >= ZOO_FIRST_FREE) {
        *--p = s.suffix[code];
        code = s.prefix[code];
    }
    *--p = static_cast<uint8_t>(code);
}

void ZooReset(ZooLzwState& s)
{
    s.codeBits = ZOO_FIRST_BITS;
    s.freeCode = ZOO_FIRST_FREE;
}

// Returns true when the entry is finished.
bool ZooLzwRun(ZooLzwState& s, StepCursor& c, bool lastInput)
{
    uint64_t buf = s.bitBuf;
    int count = s.bitCount;
    const uint8_t* in = c.in;
    const uint8_t* const inEnd = c.inEnd;
    auto keep = [&](ZooLzwResume resume, bool done) {
        s.bitBuf = buf;
        s.bitCount = static_cast<int16_t>(count);
        s.resumePoint = resume;
        c.in = in;
        return done;
    };
    for (;;) {
        switch (s.resumePoint) {
        case ZooLzwResume::Ended:
            c.in = inEnd;  // whatever follows the end is not data
            return true;
        case ZooLzwResume::Stack: {
            const uint32_t n = s.stackEnd - s.stackAt;
            const uint32_t room = c.Room();
            const uint32_t take = n < room ? n : room;
            std::memcpy(c.out, s.stack + s.stackAt, take);
            c.out += take;
            s.stackAt = static_cast<uint16_t>(s.stackAt + take);
            if (take < n) return keep(ZooLzwResume::Stack, false);
            s.resumePoint = ZooLzwResume::Code;
            break;
        }
        case ZooLzwResume::Literal:
        case ZooLzwResume::Code: {
            bool literal = s.resumePoint == ZooLzwResume::Literal;
            int bits = s.codeBits;
            int freeCode = s.freeCode;
            int oldCode = s.oldCode;
            uint8_t* out = c.out;
            uint8_t* const outEnd = c.outEnd;
            ZooLzwResume next = ZooLzwResume::Code;
            bool done = false;
            for (;;) {
                while (count <= ZOO_FILL_TO && in < inEnd) {
                    buf |= static_cast<uint64_t>(*in++) << count;
                    count += 8;
                }
                if (out == outEnd) {
                    next = literal ? ZooLzwResume::Literal : ZooLzwResume::Code;
                    break;
                }
                if (count < bits) {
                    // Choice: data that ends without its end code ends the entry there; the
                    // size and CRC checks judge what came out.
                    next = lastInput ? ZooLzwResume::Ended : (literal ? ZooLzwResume::Literal : ZooLzwResume::Code);
                    done = lastInput;
                    break;
                }
                const int code = static_cast<int>(buf & ((1u << bits) - 1));
                buf >>= bits;
                count -= bits;
                if (code == ZOO_CLEAR) {
                    bits = ZOO_FIRST_BITS;
                    freeCode = ZOO_FIRST_FREE;
                    literal = true;
                    continue;
                }
                if (code == ZOO_END) {
                    next = ZooLzwResume::Ended;
                    done = true;
                    break;
                }
                if (literal) {
                    // Choice: a code after a clear that is not a byte is damage; the data ends.
                    if (code > 0xFF) {
                        next = ZooLzwResume::Ended;
                        done = true;
                        break;
                    }
                    *out++ = static_cast<uint8_t>(code);
                    oldCode = code;
                    literal = false;
                    continue;
                }
                // Choice: a code beyond the next entry to be made is damage; the data ends.
                if (code > freeCode || (code == freeCode && freeCode >= ZOO_ENTRIES)) {
                    next = ZooLzwResume::Ended;
                    done = true;
                    break;
                }
                const bool extend = code == freeCode;  // the previous string and its own first byte
                const int from = extend ? oldCode : code;
                const uint32_t n = s.length[from] + (extend ? 1u : 0u);
                const uint8_t head = s.first[from];
                if (n <= static_cast<uint32_t>(outEnd - out)) {
                    ZooWriteString(s, from, n - (extend ? 1 : 0), out);
                    if (extend) out[n - 1] = head;
                    out += n;
                } else {
                    ZooWriteString(s, from, n - (extend ? 1 : 0), s.stack);
                    if (extend) s.stack[n - 1] = head;
                    s.stackAt = 0;
                    s.stackEnd = static_cast<uint16_t>(n);
                    next = ZooLzwResume::Stack;
                }
                if (freeCode < ZOO_ENTRIES) {
                    s.prefix[freeCode] = static_cast<uint16_t>(oldCode);
                    s.suffix[freeCode] = head;
                    s.first[freeCode] = s.first[oldCode];
                    s.length[freeCode] = static_cast<uint16_t>(s.length[oldCode] + 1);
                    ++freeCode;
                    if (freeCode >= (1 << bits) && bits < ZOO_MAX_BITS) ++bits;
                }
                oldCode = code;
                if (next == ZooLzwResume::Stack) break;
            }
            c.out = out;
            s.codeBits = static_cast<int16_t>(bits);
            s.freeCode = static_cast<int16_t>(freeCode);
            s.oldCode = static_cast<int16_t>(oldCode);
            if (next == ZooLzwResume::Stack) {
                s.resumePoint = next;
                break;
            }
            return keep(next, done);
        }
        }
    }
}

int32_t ZooLzwInit(void* state, uint16_t /*variant*/)
{
    auto& s = *static_cast<ZooLzwState*>(state);
    std::memset(&s, 0, sizeof s);
    for (int i = 0; i < 256; ++i) {
        s.length[i] = 1;
        s.first[i] = static_cast<uint8_t>(i);
        s.suffix[i] = static_cast<uint8_t>(i);
    }
    ZooReset(s);
    s.resumePoint = ZooLzwResume::Literal;  // as after a clear, which the data starts with anyway
    return 0;
}

int32_t ZooLzwStep(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount, void* state,
                   int32_t lastInput)
{
    auto& s = *static_cast<ZooLzwState*>(state);
    StepCursor c(in, *inCount, out, *outCount);
    const bool done = ZooLzwRun(s, c, lastInput != 0);
    *inCount = c.Consumed();
    *outCount = c.Produced();
    return done ? 1 : 0;
}

}  // namespace

extern const CodecType kZooLzwCodec = {
    sizeof(ZooLzwState), ZooLzwInit, ZooLzwStep,
    /*release=*/nullptr,  // nothing owned beyond the state block
    CallRule::UntilDone,
};
