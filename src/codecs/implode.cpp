// Implode decoding (ZIP method 6): the tree descriptions at the front of the data are
// collected into the stream's block and turned into decode trees, then literals and
// matches are decoded over a 4 KB or 8 KB window.
#include "codecs/implode.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "codecs/bit_reader.h"
#include "codecs/canonical_code.h"
#include "codecs/codec.h"
#include "codecs/history.h"

namespace {

constexpr uint32_t HISTORY_SIZE = 8192;
constexpr uint16_t NODE_UNASSIGNED = 0xFFFF;
constexpr uint16_t NODE_LEAF = 0x8000;  // a leaf entry holds NODE_LEAF + symbol
constexpr uint32_t LITERAL_SYMBOLS = 256;
constexpr uint32_t LENGTH_SYMBOLS = 64;
constexpr uint32_t DISTANCE_SYMBOLS = 64;
constexpr uint32_t LENGTH_ESCAPE = 63;   // this length symbol is followed by an extra byte
constexpr uint32_t LONGEST_MATCH = 321;  // 63 + 255 + 3
constexpr uint32_t FAST_BITS = 8;        // width of the first-level lookup of each tree
constexpr uint32_t IMPLODE_MAX_CODE = 16;  // longest Shannon-Fano code
constexpr uint32_t IMPLODE_MAX_LOW_BITS = 7;  // low distance bits sent raw (8K window)

enum class ImplodeResume : uint8_t {  // where the next call continues
    Start = 0,         // nothing taken yet
    Descriptions = 1,  // collecting the tree descriptions
    Token = 2,         // before the flag bit of the next token
    RawLiteral = 3,    // before the 8 bits of a literal (no literal tree)
    LiteralWalk = 4,   // inside the literal-tree walk
    LowDistance = 5,   // before the raw low distance bits
    DistanceWalk = 6,  // inside the distance-tree walk
    LengthWalk = 7,    // inside the length-tree walk
    ExtraLength = 8,   // before the extra length byte of length symbol 63
    Copy = 9,          // inside a match copy, the output area was full
    Ended = 10,        // the entry is finished; later calls produce nothing
};

// The stream's whole work area: the window, the decode trees and the position in the
// stream all live in the block the stream was given, so streams never share anything.
struct ImplodeState {
    uint8_t history[HISTORY_SIZE];  // circular: the output bytes before the current output area
    uint16_t historyEnd;            // where the next byte of history goes
    // Decode trees: pairs of entries (0 bit, 1 bit); an entry is a link to the pair at
    // that even index, NODE_LEAF + symbol, or NODE_UNASSIGNED. The root is pair 0.
    uint16_t literalTree[2 * LITERAL_SYMBOLS];
    uint16_t distanceTree[2 * DISTANCE_SYMBOLS];
    uint16_t lengthTree[2 * LENGTH_SYMBOLS];
    // Per value of the next FAST_BITS stream bits: the tree entry reached (a leaf, or the
    // inner node to walk on from) in the low 16 bits, the bits that took above them.
    uint32_t literalFast[1u << FAST_BITS];
    uint32_t distanceFast[1u << FAST_BITS];
    uint32_t lengthFast[1u << FAST_BITS];
    uint16_t inBits;          // bit buffer; the next stream bit is bit 0
    uint8_t inBitCount;       // valid bits in inBits (0-16)
    uint16_t workValue;       // node reached by a walk, the length symbol, or bytes to copy
    uint16_t matchDistance;   // the raw low distance bits, then the match distance
    uint16_t hasLiteralTree;  // 1: three trees, minimum match 3; 0: two trees, minimum 2
    uint8_t lowDistanceBits;  // 7 for the 8 KB window, 6 for the 4 KB one
    ImplodeResume resumePoint;
    uint8_t descriptionsLeft;      // while collecting: descriptions not yet complete
    uint16_t descriptionMissing;   // bytes still missing of the current one (0: count byte)
    uint16_t descriptionFill;      // bytes collected into descriptions
    uint8_t codeLength[LITERAL_SYMBOLS];  // tree building: the bit length of each symbol
    uint8_t descriptions[3 * 257];  // up to three raw tree descriptions of 1 + 256 bytes
};
static_assert(std::is_trivially_copyable_v<ImplodeState>);  // lives in a zero-filled block
static_assert(sizeof(ImplodeState) <= 0xFFFF);

// Takes one bit; with no bit held, up to two bytes are taken first.
inline bool TakeBit(LsbBitReader& b, uint32_t& bit)
{
    if (b.count == 0) {
        b.Pull(16);
        if (b.count == 0) return false;
    }
    bit = b.Take(1);
    return true;
}

// Expands a description into code lengths and builds the decode tree and its first-level
// lookup. Returns false for a description that is not a complete prefix code of exactly
// n symbols; the tree is then unusable and nothing outside it has been written.
bool BuildImplodeTree(uint16_t* tree, uint32_t* fast, uint32_t n, const uint8_t* description,
                      uint8_t* length)
{
    const uint32_t m = description[0] + 1u;
    uint32_t symbols = 0;
    for (uint32_t i = 1; i <= m; ++i) {
        const uint32_t run = (description[i] >> 4) + 1u;
        const uint8_t bits = static_cast<uint8_t>((description[i] & 15) + 1);
        if (symbols + run > n) return false;
        std::memset(length + symbols, bits, run);
        symbols += run;
    }
    if (symbols != n) return false;
    // The lengths must fill the 16-bit code space exactly: an over-subscribed set would need
    // more inner nodes than the tree has, and a gap would leave entries without a symbol.
    CanonicalCode cc;
    if (CanonicalCount(length, n, IMPLODE_MAX_CODE, cc) != CodeSpace::Complete) return false;

    for (uint32_t i = 0; i < 2 * n; ++i) tree[i] = NODE_UNASSIGNED;
    uint32_t nextNode = 0;
    // The longest codes get the smallest code values, and among equal lengths the highest
    // symbol the smallest: the canonical codes with every bit inverted. A code is matched
    // from its top bit down.
    const bool built = CanonicalAssign(length, n, cc, [&](uint32_t s, uint32_t len, uint32_t canonical) {
        const uint32_t code = (~canonical & ((1u << len) - 1)) << (16 - len);
        uint32_t node = 0;
        for (uint32_t bit = 15; bit > 16 - len; --bit) {
            const uint32_t slot = node + ((code >> bit) & 1);
            uint32_t e = tree[slot];
            if (e & NODE_LEAF) {
                // A complete code has n - 1 inner nodes, so this never passes the end.
                if (nextNode + 2 > 2 * n - 2) return false;
                nextNode += 2;
                tree[slot] = static_cast<uint16_t>(nextNode);
                e = nextNode;
            }
            node = e;
        }
        tree[node + ((code >> (16 - len)) & 1)] = static_cast<uint16_t>(NODE_LEAF + s);
        return true;
    });
    if (!built) return false;
    for (uint32_t v = 0; v < (1u << FAST_BITS); ++v) {
        uint32_t e = 0;
        uint32_t used = 0;
        do {
            e = tree[e + ((v >> used) & 1)];
            ++used;
        } while (e < NODE_LEAF && used < FAST_BITS);
        fast[v] = e | used << 16;
    }
    return true;
}

enum class WalkResult { Symbol, Short, Unassigned };

// Walks a tree one bit at a time from node (0: the root). When the bits run out, node
// holds the node reached and the walk resumes there; no bit is read twice.
WalkResult WalkImplodeTree(const uint16_t* tree, uint16_t& node, LsbBitReader& b, uint32_t& symbol)
{
    for (;;) {
        uint32_t bit;
        if (!TakeBit(b, bit)) return WalkResult::Short;
        const uint32_t e = tree[node + bit];
        if (e < NODE_LEAF) {
            node = static_cast<uint16_t>(e);
        } else if (e == NODE_UNASSIGNED) {
            return WalkResult::Unassigned;
        } else {
            symbol = e - NODE_LEAF;
            return WalkResult::Symbol;
        }
    }
}

// A walk with at least 16 bits in the buffer over a tree that BuildImplodeTree accepted:
// every code ends at a leaf within 16 bits.
[[gnu::always_inline]] inline uint32_t ImplodeFastWalk(const uint16_t* tree, const uint32_t* fast, LsbBitReader& b)
{
    const uint32_t f = fast[b.Peek(FAST_BITS)];
    b.Drop(f >> 16);
    uint32_t e = f & 0xFFFF;
    while (e < NODE_LEAF) e = tree[e + b.Take(1)];
    return e - NODE_LEAF;
}

// Decodes whole tokens while at least 8 input bytes and more than LONGEST_MATCH bytes of
// room before the mark remain. A token takes at most 48 bits and the refill leaves at
// least 56, so nothing inside a token is checked. Returns the new output position.
// Flag, low distance bits, distance code, length code, length escape byte.
static_assert(1 + IMPLODE_MAX_LOW_BITS + 2 * IMPLODE_MAX_CODE + 8 == 48 && 48 <= FAST_REFILL_BITS);
uint8_t* ImplodeFastLoop(ImplodeState& s, LsbBitReader& b, uint8_t* out, const uint8_t* outStart,
                         const uint8_t* mark)
{
    LsbBitReader r = b;  // a local copy, so that its fields stay in registers
    const uint8_t* const loopStart = b.in;
    const uint8_t* const inLimit = b.inEnd - 8;
    const uint8_t* const outLimit = mark - LONGEST_MATCH;
    const HistoryRing history{s.history, HISTORY_SIZE - 1, s.historyEnd};
    const uint32_t lowBits = s.lowDistanceBits;
    const uint32_t minMatch = 2u + s.hasLiteralTree;
    const bool literalTree = s.hasLiteralTree != 0;
    while (r.in <= inLimit && out < outLimit) {
        r.RefillFast();
        if (r.Take(1)) {
            const uint32_t literal = literalTree
                                         ? ImplodeFastWalk(s.literalTree, s.literalFast, r)
                                         : r.Take(8);
            *out++ = static_cast<uint8_t>(literal);
            continue;
        }
        uint32_t distance = r.Take(lowBits);
        distance += ImplodeFastWalk(s.distanceTree, s.distanceFast, r) << lowBits;
        ++distance;
        uint32_t length = ImplodeFastWalk(s.lengthTree, s.lengthFast, r);
        if (length == LENGTH_ESCAPE) length += r.Take(8);
        CopyFromHistory(out, outStart, mark, history, distance, length + minMatch);
    }
    // Hand back whole bytes loaded here (the newest bits are theirs), so that at most 15
    // bits stay buffered.
    while (r.count >= 16 && r.in > loopStart) {
        --r.in;
        r.count -= 8;
    }
    b.bits = r.HeldBits();
    b.count = r.count;
    b.in = r.in;
    return out;
}

bool ImplodeBuildTrees(ImplodeState& s)
{
    const uint8_t* d = s.descriptions;
    if (s.hasLiteralTree) {
        if (!BuildImplodeTree(s.literalTree, s.literalFast, LITERAL_SYMBOLS, d, s.codeLength)) return false;
        d += d[0] + 2;
    }
    if (!BuildImplodeTree(s.lengthTree, s.lengthFast, LENGTH_SYMBOLS, d, s.codeLength)) return false;
    d += d[0] + 2;
    return BuildImplodeTree(s.distanceTree, s.distanceFast, DISTANCE_SYMBOLS, d, s.codeLength);
}

// Runs the decoder from its resume point. True when the entry is finished.
bool ImplodeRun(ImplodeState& s, StepCursor& c, bool lastInput)
{
    if (s.resumePoint == ImplodeResume::Ended) return true;
    // Choice: with fewer than 4 bytes of room a match could never advance (the step writes
    // at most room - 2 bytes, and a copy stops 3 bytes before the end), so nothing is done.
    if (c.Room() < 4) return false;

    LsbBitReader b{s.inBits, s.inBitCount, c.in, c.inEnd};
    uint8_t* out = c.out;
    uint8_t* const outStart = c.outStart;
    uint8_t* const mark = c.outEnd - 3;

    auto finish = [&]() {
        s.resumePoint = ImplodeResume::Ended;
        c.in = b.in;
        c.out = out;
        return true;
    };
    auto suspend = [&](ImplodeResume at) {
        s.resumePoint = at;
        s.inBits = static_cast<uint16_t>(b.bits);
        s.inBitCount = static_cast<uint8_t>(b.count);
        HistoryRing history{s.history, HISTORY_SIZE - 1, s.historyEnd};
        HistoryAppend(history, outStart, static_cast<uint32_t>(out - outStart));
        s.historyEnd = static_cast<uint16_t>(history.end);
        c.in = b.in;
        c.out = out;
        return false;
    };
    // Input ran short: the last input ends the entry (a token begun is dropped);
    // otherwise the decoder waits here for more.
    auto inputShort = [&](ImplodeResume at) { return lastInput ? finish() : suspend(at); };

    for (;;) {
        switch (s.resumePoint) {
        case ImplodeResume::Start:
            s.descriptionsLeft = static_cast<uint8_t>(2 + s.hasLiteralTree);
            s.descriptionMissing = 0;
            s.descriptionFill = 0;
            s.resumePoint = ImplodeResume::Descriptions;
            [[fallthrough]];
        case ImplodeResume::Descriptions:
            while (s.descriptionsLeft > 0) {
                if (b.in == b.inEnd) return inputShort(ImplodeResume::Descriptions);
                const uint8_t byte = *b.in++;
                s.descriptions[s.descriptionFill++] = byte;
                if (s.descriptionMissing == 0) {
                    s.descriptionMissing = static_cast<uint16_t>(byte + 1);
                } else if (--s.descriptionMissing == 0) {
                    --s.descriptionsLeft;
                }
            }
            // Choice: a description that is not a complete code of the right size ends the
            // entry; such a tree could not be built without gaps or overruns.
            if (!ImplodeBuildTrees(s)) return finish();
            std::memset(s.history, 0, HISTORY_SIZE);
            b.bits = 0;
            b.count = 0;
            s.resumePoint = ImplodeResume::Token;
            [[fallthrough]];
        case ImplodeResume::Token: {
            if (b.inEnd - b.in >= 8 && mark - out > static_cast<std::ptrdiff_t>(LONGEST_MATCH)) {
                out = ImplodeFastLoop(s, b, out, outStart, mark);
            }
            uint32_t flag;
            if (!TakeBit(b, flag)) return inputShort(ImplodeResume::Token);
            if (!flag) {
                s.resumePoint = ImplodeResume::LowDistance;
            } else if (s.hasLiteralTree) {
                s.workValue = 0;
                s.resumePoint = ImplodeResume::LiteralWalk;
            } else {
                s.resumePoint = ImplodeResume::RawLiteral;
            }
            continue;
        }
        case ImplodeResume::RawLiteral:
            if (!b.Need(8)) return inputShort(ImplodeResume::RawLiteral);
            *out++ = static_cast<uint8_t>(b.Take(8));
            s.resumePoint = ImplodeResume::Token;
            if (out >= mark) return suspend(ImplodeResume::Token);
            continue;
        case ImplodeResume::LiteralWalk: {
            uint32_t literal;
            const WalkResult r = WalkImplodeTree(s.literalTree, s.workValue, b, literal);
            if (r == WalkResult::Short) return inputShort(ImplodeResume::LiteralWalk);
            // Choice: an entry without a symbol ends the entry, with or without lastInput.
            if (r == WalkResult::Unassigned) return finish();
            *out++ = static_cast<uint8_t>(literal);
            s.resumePoint = ImplodeResume::Token;
            if (out >= mark) return suspend(ImplodeResume::Token);
            continue;
        }
        case ImplodeResume::LowDistance:
            if (!b.Need(8)) return inputShort(ImplodeResume::LowDistance);
            s.matchDistance = static_cast<uint16_t>(b.Take(s.lowDistanceBits));
            s.workValue = 0;
            s.resumePoint = ImplodeResume::DistanceWalk;
            [[fallthrough]];
        case ImplodeResume::DistanceWalk: {
            uint32_t high;
            const WalkResult r = WalkImplodeTree(s.distanceTree, s.workValue, b, high);
            if (r == WalkResult::Short) return inputShort(ImplodeResume::DistanceWalk);
            if (r == WalkResult::Unassigned) return finish();
            s.matchDistance = static_cast<uint16_t>((high << s.lowDistanceBits) + s.matchDistance + 1);
            s.workValue = 0;
            s.resumePoint = ImplodeResume::LengthWalk;
            [[fallthrough]];
        }
        case ImplodeResume::LengthWalk: {
            uint32_t symbol;
            const WalkResult r = WalkImplodeTree(s.lengthTree, s.workValue, b, symbol);
            if (r == WalkResult::Short) return inputShort(ImplodeResume::LengthWalk);
            if (r == WalkResult::Unassigned) return finish();
            if (symbol == LENGTH_ESCAPE) {
                s.workValue = static_cast<uint16_t>(symbol);
                s.resumePoint = ImplodeResume::ExtraLength;
                continue;
            }
            s.workValue = static_cast<uint16_t>(symbol + 2 + s.hasLiteralTree);
            s.resumePoint = ImplodeResume::Copy;
            continue;
        }
        case ImplodeResume::ExtraLength:
            if (!b.Need(8)) return inputShort(ImplodeResume::ExtraLength);
            s.workValue = static_cast<uint16_t>(s.workValue + b.Take(8) + 2 + s.hasLiteralTree);
            s.resumePoint = ImplodeResume::Copy;
            [[fallthrough]];
        case ImplodeResume::Copy: {
            // Up to the mark only; a match that ends exactly there lets one more literal
            // through, so a call never writes more than room - 2 bytes.
            const uint32_t room = static_cast<uint32_t>(mark - out);
            const uint32_t n = s.workValue < room ? s.workValue : room;
            CopyFromHistory(out, outStart, mark, HistoryRing{s.history, HISTORY_SIZE - 1, s.historyEnd},
                            s.matchDistance, n);
            s.workValue = static_cast<uint16_t>(s.workValue - n);
            if (s.workValue > 0) return suspend(ImplodeResume::Copy);
            s.resumePoint = ImplodeResume::Token;
            continue;
        }
        case ImplodeResume::Ended:
            return finish();
        }
    }
}

int32_t ImplodeInit(void* state, uint16_t variant)
{
    auto& s = *static_cast<ImplodeState*>(state);
    s.resumePoint = ImplodeResume::Start;
    s.hasLiteralTree = (variant & 2) != 0 ? 1 : 0;
    s.lowDistanceBits = (variant & 1) != 0 ? 7 : 6;  // the 8 KB window takes one more bit
    return 0;
}

int32_t ImplodeStep(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                    void* state, int32_t lastInput)
{
    auto& s = *static_cast<ImplodeState*>(state);
    StepCursor c(in, *inCount, out, *outCount);
    const bool done = ImplodeRun(s, c, lastInput != 0);
    *inCount = c.Consumed();
    *outCount = c.Produced();
    return done ? 1 : 0;
}

}  // namespace

extern const CodecType kImplodeCodec = {
    sizeof(ImplodeState), ImplodeInit, ImplodeStep,
    /*release=*/nullptr,
    CallRule::UntilDone,
};
