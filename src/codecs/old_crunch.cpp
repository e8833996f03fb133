// The first form of ARC crunching: 12-bit LZW codes that name slots of a 4096-slot hashed
// string table, which the decoder fills the same way the compressor did, with either the
// mid-square or the multiplicative hash; optionally followed by RLE90 expansion. Crunch 1.x of
// CP/M is the mid-square form with RLE90 and slot 0 kept for the end code.
#include "codecs/old_crunch.h"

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

struct CrunchEntry {
    int16_t pred;      // slot of the string's prefix; -1 for a single byte
    int16_t next;      // next slot of this slot's collision list; 0 ends it
    uint8_t follower;  // last byte of the string
    uint8_t used;
};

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
};
static_assert(std::is_trivially_copyable_v<OldCrunchState>);  // lives in a zero-filled block, freed raw
static_assert(sizeof(OldCrunchState) <= 65535);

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
    if (s.table[h].used) {
        int last = h;
        while (s.table[last].next > 0) last = s.table[last].next;  // lists only ever gain free slots: no cycle
        int probe = (last + CRUNCH_PROBE_STEP) & CRUNCH_SLOT_MASK;
        for (int tries = 0; s.table[probe].used; ++tries) {
            if (tries == CRUNCH_SLOTS) return;  // a full table: the string is not stored
            probe = (probe + 1) & CRUNCH_SLOT_MASK;
        }
        s.table[last].next = static_cast<int16_t>(probe);
        h = probe;
    }
    CrunchEntry& e = s.table[h];
    e.used = 1;
    e.next = 0;
    e.pred = static_cast<int16_t>(pred);
    e.follower = static_cast<uint8_t>(follower);
}

// Decodes until the output is full, the input runs out or the stream ends. True when done.
bool OldCrunchRun(OldCrunchState& s, StepCursor& c, bool last)
{
    const uint8_t* in = c.in;
    const uint8_t* const inEnd = c.inEnd;
    uint8_t* out = c.out;
    uint8_t* const outEnd = c.outEnd;
    int code = s.code;
    int oldCode = s.oldCode;
    int pendingBits = s.pendingBits;
    size_t sp = static_cast<size_t>(s.stackCount);
    uint8_t lastChar = s.lastChar;
    RleState rle = s.rle;
    const bool rleOn = s.rleEnabled != 0;
    CrunchEntry* const table = s.table;
    uint8_t* const stack = s.stack;

    auto keep = [&](CrunchResume resume) {
        s.code = static_cast<int16_t>(code);
        s.oldCode = static_cast<int16_t>(oldCode);
        s.pendingBits = static_cast<int16_t>(pendingBits);
        s.stackCount = static_cast<int16_t>(sp);
        s.lastChar = lastChar;
        s.rle = rle;
        s.resumePoint = resume;
        c.in = in;
        c.out = out;
        return false;
    };
    // The stream ends: all input counts as consumed. With an end code in the data, ending
    // anywhere else is damage.
    auto finish = [&]() {
        if (s.endCode) return keep(CrunchResume::Damaged);
        c.in = inEnd;
        c.out = out;
        return true;
    };
    auto endCode = [&]() {
        c.in = inEnd;
        c.out = out;
        return true;
    };

    // The resume point is a working value too: kept in a local while the call runs, and
    // stored by keep().
    CrunchResume at = s.resumePoint;
    for (;;) {
        switch (at) {
        case CrunchResume::Start:
        case CrunchResume::Code:
            // A lone byte or half byte at the end of the data is ignored.
            if (in == inEnd) return last ? finish() : keep(CrunchResume::Code);
            if (pendingBits >= 0) {
                code = pendingBits << 8 | *in++;
                pendingBits = -1;
                if (code == 0 && s.endCode) return endCode();
                at = CrunchResume::Decode;
                break;
            }
            pendingBits = *in++;
            [[fallthrough]];
        case CrunchResume::SecondByte: {
            if (in == inEnd) return last ? finish() : keep(CrunchResume::SecondByte);
            const int b = *in++;
            code = pendingBits << 4 | b >> 4;
            pendingBits = b & 15;
            if (code == 0 && s.endCode) return endCode();
            [[fallthrough]];
        }
        case CrunchResume::Decode: {
            int t = code;
            sp = 0;
            if (!table[t].used) {
                // The string of the previous code plus its own first byte.
                if (oldCode < 0) return finish();  // invalid data ends the stream
                t = oldCode;
                stack[sp++] = lastChar;
                if (!table[t].used) return finish();
            }
            while (table[t].pred != CRUNCH_NO_PRED) {
                // Chains grow by one slot per addition, so this bound is never reached by
                // any table; it only keeps the stack safe on principle.
                if (sp >= CRUNCH_STACK - 1) return finish();
                stack[sp++] = table[t].follower;
                t = table[t].pred;
            }
            lastChar = table[t].follower;
            stack[sp++] = lastChar;
            [[fallthrough]];
        }
        case CrunchResume::Stack: {
            const StackWrite w = rleOn ? RleWriteStack(rle, stack, sp, out, outEnd)
                                       : WriteStack(stack, sp, out, outEnd);
            if (w == StackWrite::OutputFull) return keep(CrunchResume::Stack);
            if (w == StackWrite::RunPending) return keep(CrunchResume::Run);
            if (s.freeLeft > 0 && oldCode >= 0) {
                CrunchAdd(s, oldCode, lastChar);
                // Choice: a previous-string code whose string was stored in another slot
                // means the data does not match the table; the stream ends as finished.
                if (!table[code].used) return finish();
                --s.freeLeft;
            }
            oldCode = code;
            if (out == outEnd) {
                if (in == inEnd && last) return finish();
                return keep(CrunchResume::Start);
            }
            at = CrunchResume::Start;
            break;
        }
        case CrunchResume::Run:
            if (!RleFlush(rle, out, outEnd)) return keep(CrunchResume::Run);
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
    for (CrunchEntry& e : s.table) {
        e.used = 0;
        e.next = 0;
        e.follower = 0;
    }
    if (s.endCode) {
        s.table[0].used = 1;
        s.table[0].pred = CRUNCH_NO_PRED;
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
