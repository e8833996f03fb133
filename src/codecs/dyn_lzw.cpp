// Block-mode LZW: codes start 9 bits wide and grow to 12 or 13 bits, code 256 clears the
// table, and codes come in groups of eight whose rest is skipped at every width change and
// clear. With the run-length flag the decoded bytes then pass through RLE90 expansion.
#include "codecs/dyn_lzw.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "codecs/bytes.h"
#include "codecs/codec.h"
#include "codecs/rle90.h"

namespace {

constexpr int LZW_CLEAR = 256;
constexpr int LZW_FIRST_BITS = 9;
constexpr int LZW_MIN_MAX_BITS = 9;
constexpr int LZW_MAX_MAX_BITS = 13;
constexpr int LZW_ENTRIES = 1 << LZW_MAX_MAX_BITS;
constexpr int LZW_STACK = 8192;
// Codes of at most 12 bits: 4096 entries, whose strings are at most 3841 bytes (3842 with
// the byte that extends the entry being made).
constexpr int LZW_NARROW_BITS = 12;
constexpr int LZW_NARROW_ENTRIES = 1 << LZW_NARROW_BITS;
constexpr int LZW_NARROW_STACK = 4096;
// A sound chain has one entry per byte, at most 7937; a longer count means the length was
// not kept.
constexpr uint32_t LZW_LENGTH_MAX = 8191;

// One table entry. The prefix is kept as the prefix entry's byte offset in the table, so a
// chain walk goes from entry to entry with one load and no address arithmetic.
struct LzwNode {
    uint16_t prefixAt;  // prefix entry x sizeof(LzwNode)
    uint8_t suffix;     // the last byte of the entry's string
    uint8_t hasMarker;  // the string holds an RLE90 marker; kept, and holding, with the length
};
static_assert(sizeof(LzwNode) == 4);
constexpr uint32_t LZW_NODE_SHIFT = 2;

inline const LzwNode& LzwNodeAt(const LzwNode* table, uint32_t at)
{
    return *reinterpret_cast<const LzwNode*>(reinterpret_cast<const uint8_t*>(table) + at);
}

inline void StoreLe32(uint8_t* p, uint32_t v)
{
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    std::memcpy(p, &v, sizeof v);
}

// The table has room for the ends of each string as well as its chain, so that a string of
// up to 8 bytes is written with two stores and no chain walk. Both words are kept only where
// the length is (the chain is sound).
template <int Entries, int StackSize>
struct LzwTableOfSize {
    LzwNode node[Entries];
    // The string length of each entry. It is set only when the prefix chain runs through older
    // entries, so that it is known to hold, and the string is at most LZW_LENGTH_MAX bytes;
    // otherwise it is 0 and the chain is walked onto the stack under a bound.
    uint16_t length[Entries];
    // The first 4 bytes of the string, first byte lowest; zero past the end of a shorter one.
    uint32_t head[Entries];
    // The last 4 bytes of the string, last byte highest; for a string of at most 4 bytes, the
    // head. Either way it belongs at offset max(length, 4) - 4.
    uint32_t tail[Entries];
    uint8_t stack[StackSize];  // decoded string, last byte first
};
using LzwWideTable = LzwTableOfSize<LZW_ENTRIES, LZW_STACK>;
// Codes of at most 12 bits use a table of half the size, whose arrays lie closer together.
using LzwNarrowTable = LzwTableOfSize<LZW_NARROW_ENTRIES, LZW_NARROW_STACK>;

union LzwTables {
    LzwWideTable wide;
    LzwNarrowTable narrow;  // in use when maxBits is at most 12
};

// The arrays of the table in use, taken at the start of each step.
struct LzwTable {
    LzwNode* node;
    uint16_t* length;
    uint32_t* head;
    uint32_t* tail;
    uint8_t* stack;
    size_t stackSize;
};

enum class LzwResume : int16_t {  // where the next call continues
    Start = 0,         // nothing read yet; code holds the clear that starts the stream
    Stack = 1,         // decoded bytes still on the stack
    Run = 2,           // an RLE90 run still to be written, then the stack
    PartialGroup = 3,  // a group cut by the end of the input is held in groupBuffer
    Decode = 4,        // a code was read but the output was full
    NextCode = 5,      // between codes (only within a call)
};

struct DynLzwState {
    uint16_t stackCount;     // bytes on the stack still to be written
    uint8_t lastChar;        // first byte of the most recently decoded string
    uint8_t rleEnabled;
    int16_t code;            // the code read and not yet decoded
    int16_t oldCode;
    RleState rle;
    int16_t codeBits;        // current code width, 9 up to maxBits
    int16_t maxCode;         // largest code at this width; tableLimit at the widest
    int16_t tableLimit;      // 2^maxBits: entries are added only below this
    int16_t groupBitLimit;   // codes of the current group start below this bit; 0 forces a new group
    int16_t bitOffset;       // bit of the next code in the current group
    int16_t freeEntry;       // next entry to fill
    int16_t groupBytes;      // bytes of the current group in the caller's input, not yet reported consumed
    int16_t groupFill;       // bytes of a cut group held in groupBuffer
    uint8_t groupInBuffer;   // the current group is read from groupBuffer rather than the input
    int16_t maxBits;
    LzwResume resumePoint;
    LzwTables table;
    // Up to 13 bytes of a group, and the bytes after them that a three-byte code load touches.
    uint8_t groupBuffer[16];
};
static_assert(std::is_trivially_copyable_v<DynLzwState>);  // lives in a zero-filled block, freed raw
static_assert(sizeof(DynLzwState) < (1u << 20));

LzwTable LzwTableOf(DynLzwState& s)
{
    if (s.maxBits <= LZW_NARROW_BITS) {
        LzwNarrowTable& n = s.table.narrow;
        return {n.node, n.length, n.head, n.tail, n.stack, LZW_NARROW_STACK};
    }
    LzwWideTable& w = s.table.wide;
    return {w.node, w.length, w.head, w.tail, w.stack, LZW_STACK};
}

// The code of `bits` bits at bit `bit` of a group, least significant bit first. The code ends
// inside the group; the four-byte load reads at most two bytes past the group (bit is at most
// 8 x length - bits, and bits is at least 9), which are bytes of the next group, the input's
// two slack bytes, or bytes of groupBuffer.
inline int LzwCodeRead(const uint8_t* group, int bit, int bits)
{
    const uint32_t v = LoadLe32(group + (bit >> 3));
    return static_cast<int>((v >> (bit & 7)) & ((1u << bits) - 1));
}

// The working values of a step, loaded from the state at entry and stored back on return.
struct LzwWork {
    const uint8_t* cons;   // first input byte not yet counted as consumed
    uint8_t* out;
    const uint8_t* group;  // the current group: in the input at cons, or groupBuffer
    int code;
    int oldCode;
    int codeBits;
    int maxCode;
    int freeEntry;
    int bitOffset;
    int groupBitLimit;
    int groupBytes;
    uint8_t lastChar;
    RleState rle;
};

// Adds the entry (oldCode, lastChar) while the table has room, widening the codes when the
// next entry would not fit.
inline void LzwEntryAdd(const DynLzwState& s, const LzwTable& t, int& freeEntry, int& codeBits, int& maxCode,
                        int& groupBitLimit, int oldCode, uint8_t lastChar)
{
    if (freeEntry >= s.tableLimit) return;
    // The length holds only when the prefix is an older entry whose length holds itself.
    const bool older = oldCode < freeEntry;
    const uint32_t oldLen = older ? t.length[oldCode] : 0;
    const uint32_t len = oldLen != 0 && oldLen < LZW_LENGTH_MAX ? oldLen + 1 : 0;
    const uint8_t marker = (older ? t.node[oldCode].hasMarker : 0) | (lastChar == RLE_MARKER ? 1 : 0);
    t.node[freeEntry] = LzwNode{static_cast<uint16_t>(oldCode << LZW_NODE_SHIFT), lastChar, marker};
    t.length[freeEntry] = static_cast<uint16_t>(len);
    if (len != 0) {
        const uint32_t c = lastChar;
        const uint32_t head = oldLen < 4 ? t.head[oldCode] | c << (8 * oldLen) : t.head[oldCode];
        t.head[freeEntry] = head;
        t.tail[freeEntry] = len <= 4 ? head : (t.tail[oldCode] >> 8) | c << 24;
    }
    if (++freeEntry > maxCode) {
        groupBitLimit = 0;  // the rest of the group is skipped
        ++codeBits;
        maxCode = codeBits == s.maxBits ? s.tableLimit : (1 << codeBits) - 1;
    }
}

enum LzwFastEnd {
    LZW_FAST_GROUP,     // the next group is not wholly in the input
    LZW_FAST_DISPATCH,  // a code was read that the general path decodes
    LZW_FAST_STACK,     // the output filled with bytes of the string left on the stack
    LZW_FAST_RUN,       // the output filled inside an RLE90 run
};

// The common case in a tight loop, over whole groups in the input and strings of known
// length that fit the room: each string is written straight into the output, a string of up
// to 8 bytes as its head and tail words, a longer one with its middle from the chain. With the run-length
// stage a string holding a marker (or following one) is then expanded from the stack over the
// same bytes. Any other code (a clear, invalid data, a chain of unknown length, a string
// longer than the room) is left to the general path.
// Kept out of line so that its working values stay in registers.
template <bool Rle>
[[gnu::noinline]] LzwFastEnd LzwFastRun(DynLzwState& s, const LzwTable& t, LzwWork& w, size_t& spOut,
                                        const uint8_t* inEnd, uint8_t* outEnd)
{
    const LzwNode* const node = t.node;
    const uint16_t* const length = t.length;
    const uint8_t* cons = w.cons;
    const uint8_t* next = w.cons + w.groupBytes;  // the input byte after the current group
    const uint8_t* group = w.group;
    uint8_t* out = w.out;
    int bitOffset = w.bitOffset, groupBitLimit = w.groupBitLimit;
    int codeBits = w.codeBits, maxCode = w.maxCode, freeEntry = w.freeEntry, oldCode = w.oldCode;
    uint8_t lastChar = w.lastChar;
    RleState rle = w.rle;
    size_t sp = 0;
    int code = 0;
    LzwFastEnd end = LZW_FAST_GROUP;
    for (;;) {
        if (bitOffset >= groupBitLimit) {
            if (inEnd - next < codeBits) break;
            cons = group = next;
            next += codeBits;
            bitOffset = 0;
            groupBitLimit = codeBits * 7 + 1;  // 8 codes: the last starts at 7 x codeBits
        }
        code = LzwCodeRead(group, bitOffset, codeBits);
        bitOffset += codeBits;
        end = LZW_FAST_DISPATCH;
        if (code == LZW_CLEAR) break;
        int cur = code;
        uint32_t extend = 0;
        if (cur >= freeEntry) {
            extend = 1;
            cur = oldCode;
            if (cur >= freeEntry) break;
        }
        const uint32_t len = length[cur];
        const uint32_t n = len + extend;
        const bool marker = node[cur].hasMarker != 0;  // the extending byte is in the string too
        // The head and tail stores reach max(len, 4) bytes, whatever the room they need.
        if (len == 0 || std::max<uint32_t>(n, 4) > static_cast<uint32_t>(outEnd - out)) break;
        const uint32_t head = t.head[cur];
        StoreLe32(out, head);
        StoreLe32(out + std::max<uint32_t>(len, 4) - 4, t.tail[cur]);
        if (len > 8) {
            // The bytes between head and tail from the chain, backwards from the end; the
            // loop runs len - 4 times whatever the table holds.
            uint8_t* p = out + len;
            uint32_t at = static_cast<uint32_t>(cur) << LZW_NODE_SHIFT;
            for (uint32_t i = len; i > 4; --i) {
                const LzwNode& e = LzwNodeAt(node, at);
                *--p = e.suffix;
                at = e.prefixAt;
            }
        }
        if (extend) out[len] = lastChar;  // after the stores, which may cover this byte
        lastChar = static_cast<uint8_t>(head);
        LzwEntryAdd(s, t, freeEntry, codeBits, maxCode, groupBitLimit, oldCode, lastChar);
        oldCode = code;
        end = LZW_FAST_GROUP;
        if constexpr (Rle) {
            if (!marker && !rle.markerSeen) {
                rle.repeatByte = out[n - 1];  // every byte was a literal
                out += n;
                continue;
            }
            // Expand from the stack instead, last byte first, over the same output.
            uint8_t* const stack = t.stack;
            for (uint32_t i = 0; i < n; ++i) stack[i] = out[n - 1 - i];
            sp = n;
            const StackWrite written = RleWriteStack(rle, stack, sp, out, outEnd);
            if (written == StackWrite::RunPending) {
                end = LZW_FAST_RUN;
                break;
            }
            if (written == StackWrite::OutputFull) {
                end = LZW_FAST_STACK;
                break;
            }
        } else {
            out += n;
        }
    }
    w.cons = cons;
    w.groupBytes = static_cast<int>(next - cons);
    w.group = group;
    w.out = out;
    w.bitOffset = bitOffset;
    w.groupBitLimit = groupBitLimit;
    w.codeBits = codeBits;
    w.maxCode = maxCode;
    w.freeEntry = freeEntry;
    w.oldCode = oldCode;
    w.lastChar = lastChar;
    w.rle = rle;
    w.code = code;
    spOut = sp;
    return end;
}

LzwFastEnd LzwFastRunAny(DynLzwState& s, const LzwTable& t, bool rle, LzwWork& w, size_t& sp,
                         const uint8_t* inEnd, uint8_t* outEnd)
{
    return rle ? LzwFastRun<true>(s, t, w, sp, inEnd, outEnd) : LzwFastRun<false>(s, t, w, sp, inEnd, outEnd);
}

// Decodes until the output is full, the input runs out or the stream ends. True when done.
// A group's bytes count as consumed only when the next group starts: a call that returns
// inside a group leaves that group's bytes unconsumed, and the caller hands them back first
// in the next call.
bool DynLzwRun(DynLzwState& s, StepCursor& c, bool last)
{
    const uint8_t* const inEnd = c.inEnd;
    uint8_t* const outEnd = c.outEnd;
    LzwWork w;
    w.cons = c.in;
    w.out = c.out;
    w.group = s.groupInBuffer ? s.groupBuffer : c.in;
    w.code = s.code;
    w.oldCode = s.oldCode;
    w.codeBits = s.codeBits;
    w.maxCode = s.maxCode;
    w.freeEntry = s.freeEntry;
    w.bitOffset = s.bitOffset;
    w.groupBitLimit = s.groupBitLimit;
    w.groupBytes = s.groupBytes;
    w.lastChar = s.lastChar;
    w.rle = s.rle;
    size_t sp = s.stackCount;
    const bool rleOn = s.rleEnabled != 0;
    const LzwTable t = LzwTableOf(s);
    uint8_t* const stack = t.stack;

    auto keep = [&](LzwResume resume) {
        s.code = static_cast<int16_t>(w.code);
        s.oldCode = static_cast<int16_t>(w.oldCode);
        s.lastChar = w.lastChar;
        s.stackCount = static_cast<uint16_t>(sp);
        s.codeBits = static_cast<int16_t>(w.codeBits);
        s.maxCode = static_cast<int16_t>(w.maxCode);
        s.freeEntry = static_cast<int16_t>(w.freeEntry);
        s.bitOffset = static_cast<int16_t>(w.bitOffset);
        s.groupBitLimit = static_cast<int16_t>(w.groupBitLimit);
        s.groupBytes = static_cast<int16_t>(w.groupBytes);
        s.groupInBuffer = w.group == s.groupBuffer ? 1 : 0;
        s.rle = w.rle;
        s.resumePoint = resume;
        c.in = w.cons;
        c.out = w.out;
        return false;
    };
    // The stream ends: all input counts as consumed.
    auto finish = [&]() {
        c.in = inEnd;
        c.out = w.out;
        return true;
    };

    // Choice: a caller that does not hand back the bytes of the group in progress has broken
    // the call rule; the stream ends rather than reading what is not there.
    if (w.groupBytes > inEnd - w.cons) return finish();

    for (;;) {
        switch (s.resumePoint) {
        case LzwResume::NextCode:
            switch (LzwFastRunAny(s, t, rleOn, w, sp, inEnd, outEnd)) {
            case LZW_FAST_DISPATCH: s.resumePoint = LzwResume::Decode; continue;
            case LZW_FAST_STACK: return keep(LzwResume::Stack);
            case LZW_FAST_RUN: return keep(LzwResume::Run);
            case LZW_FAST_GROUP: break;
            }
            if (w.bitOffset >= w.groupBitLimit) {
                w.cons += w.groupBytes;  // the finished group now counts as consumed
                w.groupBytes = 0;
                const ptrdiff_t left = inEnd - w.cons;
                int len = w.codeBits;
                if (left < w.codeBits) {
                    if (!last) {
                        std::memcpy(s.groupBuffer, w.cons, static_cast<size_t>(left));
                        s.groupFill = static_cast<int16_t>(left);
                        w.cons = inEnd;
                        return keep(LzwResume::PartialGroup);
                    }
                    if (left < 2) return finish();  // a last group of one byte holds no code
                    len = static_cast<int>(left);
                }
                w.group = w.cons;
                w.groupBytes = len;
                w.bitOffset = 0;
                w.groupBitLimit = len * 8 - w.codeBits + 1;
            }
            w.code = LzwCodeRead(w.group, w.bitOffset, w.codeBits);
            w.bitOffset += w.codeBits;
            [[fallthrough]];
        case LzwResume::Start:
        case LzwResume::Decode: {
            // Choice: a code in hand is always decoded, so a full output area never ends the
            // stream; the next call decodes it.
            if (w.out == outEnd) return keep(LzwResume::Decode);
            if (w.code == LZW_CLEAR) {
                w.freeEntry = LZW_CLEAR;
                w.groupBitLimit = 0;  // the rest of the group is skipped
                w.codeBits = LZW_FIRST_BITS;
                w.maxCode = (1 << LZW_FIRST_BITS) - 1;
                s.resumePoint = LzwResume::NextCode;
                break;
            }
            int cur = w.code;
            sp = 0;
            if (cur >= w.freeEntry) {
                // A code not yet in the table: the previous string plus its own first byte.
                stack[sp++] = w.lastChar;
                cur = w.oldCode;
                if (cur >= w.freeEntry) return finish();  // invalid data ends the stream
            }
            while (cur >= LZW_CLEAR) {
                // A chain longer than the stack can only come from corrupt data (a sound
                // chain has one entry per byte, at most 7937): the stream ends.
                if (sp >= t.stackSize - 1) return finish();
                stack[sp++] = t.node[cur].suffix;
                cur = t.node[cur].prefixAt >> LZW_NODE_SHIFT;
            }
            w.lastChar = t.node[cur].suffix;
            stack[sp++] = w.lastChar;
            LzwEntryAdd(s, t, w.freeEntry, w.codeBits, w.maxCode, w.groupBitLimit, w.oldCode, w.lastChar);
            w.oldCode = w.code;
            [[fallthrough]];
        }
        case LzwResume::Stack: {
            const StackWrite written = rleOn ? RleWriteStack(w.rle, stack, sp, w.out, outEnd)
                                             : WriteStack(stack, sp, w.out, outEnd);
            if (written == StackWrite::OutputFull) return keep(LzwResume::Stack);
            if (written == StackWrite::RunPending) return keep(LzwResume::Run);
            s.resumePoint = LzwResume::NextCode;
            break;
        }
        case LzwResume::Run:
            if (!RleFlush(w.rle, w.out, outEnd)) return keep(LzwResume::Run);
            s.resumePoint = LzwResume::Stack;
            break;
        case LzwResume::PartialGroup: {
            // A cut group in groupBuffer: complete it from this input.
            int fill = s.groupFill;
            const int need = w.codeBits - fill;
            const ptrdiff_t left = inEnd - w.cons;
            int len = w.codeBits;
            if (left >= need) {
                std::memcpy(s.groupBuffer + fill, w.cons, static_cast<size_t>(need));
                w.groupBytes = need;
            } else {
                std::memcpy(s.groupBuffer + fill, w.cons, static_cast<size_t>(left));
                fill += static_cast<int>(left);
                if (!last) {
                    s.groupFill = static_cast<int16_t>(fill);
                    w.cons = inEnd;
                    w.groupBytes = 0;
                    return keep(LzwResume::PartialGroup);
                }
                if (fill < 2) return finish();
                w.groupBytes = static_cast<int>(left);
                len = fill;
            }
            w.group = s.groupBuffer;
            w.bitOffset = w.codeBits;
            w.groupBitLimit = len * 8 - w.codeBits + 1;
            w.code = LzwCodeRead(w.group, 0, w.codeBits);
            s.resumePoint = LzwResume::Decode;
            break;
        }
        }
    }
}

void DynLzwInit(void* state, int16_t maxBits, int16_t rleEnabled)
{
    auto& s = *static_cast<DynLzwState*>(state);
    // Choice: a width outside 9..13 would index past the 13-bit table; it is brought into range.
    if (maxBits < LZW_MIN_MAX_BITS) maxBits = LZW_MIN_MAX_BITS;
    if (maxBits > LZW_MAX_MAX_BITS) maxBits = LZW_MAX_MAX_BITS;
    s.bitOffset = 0;
    s.rle.markerSeen = 0;
    s.rle.repeatCount = 0;
    s.tableLimit = static_cast<int16_t>(1 << maxBits);
    s.codeBits = LZW_FIRST_BITS;
    s.maxBits = maxBits;
    s.rleEnabled = rleEnabled != 0 ? 1 : 0;
    s.maxCode = (1 << LZW_FIRST_BITS) - 1;
    const LzwTable t = LzwTableOf(s);
    for (int i = 0; i < LZW_CLEAR; ++i) {
        t.node[i] = LzwNode{0, static_cast<uint8_t>(i), static_cast<uint8_t>(i == RLE_MARKER ? 1 : 0)};
        t.length[i] = 1;
        t.head[i] = t.tail[i] = static_cast<uint32_t>(i);
    }
    s.stackCount = 0;
    s.resumePoint = LzwResume::Start;
    s.code = LZW_CLEAR;  // decoding begins with a table clear
    s.groupBytes = 0;
    s.groupBitLimit = 0;
    s.groupInBuffer = 0;
}

int32_t DynLzwStep(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                   void* state, int32_t lastInput)
{
    auto& s = *static_cast<DynLzwState*>(state);
    StepCursor c(in, *inCount, out, *outCount);
    const bool done = DynLzwRun(s, c, lastInput != 0);
    *inCount = c.Consumed();
    *outCount = c.Produced();
    return done ? 1 : 0;
}

// Crunching (ARC 8) and squashing share the step; they differ in the widest code and the
// RLE90 stage.
int32_t CrunchInit(void* state, uint16_t /*variant*/)
{
    DynLzwInit(state, 12, 1);
    return 0;
}

int32_t SquashInit(void* state, uint16_t /*variant*/)
{
    DynLzwInit(state, 13, 0);
    return 0;
}

int32_t DynLzwAnyInit(void* state, uint16_t variant)
{
    DynLzwInit(state, static_cast<int16_t>(variant & 0xFF), (variant & DYN_LZW_RLE90) != 0 ? 1 : 0);
    return 0;
}

}  // namespace

extern const CodecType kCrunchCodec = {
    sizeof(DynLzwState), CrunchInit, DynLzwStep,
    /*release=*/nullptr,
    CallRule::WhileGroup,
};
extern const CodecType kSquashCodec = {
    sizeof(DynLzwState), SquashInit, DynLzwStep,
    /*release=*/nullptr,
    CallRule::WhileGroup,
};
extern const CodecType kDynLzwCodec = {
    sizeof(DynLzwState), DynLzwAnyInit, DynLzwStep,
    /*release=*/nullptr,
    CallRule::WhileGroup,
};
