// -lh4- to -lh7- decoding: LZ77 over an 8 KB window (-lh4-, -lh5-) or a 64 KB one (-lh6-,
// -lh7-), with three Huffman codes sent in front of every block (a pre-table, the
// literal/length code read through it, the position code). The two window sizes are two state
// layouts and two descriptors, so the 8 KB decoder keeps its constant window mask; the
// position alphabet (14, 16 or 17 codes) is a constant of each form as well.
#include "codecs/lha.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "codecs/bit_reader.h"
#include "codecs/canonical_code.h"
#include "codecs/codec.h"
#include "codecs/history.h"

namespace {

constexpr uint32_t LHA_NC = 510;       // literal/length alphabet: bytes, then lengths 3 to 256
constexpr uint32_t LHA_NT = 19;        // pre-table alphabet
constexpr int LHA_CODE_BITS = 12;      // direct table of the literal/length code
constexpr int LHA_AUX_BITS = 8;        // direct table of the pre-table and the position code
constexpr int LHA_MAX_CODE = 16;       // longest code, in bits
// 1019 = 510 symbols + at most 509 inner nodes of a complete literal/length code. Every value
// a table or a link holds is a symbol, a node number or a single-value code's value (at most
// 511), so every tree index stays below this.
constexpr uint32_t LHA_TREE_NODES = 1019;
constexpr uint32_t LHA_BAD_SYMBOL = 0xFFFF;
// A direct table's entry: the value (a symbol, a tree node, or a single-value code's value)
// in its low bits and, for a symbol, the length of its code above them (0 for the others), so
// that a code found in the table costs one load.
constexpr uint32_t LHA_ENTRY_VALUE = 0x3FF;
constexpr int LHA_ENTRY_LENGTH_SHIFT = 12;
static_assert(LHA_TREE_NODES <= LHA_ENTRY_VALUE + 1 && LHA_CODE_BITS < (1 << (16 - LHA_ENTRY_LENGTH_SHIFT)));
constexpr uint32_t LHA_MAX_MATCH = 256;

// Why a step stops short of filling its output area.
enum LhaInterrupt : int {
    LHA_NONE = 0,
    LHA_BAD_TABLE = 1,    // a code table is malformed: the entry ends
    LHA_INPUT_SHORT = 2,  // the table or field needs more input than this call holds: it is redone
};

// One decoder form: its window (a power of two) and its position alphabet. A position code p
// above 1 stands for p - 1 extra bits, so 14 codes reach 8 KB, 16 reach 32 KB, 17 reach 64 KB;
// the position code's count field is 4 bits wide up to 15 codes and 5 bits beyond.
template <uint32_t WindowBytes, uint32_t PositionCodes>
struct LhaForm {
    static constexpr uint32_t kWindow = WindowBytes;
    static constexpr uint32_t kWindowMask = WindowBytes - 1;
    static constexpr uint32_t kNp = PositionCodes;
    static constexpr int kPosCountBits = PositionCodes > 15 ? 5 : 4;
    static_assert(PositionCodes <= LHA_NT && (1u << (PositionCodes - 2)) <= WindowBytes);
};
using Lh5Form = LhaForm<8192, 14>;  // -lh4- data (4 KB window) is a subset and decodes unchanged
using Lh6Form = LhaForm<65536, 16>;  // the 32 KB window of -lh6- lies within the wide one
using Lh7Form = LhaForm<65536, 17>;

enum class LhaResume : uint16_t {  // where the next call continues
    Copy = 0,         // finish a pending match copy, then the block test
    Count = 1,        // the block's code count
    PreTable = 2,     // the code for the literal/length code lengths
    CodeLengths = 3,  // the literal/length code lengths
    PosTable = 4,     // the position code
    Symbol = 5,       // one literal/length code
    Distance = 6,     // the distance of a match whose length is known
};

template <uint32_t WindowBytes>
struct LhaState {
    LhaResume resumePoint;
    uint16_t blockRemaining;  // codes still to decode in the block; 0 at Symbol means 65536
    uint32_t heldBits;        // bits taken from the input but not yet decoded, first in bit 31
    uint16_t heldCount;       // 16 to 23 once primed; fewer only past the end of the last input
    uint16_t primed;          // the first 16 bits have been taken
    uint16_t matchRemaining;  // bytes of a pending match still to copy
    uint16_t winPos;          // next write position in window
    uint16_t variant;         // 4 to 7, the digit of the method
    uint32_t matchDist;       // its distance, 1 to the window size
    uint8_t auxLengths[LHA_NT];     // pre-table (19 used) or position code (14 to 17 used)
    uint8_t codeLengths[LHA_NC];
    uint16_t codeTable[1u << LHA_CODE_BITS];
    uint16_t auxTable[1u << LHA_AUX_BITS];
    uint16_t treeLeft[LHA_TREE_NODES];
    uint16_t treeRight[LHA_TREE_NODES];
    uint8_t window[WindowBytes];  // the most recent output, up to the start of this call
};
using LhaNarrowState = LhaState<Lh5Form::kWindow>;
using LhaWideState = LhaState<Lh7Form::kWindow>;
static_assert(std::is_trivially_copyable_v<LhaWideState>);  // lives in a zero-filled block, freed raw
static_assert(sizeof(LhaNarrowState) <= 65535);

// The bit reader of one call. The stream is read most significant bit first. The reader
// always holds at least 16 bits (bits past the end of the last input read as 0): bytes that
// those 16 bits and the partial byte after them come from count as consumed, bytes read
// ahead beyond that are handed back to the driver. Below `count`, acc holds zeros or the true
// following bits of the stream, so a refill may OR the same bits in again.
struct LhaBits : MsbBitReader {
    bool last;            // the input of this call ends the entry
};

struct LhaOut {
    uint8_t* start;
    uint8_t* pos;
    uint8_t* end;
    bool badTable;  // the run ended at a malformed table
};

// An interruption as the run reports it: a shortage waits for more input (not done); a bad
// table or the end of the data ends the entry.
inline bool LhaStop(LhaOut& o, int reason)
{
    o.badTable = reason == LHA_BAD_TABLE;
    return reason != LHA_INPUT_SHORT;
}

inline void LhaRefill(LhaBits& b) { b.Pull(57); }

// Needs 8 readable input bytes at in.
inline void LhaRefillFast(LhaBits& b)
{
    if (b.count <= 56) b.RefillFast();
}

// True when n bits can be dropped and the reader still holds 16; with the last input, the
// zeros past its end always can.
inline bool LhaHave(LhaBits& b, int n)
{
    const uint32_t want = static_cast<uint32_t>(n) + 16;
    if (b.count >= want) return true;
    LhaRefill(b);
    return b.count >= want || b.last;
}

inline void LhaDrop(LhaBits& b, int n)
{
    // Past the end of the last input the bits read as zeros, so the count stops at 0.
    b.bits <<= n;
    b.count = b.count > static_cast<uint32_t>(n) ? b.count - static_cast<uint32_t>(n) : 0;
}

inline uint32_t LhaPeek(const LhaBits& b, int n)  // n from 1 to 32
{
    return static_cast<uint32_t>(b.bits >> (64 - n));
}

inline int LhaTake(LhaBits& b, int n, uint32_t& value)
{
    if (!LhaHave(b, n)) return LHA_INPUT_SHORT;
    value = n ? LhaPeek(b, n) : 0;
    LhaDrop(b, n);
    return LHA_NONE;
}

// The symbol at the head of acc and the length of its code, or LHA_BAD_SYMBOL when a tree
// walk runs deeper than the longest code can (a stale or single-value table in damaged data).
template <int TableBits, class State>
inline uint32_t LhaLookup(const State& s, const uint16_t* table, uint32_t n, const uint8_t* lengths,
                          uint64_t acc, uint32_t& length)
{
    const uint32_t e = table[acc >> (64 - TableBits)];
    uint32_t c = e & LHA_ENTRY_VALUE;
    length = e >> LHA_ENTRY_LENGTH_SHIFT;
    if (c >= n) [[unlikely]] {
        uint64_t mask = uint64_t{1} << (63 - TableBits);
        for (int depth = LHA_MAX_CODE - TableBits;; mask >>= 1) {
            c = (acc & mask) ? s.treeRight[c] : s.treeLeft[c];
            if (c < n) break;
            if (--depth == 0) return LHA_BAD_SYMBOL;
        }
        length = lengths[c];
    }
    return c;
}

template <int TableBits, class State>
inline int LhaDecode(const State& s, LhaBits& b, const uint16_t* table, uint32_t n,
                     const uint8_t* lengths, uint32_t& symbol)
{
    uint32_t length;
    const uint32_t c = LhaLookup<TableBits>(s, table, n, lengths, b.bits, length);
    if (c == LHA_BAD_SYMBOL) return LHA_BAD_TABLE;
    if (!LhaHave(b, static_cast<int>(length))) return LHA_INPUT_SHORT;
    LhaDrop(b, static_cast<int>(length));
    symbol = c;
    return LHA_NONE;
}

// Fills the table for m codes of length len, each taking the next Width entries (a power of
// two), from the symbols in canonical order.
template <uint32_t Width>
inline void LhaTableRun(uint16_t* t, const uint16_t* symbols, uint32_t m, uint32_t len)
{
    constexpr uint32_t STORE = Width < 4 ? Width : 4;  // entries per store
    using Store = std::conditional_t<STORE == 1, uint16_t, std::conditional_t<STORE == 2, uint32_t, uint64_t>>;
    constexpr Store SPREAD = static_cast<Store>(0x0001000100010001ull);  // the entry in every slot
    for (uint32_t j = 0; j < m; ++j, t += Width) {
        const Store pattern = static_cast<Store>((symbols[j] | len << LHA_ENTRY_LENGTH_SHIFT) * SPREAD);
        for (uint32_t i = 0; i < Width; i += STORE) std::memcpy(t + i, &pattern, sizeof pattern);
    }
}

// Builds a direct table of 2^tableBits entries from code lengths (1 to 16, 0 for unused
// symbols), with tree nodes numbered from n for the codes that are longer than the table.
template <class State>
int LhaBuildTable(State& s, uint32_t n, const uint8_t* lengths, int tableBits,
                  uint16_t* table)
{
    // The codes must fill the 16-bit code space exactly; an over-full set would write past
    // the table. No code at all passes and leaves the table's values as they were, now with
    // the lengths of no code (0).
    CanonicalCode cc;
    const CodeSpace space = CanonicalCount(lengths, n, LHA_MAX_CODE, cc);
    if (space == CodeSpace::Empty) {
        for (uint32_t i = 0; i < (1u << tableBits); ++i) table[i] = static_cast<uint16_t>(table[i] & LHA_ENTRY_VALUE);
        return LHA_NONE;
    }
    if (space != CodeSpace::Complete) return LHA_BAD_TABLE;
    uint16_t sorted[CANONICAL_MAX_SYMBOLS];
    CanonicalSort(lengths, n, cc, sorted);

    // Codes of up to tableBits bits, in canonical order, each take the next 2^(tableBits -
    // len) entries of the table, since the table is indexed by the code's top bits.
    const uint32_t bits = static_cast<uint32_t>(tableBits);
    uint32_t pos = 0, k = 0;
    for (uint32_t len = 1; len <= bits; ++len) {
        const uint32_t m = cc.count[len];
        if (m == 0) continue;
        uint16_t* const t = table + pos;
        const uint16_t* const syms = sorted + k;
        switch (bits - len) {
        case 0: LhaTableRun<1>(t, syms, m, len); break;
        case 1: LhaTableRun<2>(t, syms, m, len); break;
        case 2: LhaTableRun<4>(t, syms, m, len); break;
        case 3: LhaTableRun<8>(t, syms, m, len); break;
        case 4: LhaTableRun<16>(t, syms, m, len); break;
        default:  // 32 entries or more per code, 16 at a time
            for (uint32_t j = 0; j < m << (bits - len); j += 16) LhaTableRun<16>(t + j, syms + (j >> (bits - len)), 1, len);
        }
        k += m;
        pos += m << (bits - len);
    }
    if (k == cc.codes) return LHA_NONE;
    // The entries left are the roots of the long codes' subtrees.
    for (uint32_t i = pos; i < (1u << bits); ++i) table[i] = 0;

    // Longer codes walk a tree from their entry, one node per bit past the table's.
    const uint32_t shift = LHA_MAX_CODE - bits;
    const uint32_t mask = 1u << (15 - bits);
    uint32_t nextNode = n;
    uint32_t code = pos << shift;  // the next code, left-aligned in 16 bits
    for (uint32_t len = bits + 1; len <= LHA_MAX_CODE; ++len) {
        for (const uint32_t end = k + cc.count[len]; k < end; ++k) {
            uint32_t c = code;
            uint16_t* slot = &table[c >> shift];
            for (uint32_t level = bits; level < len; ++level) {
                // A slot on a code's path holds no symbol, since no code is a prefix of another.
                if (*slot == 0) {
                    if (nextNode >= LHA_TREE_NODES) return LHA_BAD_TABLE;
                    s.treeLeft[nextNode] = 0;
                    s.treeRight[nextNode] = 0;
                    *slot = static_cast<uint16_t>(nextNode++);
                }
                slot = (c & mask) ? &s.treeRight[*slot] : &s.treeLeft[*slot];
                c <<= 1;
            }
            *slot = sorted[k];
            code += 1u << (LHA_MAX_CODE - len);
        }
    }
    return LHA_NONE;
}

// The pre-table (19 lengths, 5-bit count, a zero run after the third) or the position code
// (14 to 17 lengths, 4- or 5-bit count, no zero run).
template <class State>
int LhaReadAuxLengths(State& s, LhaBits& b, uint32_t nn, int countBits, uint32_t zeroRunAfter)
{
    uint32_t m;
    if (int r = LhaTake(b, countBits, m)) return r;
    if (m == 0) {
        // A single-value code: every entry holds the value, which costs no bits.
        uint32_t v;
        if (int r = LhaTake(b, countBits, v)) return r;
        std::memset(s.auxLengths, 0, nn);
        for (uint16_t& e : s.auxTable) e = static_cast<uint16_t>(v);
        return LHA_NONE;
    }
    // Choice: a count that cannot fit ends the entry at once rather than after its lengths.
    if (m > nn) return LHA_BAD_TABLE;
    uint32_t i = 0;
    while (i < m) {
        // A 3-bit length; 7 is extended by one for each 1 bit that follows, up to a 0 bit.
        uint32_t len = LhaPeek(b, 3);
        if (len == 7) {
            const uint32_t top = LhaPeek(b, 16);
            for (uint32_t bit = 1u << 12; bit != 0 && (top & bit); bit >>= 1) ++len;
        }
        // Choice: lengths above 16 can be written but no code can use them.
        if (len > LHA_MAX_CODE) return LHA_BAD_TABLE;
        const int used = len < 7 ? 3 : static_cast<int>(len) - 3;
        if (!LhaHave(b, used)) return LHA_INPUT_SHORT;
        LhaDrop(b, used);
        s.auxLengths[i++] = static_cast<uint8_t>(len);
        if (i == zeroRunAfter) {
            uint32_t zeros;
            if (int r = LhaTake(b, 2, zeros)) return r;
            if (i + zeros > nn) return LHA_BAD_TABLE;
            std::memset(s.auxLengths + i, 0, zeros);
            i += zeros;
        }
    }
    std::memset(s.auxLengths + i, 0, nn - i);
    return LhaBuildTable(s, nn, s.auxLengths, LHA_AUX_BITS, s.auxTable);
}

// Reads literal/length code lengths from position i up to m while at least 8 input bytes
// remain, when every pre-table code fits its direct table: a local table then gives symbol
// and length in one read, and the reader is refilled (to 56 bits or more) whenever it holds
// fewer than a code, its run bits and the 16 held bits take (33), so no input check is
// needed inside. The exact path goes on from where this stops.
template <class State>
int LhaReadCodeLengthsFast(State& s, LhaBits& b, uint32_t m, uint32_t& i)
{
    if (m - i < 64) return LHA_NONE;  // too few to repay the local table
    uint16_t direct[1u << LHA_AUX_BITS];  // symbol, and its code length in the high byte
    for (uint32_t k = 0; k < (1u << LHA_AUX_BITS); ++k) {
        const uint32_t c = s.auxTable[k] & LHA_ENTRY_VALUE;
        if (c >= LHA_NT) return LHA_NONE;  // a tree: the exact path walks it
        direct[k] = static_cast<uint16_t>(c | s.auxLengths[c] << 8);
    }
    MsbBitReader r = b;
    uint32_t at = i;
    int result = LHA_NONE;
    while (at < m) {
        if (r.count < 33) {
            if (!r.CanRefillFast()) break;
            r.RefillFast();
        }
        const uint32_t e = direct[r.bits >> 56];
        const uint32_t c = e & 0xFF;
        r.Drop(e >> 8);
        if (c >= 3) {
            s.codeLengths[at++] = static_cast<uint8_t>(c - 2);
            continue;
        }
        uint32_t zeros = 1;
        if (c == 1) {
            zeros = static_cast<uint32_t>(r.bits >> 60) + 3;
            r.Drop(4);
        } else if (c == 2) {
            zeros = static_cast<uint32_t>(r.bits >> 55) + 20;
            r.Drop(9);
        }
        if (at + zeros > LHA_NC) {
            result = LHA_BAD_TABLE;
            break;
        }
        std::memset(s.codeLengths + at, 0, zeros);
        at += zeros;
    }
    static_cast<MsbBitReader&>(b) = r;
    i = at;
    return result;
}

// The literal/length code lengths, each coded with the pre-table: 0 one zero, 1 a 4-bit run
// of 3 to 18 zeros, 2 a 9-bit run of 20 to 531 zeros, 3 to 18 the lengths 1 to 16.
template <class State>
int LhaReadCodeLengths(State& s, LhaBits& b)
{
    uint32_t m;
    if (int r = LhaTake(b, 9, m)) return r;
    if (m == 0) {
        uint32_t v;
        if (int r = LhaTake(b, 9, v)) return r;
        std::memset(s.codeLengths, 0, LHA_NC);
        for (uint16_t& e : s.codeTable) e = static_cast<uint16_t>(v);
        return LHA_NONE;
    }
    if (m > LHA_NC) return LHA_BAD_TABLE;
    uint32_t i = 0;
    if (int r = LhaReadCodeLengthsFast(s, b, m, i)) return r;
    while (i < m) {
        uint32_t c;
        if (int r = LhaDecode<LHA_AUX_BITS>(s, b, s.auxTable, LHA_NT, s.auxLengths, c)) return r;
        if (c >= 3) {
            s.codeLengths[i++] = static_cast<uint8_t>(c - 2);
            continue;
        }
        uint32_t zeros = 1;
        if (c == 1) {
            if (int r = LhaTake(b, 4, zeros)) return r;
            zeros += 3;
        } else if (c == 2) {
            if (int r = LhaTake(b, 9, zeros)) return r;
            zeros += 20;
        }
        if (i + zeros > LHA_NC) return LHA_BAD_TABLE;
        std::memset(s.codeLengths + i, 0, zeros);
        i += zeros;
    }
    std::memset(s.codeLengths + i, 0, LHA_NC - i);
    return LhaBuildTable(s, LHA_NC, s.codeLengths, LHA_CODE_BITS, s.codeTable);
}

// Copies n bytes from dist bytes back: from this call's output when the source lies there,
// else from the window as it stood when the call began (winStart is its write position then).
template <class Form, class State>
inline void LhaCopyMatch(State& s, LhaOut& o, uint32_t dist, uint32_t n, uint32_t winStart)
{
    CopyFromHistory<16>(o.pos, o.start, o.end, HistoryRing{s.window, Form::kWindowMask, winStart}, dist, n);
}

enum class LhaSymbolsEnd { BlockEnd, Full, Distance };

// Decodes literal/length codes until the block ends, the output area fills, or a match
// needs its distance read with input checks. Whole matches are decoded at once while at least
// 16 input bytes and 263 bytes of room remain: 16 + 16 + 15 bits at most for a length code,
// a position code and its extra bits, all within one refill, so no input check is needed.
template <class Form, class State>
int LhaSymbols(State& s, LhaBits& b, LhaOut& o, uint32_t winStart, LhaSymbolsEnd& how)
{
    // A length code, a position code and its extra bits (the highest position code has
    // kNp - 2 of them) within one refill.
    static_assert(2 * LHA_MAX_CODE + (Form::kNp - 2) <= FAST_REFILL_BITS);
    uint32_t remaining = s.blockRemaining ? s.blockRemaining : 65536u;
    uint64_t acc = b.bits;
    uint32_t count = b.count;
    const uint8_t* cur = b.in;
    uint8_t* out = o.pos;
    int result = LHA_NONE;
    for (;;) {
        if (b.inEnd - cur >= 16 && o.end - out >= static_cast<std::ptrdiff_t>(LHA_MAX_MATCH + 7)) {
            b.bits = acc;
            b.count = count;
            b.in = cur;
            LhaRefillFast(b);
            acc = b.bits;
            count = b.count;
            cur = b.in;
            uint32_t codeLength;
            uint32_t c = LhaLookup<LHA_CODE_BITS>(s, s.codeTable, LHA_NC, s.codeLengths, acc, codeLength);
            if (c == LHA_BAD_SYMBOL) {
                result = LHA_BAD_TABLE;
                break;
            }
            int len = static_cast<int>(codeLength);
            acc <<= len;
            count -= len;
            --remaining;
            if (c < 256) {
                *out++ = static_cast<uint8_t>(c);
            } else {
                uint32_t p = LhaLookup<LHA_AUX_BITS>(s, s.auxTable, Form::kNp, s.auxLengths, acc, codeLength);
                if (p == LHA_BAD_SYMBOL) {
                    result = LHA_BAD_TABLE;
                    break;
                }
                len = static_cast<int>(codeLength);
                acc <<= len;
                count -= len;
                if (p > 1) {
                    const int extra = static_cast<int>(p) - 1;
                    p = (1u << extra) + static_cast<uint32_t>(acc >> (64 - extra));
                    acc <<= extra;
                    count -= extra;
                }
                o.pos = out;
                LhaCopyMatch<Form>(s, o, p + 1, c - 253, winStart);
                out = o.pos;
            }
            if (remaining == 0) {
                how = LhaSymbolsEnd::BlockEnd;
                break;
            }
            continue;
        }
        // Near the end of the input or the output area: one code at a time, with checks.
        b.bits = acc;
        b.count = count;
        b.in = cur;
        LhaRefill(b);  // the fast path may have left fewer than 16 bits held
        uint32_t c;
        result = LhaDecode<LHA_CODE_BITS>(s, b, s.codeTable, LHA_NC, s.codeLengths, c);
        acc = b.bits;
        count = b.count;
        cur = b.in;
        if (result != LHA_NONE) break;
        --remaining;
        if (c >= 256) {
            s.matchRemaining = static_cast<uint16_t>(c - 253);
            how = LhaSymbolsEnd::Distance;
            break;
        }
        *out++ = static_cast<uint8_t>(c);
        if (out == o.end) {
            how = LhaSymbolsEnd::Full;
            break;
        }
        if (remaining == 0) {
            how = LhaSymbolsEnd::BlockEnd;
            break;
        }
    }
    b.bits = acc;
    b.count = count;
    b.in = cur;
    LhaRefill(b);
    o.pos = out;
    s.blockRemaining = static_cast<uint16_t>(remaining);
    return result;
}

// Runs from the resume point until the output area is full or the input runs short (false),
// or the entry ends (true): at a block boundary with all of the last input taken, or at a
// malformed table (o.badTable).
template <class Form, class State>
bool LhaRun(State& s, LhaBits& b, LhaOut& o, uint32_t winStart)
{
    LhaBits snapshot;
    for (;;) {
        switch (s.resumePoint) {
        case LhaResume::Copy: {
            if (s.matchRemaining != 0) {
                const uint32_t room = static_cast<uint32_t>(o.end - o.pos);
                const uint32_t n = s.matchRemaining < room ? s.matchRemaining : room;
                LhaCopyMatch<Form>(s, o, s.matchDist, n, winStart);
                s.matchRemaining = static_cast<uint16_t>(s.matchRemaining - n);
                if (o.pos == o.end) return false;
            }
            // The block test: the entry ends only at a block boundary, once the last input
            // has been taken into the reader.
            if (s.blockRemaining != 0) {
                s.resumePoint = LhaResume::Symbol;
                break;
            }
            if (b.last && b.in == b.inEnd && b.count < 24) return true;
            s.resumePoint = LhaResume::Count;
            [[fallthrough]];
        }
        case LhaResume::Count: {
            uint32_t v;
            if (int r = LhaTake(b, 16, v)) return LhaStop(o, r);
            s.blockRemaining = static_cast<uint16_t>(v);
            s.resumePoint = LhaResume::PreTable;
            [[fallthrough]];
        }
        case LhaResume::PreTable:
            snapshot = b;
            if (int r = LhaReadAuxLengths(s, b, LHA_NT, 5, 3)) {
                if (r == LHA_INPUT_SHORT) b = snapshot;
                return LhaStop(o, r);
            }
            s.resumePoint = LhaResume::CodeLengths;
            [[fallthrough]];
        case LhaResume::CodeLengths:
            snapshot = b;
            if (int r = LhaReadCodeLengths(s, b)) {
                if (r == LHA_INPUT_SHORT) b = snapshot;
                return LhaStop(o, r);
            }
            s.resumePoint = LhaResume::PosTable;
            [[fallthrough]];
        case LhaResume::PosTable:
            snapshot = b;
            if (int r = LhaReadAuxLengths(s, b, Form::kNp, Form::kPosCountBits, 0)) {
                if (r == LHA_INPUT_SHORT) b = snapshot;
                return LhaStop(o, r);
            }
            s.resumePoint = LhaResume::Symbol;
            [[fallthrough]];
        case LhaResume::Symbol: {
            LhaSymbolsEnd how = LhaSymbolsEnd::BlockEnd;
            if (int r = LhaSymbols<Form>(s, b, o, winStart, how)) return LhaStop(o, r);
            if (how == LhaSymbolsEnd::Full) {
                s.resumePoint = LhaResume::Copy;
                return false;
            }
            s.resumePoint = how == LhaSymbolsEnd::Distance ? LhaResume::Distance : LhaResume::Copy;
            break;
        }
        case LhaResume::Distance: {
            snapshot = b;
            uint32_t p;
            int r = LhaDecode<LHA_AUX_BITS>(s, b, s.auxTable, Form::kNp, s.auxLengths, p);
            if (r == LHA_NONE && p > 1) {
                uint32_t extra;
                r = LhaTake(b, static_cast<int>(p) - 1, extra);
                p = (1u << (p - 1)) + extra;
            }
            if (r != LHA_NONE) {
                if (r == LHA_INPUT_SHORT) b = snapshot;
                return LhaStop(o, r);
            }
            s.matchDist = p + 1;
            s.resumePoint = LhaResume::Copy;
            break;
        }
        default:
            return LhaStop(o, LHA_BAD_TABLE);  // a state block that was not made by LhaInit
        }
    }
}

template <class Form, class State>
int32_t LhaStepAs(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                  State& s, int32_t lastInput)
{
    if (*outCount == 0) {  // no room: nothing can be decoded, so nothing is taken
        *inCount = 0;
        return 0;
    }
    LhaBits b{{static_cast<uint64_t>(s.heldBits) << 32, s.heldCount, in, in + *inCount},
              lastInput != 0};
    if (!s.primed) {
        LhaRefill(b);
        // Choice: a first call with fewer than two bytes and more to come is a shortage like
        // any other: nothing is taken, and the next call primes the reader again.
        if (b.count < 16 && !b.last) {
            *inCount = 0;
            *outCount = 0;
            return 0;
        }
        s.primed = 1;
    }
    LhaOut o{out, out, out + *outCount, false};
    const bool done = LhaRun<Form>(s, b, o, s.winPos);

    // Bytes read ahead beyond the 16 held bits and their partial byte go back to the driver.
    const int32_t ahead = b.count >= 16 ? (b.count - 16) >> 3 : 0;
    *inCount = static_cast<uint16_t>((b.in - in) - ahead);
    if (done && o.badTable) {  // the entry ends; what this call wrote is not reported
        *outCount = 0;
        return 1;
    }
    const uint32_t produced = static_cast<uint32_t>(o.pos - o.start);
    *outCount = static_cast<uint16_t>(produced);
    if (done) return 1;

    const int32_t held = static_cast<int32_t>(b.count) - 8 * ahead;
    s.heldCount = static_cast<uint16_t>(held);
    s.heldBits = held > 0 ? static_cast<uint32_t>(b.bits >> 32) & ~(0xFFFFFFFFu >> held) : 0;
    HistoryRing window{s.window, Form::kWindowMask, s.winPos};
    HistoryAppend(window, out, produced);
    s.winPos = static_cast<uint16_t>(window.end);
    return 0;
}

int32_t LhaInit(void* state, uint16_t variant)
{
    std::memset(state, 0, sizeof(LhaNarrowState));
    static_cast<LhaNarrowState*>(state)->variant = variant;
    return 0;
}

int32_t LhaWideInit(void* state, uint16_t variant)
{
    // Choice: a variant other than 7 decodes as -lh6-; selection passes only 6 and 7.
    std::memset(state, 0, sizeof(LhaWideState));
    static_cast<LhaWideState*>(state)->variant = variant == 7 ? 7 : 6;
    return 0;
}

int32_t LhaStep(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                void* state, int32_t lastInput)
{
    return LhaStepAs<Lh5Form>(in, inCount, out, outCount, *static_cast<LhaNarrowState*>(state),
                              lastInput);
}

int32_t LhaWideStep(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                    void* state, int32_t lastInput)
{
    auto& s = *static_cast<LhaWideState*>(state);
    if (s.variant == 7) return LhaStepAs<Lh7Form>(in, inCount, out, outCount, s, lastInput);
    return LhaStepAs<Lh6Form>(in, inCount, out, outCount, s, lastInput);
}

}  // namespace

extern const CodecType kLhaCodec = {
    sizeof(LhaNarrowState), LhaInit, LhaStep,
    /*release=*/nullptr,
    CallRule::UntilDone,
};

extern const CodecType kLhaWideCodec = {
    sizeof(LhaWideState), LhaWideInit, LhaWideStep,
    /*release=*/nullptr,
    CallRule::UntilDone,
};
