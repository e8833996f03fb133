// ARC squeezing: a Huffman tree stored in front of the codes, then RLE90.
#include "codecs/squeeze.h"

#include <cstring>
#include <type_traits>

#include "codecs/bit_reader.h"
#include "codecs/codec.h"
#include "codecs/rle90.h"

namespace {

constexpr int SQUEEZE_MAX_NODES = 256;
constexpr int16_t SQUEEZE_END_LEAF = -257;  // the leaf of symbol 256, end of data
// The lookup table resolves up to this many bits of a code at once (fewer when the longest
// code is shorter): 1024 entries of 2 bytes.
constexpr int SQUEEZE_TABLE_BITS = 10;
// Choice: variant 1 decodes by the walk alone, one node per bit, with no lookup table: the
// reference the table is checked against.
constexpr uint16_t SQUEEZE_VARIANT_WALK = 1;

enum class SqueezeResume : int16_t {  // where the next call continues
    Start = 0,     // waiting for the node count
    Table = 1,     // node table incomplete
    Symbol = 2,    // at a symbol boundary
    NextByte = 3,  // inside a code, waiting for a byte
    Run = 4,       // RLE90 run still to be written
};

struct SqueezeState {
    uint64_t bitBuf;    // input bits taken but not yet used, next bit lowest
    int16_t bitCount;   // bits in bitBuf
    int16_t nodeCount;  // N
    int16_t node;       // the tree walk's current node (byte offset) while a code is incomplete
    int16_t tableFill;  // bytes of the node table read so far
    int16_t maxDepth;   // longest code in bits; 0 when the tree has a loop or is too deep
    uint8_t walkOnly;   // the walk variant: no lookup table
    uint8_t tableBits;  // bits the lookup table takes; 0 when there is none
    RleState rle;
    SqueezeResume resumePoint;
    // Per node: the child for a 0 bit, the child for a 1 bit. A child node is kept as its
    // byte offset in this table (index x 4), so that one bit of the walk is one load; leaves
    // keep their negative value. Children that lead nowhere valid are turned into the end
    // leaf once the table is complete, so the walk only has to tell a node from a leaf.
    int16_t nodes[SQUEEZE_MAX_NODES][2];
    uint8_t tableBytes[SQUEEZE_MAX_NODES * 4];  // the node table as it arrives
    // The walk over the next tableBits bits of a code (the first bit lowest in the index):
    // bits 0-3 the bits walked, bit 4 set when they reach a leaf; bits 5-15 that leaf's
    // symbol, or else the node the walk stands at (its byte offset).
    uint16_t lookup[1 << SQUEEZE_TABLE_BITS];
};
static_assert(std::is_trivially_copyable_v<SqueezeState>);  // lives in a zero-filled block, freed raw
static_assert(sizeof(SqueezeState) <= 65535);

constexpr int SQUEEZE_NODE_SHIFT = 2;  // log2 of the bytes of one node

// The child of the node at byte offset `at` for `bit` (0 or 1): a byte offset, or a leaf.
inline int SqueezeChild(const int16_t (*nodes)[2], int at, uint64_t bit)
{
    int16_t child;
    std::memcpy(&child, reinterpret_cast<const uint8_t*>(nodes) + at + (bit << 1), sizeof child);
    return child;
}

// Builds the walkable tree from the stored bytes. A child index at or above N, and a leaf
// below the end symbol (a symbol above 256 does not exist), both end the data.
void SqueezeTableBuild(SqueezeState& s)
{
    for (int i = 0; i < s.nodeCount * 2; ++i) {
        const int16_t child = static_cast<int16_t>(s.tableBytes[2 * i] | s.tableBytes[2 * i + 1] << 8);
        const bool valid = child < s.nodeCount && child >= SQUEEZE_END_LEAF;
        const int16_t walk = child >= 0 ? static_cast<int16_t>(child << SQUEEZE_NODE_SHIFT) : child;
        s.nodes[i / 2][i % 2] = valid ? walk : SQUEEZE_END_LEAF;
    }
}

// Height of the tree below `node` in bits, or -1 when a loop is reachable from it. `mark`
// is 1 while a node is being measured and 2 once its height is in `height`.
int SqueezeHeight(const SqueezeState& s, int node, uint8_t* mark, int16_t* height)
{
    if (mark[node] == 2) return height[node];
    if (mark[node] == 1) return -1;
    mark[node] = 1;
    int best = 1;
    for (int bit = 0; bit < 2; ++bit) {
        const int child = s.nodes[node][bit];
        if (child < 0) continue;
        const int h = SqueezeHeight(s, child >> SQUEEZE_NODE_SHIFT, mark, height);
        if (h < 0) return -1;
        if (h + 1 > best) best = h + 1;
    }
    mark[node] = 2;
    height[node] = static_cast<int16_t>(best);
    return best;
}

// The walk may skip its per-bit input check when the buffer holds the longest code; the
// refill below leaves at least 56 bits whenever input remains.
constexpr int SQUEEZE_FAST_DEPTH = 56;
static_assert(SQUEEZE_FAST_DEPTH <= static_cast<int>(FAST_REFILL_BITS));

constexpr uint16_t SQUEEZE_LOOKUP_LEAF = 0x10;
constexpr int SQUEEZE_LOOKUP_SHIFT = 5;

// Fills the lookup entries under the node at byte offset `at`, reached by the `depth` bits
// of `prefix`: each entry is where the walk stands after the table's bits, or the leaf it
// meets on the way. The recursion is at most tableBits deep, so a loop in the tree is
// walked as the walk itself would walk it.
void SqueezeLookupFill(SqueezeState& s, int at, int depth, uint32_t prefix)
{
    const int bits = s.tableBits;
    for (uint32_t bit = 0; bit < 2; ++bit) {
        const int child = SqueezeChild(s.nodes, at, bit);
        const uint32_t index = prefix | bit << depth;
        if (child < 0) {
            const auto e = static_cast<uint16_t>(~child << SQUEEZE_LOOKUP_SHIFT | SQUEEZE_LOOKUP_LEAF | (depth + 1));
            for (uint32_t high = 0; high < 1u << (bits - depth - 1); ++high) s.lookup[index | high << (depth + 1)] = e;
        } else if (depth + 1 == bits) {
            s.lookup[index] = static_cast<uint16_t>(child << SQUEEZE_LOOKUP_SHIFT | bits);
        } else {
            SqueezeLookupFill(s, child, depth + 1, index);
        }
    }
}

int16_t SqueezeDepthFind(const SqueezeState& s)
{
    uint8_t mark[SQUEEZE_MAX_NODES] = {};
    int16_t height[SQUEEZE_MAX_NODES] = {};
    const int h = SqueezeHeight(s, 0, mark, height);
    return static_cast<int16_t>(h > 0 && h <= SQUEEZE_FAST_DEPTH ? h : 0);
}

// Returns true when the entry is finished.
bool SqueezeRun(SqueezeState& s, StepCursor& c, bool lastInput)
{
    for (;;) {
        switch (s.resumePoint) {
        case SqueezeResume::Start: {
            if (c.InLeft() < 2) {
                // Choice: a count split across two inputs waits for its second byte; only
                // the end of the data makes a short stream an empty entry.
                if (lastInput) {
                    c.in = c.inEnd;
                    return true;
                }
                return false;
            }
            const int16_t n = static_cast<int16_t>(c.in[0] | c.in[1] << 8);
            c.in += 2;
            if (n < 0 || n > SQUEEZE_MAX_NODES) {
                c.in = c.inEnd;
                return true;
            }
            s.nodeCount = n;
            s.resumePoint = SqueezeResume::Table;
            break;
        }
        case SqueezeResume::Table: {
            const uint32_t want = static_cast<uint32_t>(s.nodeCount) * 4 - static_cast<uint32_t>(s.tableFill);
            const uint32_t take = want < c.InLeft() ? want : c.InLeft();
            std::memcpy(s.tableBytes + s.tableFill, c.in, take);
            c.in += take;
            s.tableFill = static_cast<int16_t>(s.tableFill + take);
            if (take < want) {
                if (lastInput) return true;  // a table cut short: nothing to decode
                return false;
            }
            if (s.nodeCount == 0) {  // no tree: the entry is empty
                c.in = c.inEnd;
                return true;
            }
            SqueezeTableBuild(s);
            s.maxDepth = SqueezeDepthFind(s);
            // The table serves the fast loop only, which holds the longest code in its
            // register before each symbol.
            s.tableBits = 0;
            if (!s.walkOnly && s.maxDepth > 0) {
                s.tableBits = static_cast<uint8_t>(s.maxDepth < SQUEEZE_TABLE_BITS ? s.maxDepth : SQUEEZE_TABLE_BITS);
                SqueezeLookupFill(s, 0, 0, 0);
            }
            s.bitCount = 0;
            s.resumePoint = SqueezeResume::Symbol;
            break;
        }
        case SqueezeResume::Run:
            if (!RleFlush(s.rle, c.out, c.outEnd)) return false;
            s.resumePoint = SqueezeResume::Symbol;
            break;
        case SqueezeResume::Symbol:
            if (c.out == c.outEnd) return false;
            s.node = 0;
            s.resumePoint = SqueezeResume::NextByte;
            break;
        case SqueezeResume::NextByte: {
            // The decode loop: hot values in locals, written back on every return. Bits of
            // bitBuf at and above bitCount are either 0 or the bits of the input bytes that
            // follow, so OR-ing those bytes in again is harmless.
            const int16_t (*nodes)[2] = s.nodes;
            LsbBitReader r{s.bitBuf, static_cast<uint32_t>(s.bitCount), c.in, c.inEnd};
            uint8_t* out = c.out;
            uint8_t* const outEnd = c.outEnd;
            RleState rle = s.rle;
            const uint32_t maxDepth = static_cast<uint32_t>(s.maxDepth);
            const uint16_t* const lookup = s.lookup;
            const uint32_t lookupMask = (1u << s.tableBits) - 1;
            const bool useLookup = s.tableBits != 0;
            int node = s.node;
            bool finished = false;
            // Fast loop, one symbol per pass, at a symbol boundary with room for a byte and at
            // least 8 input bytes, so that a refill can take a whole word. It refills exactly
            // when the general loop below would (fewer bits than the longest code), and a
            // refill leaves 56 to 63 bits, so the walk needs no input check (maxDepth is 0
            // when the tree has no longest code that short).
            bool more = true;
            if (maxDepth != 0 && node == 0 && out < outEnd) {
                while (r.CanRefillFast()) {
                    r.bits |= LoadLe64(r.in) << r.count;  // harmless when no byte is taken
                    // Without a branch: how often a refill falls due follows no pattern.
                    const uint32_t take = ((63 - r.count) >> 3) & -static_cast<uint32_t>(r.count < maxDepth);
                    r.in += take;
                    r.count += take * 8;
                    int symbol;
                    if (useLookup) {
                        // The table's bits at once, then the walk from where they lead.
                        const uint32_t e = lookup[r.bits & lookupMask];
                        r.Drop(e & 15);
                        int walk = static_cast<int>(e >> SQUEEZE_LOOKUP_SHIFT);
                        if (!(e & SQUEEZE_LOOKUP_LEAF)) {
                            do {
                                walk = SqueezeChild(nodes, walk, r.bits & 1);
                                r.Drop(1);
                            } while (walk >= 0);
                            walk = ~walk;
                        }
                        symbol = walk;
                    } else {
                        int walk = 0;
                        do {
                            walk = SqueezeChild(nodes, walk, r.bits & 1);
                            r.Drop(1);
                        } while (walk >= 0);
                        symbol = ~walk;
                    }
                    if (symbol == 256) {
                        finished = true;
                        more = false;
                        break;
                    }
                    if (symbol != RLE_MARKER && !rle.markerSeen) {
                        rle.repeatByte = static_cast<uint8_t>(symbol);  // a literal
                        *out++ = static_cast<uint8_t>(symbol);
                    } else {
                        RlePut(rle, static_cast<uint8_t>(symbol), out, outEnd);
                    }
                    if (rle.repeatCount > 0 || out == outEnd) {
                        more = false;
                        break;
                    }
                }
            }
            while (more) {
                if (node == 0 && r.count >= maxDepth && maxDepth != 0) {
                    // The whole code is in the buffer.
                    do {
                        node = SqueezeChild(nodes, node, r.bits & 1);
                        r.Drop(1);
                    } while (node >= 0);
                } else if (r.CanRefillFast()) {
                    r.RefillFast();
                } else {
                    r.Pull(56);  // at most 63 bits, so shifts stay defined
                }
                if (node >= 0) {
                    while (node >= 0 && r.count > 0) {
                        node = SqueezeChild(nodes, node, r.bits & 1);
                        r.Drop(1);
                    }
                    if (node >= 0) {
                        if (r.in < r.inEnd) continue;  // more bytes to take first
                        if (lastInput) finished = true;  // codes that stop short end the data
                        break;
                    }
                }
                const int symbol = ~node;
                if (symbol == 256) {
                    finished = true;
                    break;
                }
                RlePut(rle, static_cast<uint8_t>(symbol), out, outEnd);
                node = 0;
                // A run that did not fit waits; a full output area never ends the entry,
                // since bits still in the buffer may hold codes.
                if (rle.repeatCount > 0 || out == outEnd) break;
            }
            c.out = out;
            s.rle = rle;
            if (finished) {
                c.in = c.inEnd;
                return true;
            }
            c.in = r.in;
            s.bitBuf = r.HeldBits();
            s.bitCount = static_cast<int16_t>(r.count);
            s.node = static_cast<int16_t>(node);
            if (s.rle.repeatCount > 0) {
                s.resumePoint = SqueezeResume::Run;
            } else if (node == 0) {
                s.resumePoint = SqueezeResume::Symbol;
            }
            return false;
        }
        }
    }
}

int32_t SqueezeInit(void* state, uint16_t variant)
{
    auto& s = *static_cast<SqueezeState*>(state);
    s.walkOnly = variant == SQUEEZE_VARIANT_WALK;
    s.bitCount = 0;
    s.rle.markerSeen = 0;
    s.nodes[0][0] = SQUEEZE_END_LEAF;
    s.nodes[0][1] = SQUEEZE_END_LEAF;
    s.tableFill = 0;
    s.resumePoint = SqueezeResume::Start;
    return 0;
}

int32_t SqueezeStep(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                    void* state, int32_t lastInput)
{
    auto& s = *static_cast<SqueezeState*>(state);
    StepCursor c(in, *inCount, out, *outCount);
    const bool done = SqueezeRun(s, c, lastInput != 0);
    *inCount = c.Consumed();
    *outCount = c.Produced();
    return done ? 1 : 0;
}

}  // namespace

extern const CodecType kSqueezeCodec = {
    sizeof(SqueezeState), SqueezeInit, SqueezeStep,
    /*release=*/nullptr,
    CallRule::UntilDone,
};
