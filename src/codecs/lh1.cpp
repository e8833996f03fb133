// The -lh1- decoder: LZ77 over a 4 KB window. Literals and match lengths share one adaptive
// Huffman code of 314 symbols whose tree both sides update after every symbol; a match's
// position follows as a fixed code for its upper 6 bits and 6 verbatim low bits. The data
// has no end code: the entry ends where its input does (the driver cuts the output at the
// entry's size).
#include "codecs/lh1.h"
#include "codecs/bytes.h"
#include "codecs/history.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <type_traits>

namespace {

constexpr int LH1_WINDOW = 4096;
constexpr int LH1_AREA = 8192;                    // the most output one call decodes
constexpr int LH1_SYMBOLS = 314;                  // 256 literals, then lengths 3..60
constexpr int LH1_NODES = 2 * LH1_SYMBOLS - 1;    // leaves and inner nodes of the tree
constexpr int LH1_ROOT = LH1_NODES - 1;
constexpr int LH1_MIN_MATCH = 3;
constexpr int LH1_MAX_MATCH = 60;
constexpr uint16_t LH1_COUNT_LIMIT = 0x8000;      // the root's count that halves all counts
constexpr int LH1_POSITION_BITS_MAX = 14;         // an 8-bit code and 6 low bits
// The longest code the adaptive tree can hold: the counts stay in order, so a leaf k levels
// down needs a root count of at least the (k+1)th Fibonacci number, and the root's count
// never passes LH1_COUNT_LIMIT.
constexpr int LH1_CODE_BITS_MAX = 24;
constexpr int LH1_PATH_MAX = 40;                  // nodes of a code's walk kept, the root included
constexpr int LH1_GUARDS = 4;                     // counts of 0xFFFF after the last node
constexpr int LH1_TABLE_BITS = 4;                 // code bits the top table resolves at once
constexpr int LH1_TABLE_SIZE = 1 << LH1_TABLE_BITS;
constexpr int LH1_TABLE_PATH = 8;                 // a table entry's walk: the root, then up to 4 nodes

enum class Lh1Resume : int16_t {  // where the next call continues
    Symbol = 0,    // at a symbol boundary
    Walk = 1,      // inside a symbol's code, the walk's node kept in `walk`
    Position = 2,  // a match's length known, its position still to read
    Copy = 3,      // a match still to copy
};

struct Lh1State {
    uint64_t bitBuf;         // the next bits of the stream, the first in bit 63
    int16_t bitCount;        // bits in bitBuf; the bits below them are zero
    int16_t walk;            // the code's walk so far (the node's `son` value)
    uint16_t symbol;         // a match's symbol while its position is still to read
    uint16_t matchRemaining;
    uint16_t matchDistance;  // a pending match's distance back, 1 to LH1_WINDOW
    uint16_t areaAt;         // where in `window` the next call's output goes
    Lh1Resume resumePoint;
    // The tree in order of count: node i's count never exceeds node i+1's. An inner node's
    // children are nodes son and son+1; a leaf holds its symbol + LH1_NODES in son.
    uint16_t count[LH1_NODES + LH1_GUARDS];   // the last ones are guards above every count
    uint16_t son[LH1_NODES];
    uint16_t parent[LH1_NODES + LH1_SYMBOLS];  // per node, then per symbol its leaf
    // The top of the tree as a table over the next LH1_TABLE_BITS bits of the stream: the
    // bits the walk takes there (up to a leaf, or all of them) and the nodes it passes, the
    // root first. It depends only on `son` of the nodes above the last level it covers,
    // all of them at `tableLow` or above (the counts are in order, so the top nodes are the
    // last ones), so it is marked stale when a swap reaches that far up or the tree is
    // built anew, and made again before the next code is read through it. Swaps that high
    // are rare. Four bits rather than five: the table goes stale less often and costs half
    // as much to make, which on text and real entries outweighs one more step of the walk
    // per code (on a program it is even).
    uint16_t tablePath[LH1_TABLE_SIZE][LH1_TABLE_PATH];
    uint8_t tableBits[LH1_TABLE_SIZE];
    uint16_t tableLow;
    uint8_t tableStale;
    // The output, decoded here and copied out at the end of each call: at areaAt, after at
    // least LH1_WINDOW bytes of the output before it (spaces before the entry's first byte),
    // so that every match finds its bytes right behind it. Once areaAt passes LH1_WINDOW +
    // LH1_AREA, the last LH1_WINDOW bytes move back to the front.
    uint8_t window[LH1_WINDOW + 2 * LH1_AREA];
};
static_assert(std::is_trivially_copyable_v<Lh1State>);  // lives in a zero-filled block, freed raw
static_assert(sizeof(Lh1State) <= 65535);

// The position code by the top 8 bits of the stream: the upper 6 bits of the position and
// the bits the position takes in all. The code is canonical, upper value 0 shortest: one
// code of 3 bits, 3 of 4, 8 of 5, 12 of 6, 24 of 7 and 16 of 8.
struct Lh1PositionCode {
    uint8_t upper;
    uint8_t bits;
};
constexpr std::array<Lh1PositionCode, 256> LH1_POSITION_CODES = [] {
    std::array<Lh1PositionCode, 256> table{};
    constexpr int codesOfLength[9] = {0, 0, 0, 1, 3, 8, 12, 24, 16};
    int at = 0, upper = 0;
    for (int length = 3; length <= 8; ++length)
        for (int n = 0; n < codesOfLength[length]; ++n, ++upper)
            for (int k = 0; k < 1 << (8 - length); ++k)
                table[at++] = {static_cast<uint8_t>(upper), static_cast<uint8_t>(length + 6)};
    return table;
}();

// Every symbol starts with a count of 1; the tree pairs neighbours in order.
void Lh1TreeStart(Lh1State& s)
{
    for (int i = 0; i < LH1_SYMBOLS; ++i) {
        s.count[i] = 1;
        s.son[i] = static_cast<uint16_t>(i + LH1_NODES);
        s.parent[i + LH1_NODES] = static_cast<uint16_t>(i);
    }
    for (int child = 0, node = LH1_SYMBOLS; node < LH1_NODES; child += 2, ++node) {
        s.count[node] = static_cast<uint16_t>(s.count[child] + s.count[child + 1]);
        s.son[node] = static_cast<uint16_t>(child);
        s.parent[child] = s.parent[child + 1] = static_cast<uint16_t>(node);
    }
    for (int i = 0; i < LH1_GUARDS; ++i) s.count[LH1_NODES + i] = 0xFFFF;
    s.parent[LH1_ROOT] = 0;
    s.tableStale = 1;
}

// Fills the table's entries below node `at`, `bits` levels down the walk of `prefix`, whose
// nodes from the root on are in path[0..bits - 1]. The recursion is at most LH1_TABLE_BITS deep.
void Lh1TableFill(Lh1State& s, int at, int bits, unsigned prefix, uint16_t* path, int& low)
{
    path[bits] = static_cast<uint16_t>(at);
    const int child = s.son[at];
    if (bits == LH1_TABLE_BITS || child >= LH1_NODES) {
        const unsigned first = prefix << (LH1_TABLE_BITS - bits);
        for (unsigned v = first; v < first + (1u << (LH1_TABLE_BITS - bits)); ++v) {
            std::memcpy(s.tablePath[v], path, sizeof s.tablePath[v]);
            s.tableBits[v] = static_cast<uint8_t>(bits);
        }
        return;
    }
    low = std::min(low, at);
    Lh1TableFill(s, child, bits + 1, prefix << 1, path, low);
    Lh1TableFill(s, child + 1, bits + 1, prefix << 1 | 1, path, low);
}

// Makes the top table from the tree: for every value of the next bits, the walk from the
// root until a leaf or the table's last level.
void Lh1TableBuild(Lh1State& s)
{
    uint16_t path[LH1_TABLE_PATH] = {};
    int low = LH1_ROOT;
    Lh1TableFill(s, LH1_ROOT, 0, 0, path, low);
    s.tableLow = static_cast<uint16_t>(low);
    s.tableStale = 0;
}

// Halves every leaf's count (rounding up, so none drops to 0) and builds the tree anew:
// the leaves keep their order at the front, and each pair of lowest nodes gets a parent
// placed after every node of a count not above its own.
void Lh1TreeRebuild(Lh1State& s)
{
    int leaves = 0;
    for (int i = 0; i < LH1_NODES; ++i) {
        if (s.son[i] >= LH1_NODES) {
            s.count[leaves] = static_cast<uint16_t>((s.count[i] + 1) / 2);
            s.son[leaves] = s.son[i];
            ++leaves;
        }
    }
    for (int child = 0, node = LH1_SYMBOLS; node < LH1_NODES; child += 2, ++node) {
        const uint16_t sum = static_cast<uint16_t>(s.count[child] + s.count[child + 1]);
        int at = node;
        while (sum < s.count[at - 1]) --at;  // stops above `child + 1`, whose count is not above sum
        const size_t moved = static_cast<size_t>(node - at) * sizeof(uint16_t);
        std::memmove(&s.count[at + 1], &s.count[at], moved);
        std::memmove(&s.son[at + 1], &s.son[at], moved);
        s.count[at] = sum;
        s.son[at] = static_cast<uint16_t>(child);
    }
    for (int i = 0; i < LH1_NODES; ++i) {
        const int k = s.son[i];
        s.parent[k] = static_cast<uint16_t>(i);
        if (k < LH1_NODES) s.parent[k + 1] = static_cast<uint16_t>(i);
    }
    s.tableStale = 1;
}

// The last node of the run of count k - 1 that starts at `last` (the counts are in order and
// node last - 1 had k - 1 before it grew, so the run holds the nodes below k). The run is
// tested four counts at a time, and the first one outside it found without a branch per
// count; the guards, which no count reaches, end the run.
inline int Lh1LastOfCount(const uint16_t* count, int last, uint16_t k)
{
    const uint64_t run = 0x0001000100010001u * static_cast<uint16_t>(k - 1);
    for (;;) {
        uint64_t next;
        std::memcpy(&next, &count[last + 1], sizeof next);  // last + 4 is at most a guard's index
        const uint64_t differ = next ^ run;
        if (differ != 0) {
            const int inRun = std::endian::native == std::endian::little ? std::countr_zero(differ) >> 4
                                                                          : std::countl_zero(differ) >> 4;
            return last + inRun;
        }
        last += 4;
    }
}

// Exchanges the subtrees at `node` and `last` (count[node] just became k, above the counts
// from node+1 to last): node takes last's count, last takes k and node's children.
[[gnu::always_inline]] inline void Lh1TreeSwap(Lh1State& s, int node, int last, uint16_t k)
{
    uint16_t* const son = s.son;
    uint16_t* const parent = s.parent;
    if (last >= s.tableLow) s.tableStale = 1;  // node < last: both are below the table otherwise
    s.count[node] = s.count[last];
    s.count[last] = k;
    const int mine = son[node];
    parent[mine] = static_cast<uint16_t>(last);
    if (mine < LH1_NODES) parent[mine + 1] = static_cast<uint16_t>(last);
    const int theirs = son[last];
    parent[theirs] = static_cast<uint16_t>(node);
    if (theirs < LH1_NODES) parent[theirs + 1] = static_cast<uint16_t>(node);
    son[last] = static_cast<uint16_t>(mine);
    son[node] = static_cast<uint16_t>(theirs);
}

// Counts one more at `node` and every node above it: a node that then outgrows the next
// ones changes place with the last of them, so that the counts stay in order. Node 0 holds
// the lowest count, so it is always a leaf, and the root's parent is 0.
inline void Lh1TreeClimb(Lh1State& s, int node)
{
    uint16_t* const count = s.count;
    do {
        const uint16_t k = ++count[node];
        if (k > count[node + 1]) {
            int last = node + 1;
            last = Lh1LastOfCount(count, last, k);
            Lh1TreeSwap(s, node, last, k);
            node = last;
        }
        node = s.parent[node];
    } while (node != 0);
}

// Counts one more of `symbol`, halving all counts first when the root has reached its limit.
inline void Lh1TreeUpdate(Lh1State& s, int symbol)
{
    if (s.count[LH1_ROOT] == LH1_COUNT_LIMIT) [[unlikely]] Lh1TreeRebuild(s);
    Lh1TreeClimb(s, s.parent[symbol + LH1_NODES]);
}

// The same for a symbol whose code was just read, with the nodes it passed from the root
// (path[0]) to its leaf (path[depth - 1]): while no node changes place, they are the
// parents, and their counts can be fetched without waiting for each parent in turn.
[[gnu::always_inline]] inline void Lh1TreeUpdatePath(Lh1State& s, int symbol, const uint16_t* path, int depth)
{
    if (s.count[LH1_ROOT] == LH1_COUNT_LIMIT) [[unlikely]] {
        Lh1TreeUpdate(s, symbol);
        return;
    }
    uint16_t* const count = s.count;
    for (int i = depth - 1; i >= 0; --i) {
        const int node = path[i];
        const uint16_t k = ++count[node];
        if (k > count[node + 1]) [[unlikely]] {
            int last = node + 1;
            last = Lh1LastOfCount(count, last, k);
            Lh1TreeSwap(s, node, last, k);
            const int above = s.parent[last];
            if (i > 0 && above == path[i - 1]) continue;  // under the same parent: the walk still leads up
            if (above != 0) Lh1TreeClimb(s, above);
            return;
        }
    }
}

// Moves input bytes into the bit buffer until it holds 56 bits or more (at most 63, so that
// every shift stays defined) or the input ends.
inline void Lh1Refill(uint64_t& buf, int& count, const uint8_t*& in, const uint8_t* inEnd)
{
    while (count <= 55 && in < inEnd) {
        buf |= static_cast<uint64_t>(*in++) << (56 - count);
        count += 8;
    }
}

// Copies the pending match as far as the room goes.
inline void Lh1Copy(Lh1State& s, StepCursor& c)
{
    const uint32_t n = std::min<uint32_t>(s.matchRemaining, c.Room());
    CopyBehind<16>(c.out, c.outEnd, s.matchDistance, n);
    s.matchRemaining = static_cast<uint16_t>(s.matchRemaining - n);
}

// Returns true when the entry is finished. c's output area lies in the window, after at least
// LH1_WINDOW bytes of the output before it, so a match's distance never reaches past its start.
bool Lh1Run(Lh1State& s, StepCursor& c, bool lastInput)
{
    uint64_t buf = s.bitBuf;
    int count = s.bitCount;
    // Writes the reader back; bits below `count` are cleared, since a fast refill may have
    // put bits of bytes not yet taken there.
    auto save = [&] {
        s.bitBuf = count > 0 ? buf & ~(~uint64_t{0} >> count) : 0;
        s.bitCount = static_cast<int16_t>(count);
    };
    for (;;) {
        switch (s.resumePoint) {
        case Lh1Resume::Symbol: {
            static_assert(LH1_CODE_BITS_MAX + LH1_POSITION_BITS_MAX <= 56);  // a refill leaves 56 or more
            // Fast loop: at least 8 input bytes, so that a refill can take a whole word and
            // leaves 56 to 63 bits, and room for the longest match and the 15 bytes a block
            // copy may write past it, so that no output check is needed inside. A code is at
            // most LH1_CODE_BITS_MAX bits long, so the position's 14 bits are in the buffer as
            // well; the check after the walk only guards that bound.
            uint8_t* out = c.out;
            uint8_t* const outEnd = c.outEnd;
            const uint8_t* in = c.in;
            const uint8_t* const inEnd = c.inEnd;
            const uint16_t* const son = s.son;
            while (inEnd - in >= 8 && outEnd - out >= LH1_MAX_MATCH + 15) {
                buf |= LoadBe64(in) >> count;  // bits of bytes not taken are harmless below count
                const int take = (63 - count) >> 3;
                in += take;
                count += take * 8;
                if (s.tableStale) [[unlikely]] Lh1TableBuild(s);
                uint16_t path[LH1_PATH_MAX];
                const unsigned top = static_cast<unsigned>(buf >> (64 - LH1_TABLE_BITS));
                std::memcpy(path, s.tablePath[top], sizeof s.tablePath[top]);
                const int topBits = s.tableBits[top];
                buf <<= topBits;
                count -= topBits;
                int depth = topBits + 1;
                int node = son[path[topBits]];
                while (node < LH1_NODES && depth < LH1_PATH_MAX) {
                    const int at = node + static_cast<int>(buf >> 63);
                    path[depth++] = static_cast<uint16_t>(at);
                    node = son[at];
                    buf <<= 1;
                    --count;
                }
                if (node < LH1_NODES || count < LH1_POSITION_BITS_MAX) {  // cannot happen (see above): end the entry
                    c.in = c.inEnd;
                    c.out = out;
                    return true;
                }
                const int symbol = node - LH1_NODES;
                Lh1TreeUpdatePath(s, symbol, path, depth);
                if (symbol < 256) {
                    *out++ = static_cast<uint8_t>(symbol);
                    continue;
                }
                const Lh1PositionCode code = LH1_POSITION_CODES[buf >> 56];
                const unsigned low = static_cast<unsigned>(buf >> (64 - code.bits)) & 63;
                buf <<= code.bits;
                count -= code.bits;
                const uint32_t distance = (static_cast<uint32_t>(code.upper) << 6 | low) + 1;  // at most LH1_WINDOW
                // Room checked above.
                CopyBehind<16>(out, outEnd, distance, static_cast<uint32_t>(symbol - 256 + LH1_MIN_MATCH));
            }
            c.out = out;
            c.in = in;
            Lh1Refill(buf, count, c.in, c.inEnd);
            if (count == 0) {  // every bit taken: the end of the data, or wait for more
                save();
                return lastInput;
            }
            if (c.out == c.outEnd) {
                save();
                return false;
            }
            s.walk = static_cast<int16_t>(s.son[LH1_ROOT]);
            s.resumePoint = Lh1Resume::Walk;
            break;
        }
        case Lh1Resume::Walk: {
            if (c.out == c.outEnd) {  // a code begun in an earlier call, and no room given
                save();
                return false;
            }
            int node = s.walk;
            while (node < LH1_NODES) {
                if (count == 0) {
                    Lh1Refill(buf, count, c.in, c.inEnd);
                    if (count == 0) {
                        // A code cut short by the end of the data ends the entry.
                        s.walk = static_cast<int16_t>(node);
                        save();
                        return lastInput;
                    }
                }
                node = s.son[node + static_cast<int>(buf >> 63)];
                buf <<= 1;
                --count;
            }
            const int symbol = node - LH1_NODES;
            Lh1TreeUpdate(s, symbol);
            if (symbol < 256) {
                *c.out++ = static_cast<uint8_t>(symbol);
                s.resumePoint = Lh1Resume::Symbol;
            } else {
                s.symbol = static_cast<uint16_t>(symbol);
                s.resumePoint = Lh1Resume::Position;
            }
            break;
        }
        case Lh1Resume::Position: {
            Lh1Refill(buf, count, c.in, c.inEnd);
            if (count < 8 || count < LH1_POSITION_CODES[buf >> 56].bits) {
                // All input is in the buffer now. A position cut short by the end of the
                // data ends the entry without its match.
                save();
                return lastInput;
            }
            const Lh1PositionCode code = LH1_POSITION_CODES[buf >> 56];
            const unsigned low = static_cast<unsigned>(buf >> (64 - code.bits)) & 63;
            buf <<= code.bits;
            count -= code.bits;
            s.matchRemaining = static_cast<uint16_t>(s.symbol - 256 + LH1_MIN_MATCH);
            s.matchDistance = static_cast<uint16_t>((static_cast<unsigned>(code.upper) << 6 | low) + 1);
            s.resumePoint = Lh1Resume::Copy;
            break;
        }
        case Lh1Resume::Copy:
            Lh1Copy(s, c);
            if (s.matchRemaining > 0) {
                save();
                return false;
            }
            s.resumePoint = Lh1Resume::Symbol;
            break;
        }
    }
}

int32_t Lh1Init(void* state, uint16_t /*variant*/)
{
    auto& s = *static_cast<Lh1State*>(state);
    std::memset(&s, 0, sizeof s);
    Lh1TreeStart(s);
    // The window starts as spaces: the compressor's matches may reach into it before the
    // first byte of the entry.
    std::memset(s.window, ' ', LH1_WINDOW);
    s.areaAt = LH1_WINDOW;
    s.resumePoint = Lh1Resume::Symbol;
    return 0;
}

int32_t Lh1Step(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                void* state, int32_t lastInput)
{
    auto& s = *static_cast<Lh1State*>(state);
    // areaAt is LH1_WINDOW to LH1_WINDOW + LH1_AREA: the area holds LH1_AREA bytes more.
    StepCursor c(in, *inCount, s.window + s.areaAt, std::min<uint16_t>(*outCount, LH1_AREA));
    const bool done = Lh1Run(s, c, lastInput != 0);
    const uint16_t produced = c.Produced();
    if (produced > 0) std::memcpy(out, c.outStart, produced);
    *inCount = c.Consumed();
    *outCount = produced;
    s.areaAt = static_cast<uint16_t>(s.areaAt + produced);
    if (s.areaAt > LH1_WINDOW + LH1_AREA) {
        std::memmove(s.window, s.window + s.areaAt - LH1_WINDOW, LH1_WINDOW);
        s.areaAt = LH1_WINDOW;
    }
    return done ? 1 : 0;
}

}  // namespace

extern const CodecType kLh1Codec = {
    sizeof(Lh1State), Lh1Init, Lh1Step,
    /*release=*/nullptr,  // nothing owned beyond the state block
    CallRule::UntilDone,
};
