// CrLZH: the adaptive Huffman tree of -lh1- over 315 symbols (256 literals, an end-of-data
// code, match lengths 3 to 60), each update keeping the counts in order; a match's position
// follows as a fixed code for its upper 6 bits and its low bits verbatim: 6 low bits in
// revision 1.x, 5 in 2.x (whose positions reach 2 KB back). Bits are read most significant
// first; the data ends at its end code.
#include "codecs/crlzh.h"

#include <cstring>
#include <type_traits>

#include "codecs/bit_reader.h"
#include "codecs/codec.h"
#include "codecs/history.h"

namespace {

constexpr int CRLZH_WINDOW = 4096;
constexpr int CRLZH_WINDOW_MASK = CRLZH_WINDOW - 1;
constexpr int CRLZH_SYMBOLS = 315;
constexpr int CRLZH_NODES = 2 * CRLZH_SYMBOLS - 1;
constexpr int CRLZH_ROOT = CRLZH_NODES - 1;
constexpr int CRLZH_END = 256;
constexpr int CRLZH_LENGTH_BASE = 254;           // symbol 257 is a match of 3 bytes
constexpr uint16_t CRLZH_COUNT_LIMIT = 0x8000;   // the root's count that halves all counts
constexpr uint16_t CRLZH_GUARD = 0xFFFF;         // above every count

enum class CrLzhResume : int16_t {  // where the next call continues
    Symbol = 0,    // at a symbol boundary, or inside a code (`walk` kept)
    Position = 1,  // a match's length known, its position still to read
    Copy = 2,      // a match still to copy
    // The data ended before its end code: nothing more is taken or given, so the driver
    // ends the run as stalled rather than as a whole entry.
    Damaged = 3,
};

struct CrLzhState {
    uint64_t bitBuf;  // the next bits of the stream, the first in bit 63
    int16_t bitCount;
    int16_t walk;     // the node a code's walk has reached, or -1 at a symbol boundary
    uint16_t matchLength;
    uint16_t matchRemaining;
    uint16_t copyPos;
    uint16_t winPos;
    uint8_t lowBits;  // verbatim low bits of a position: 6 or 5
    CrLzhResume resumePoint;
    // Node i's count never exceeds node i+1's; an inner node's children are son and son+1, a
    // leaf holds its symbol + CRLZH_NODES in son.
    uint16_t count[CRLZH_NODES + 1];
    uint16_t son[CRLZH_NODES];
    uint16_t parent[CRLZH_NODES + CRLZH_SYMBOLS];
    uint8_t window[CRLZH_WINDOW];
};
static_assert(std::is_trivially_copyable_v<CrLzhState>);  // lives in a zero-filled block, freed raw
static_assert(sizeof(CrLzhState) <= 65535);

// The fixed position code by the next 8 bits: the upper 6 bits of the position, and the
// code's length (one code of 3 bits, 3 of 4, 8 of 5, 12 of 6, 24 of 7, 16 of 8).
struct CrLzhPositionCode {
    uint8_t upper;
    uint8_t length;
};
constexpr auto CRLZH_POSITION_CODES = [] {
    struct Table {
        CrLzhPositionCode code[256];
    } t{};
    constexpr int codesOfLength[9] = {0, 0, 0, 1, 3, 8, 12, 24, 16};
    int at = 0, upper = 0;
    for (int length = 3; length <= 8; ++length)
        for (int n = 0; n < codesOfLength[length]; ++n, ++upper)
            for (int k = 0; k < 1 << (8 - length); ++k)
                t.code[at++] = {static_cast<uint8_t>(upper), static_cast<uint8_t>(length)};
    return t;
}();

void CrLzhTreeStart(CrLzhState& s)
{
    for (int i = 0; i < CRLZH_SYMBOLS; ++i) {
        s.count[i] = 1;
        s.son[i] = static_cast<uint16_t>(i + CRLZH_NODES);
        s.parent[i + CRLZH_NODES] = static_cast<uint16_t>(i);
    }
    for (int child = 0, node = CRLZH_SYMBOLS; node < CRLZH_NODES; child += 2, ++node) {
        s.count[node] = static_cast<uint16_t>(s.count[child] + s.count[child + 1]);
        s.son[node] = static_cast<uint16_t>(child);
        s.parent[child] = s.parent[child + 1] = static_cast<uint16_t>(node);
    }
    s.count[CRLZH_NODES] = CRLZH_GUARD;
    s.parent[CRLZH_ROOT] = 0;
}

// Halves every leaf's count (rounding up) and builds the tree anew, each new parent placed
// after every node whose count is not above its own.
void CrLzhTreeRebuild(CrLzhState& s)
{
    int leaves = 0;
    for (int i = 0; i < CRLZH_NODES; ++i) {
        if (s.son[i] >= CRLZH_NODES) {
            s.count[leaves] = static_cast<uint16_t>((s.count[i] + 1) / 2);
            s.son[leaves] = s.son[i];
            ++leaves;
        }
    }
    for (int child = 0, node = CRLZH_SYMBOLS; node < CRLZH_NODES; child += 2, ++node) {
        const uint16_t sum = static_cast<uint16_t>(s.count[child] + s.count[child + 1]);
        int at = node;
        while (sum < s.count[at - 1]) --at;
        const size_t moved = static_cast<size_t>(node - at) * sizeof(uint16_t);
        std::memmove(&s.count[at + 1], &s.count[at], moved);
        std::memmove(&s.son[at + 1], &s.son[at], moved);
        s.count[at] = sum;
        s.son[at] = static_cast<uint16_t>(child);
    }
    for (int i = 0; i < CRLZH_NODES; ++i) {
        const int k = s.son[i];
        s.parent[k] = static_cast<uint16_t>(i);
        if (k < CRLZH_NODES) s.parent[k + 1] = static_cast<uint16_t>(i);
    }
}

// Counts one more of `symbol` at its leaf and every node above: a node that outgrows the
// next ones changes place with the last of them.
void CrLzhTreeUpdate(CrLzhState& s, int symbol)
{
    if (s.count[CRLZH_ROOT] == CRLZH_COUNT_LIMIT) CrLzhTreeRebuild(s);
    int node = s.parent[symbol + CRLZH_NODES];
    do {
        const uint16_t k = ++s.count[node];
        if (k > s.count[node + 1]) {
            int last = node + 1;
            while (k > s.count[last + 1]) ++last;  // the guard stops the run
            s.count[node] = s.count[last];
            s.count[last] = k;
            const int mine = s.son[node];
            s.parent[mine] = static_cast<uint16_t>(last);
            if (mine < CRLZH_NODES) s.parent[mine + 1] = static_cast<uint16_t>(last);
            const int theirs = s.son[last];
            s.parent[theirs] = static_cast<uint16_t>(node);
            if (theirs < CRLZH_NODES) s.parent[theirs + 1] = static_cast<uint16_t>(node);
            s.son[last] = static_cast<uint16_t>(mine);
            s.son[node] = static_cast<uint16_t>(theirs);
            node = last;
        }
        node = s.parent[node];
    } while (node != 0);
}

// Returns true when the entry is finished.
bool CrLzhRun(CrLzhState& s, StepCursor& c, bool lastInput)
{
    MsbBitReader r{s.bitBuf, static_cast<uint32_t>(s.bitCount), c.in, c.inEnd};
    auto keep = [&] {
        s.bitBuf = r.count == 0 ? 0 : r.bits & ~(~uint64_t{0} >> r.count);
        s.bitCount = static_cast<int16_t>(r.count);
        c.in = r.in;
        return false;
    };
    auto finish = [&] {
        c.in = c.inEnd;
        return true;
    };
    for (;;) {
        switch (s.resumePoint) {
        case CrLzhResume::Symbol: {
            if (c.out == c.outEnd) return keep();
            int node = s.walk >= 0 ? s.walk : s.son[CRLZH_ROOT];
            while (node < CRLZH_NODES) {
                if (!r.Need(1)) {
                    s.walk = static_cast<int16_t>(node);
                    if (lastInput) s.resumePoint = CrLzhResume::Damaged;
                    return keep();
                }
                node = s.son[node + static_cast<int>(r.bits >> 63)];
                r.Drop(1);
            }
            s.walk = -1;
            const int symbol = node - CRLZH_NODES;
            CrLzhTreeUpdate(s, symbol);
            if (symbol < 256) {
                s.window[s.winPos] = static_cast<uint8_t>(symbol);
                s.winPos = static_cast<uint16_t>((s.winPos + 1) & CRLZH_WINDOW_MASK);
                *c.out++ = static_cast<uint8_t>(symbol);
                break;
            }
            if (symbol == CRLZH_END) return finish();
            s.matchLength = static_cast<uint16_t>(symbol - CRLZH_LENGTH_BASE);
            s.resumePoint = CrLzhResume::Position;
            break;
        }
        case CrLzhResume::Position: {
            const bool whole = r.Need(8) && r.Need(CRLZH_POSITION_CODES.code[r.Peek(8)].length + s.lowBits);
            if (!whole) {
                if (lastInput) s.resumePoint = CrLzhResume::Damaged;
                return keep();
            }
            const CrLzhPositionCode code = CRLZH_POSITION_CODES.code[r.Peek(8)];
            const uint32_t bits = code.length + s.lowBits;
            const uint32_t low = r.Peek(bits) & ((1u << s.lowBits) - 1);
            r.Drop(bits);
            const uint32_t position = static_cast<uint32_t>(code.upper) << s.lowBits | low;
            s.copyPos = static_cast<uint16_t>((s.winPos - position - 1) & CRLZH_WINDOW_MASK);
            s.matchRemaining = s.matchLength;
            s.resumePoint = CrLzhResume::Copy;
            break;
        }
        case CrLzhResume::Copy:
            WindowCopy(s.window, CRLZH_WINDOW_MASK, s.copyPos, s.winPos, s.matchRemaining, c.out, c.outEnd);
            if (s.matchRemaining > 0) return keep();
            s.resumePoint = CrLzhResume::Symbol;
            break;
        case CrLzhResume::Damaged: return keep();
        }
    }
}

int32_t CrLzhInit(void* state, uint16_t variant)
{
    auto& s = *static_cast<CrLzhState*>(state);
    std::memset(&s, 0, sizeof s);
    CrLzhTreeStart(s);
    s.lowBits = variant >= 2 ? 5 : 6;
    s.walk = -1;
    // The ring starts as spaces: the compressor's matches may reach into it.
    std::memset(s.window, ' ', sizeof s.window);
    s.resumePoint = CrLzhResume::Symbol;
    return 0;
}

int32_t CrLzhStep(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount, void* state,
                  int32_t lastInput)
{
    auto& s = *static_cast<CrLzhState*>(state);
    StepCursor c(in, *inCount, out, *outCount);
    const bool done = CrLzhRun(s, c, lastInput != 0);
    *inCount = c.Consumed();
    *outCount = c.Produced();
    return done ? 1 : 0;
}

}  // namespace

extern const CodecType kCrLzhCodec = {
    sizeof(CrLzhState), CrLzhInit, CrLzhStep,
    /*release=*/nullptr,  // nothing owned beyond the state block
    CallRule::UntilDone,
};
