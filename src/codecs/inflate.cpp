// codecs/inflate.cpp: the Deflate decoder, and Deflate64 as a form of it (a 64 KB window,
// length code 285 for 3 to 65538 with 16 extra bits, distance codes 30 and 31). The two forms
// are two instantiations of the same templates, so plain Deflate keeps its constants. A fast loop runs while at least 8 input bytes
// remain; the exact resumable path below it takes the tail of every input chunk and every
// suspension, so each call consumes and produces the same counts whichever path ran.
// Output is decoded into a linear history buffer that holds the last 32768 bytes in front
// of it, so a match always copies from straight behind it, and then copied out once.
#include "codecs/inflate.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#endif

#include "codecs/bit_reader.h"
#include "codecs/canonical_code.h"
#include "codecs/codec.h"
#include "codecs/codec_heap.h"

namespace {

constexpr uint32_t BUFFER_SLACK = 64;

// Decode tables: a primary table indexed by the next ROOT bits, and subtables for longer
// codes. Sizes are bounds: at most one subtable per code longer than the root, each at
// most 2^(15 - ROOT) entries.
constexpr int LIT_ROOT = 11;
constexpr int DIST_ROOT = 10;
constexpr int CLC_ROOT = 7;
constexpr uint32_t LIT_TABLE_SIZE = (1u << LIT_ROOT) + 288 * (1u << (15 - LIT_ROOT));
constexpr uint32_t DIST_TABLE_SIZE = (1u << DIST_ROOT) + 32 * (1u << (15 - DIST_ROOT));
constexpr uint32_t CLC_TABLE_SIZE = 1u << CLC_ROOT;
constexpr uint32_t LIT_TABLE = 0;
constexpr uint32_t DIST_TABLE = LIT_TABLE + LIT_TABLE_SIZE;
constexpr uint32_t CLC_TABLE = DIST_TABLE + DIST_TABLE_SIZE;
constexpr size_t TABLE_BYTES = (CLC_TABLE + CLC_TABLE_SIZE) * sizeof(uint32_t);

// A table entry: bits 0-7 the bits it takes, code and extra bits together (for a link the
// root bits), bits 8-11 the code length (for a link the subtable's index bits), bits 12-15
// the kind, bits 16-31 the literal, base value or subtable start. The symbol records below
// hold the extra-bit count (up to 16) in bits 0-7 instead; table building turns them into
// entries.
constexpr uint32_t KIND_LITERAL = 0x1000;
constexpr uint32_t KIND_LINK = 0x2000;
constexpr uint32_t KIND_END = 0x4000;
constexpr uint32_t KIND_INVALID = 0x8000;  // an unused code, or a symbol with no meaning

constexpr uint32_t Entry(uint32_t value, uint32_t extra) { return value << 16 | extra; }

struct SymbolEntries {
    uint32_t lit[288];
    uint32_t dist[32];
    uint32_t clc[19];
    explicit constexpr SymbolEntries(bool deflate64) : lit(), dist(), clc()
    {
        constexpr uint16_t lengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,
                                             15, 17, 19, 23, 27, 31, 35, 43, 51,  59,
                                             67, 83, 99, 115, 131, 163, 195, 227, 258};
        constexpr uint8_t lengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                             2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        constexpr uint16_t distBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,
                                           17,   25,   33,   49,   65,   97,    129,   193,
                                           257,  385,  513,  769,  1025, 1537,  2049,  3073,
                                           4097, 6145, 8193, 12289, 16385, 24577};
        for (uint32_t i = 0; i < 256; ++i) lit[i] = KIND_LITERAL | i << 16;
        lit[256] = KIND_END;
        for (uint32_t i = 0; i < 29; ++i) lit[257 + i] = Entry(lengthBase[i], lengthExtra[i]);
        // Choice: length symbols 286 and 287 and distance symbols 30 and 31 have no meaning;
        // decoding one is a data error.
        lit[286] = lit[287] = KIND_INVALID;
        for (uint32_t i = 0; i < 30; ++i) dist[i] = Entry(distBase[i], i < 2 ? 0 : i / 2 - 1);
        dist[30] = dist[31] = KIND_INVALID;
        if (deflate64) {
            lit[285] = Entry(3, 16);
            dist[30] = Entry(32769, 14);
            dist[31] = Entry(49153, 14);
        }
        for (uint32_t i = 0; i < 19; ++i) clc[i] = Entry(i, 0);
    }
};
constexpr SymbolEntries SYMBOLS{false};
constexpr SymbolEntries SYMBOLS64{true};

// One form of the decoder. The history buffer: kWindow bytes of history, then room for one
// call's output (at most 65535 bytes) and a stored chunk taken ahead of it (at most kWindow),
// then slack that match copies may overwrite past the end of a match.
template <uint32_t WindowBytes>
struct InflateForm {
    static constexpr uint32_t kWindow = WindowBytes;
    static constexpr uint32_t kMask = WindowBytes - 1;
    static constexpr uint32_t kBufferRoom = 3 * WindowBytes;
    static constexpr size_t kBufferBytes = kWindow + kBufferRoom + BUFFER_SLACK;
    static constexpr bool kDeflate64 = WindowBytes > 32768;
    static constexpr const SymbolEntries& kSymbols = kDeflate64 ? SYMBOLS64 : SYMBOLS;
};
using DeflateForm = InflateForm<32768>;
using Deflate64Form = InflateForm<65536>;

struct ByteReversed {
    uint8_t bits[256];
    constexpr ByteReversed() : bits()
    {
        for (uint32_t i = 0; i < 256; ++i)
            for (uint32_t b = 0; b < 8; ++b) bits[i] = static_cast<uint8_t>(bits[i] | ((i >> b) & 1u) << (7 - b));
    }
};
constexpr ByteReversed BYTE_REVERSED{};

constexpr uint8_t CLC_ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

enum class InflateResume : int16_t {
    Start = 0,         // nothing read yet: a block header follows
    Header = 1,        // read a block header (3 bits)
    StoredLen = 2,     // read a stored block's LEN and NLEN
    StoredMove = 3,    // take a stored chunk from the input
    StoredOut = 4,     // a stored chunk waits in the history buffer for output room
    DynHeader = 5,     // inside a dynamic block header (headerStep says where)
    LitSymbol = 6,     // decode a literal/length symbol
    LitTree = 7,       // the first 8 bits of a long literal/length code are in symbol
    LengthExtra = 8,   // the extra bits of a length
    DistSymbol = 9,    // decode a distance symbol
    DistTree = 10,     // the first 8 bits of a long distance code are in symbol
    DistExtra = 11,    // the extra bits of a distance
    MatchBlock = 12,   // a match that did not fit is written whole when room allows
    MatchBytes = 13,   // a match partly written continues byte by byte
    Literal = 14,      // the literal in symbol waits for room
};

enum class HeaderStep : uint8_t {  // where a dynamic block header continues
    Counts = 1,          // the three counts (14 bits)
    CodeLengthCode = 2,  // the lengths of the code-length code
    Lengths = 3,         // the next coded length
    Repeat = 4,          // the extra bits of a repeat code (16, 17 or 18 in repeatCode)
};

struct InflateState {
    uint8_t* window;       // owned: history buffer, the last window of bytes produced end at windowPos
    uint32_t windowPos;    // buffer offset where the next call's output goes
    uint32_t* tables;      // owned: decode tables
    uint32_t bitBuffer;    // unread bits of bytes already reported consumed, next bit in bit 0
    uint8_t bitCount;      // how many (0 to 31)
    uint8_t fixedTablesBuilt;
    HeaderStep headerStep;
    uint8_t repeatCode;    // 16, 17 or 18 while its extra bits are awaited
    uint8_t extraBits;     // extra-bit count of the length or distance being read
    uint8_t deflate64;     // the 64 KB form
    uint8_t fastBmi2;      // the fast loop built for BMI2 runs
    uint16_t writePos;     // bytes produced so far, modulo the window size
    uint32_t distance;     // match distance; in stored blocks the chunk being moved (0: none)
    uint32_t length;       // match length; in stored blocks the bytes of the block still to move
    uint16_t blockHeader;  // the 3 header bits; bit 0 is the final-block flag
    int16_t symbol;        // the literal waiting, or the first 8 bits of a long code
    InflateResume resumePoint;
    int16_t nlit, ndist, nclen, index, prevLength;
    uint8_t clcLengths[19];
    uint8_t lengths[288 + 32];  // literal/length code lengths, then the distance ones
};
static_assert(std::is_trivially_copyable_v<InflateState>);  // lives in a zero-filled block

// One call's view: the input of the call, its output area in the history buffer, the
// working bit reader (next bit in bit 0, nothing above its count outside the fast loop) and the
// count of bytes produced before the call, modulo the window size.
template <class Form>
struct InflateIo : LsbBitReader {
    const uint8_t* inStart;
    uint8_t* out;
    uint8_t* outEnd;
    uint8_t* outStart;
    uint32_t wpStart;
    uint32_t storedLimit;
    bool last;
    bool storedWait;  // the run stopped inside a stored block before its chunk was taken

    uint32_t Room() const { return static_cast<uint32_t>(outEnd - out); }
    uint32_t WritePos() const
    {
        return (wpStart + static_cast<uint32_t>(out - outStart)) & Form::kMask;
    }
};

inline uint32_t SubMask(uint32_t e) { return (1u << ((e >> 8) & 0xF)) - 1; }
inline uint32_t CodeLength(uint32_t e) { return (e >> 8) & 0xF; }
inline uint32_t ExtraCount(uint32_t e) { return (e & 0xFF) - CodeLength(e); }

inline uint32_t TableLookup(const uint32_t* t, int root, uint64_t bits)
{
    uint32_t e = t[bits & ((1u << root) - 1)];
    if (e & KIND_LINK) e = t[(e >> 16) + ((bits >> root) & SubMask(e))];
    return e;
}

// The code's bits in the order the stream sends them: the top bit first into a low-bit-first
// reader.
inline uint32_t InflateCodeReversed(uint32_t code, uint32_t len)
{
    return (static_cast<uint32_t>(BYTE_REVERSED.bits[code & 0xFF]) << 8 | BYTE_REVERSED.bits[code >> 8]) >>
           (16 - len);
}

// Grows the built part of a table (a power of two entries) to size by doubling. While
// [0, 2^L) holds each code of up to L bits once, at the index of its bits, a copy into
// [2^L, 2^(L+1)) repeats each of them under the next bit, which they do not use; so the
// table is filled by block copies and one store per code instead of a store per entry.
inline void InflateTableGrow(uint32_t* t, uint32_t& built, uint32_t size)
{
    for (; built < size && built < 8; built <<= 1)
        for (uint32_t i = 0; i < built; ++i) t[built + i] = t[i];
    for (; built < size; built <<= 1)
        for (uint32_t i = 0; i < built; i += 8) std::memcpy(t + built + i, t + i, 8 * sizeof *t);
}

// Starts a table or subtable at its first 2^bits entries, bits the length of its shortest
// code: a complete code overwrites each of them, an incomplete one leaves them invalid where
// it has no code. Returns the entries built.
inline uint32_t InflateTableStart(uint32_t* t, uint32_t bits, bool complete)
{
    if (!complete)
        for (uint32_t i = 0; i < 1u << bits; ++i) t[i] = KIND_INVALID;
    return 1u << bits;
}

// Builds a decode table from n code lengths. False for an over-subscribed code, or an
// incomplete one with more than one code; a single code or none is accepted, and the
// patterns it leaves unused decode as invalid.
bool InflateTableBuild(uint32_t* table, int root, const uint8_t* lengths, int n,
                       const uint32_t* symbols)
{
    CanonicalCode cc;
    const CodeSpace space = CanonicalCount(lengths, static_cast<uint32_t>(n), 15, cc);
    if (space == CodeSpace::Oversubscribed) return false;
    if (space != CodeSpace::Complete && cc.codes > 1) return false;
    const bool complete = space == CodeSpace::Complete;
    uint16_t sorted[CANONICAL_MAX_SYMBOLS];
    CanonicalSort(lengths, static_cast<uint32_t>(n), cc, sorted);
    const auto entryOf = [symbols](uint32_t sym, uint32_t l) {
        return (symbols[sym] & ~0xFFFu) | l << 8 | (l + (symbols[sym] & 0xFF));
    };

    // The codes that fit the root, shortest first.
    const uint32_t rootBits = static_cast<uint32_t>(root);
    const uint32_t rootSize = 1u << rootBits;
    uint32_t first = 1;
    while (first < rootBits && cc.count[first] == 0) ++first;
    uint32_t built = InflateTableStart(table, first, complete);
    uint32_t k = 0;     // next symbol of sorted
    uint32_t code = 0;  // next canonical code of the current length
    for (uint32_t l = first; l <= rootBits; ++l) {
        const uint32_t m = cc.count[l];
        if (m != 0) {
            InflateTableGrow(table, built, 1u << l);
            const uint32_t end = k + m;
            if (l <= 8)  // one byte reversed: the code moved to the top of the byte
                for (; k < end; ++k, ++code) table[BYTE_REVERSED.bits[code << (8 - l)]] = entryOf(sorted[k], l);
            else
                for (; k < end; ++k, ++code) table[InflateCodeReversed(code, l)] = entryOf(sorted[k], l);
        }
        code <<= 1;
    }
    InflateTableGrow(table, built, rootSize);

    // Longer codes: the root entry of their first root bits links to a subtable, built like
    // the root. Codes that share those bits are neighbours in canonical order.
    uint32_t nextFree = rootSize;
    uint32_t prefixNow = ~0u, subStart = 0, subBits = 0, subBuilt = 0;
    for (uint32_t l = rootBits + 1; l <= 15; ++l, code <<= 1) {
        const uint32_t m = cc.count[l];
        for (uint32_t j = 0; j < m; ++j, ++k, ++code) {
            const uint32_t rev = InflateCodeReversed(code, l);
            const uint32_t prefix = rev & (rootSize - 1);
            if (prefix != prefixNow) {
                if (prefixNow != ~0u) InflateTableGrow(table + subStart, subBuilt, 1u << subBits);
                // Deep enough to hold the subtree under this prefix: the codes still to
                // place fill it in order.
                uint32_t cur = l - rootBits;
                int32_t room = 1 << cur;
                while (cur + rootBits < 15) {
                    const uint32_t len = cur + rootBits;
                    room -= static_cast<int32_t>(len == l ? m - j : cc.count[len]);
                    if (room <= 0) break;
                    ++cur;
                    room <<= 1;
                }
                subBits = cur;
                subStart = nextFree;
                nextFree += 1u << subBits;
                table[prefix] = KIND_LINK | subStart << 16 | subBits << 8 | rootBits;
                prefixNow = prefix;
                subBuilt = InflateTableStart(table + subStart, l - rootBits, complete);
            }
            InflateTableGrow(table + subStart, subBuilt, 1u << (l - rootBits));
            table[subStart + (rev >> rootBits)] = entryOf(sorted[k], l);
        }
    }
    if (prefixNow != ~0u) InflateTableGrow(table + subStart, subBuilt, 1u << subBits);
    return true;
}

template <class Form>
void InflateFixedTables(InflateState& s)
{
    uint8_t lengths[288 + 32];
    std::memset(lengths, 8, 144);
    std::memset(lengths + 144, 9, 112);
    std::memset(lengths + 256, 7, 24);
    std::memset(lengths + 280, 8, 8);
    std::memset(lengths + 288, 5, 32);
    InflateTableBuild(s.tables + LIT_TABLE, LIT_ROOT, lengths, 288, Form::kSymbols.lit);
    InflateTableBuild(s.tables + DIST_TABLE, DIST_ROOT, lengths + 288, 32, Form::kSymbols.dist);
    s.fixedTablesBuilt = 1;
}

inline void Copy16(uint8_t* dst, const uint8_t* src) { std::memcpy(dst, src, 16); }

// A match at a distance below 16, which a 16-byte word cannot copy: a run of one byte, or
// a pattern of d bytes repeated. Out of line, to keep the fast loop's registers free.
[[gnu::noinline]] void InflateMatchCopyNear(uint8_t* out, uint32_t d, uint32_t len)
{
    const uint8_t* src = out - d;
    uint8_t* const end = out + len;
    if (d == 1) {
        const uint64_t v = src[0] * 0x0101010101010101ull;
        do {
            std::memcpy(out, &v, 8);
            std::memcpy(out + 8, &v, 8);
            out += 16;
        } while (out < end);
        return;
    }
    if (d < 8) {
        // The bytes repeat every d, so any multiple of d back is as good a source: the
        // first multiple of at least 8 lets whole words move once it is written.
        constexpr uint8_t FIRST_MULTIPLE[8] = {0, 0, 8, 9, 8, 10, 12, 14};
        const uint32_t far = FIRST_MULTIPLE[d];
        for (uint32_t i = 0; i < far - d; ++i, ++out) *out = *(out - d);
        src = out - far;
    }
    while (out < end) {
        std::memcpy(out, src, 8);
        out += 8;
        src += 8;
    }
}

// Writes len bytes of a match at distance d into the history buffer; the caller has
// checked the room. The source is always d bytes behind in the same buffer. The copy
// moves whole words and may write up to 31 bytes past the end of the match, into room
// not produced yet or the buffer's slack.
[[gnu::always_inline]] inline void InflateMatchCopy(uint8_t* out, uint32_t d, uint32_t len)
{
    if (d < 16) [[unlikely]] {
        InflateMatchCopyNear(out, d, len);
        return;
    }
    // Every 16-byte word reads only bytes already in place, even when the match overlaps
    // itself.
    const uint8_t* src = out - d;
    uint8_t* const end = out + len;
    Copy16(out, src);
    Copy16(out + 16, src + 16);
    if (len <= 32) return;
    out += 32;
    src += 32;
    do {
        Copy16(out, src);
        out += 16;
        src += 16;
    } while (out < end);
}

// Whether a match that does not fit is held whole for the next call (true) or written
// byte by byte as far as room allows: whole when, in a circular window at offset wp,
// neither its source nor its destination would wrap and the two do not overlap. A Deflate64
// match longer than 258 bytes always goes byte by byte: held whole it could wait for more
// room than a call ever gives.
template <class Form>
inline bool InflateWholeMatch(uint32_t wp, uint32_t d, uint32_t len)
{
    if (Form::kDeflate64 && len > 258) return false;
    if (wp >= d) return d >= len && wp + len < Form::kWindow;
    const uint32_t src = wp + Form::kWindow - d;
    return src >= wp + len && src + len <= Form::kWindow;
}

// A match decoded with less room than its length: held whole for the next call, or
// written as far as the room goes and continued byte by byte.
template <class Form>
[[gnu::noinline]] void InflateMatchShort(InflateState& s, InflateIo<Form>& io, uint32_t d, uint32_t len)
{
    s.distance = d;
    if (InflateWholeMatch<Form>(io.WritePos(), d, len)) {
        s.length = len;
        s.resumePoint = InflateResume::MatchBlock;
        return;
    }
    const uint32_t room = io.Room();
    if (room > 0) InflateMatchCopy(io.out, d, room);
    io.out += room;
    s.length = len - room;
    s.resumePoint = InflateResume::MatchBytes;
}

enum class FastEnd { Slow, BlockEnd, Error, Suspend };

// The entry a link names, in the subtable under the root bits of bb.
inline uint32_t LinkedEntry(const uint32_t* t, int root, uint32_t link, uint64_t bb)
{
    return t[(link >> 16) + ((bb >> root) & SubMask(link))];
}

// The base of a length or distance entry plus its extra bits, which follow the code in bb.
// Such an entry has no kind bits, so its second byte is the code length alone.
inline uint32_t EntryValue(uint32_t e, uint64_t bb)
{
    const uint32_t taken = static_cast<uint32_t>(bb) & ((1u << (e & 0xFF)) - 1);
    return (e >> 16) + (taken >> ((e >> 8) & 0xFF));
}

// Decodes symbols while at least 8 input bytes remain. A refill loads 8 bytes, so the
// register then holds 64 true bits of which at least 56 are counted: enough for a
// literal/length code, its extra bits, a distance code and its extra bits (48 at most),
// or for three literals (45), without a check inside. Between refills the next entry is
// looked up ahead, so that its table read overlaps the match copy; a link it meets is
// followed only at the top of the loop, after the refill, so the look-ahead needs only
// the root bits. With Margins the loop
// runs only while the room left holds the longest match (258 bytes) at every refill, so room
// is tested once per refill, beside the input; without, room is checked per symbol, for the
// last bytes of a call's output. Kept out of line so that its working values stay in
// registers. Deflate64's
// length code 285, with 16 extra bits, would break that budget: the fast loop leaves it to the
// exact path. Its distance codes, with 14 extra bits, fit (49 bits at most).
constexpr uint32_t DEFLATE_MAX_CODE = 15;          // longest Huffman code
constexpr uint32_t DEFLATE_MAX_LENGTH_EXTRA = 5;   // extra bits of a length code (not 285 in Deflate64)
constexpr uint32_t DEFLATE_MAX_DIST_EXTRA = 13;
constexpr uint32_t DEFLATE64_MAX_DIST_EXTRA = 14;
constexpr uint32_t DEFLATE_FAST_MATCH_BITS = 2 * DEFLATE_MAX_CODE + DEFLATE_MAX_LENGTH_EXTRA + DEFLATE64_MAX_DIST_EXTRA;
static_assert(2 * DEFLATE_MAX_CODE + DEFLATE_MAX_LENGTH_EXTRA + DEFLATE_MAX_DIST_EXTRA == 48);
static_assert(DEFLATE_FAST_MATCH_BITS == 49 && DEFLATE_FAST_MATCH_BITS <= FAST_REFILL_BITS);
static_assert(3 * DEFLATE_MAX_CODE <= FAST_REFILL_BITS);
static_assert(2 * DEFLATE_MAX_CODE + 16 + DEFLATE64_MAX_DIST_EXTRA > FAST_REFILL_BITS);  // why 285 is left out
// The look-ahead after a match: the refill loaded 64 true bits.
static_assert(64 - DEFLATE_FAST_MATCH_BITS >= DEFLATE_MAX_CODE);
// The look-ahead after a literal: the root bits are there.
static_assert(FAST_REFILL_BITS - 3 * DEFLATE_MAX_CODE >= LIT_ROOT);

template <class Form, bool Margins>
inline FastEnd InflateFastLoop(InflateState& s, InflateIo<Form>& io)
{
    const uint32_t* const lit = s.tables + LIT_TABLE;
    // Locals, so that they stay in registers: the register, its count, the input.
    uint64_t bits = io.bits;
    uint32_t count = io.count;
    const uint8_t* in = io.in;
    uint8_t* out = io.out;
    const uint8_t* const inLimit = io.inEnd - 8;
    uint8_t* const outEnd = io.outEnd;
    FastEnd end = FastEnd::Slow;
    uint32_t e;
    // The count's low byte is the count: a whole entry is subtracted (its low byte is the
    // bits it takes, and nothing above borrows from it), the shift takes that byte.
    auto refill = [&] {
        bits |= LoadLe64(in) << (count & 63);
        in += 7 - ((count & 63) >> 3);
        count |= 56;
    };
    auto drop = [&](uint32_t entry) {
        bits >>= entry & 63;
        count -= entry;
    };
    auto litLookup = [&] { return lit[bits & ((1u << LIT_ROOT) - 1)]; };
    constexpr uint32_t LONGEST_MATCH = 258;
    uint8_t* const outLimit = Margins ? outEnd - LONGEST_MATCH : outEnd;
    if (in > inLimit) return end;
    if (Margins && io.Room() < LONGEST_MATCH) return end;
    refill();
    e = litLookup();
    for (;;) {
        // Here the register was refilled and e is the root entry for its lowest bits.
        if (e & KIND_LITERAL) {
            if (!Margins && out == outEnd) goto literalNoRoom;
            *out++ = static_cast<uint8_t>(e >> 16);
            drop(e);
            e = litLookup();
            if (e & KIND_LITERAL) {
                if (!Margins && out == outEnd) goto literalNoRoom;
                *out++ = static_cast<uint8_t>(e >> 16);
                drop(e);
                e = litLookup();
                if (e & KIND_LITERAL) {
                    if (!Margins && out == outEnd) goto literalNoRoom;
                    *out++ = static_cast<uint8_t>(e >> 16);
                    drop(e);
                    e = litLookup();
                }
            }
            if (in > inLimit || (Margins && out > outLimit)) goto leave;
            refill();
            continue;
        }
        if (e & (KIND_LINK | KIND_END | KIND_INVALID)) [[unlikely]] {
            if (e & KIND_LINK) {
                e = LinkedEntry(lit, LIT_ROOT, e, bits);  // never a link again
                continue;
            }
            drop(e);
            end = (e & KIND_END) ? FastEnd::BlockEnd : FastEnd::Error;
            goto leave;
        }
        if constexpr (Form::kDeflate64) {
            if (ExtraCount(e) > 5) [[unlikely]]
                goto leave;  // not taken: the exact path decodes it again
        }
        {
            const uint32_t len = EntryValue(e, bits);
            drop(e);
            e = lit[DIST_TABLE + (bits & ((1u << DIST_ROOT) - 1))];
            if (e & (KIND_LINK | KIND_INVALID)) [[unlikely]] {
                if (e & KIND_LINK) e = LinkedEntry(lit + DIST_TABLE, DIST_ROOT, e, bits);
                if (e & KIND_INVALID) {
                    end = FastEnd::Error;
                    goto leave;
                }
            }
            const uint32_t d = EntryValue(e, bits);
            drop(e);
            if (!Margins && static_cast<uint32_t>(outEnd - out) < len) [[unlikely]] {
                io.out = out;
                InflateMatchShort(s, io, d, len);
                out = io.out;
                end = FastEnd::Suspend;
                goto leave;
            }
            // At most 49 bits went since the refill, so the low 15 bits are true ones: the
            // next entry can be looked up before the refill, which does not change them.
            e = litLookup();
            if (in > inLimit || (Margins && out + len > outLimit)) [[unlikely]] {
                InflateMatchCopy(out, d, len);
                out += len;
                goto leave;
            }
            refill();
            InflateMatchCopy(out, d, len);
            out += len;
        }
    }
literalNoRoom:
    s.symbol = static_cast<int16_t>(e >> 16);
    s.resumePoint = InflateResume::Literal;
    drop(e);
    end = FastEnd::Suspend;
leave:
    count &= 0xFF;
    io.bits = count == 0 ? 0 : bits & (~uint64_t{0} >> (64 - count));
    io.count = count;
    io.in = in;
    io.out = out;
    return end;
}

// The fast loop is built twice on x86-64: for the base instruction set, and for processors
// with BMI2, whose shifts take their count from any register and whose masks take one
// instruction (fewer instructions, and no copies into the count register). Each build
// inlines the whole loop (flatten), so that all of it is compiled for its instruction set.
// InflateInit picks by what the processor offers; the result is the same either way.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define INFLATE_BMI2_LOOP 1
#else
#define INFLATE_BMI2_LOOP 0
#endif

template <class Form, bool Margins>
[[gnu::noinline, gnu::flatten]] FastEnd InflateFast(InflateState& s, InflateIo<Form>& io)
{
    return InflateFastLoop<Form, Margins>(s, io);
}

#if INFLATE_BMI2_LOOP
template <class Form, bool Margins>
[[gnu::noinline, gnu::flatten, gnu::target("bmi,bmi2")]] FastEnd InflateFastBmi2(InflateState& s, InflateIo<Form>& io)
{
    return InflateFastLoop<Form, Margins>(s, io);
}
#endif

template <class Form, bool Margins>
inline FastEnd InflateFastRun(InflateState& s, InflateIo<Form>& io)
{
#if INFLATE_BMI2_LOOP
    if (s.fastBmi2) return InflateFastBmi2<Form, Margins>(s, io);
#endif
    return InflateFast<Form, Margins>(s, io);
}

// Asked once (CPUID leaf 7: BMI1 in EBX bit 3, BMI2 in bit 8), not through the run time's
// feature probe, which runs a dozen queries at every start, each a trap under a hypervisor.
bool InflateCpuHasBmi2()
{
#if INFLATE_BMI2_LOOP
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & (1u << 3)) != 0 && (b & (1u << 8)) != 0;
    }();
    return has;
#else
    return false;
#endif
}

enum class SlowDecode { Ok, NeedInput, NeedPrefix, Invalid };

// Decodes one symbol at the end of the input, with the bit needs of an 8-bit first look:
// unless the input is the last, 8 bits must be there to look; a code longer than 8 bits
// takes its first 8 bits and then needs 7 more to go on, else those 8 wait in prefix. At
// the end of the last input missing bits read as zero for the look, but a code that runs
// past the end is not taken.
template <class Io>
SlowDecode InflateDecodeSlow(Io& io, const uint32_t* table, int root, bool resumed,
                             int16_t& prefix, uint32_t& entry)
{
    io.Pull(15);
    const uint32_t avail = io.AvailBits();
    if (resumed) {
        if (!io.last && avail < 7) return SlowDecode::NeedPrefix;
        const uint32_t e = TableLookup(table, root,
                                       static_cast<uint32_t>(prefix & 0xFF) | io.Peek(7) << 8);
        if (e & KIND_INVALID) return SlowDecode::Invalid;
        const uint32_t rest = CodeLength(e) - 8;
        if (avail < rest) return SlowDecode::NeedPrefix;
        io.Drop(rest);
        entry = e;
        return SlowDecode::Ok;
    }
    if (!io.last && avail < 8) return SlowDecode::NeedInput;
    const uint32_t e = TableLookup(table, root, io.bits);
    const uint32_t n = CodeLength(e);
    if (!(e & KIND_INVALID) && n <= 8) {
        if (avail < n) return SlowDecode::NeedInput;
        io.Drop(n);
        entry = e;
        return SlowDecode::Ok;
    }
    if (avail >= 15 || io.last) {
        if (e & KIND_INVALID) return SlowDecode::Invalid;
        if (avail < n) return SlowDecode::NeedInput;
        io.Drop(n);
        entry = e;
        return SlowDecode::Ok;
    }
    prefix = static_cast<int16_t>(io.Peek(8));
    io.Drop(8);
    return SlowDecode::NeedPrefix;
}

// Reads code lengths of a dynamic header while at least 8 input bytes remain, from a local
// copy of the reader: it is refilled (to 56 bits or more) whenever it holds fewer than a
// code-length code and its extra bits can take (14), so no input check is needed inside.
// Stops at the end of the lengths or near the end of the input, where the exact path below
// goes on; false for damage.
template <class Form>
bool InflateLengthsFast(InflateState& s, InflateIo<Form>& io, int total)
{
    LsbBitReader r{io.bits, io.count, io.in, io.inEnd};
    const uint32_t* const clc = s.tables + CLC_TABLE;
    int index = s.index;
    int prev = s.prevLength;
    bool ok = true;
    while (index < total) {
        if (r.count < 14) {
            if (!r.CanRefillFast()) break;
            r.RefillFast();
        }
        const uint32_t e = clc[r.bits & 0x7F];
        if (e & KIND_INVALID) {
            ok = false;
            break;
        }
        // The low byte of a code-length code's entry is its length (1 to 7): the shift
        // takes it straight from the entry.
        r.Drop(e & 0x3F);
        const uint32_t sym = e >> 16;
        if (sym < 16) {
            s.lengths[index++] = static_cast<uint8_t>(sym);
            prev = static_cast<int>(sym);
            continue;
        }
        const uint32_t extra = sym == 16 ? 2 : sym == 17 ? 3 : 7;
        const int count = static_cast<int>(r.Take(extra)) + (sym == 18 ? 11 : 3);
        if (index + count > total) {
            ok = false;
            break;
        }
        std::memset(s.lengths + index, sym == 16 ? prev : 0, static_cast<size_t>(count));
        index += count;
        if (sym != 16) prev = 0;
    }
    io.bits = r.HeldBits();
    io.count = r.count;
    io.in = r.in;
    s.index = static_cast<int16_t>(index);
    s.prevLength = static_cast<int16_t>(prev);
    return ok;
}

// A wait inside a stored block before its chunk is taken: the step then reports the exact
// bytes consumed rather than whole 4-byte groups.
template <class Form>
inline bool InflateWaitStored(InflateIo<Form>& io)
{
    io.storedWait = true;
    return false;
}

// Runs from the resume point until it waits for input or room (false; io.storedWait says
// whether inside a stored block before its chunk is taken), or until the final block ends or
// the data is damaged (true).
template <class Form>
bool InflateRun(InflateState& s, InflateIo<Form>& io)
{
    using R = InflateResume;
    for (;;) {
        switch (s.resumePoint) {
        case R::Start:
        case R::Header: {
            if (!io.Need(3)) {
                s.resumePoint = R::Header;
                return false;
            }
            s.blockHeader = static_cast<uint16_t>(io.Peek(3));
            io.Drop(3);
            const uint32_t type = s.blockHeader >> 1;
            if (type == 0) {
                s.resumePoint = R::StoredLen;
            } else if (type == 1) {
                if (!s.fixedTablesBuilt) InflateFixedTables<Form>(s);
                s.resumePoint = R::LitSymbol;
            } else if (type == 2) {
                s.headerStep = HeaderStep::Counts;
                s.resumePoint = R::DynHeader;
            } else {
                return true;
            }
            break;
        }
        case R::StoredLen: {
            io.Drop(io.count & 7);
            if (!io.Need(32)) return InflateWaitStored(io);
            const uint32_t len = io.Peek(16);
            io.Drop(16);
            const uint32_t nlen = io.Peek(16);
            io.Drop(16);
            if (nlen != (~len & 0xFFFF)) return true;
            s.length = len;
            s.distance = 0;
            s.resumePoint = R::StoredMove;
            break;
        }
        case R::StoredMove: {
            if (s.length == 0) {
                if (s.blockHeader & 1) return true;
                s.resumePoint = R::Header;
                break;
            }
            if (s.distance == 0) {
                // A chunk never crosses the window end nor exceeds this call's input or room.
                uint32_t chunk = s.length;
                if (chunk > Form::kWindow - io.WritePos()) chunk = Form::kWindow - io.WritePos();
                if (chunk > io.storedLimit) chunk = io.storedLimit;
                // A call with no input (or no room) moves nothing and waits; it must not
                // go round this loop for ever.
                if (chunk == 0) return InflateWaitStored(io);
                s.distance = chunk;
            }
            const uint32_t chunk = s.distance;
            if (io.count / 8 + static_cast<uint32_t>(io.inEnd - io.in) < chunk)
                return InflateWaitStored(io);
            // A chunk with too little room left waits in the history buffer where the
            // output goes on (the step keeps room for it there).
            const bool fits = io.Room() >= chunk;
            uint8_t* const dst = io.out;
            uint32_t taken = 0;
            while (io.count >= 8 && taken < chunk) {
                dst[taken++] = static_cast<uint8_t>(io.bits);
                io.Drop(8);
            }
            std::memcpy(dst + taken, io.in, chunk - taken);
            io.in += chunk - taken;
            if (!fits) {
                s.resumePoint = R::StoredOut;
                return false;
            }
            io.out += chunk;
            s.length -= chunk;
            s.distance = 0;
            break;
        }
        case R::StoredOut:
            if (io.Room() < s.distance) return false;
            io.out += s.distance;  // already in place
            s.length -= s.distance;
            s.distance = 0;
            s.resumePoint = R::StoredMove;
            break;
        case R::DynHeader: {
            switch (s.headerStep) {
            case HeaderStep::Counts:
                if (!io.Need(14)) return false;
                s.nlit = static_cast<int16_t>(io.Peek(5) + 257);
                s.ndist = static_cast<int16_t>(((io.bits >> 5) & 31) + 1);
                s.nclen = static_cast<int16_t>(((io.bits >> 10) & 15) + 4);
                io.Drop(14);
                s.fixedTablesBuilt = 0;
                std::memset(s.clcLengths, 0, sizeof s.clcLengths);
                s.index = 0;
                s.headerStep = HeaderStep::CodeLengthCode;
                [[fallthrough]];
            case HeaderStep::CodeLengthCode:
                while (s.index < s.nclen) {
                    if (!io.Need(3)) return false;
                    s.clcLengths[CLC_ORDER[s.index++]] = static_cast<uint8_t>(io.Peek(3));
                    io.Drop(3);
                }
                if (!InflateTableBuild(s.tables + CLC_TABLE, CLC_ROOT, s.clcLengths, 19,
                                       Form::kSymbols.clc))
                    return true;
                s.index = 0;
                s.prevLength = 0;
                s.headerStep = HeaderStep::Lengths;
                [[fallthrough]];
            case HeaderStep::Lengths:
            case HeaderStep::Repeat:
                break;
            }
            const int total = s.nlit + s.ndist;
            if (s.headerStep == HeaderStep::Lengths && !InflateLengthsFast(s, io, total))
                return true;
            while (s.index < total) {
                switch (s.headerStep) {
                case HeaderStep::Lengths: {
                    io.Pull(7);
                    const uint32_t avail = io.AvailBits();
                    if (!io.last && avail < 7) return false;
                    const uint32_t e = s.tables[CLC_TABLE + io.Peek(7)];
                    if (e & KIND_INVALID) return true;
                    if (avail < CodeLength(e)) return false;
                    io.Drop(CodeLength(e));
                    const uint32_t sym = e >> 16;
                    if (sym < 16) {
                        s.lengths[s.index++] = static_cast<uint8_t>(sym);
                        s.prevLength = static_cast<int16_t>(sym);
                        continue;
                    }
                    s.repeatCode = static_cast<uint8_t>(sym);
                    s.headerStep = HeaderStep::Repeat;
                    [[fallthrough]];
                }
                case HeaderStep::Repeat: {
                    const uint32_t extra = s.repeatCode == 16 ? 2 : s.repeatCode == 17 ? 3 : 7;
                    if (!io.Need(extra)) return false;
                    const int count = static_cast<int>(io.Peek(extra)) + (s.repeatCode == 18 ? 11 : 3);
                    io.Drop(extra);
                    // Choice: a run past the last length is damage, not something to clip.
                    if (s.index + count > total) return true;
                    const uint8_t value = s.repeatCode == 16 ? static_cast<uint8_t>(s.prevLength) : 0;
                    std::memset(s.lengths + s.index, value, static_cast<size_t>(count));
                    s.index = static_cast<int16_t>(s.index + count);
                    if (s.repeatCode != 16) s.prevLength = 0;
                    s.headerStep = HeaderStep::Lengths;
                    break;
                }
                default:
                    return true;  // not reached: the counts and code are read
                }
            }
            if (!InflateTableBuild(s.tables + LIT_TABLE, LIT_ROOT, s.lengths, s.nlit, Form::kSymbols.lit) ||
                !InflateTableBuild(s.tables + DIST_TABLE, DIST_ROOT, s.lengths + s.nlit, s.ndist,
                                   Form::kSymbols.dist))
                return true;
            s.resumePoint = R::LitSymbol;
            break;
        }
        case R::LitSymbol:
        case R::LitTree: {
            uint32_t e;
            if (s.resumePoint == R::LitSymbol && io.inEnd - io.in >= 8) {
                FastEnd f = InflateFastRun<Form, true>(s, io);
                if (f == FastEnd::Slow) f = InflateFastRun<Form, false>(s, io);
                if (f == FastEnd::Suspend) return false;
                if (f == FastEnd::Error) return true;
                if (f == FastEnd::BlockEnd) {
                    if (s.blockHeader & 1) return true;
                    s.resumePoint = R::Header;
                    break;
                }
            }
            const SlowDecode r = InflateDecodeSlow(io, s.tables + LIT_TABLE, LIT_ROOT,
                                                   s.resumePoint == R::LitTree, s.symbol, e);
            if (r == SlowDecode::Invalid) return true;
            if (r != SlowDecode::Ok) {
                s.resumePoint = r == SlowDecode::NeedPrefix ? R::LitTree : R::LitSymbol;
                return false;
            }
            if (e & KIND_LITERAL) {
                s.symbol = static_cast<int16_t>(e >> 16);
                s.resumePoint = R::Literal;
            } else if (e & KIND_END) {
                if (s.blockHeader & 1) return true;
                s.resumePoint = R::Header;
            } else {
                s.length = e >> 16;
                s.extraBits = static_cast<uint8_t>(ExtraCount(e));
                s.resumePoint = R::LengthExtra;
            }
            break;
        }
        case R::LengthExtra:
            if (!io.Need(s.extraBits)) return false;
            s.length += static_cast<uint32_t>(io.Peek(s.extraBits));
            io.Drop(s.extraBits);
            s.resumePoint = R::DistSymbol;
            [[fallthrough]];
        case R::DistSymbol:
        case R::DistTree: {
            uint32_t e;
            const SlowDecode r = InflateDecodeSlow(io, s.tables + DIST_TABLE, DIST_ROOT,
                                                   s.resumePoint == R::DistTree, s.symbol, e);
            if (r == SlowDecode::Invalid) return true;
            if (r != SlowDecode::Ok) {
                s.resumePoint = r == SlowDecode::NeedPrefix ? R::DistTree : R::DistSymbol;
                return false;
            }
            s.distance = e >> 16;
            s.extraBits = static_cast<uint8_t>(ExtraCount(e));
            s.resumePoint = R::DistExtra;
            [[fallthrough]];
        }
        case R::DistExtra: {
            if (!io.Need(s.extraBits)) return false;
            const uint32_t d = s.distance + io.Peek(s.extraBits);
            io.Drop(s.extraBits);
            if (io.Room() >= s.length) {
                InflateMatchCopy(io.out, d, s.length);
                io.out += s.length;
                s.resumePoint = R::LitSymbol;
                break;
            }
            InflateMatchShort(s, io, d, s.length);
            return false;
        }
        case R::MatchBlock:
            if (io.Room() < s.length) return false;
            InflateMatchCopy(io.out, s.distance, s.length);
            io.out += s.length;
            s.resumePoint = R::LitSymbol;
            break;
        case R::MatchBytes: {
            const uint32_t n = io.Room() < s.length ? io.Room() : s.length;
            if (n > 0) InflateMatchCopy(io.out, s.distance, n);
            io.out += n;
            s.length -= n;
            if (s.length > 0) return false;
            s.resumePoint = R::LitSymbol;
            break;
        }
        case R::Literal:
            if (io.out == io.outEnd) return false;
            *io.out++ = static_cast<uint8_t>(s.symbol);
            s.resumePoint = R::LitSymbol;
            break;
        default:
            return true;
        }
    }
}

// Frees the window and tables and clears the state; safe on a zeroed or released state.
void InflateRelease(void* state)
{
    if (state == nullptr) return;
    auto& s = *static_cast<InflateState*>(state);
    CodecFree(s.window);
    CodecFree(s.tables);
    std::memset(&s, 0, sizeof s);
}

template <class Form>
int32_t InflateStepAs(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                      InflateState& s, int32_t lastInput)
{
    constexpr uint32_t WINDOW = Form::kWindow;
    // Room in the buffer for this call's output and for a stored chunk that may be taken
    // ahead of it (or is waiting there already); when it runs short, the last window of
    // bytes (and a waiting chunk) move to the front.
    const uint32_t room = *outCount;
    const bool inStored = s.resumePoint == InflateResume::StoredMove ||
                          s.resumePoint == InflateResume::StoredOut;
    uint32_t chunkRoom = room < WINDOW ? room : WINDOW;
    if (inStored && s.distance > chunkRoom) chunkRoom = s.distance;
    if (s.windowPos + room + chunkRoom > WINDOW + Form::kBufferRoom) {
        const uint32_t waiting = s.resumePoint == InflateResume::StoredOut ? s.distance : 0;
        std::memmove(s.window, s.window + s.windowPos - WINDOW, WINDOW + waiting);
        s.windowPos = WINDOW;
    }
    InflateIo<Form> io;
    io.in = io.inStart = in;
    io.inEnd = in + *inCount;
    io.out = io.outStart = s.window + s.windowPos;
    io.outEnd = io.out + room;
    io.bits = s.bitBuffer;
    io.count = s.bitCount;
    io.wpStart = s.writePos;
    io.storedLimit = *inCount < *outCount ? *inCount : *outCount;
    io.last = lastInput != 0;
    io.storedWait = false;

    const bool done = InflateRun<Form>(s, io);
    const uint32_t produced = static_cast<uint32_t>(io.out - io.outStart);
    if (produced > 0) std::memcpy(out, io.outStart, produced);
    *outCount = static_cast<uint16_t>(produced);
    // Bits consumed from this call's input; negative while bits carried in remain.
    const int64_t beyond = 8 * static_cast<int64_t>(io.in - io.inStart) - io.count;
    if (done) {
        // Whole bytes after the end of the stream are given back, but never bytes that an
        // earlier call already reported consumed.
        const int64_t used = beyond <= 0 ? 0 : (beyond + 7) / 8;
        *inCount = static_cast<uint16_t>(used < *inCount ? used : *inCount);
        InflateRelease(&s);
        return 1;
    }
    s.windowPos += produced;
    s.writePos = static_cast<uint16_t>(io.WritePos());
    // Consumed: the input up to the 4-byte group holding the next unread bit, counted from
    // the start of this call's input, or the exact byte when a stored chunk is awaited.
    int64_t used = 0;
    if (beyond > 0) {
        used = io.storedWait ? beyond / 8 : (beyond + 31) / 32 * 4;
        if (used > *inCount) used = *inCount;
    }
    const uint32_t keep = static_cast<uint32_t>(8 * used - beyond);
    while (io.in - io.inStart < used) {
        io.bits |= static_cast<uint64_t>(*io.in++) << io.count;
        io.count += 8;
    }
    s.bitBuffer = static_cast<uint32_t>(io.bits & ((1ull << keep) - 1));
    s.bitCount = static_cast<uint8_t>(keep);
    *inCount = static_cast<uint16_t>(used);
    return 0;
}

int32_t InflateInit(void* state, uint16_t variant)
{
    auto& s = *static_cast<InflateState*>(state);
    std::memset(&s, 0, sizeof s);
    s.deflate64 = (variant & INFLATE_DEFLATE64) != 0;
    s.fastBmi2 = (variant & INFLATE_PORTABLE) == 0 && InflateCpuHasBmi2();
    const size_t bufferBytes = s.deflate64 ? Deflate64Form::kBufferBytes : DeflateForm::kBufferBytes;
    s.window = static_cast<uint8_t*>(CodecAllocUnfilled(bufferBytes));
    s.windowPos = s.deflate64 ? Deflate64Form::kWindow : DeflateForm::kWindow;
    // Every table entry is stored by the table build before it is looked up.
    s.tables = static_cast<uint32_t*>(CodecAllocUnfilled(TABLE_BYTES));
    if (s.window == nullptr || s.tables == nullptr) {
        InflateRelease(state);
        return 1;
    }
    // The history before the entry's first byte reads as zeros (a distance past the start);
    // the rest of the buffer is written before it is read.
    std::memset(s.window, 0, s.windowPos);
    return 0;
}

int32_t InflateStep(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                    void* state, int32_t lastInput)
{
    auto& s = *static_cast<InflateState*>(state);
    if (s.window == nullptr) {  // released, or never initialised: nothing more to give
        *inCount = 0;
        *outCount = 0;
        return 1;
    }
    if (s.deflate64) [[unlikely]]
        return InflateStepAs<Deflate64Form>(in, inCount, out, outCount, s, lastInput);
    return InflateStepAs<DeflateForm>(in, inCount, out, outCount, s, lastInput);
}

}  // namespace

extern const CodecType kInflateCodec = {
    sizeof(InflateState), InflateInit, InflateStep,
    InflateRelease,  // the window and tables live outside the block
    CallRule::UntilDone,
};
