// The first form of ARC crunching: 12-bit LZW codes that name slots of a 4096-slot hashed
// string table, which the decoder fills the same way the compressor did, with either the
// mid-square or the multiplicative hash; optionally followed by RLE90 expansion. Crunch 1.x of
// CP/M is the mid-square form with RLE90 and slot 0 kept for the end code.
#include "codecs/old_crunch.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "codecs/codec.h"
#include "codecs/rle90.h"

namespace {

constexpr int CRUNCH_SLOTS = 4096;
constexpr int CRUNCH_SLOT_MASK = CRUNCH_SLOTS - 1;
constexpr int CRUNCH_STACK = 4096;
constexpr int16_t CRUNCH_NO_PRED = -1;            // the prefix of a single byte
constexpr int16_t CRUNCH_ADDITIONS = 4096 - 256;  // strings added before the table freezes
constexpr int CRUNCH_PROBE_STEP = 101;            // a collision probes from 101 slots further on

// One slot of the string table. A slot holds a string when its length is not 0.
struct CrunchEntry {
    int16_t pred;      // slot of the string's prefix; -1 for a single byte
    uint16_t length;   // bytes in the string: its prefix's length plus one; 0 for an empty slot
    uint8_t head[2];   // the string's first two bytes (the second 0 for a single byte)
    uint8_t follower;  // last byte of the string
    uint8_t marker;    // the string holds an RLE90 marker byte
};
static_assert(sizeof(CrunchEntry) == 8);  // a slot's offset is a shift

enum class CrunchResume : int16_t {  // where the next call continues
    Start = 0,       // read a code
    Code = 1,        // read a code (the input ran out before one)
    SecondByte = 2,  // the first byte of a code pair is in pendingBits
    Stack = 3,       // decoded bytes still on the stack
    Run = 4,         // an RLE90 run still to be written, then the stack
    Decode = 5,      // a whole code was read (only within a call)
    // Crunch 1.x, whose data has an end code: the data is damaged or ended before it, and
    // nothing more is taken or given, so the driver ends the run as stalled.
    Damaged = 6,
};

struct OldCrunchState {
    int16_t stackCount;  // bytes on the stack still to be written
    int16_t freeLeft;    // strings still to be added
    int16_t code;        // the code being decoded
    int16_t oldCode;     // previous code; -1 before the first
    uint8_t lastChar;    // first byte of the most recently decoded string
    uint8_t rleEnabled;
    uint8_t newHash;
    uint8_t endCode;     // crunch 1.x: slot 0 is taken before the table is filled, code 0 ends the data
    RleState rle;
    // -1: none; with resumePoint SecondByte the whole first byte of a pair, otherwise the
    // low half of a pair's middle byte.
    int16_t pendingBits;
    CrunchResume resumePoint;
    uint8_t stack[CRUNCH_STACK];  // decoded string, last byte first
    CrunchEntry table[CRUNCH_SLOTS];
    int16_t next[CRUNCH_SLOTS];  // next slot of a slot's collision list; 0 ends it
};
static_assert(std::is_trivially_copyable_v<OldCrunchState>);  // lives in a zero-filled block, freed raw
static_assert(sizeof(OldCrunchState) <= 65535);
// A slot is filled only while it is empty, at least 256 of them with single bytes, and a
// string is one byte longer than a string stored before it: no string is longer than
// 4096 - 255 bytes, and with the previous-string byte it still fits the stack.
static_assert(CRUNCH_STACK >= CRUNCH_SLOTS - 255 + 1);

int CrunchHash(bool newHash, int pred, int follower)
{
    const int32_t sum = pred + follower;  // at most 4095 + 255, so the product cannot overflow
    if (newHash) return static_cast<int>(static_cast<uint32_t>(sum * -1311) & CRUNCH_SLOT_MASK);
    const uint32_t v = static_cast<uint32_t>(sum | 0x800) & 0xFFFF;
    return static_cast<int>(((v * v) >> 6) & CRUNCH_SLOT_MASK);
}

// Stores the string (pred, follower) in its hash slot, or on a collision in the first free
// slot from 101 past the end of that slot's list, linked to the list.
void CrunchAdd(OldCrunchState& s, int pred, int follower)
{
    // Crunch 1.x places the single byte 0 at slot 2048 rather than where its hash points.
    int h = s.endCode && pred == CRUNCH_NO_PRED && follower == 0 ? CRUNCH_SLOTS / 2
                                                                 : CrunchHash(s.newHash != 0, pred, follower);
    if (s.table[h].length != 0) {
        int last = h;
        while (s.next[last] > 0) last = s.next[last];  // lists only ever gain free slots: no cycle
        int probe = (last + CRUNCH_PROBE_STEP) & CRUNCH_SLOT_MASK;
        for (int tries = 0; s.table[probe].length != 0; ++tries) {
            if (tries == CRUNCH_SLOTS) return;  // a full table: the string is not stored
            probe = (probe + 1) & CRUNCH_SLOT_MASK;
        }
        s.next[last] = static_cast<int16_t>(probe);
        h = probe;
    }
    const auto b = static_cast<uint8_t>(follower);
    CrunchEntry& e = s.table[h];
    s.next[h] = 0;
    e.pred = static_cast<int16_t>(pred);
    e.follower = b;
    if (pred == CRUNCH_NO_PRED) {
        e.length = 1;
        e.head[0] = b;
        e.head[1] = 0;
        e.marker = b == RLE_MARKER ? 1 : 0;
    } else {
        const CrunchEntry& p = s.table[pred];
        e.length = static_cast<uint16_t>(p.length + 1);
        e.head[0] = p.head[0];
        e.head[1] = p.length == 1 ? b : p.head[1];
        e.marker = p.marker | (b == RLE_MARKER ? 1 : 0);
    }
}

// Passes the string of slot t to put, last byte first, and returns its first byte. The walk
// takes as many steps as the slot's length says, whatever the table holds; a sound table
// (every prefix stored before the strings that extend it) ends it on a single byte.
template <typename Put>
[[gnu::always_inline]] inline uint8_t CrunchSpell(const CrunchEntry* table, int t, Put&& put)
{
    for (int n = table[t].length; n > 1; --n) {
        put(table[t].follower);
        t = table[t].pred & CRUNCH_SLOT_MASK;
    }
    put(table[t].follower);
    return table[t].follower;
}

// Expands the n bytes of a string written raw at out through the run-length stage instead:
// copied to the stack, last byte first, then written over the same output. Out of line, as
// few strings need it.
[[gnu::noinline]] StackWrite CrunchExpand(uint8_t* stack, RleState& rle, size_t& sp, uint8_t*& out,
                                          uint8_t* outEnd, size_t n)
{
    for (size_t i = 0; i < n; ++i) stack[i] = out[n - 1 - i];
    sp = n;
    return RleWriteStack(rle, stack, sp, out, outEnd);
}

// The working values of a call: kept in locals while it runs, stored on each return.
struct CrunchWork {
    const uint8_t* in;
    uint8_t* out;
    int code;
    int oldCode;
    int pendingBits;
    int freeLeft;
    size_t sp;
    uint8_t lastChar;
    RleState rle;
};

enum class CrunchFastEnd {
    Bound,     // no whole code pair in the input, the table full (with Adding), or a code left
               // unread for the general path
    Finish,    // the data does not match the table: the stream ends
    Full,      // the output filled at the end of a string
    Stack,     // the output filled with bytes of the string left on the stack
    Run,       // the output filled inside an RLE90 run
};

// The common case in a tight loop, from a pair boundary over code pairs wholly in the input
// (three bytes) and strings that fit the room: each string is written straight into the
// output, its first two bytes from its slot's head and the rest from the chain, back to
// front, as many bytes as its slot's length says. With the run-length stage a string holding
// a marker (or following one) is then expanded from the stack over the same bytes. Any
// other code (the end code, a first code or a previous-string code with no string, a string
// longer than the room) is left unread for the general path. With Adding each code adds a
// string while the table fills, and the loop stops at a pair boundary once it is full;
// without, the table is full and the loop calls nothing, so that its working values stay in
// registers. Kept out of line for the same reason.
template <bool Rle, bool Adding>
[[gnu::noinline]] CrunchFastEnd CrunchFastRun(OldCrunchState& s, CrunchWork& w, const uint8_t* const inEnd,
                                              uint8_t* const outEnd)
{
    const CrunchEntry* const table = s.table;
    const uint8_t* in = w.in;
    uint8_t* out = w.out;
    int code = w.code, oldCode = w.oldCode;
    uint8_t lastChar = w.lastChar;
    // Only what the loop changes is loaded and stored.
    int freeLeft = Adding ? w.freeLeft : 0;
    RleState rle{};
    if constexpr (Rle) rle = w.rle;
    size_t sp = 0;
    CrunchFastEnd end = CrunchFastEnd::Bound;
    // Decodes one code and updates the table. False when the loop stops (end says why).
    auto decode = [&](int next) {
        if (next == 0 && s.endCode) return false;
        int t = next;
        size_t extend = 0;
        if (table[t].length == 0) {
            // The string of the previous code plus its own first byte.
            if (oldCode < 0 || table[oldCode].length == 0) return false;
            t = oldCode;
            extend = 1;
        }
        const CrunchEntry& e = table[t];
        const size_t len = e.length;
        // A string as long as the stack only in a damaged table: the general path ends there.
        if (len >= CRUNCH_STACK) return false;
        const size_t n = len + extend;
        // The head's two bytes are stored whatever the string's length.
        if (std::max<size_t>(n, 2) > static_cast<size_t>(outEnd - out)) return false;
        code = next;
        out[0] = e.head[0];
        out[1] = e.head[1];
        if (len > 2) {
            // The bytes after the head from the chain, back to front: len - 2 of them,
            // whatever the table holds.
            uint8_t* p = out + len;
            int u = t;
            for (size_t i = len; i > 2; --i) {
                *--p = table[u].follower;
                u = table[u].pred & CRUNCH_SLOT_MASK;
            }
        }
        const bool marker = e.marker || (extend && lastChar == RLE_MARKER);
        if (extend) out[len] = lastChar;  // after the head, which may cover this byte
        lastChar = e.head[0];
        if constexpr (Rle) {
            if (marker || rle.markerSeen) {
                const StackWrite written = CrunchExpand(s.stack, rle, sp, out, outEnd, n);
                if (written == StackWrite::RunPending) {
                    end = CrunchFastEnd::Run;
                    return false;
                }
                if (written == StackWrite::OutputFull) {
                    end = CrunchFastEnd::Stack;
                    return false;
                }
            } else {
                rle.repeatByte = out[n - 1];  // every byte was a literal
                out += n;
            }
        } else {
            out += n;
        }
        if constexpr (Adding) {
            if (freeLeft > 0 && oldCode >= 0) {
                CrunchAdd(s, oldCode, lastChar);
                // Choice: a previous-string code whose string was stored in another slot
                // means the data does not match the table; the stream ends as finished.
                if (table[code].length == 0) {
                    end = CrunchFastEnd::Finish;
                    return false;
                }
                --freeLeft;
            }
        }
        oldCode = code;
        if (out == outEnd) {
            end = CrunchFastEnd::Full;
            return false;
        }
        return true;
    };
    // A code left unread is read again by the general path; one that was read leaves the
    // low half of the pair's middle byte pending after the first code of a pair.
    int pendingBits = -1;
    while (inEnd - in >= 3 && (!Adding || freeLeft > 0)) {
        const int b1 = in[1];
        in += 2;
        if (!decode(in[-2] << 4 | b1 >> 4)) {
            if (end == CrunchFastEnd::Bound) {
                in -= 2;
            } else {
                pendingBits = b1 & 15;
            }
            break;
        }
        ++in;
        if (!decode((b1 & 15) << 8 | in[-1])) {
            if (end == CrunchFastEnd::Bound) {
                --in;
                pendingBits = b1 & 15;
            }
            break;
        }
    }
    w.in = in;
    w.out = out;
    w.code = code;
    w.oldCode = oldCode;
    w.pendingBits = pendingBits;
    w.lastChar = lastChar;
    if constexpr (Adding) w.freeLeft = freeLeft;
    if constexpr (Rle) {
        w.rle = rle;
        w.sp = sp;
    }
    return end;
}

template <bool Rle>
CrunchFastEnd CrunchFastRunAny(OldCrunchState& s, CrunchWork& w, const uint8_t* inEnd, uint8_t* outEnd)
{
    if (w.freeLeft > 0) {
        const CrunchFastEnd end = CrunchFastRun<Rle, true>(s, w, inEnd, outEnd);
        // The loop without additions starts at a pair boundary.
        if (end != CrunchFastEnd::Bound || w.freeLeft > 0 || w.pendingBits >= 0) return end;
    }
    return CrunchFastRun<Rle, false>(s, w, inEnd, outEnd);
}

// Decodes until the output is full, the input runs out or the stream ends. True when done.
bool OldCrunchRun(OldCrunchState& s, StepCursor& c, bool last)
{
    const uint8_t* const inEnd = c.inEnd;
    uint8_t* const outEnd = c.outEnd;
    CrunchWork w;
    w.in = c.in;
    w.out = c.out;
    w.code = s.code;
    w.oldCode = s.oldCode;
    w.pendingBits = s.pendingBits;
    w.freeLeft = s.freeLeft;
    w.sp = static_cast<size_t>(s.stackCount);
    w.lastChar = s.lastChar;
    w.rle = s.rle;
    const bool rleOn = s.rleEnabled != 0;
    const CrunchEntry* const table = s.table;
    uint8_t* const stack = s.stack;

    auto keep = [&](CrunchResume resume) {
        s.code = static_cast<int16_t>(w.code);
        s.oldCode = static_cast<int16_t>(w.oldCode);
        s.pendingBits = static_cast<int16_t>(w.pendingBits);
        s.freeLeft = static_cast<int16_t>(w.freeLeft);
        s.stackCount = static_cast<int16_t>(w.sp);
        s.lastChar = w.lastChar;
        s.rle = w.rle;
        s.resumePoint = resume;
        c.in = w.in;
        c.out = w.out;
        return false;
    };
    // The stream ends: all input counts as consumed. With an end code in the data, ending
    // anywhere else is damage.
    auto finish = [&]() {
        if (s.endCode) return keep(CrunchResume::Damaged);
        c.in = inEnd;
        c.out = w.out;
        return true;
    };
    auto endCode = [&]() {
        c.in = inEnd;
        c.out = w.out;
        return true;
    };
    // The output filled at the end of a string.
    auto full = [&]() {
        if (w.in == inEnd && last) return finish();
        return keep(CrunchResume::Start);
    };

    // The resume point is a working value too: kept in a local while the call runs, and
    // stored by keep().
    CrunchResume at = s.resumePoint;
    for (;;) {
        switch (at) {
        case CrunchResume::Start:
        case CrunchResume::Code:
            if (w.pendingBits < 0) {
                const CrunchFastEnd fast = rleOn ? CrunchFastRunAny<true>(s, w, inEnd, outEnd)
                                                 : CrunchFastRunAny<false>(s, w, inEnd, outEnd);
                switch (fast) {
                case CrunchFastEnd::Finish: return finish();
                case CrunchFastEnd::Full: return full();
                case CrunchFastEnd::Stack: return keep(CrunchResume::Stack);
                case CrunchFastEnd::Run: return keep(CrunchResume::Run);
                case CrunchFastEnd::Bound: break;
                }
            }
            // A lone byte or half byte at the end of the data is ignored.
            if (w.in == inEnd) return last ? finish() : keep(CrunchResume::Code);
            if (w.pendingBits >= 0) {
                w.code = w.pendingBits << 8 | *w.in++;
                w.pendingBits = -1;
                if (w.code == 0 && s.endCode) return endCode();
                at = CrunchResume::Decode;
                break;
            }
            w.pendingBits = *w.in++;
            [[fallthrough]];
        case CrunchResume::SecondByte: {
            if (w.in == inEnd) return last ? finish() : keep(CrunchResume::SecondByte);
            const int b = *w.in++;
            w.code = w.pendingBits << 4 | b >> 4;
            w.pendingBits = b & 15;
            if (w.code == 0 && s.endCode) return endCode();
            [[fallthrough]];
        }
        case CrunchResume::Decode: {
            int t = w.code;
            w.sp = 0;
            if (table[t].length == 0) {
                // The string of the previous code plus its own first byte.
                if (w.oldCode < 0) return finish();  // invalid data ends the stream
                t = w.oldCode;
                stack[w.sp++] = w.lastChar;
                if (table[t].length == 0) return finish();
            }
            // No stored string reaches the stack's size (see CRUNCH_STACK); a table that
            // held one would be damaged, and the stream ends.
            if (table[t].length >= CRUNCH_STACK) return finish();
            w.lastChar = CrunchSpell(table, t, [&](uint8_t b) { stack[w.sp++] = b; });
            [[fallthrough]];
        }
        case CrunchResume::Stack: {
            const StackWrite written = rleOn ? RleWriteStack(w.rle, stack, w.sp, w.out, outEnd)
                                             : WriteStack(stack, w.sp, w.out, outEnd);
            if (written == StackWrite::OutputFull) return keep(CrunchResume::Stack);
            if (written == StackWrite::RunPending) return keep(CrunchResume::Run);
            if (w.freeLeft > 0 && w.oldCode >= 0) {
                CrunchAdd(s, w.oldCode, w.lastChar);
                // Choice: a previous-string code whose string was stored in another slot
                // means the data does not match the table; the stream ends as finished.
                if (table[w.code].length == 0) return finish();
                --w.freeLeft;
            }
            w.oldCode = w.code;
            if (w.out == outEnd) return full();
            at = CrunchResume::Start;
            break;
        }
        case CrunchResume::Run:
            if (!RleFlush(w.rle, w.out, outEnd)) return keep(CrunchResume::Run);
            at = CrunchResume::Stack;
            break;
        case CrunchResume::Damaged: return keep(CrunchResume::Damaged);
        }
    }
}

// Crunch 1.x keeps slot 0 out of the table, so one string fewer is added.
constexpr int16_t CRUNCH1_ADDITIONS = CRUNCH_ADDITIONS - 1;
constexpr uint16_t CRUNCH1_VARIANT = 3;

int32_t OldCrunchInit(void* state, uint16_t variant)
{
    // 0: plain, 1: RLE90, 2: the new hash and RLE90, 3: crunch 1.x.
    const bool rleFlag = variant >= 1;
    auto& s = *static_cast<OldCrunchState*>(state);
    s.newHash = variant == 2 ? 1 : 0;
    s.endCode = variant == CRUNCH1_VARIANT ? 1 : 0;
    for (int i = 0; i < CRUNCH_SLOTS; ++i) {
        s.table[i].length = 0;
        s.table[i].follower = 0;
        s.next[i] = 0;
    }
    if (s.endCode) {
        CrunchEntry& e = s.table[0];
        e.pred = CRUNCH_NO_PRED;
        e.length = 1;
        e.head[0] = 0;
        e.head[1] = 0;
        e.marker = 0;
    }
    // The order matters: it decides where colliding single bytes land.
    for (int b = 0; b < 256; ++b) CrunchAdd(s, CRUNCH_NO_PRED, b);
    s.oldCode = -1;
    s.freeLeft = s.endCode ? CRUNCH1_ADDITIONS : CRUNCH_ADDITIONS;
    s.stackCount = 0;
    s.rleEnabled = rleFlag != 0 ? 1 : 0;
    s.pendingBits = -1;
    s.rle.markerSeen = 0;
    s.rle.repeatCount = 0;
    s.resumePoint = CrunchResume::Start;
    return 0;
}

int32_t OldCrunchStep(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                      void* state, int32_t lastInput)
{
    auto& s = *static_cast<OldCrunchState*>(state);
    StepCursor c(in, *inCount, out, *outCount);
    const bool done = OldCrunchRun(s, c, lastInput != 0);
    *inCount = c.Consumed();
    *outCount = c.Produced();
    return done ? 1 : 0;
}

int32_t CpmCrunch1Init(void* state, uint16_t /*variant*/) { return OldCrunchInit(state, CRUNCH1_VARIANT); }

}  // namespace

extern const CodecType kCpmCrunch1Codec = {
    sizeof(OldCrunchState), CpmCrunch1Init, OldCrunchStep,
    /*release=*/nullptr,
    CallRule::UntilDone,
};

extern const CodecType kOldCrunchCodec = {
    sizeof(OldCrunchState), OldCrunchInit, OldCrunchStep,
    /*release=*/nullptr,
    CallRule::UntilDone,
};
