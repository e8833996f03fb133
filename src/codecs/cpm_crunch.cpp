// Crunch 2.x: LZW with codes read most significant bit first, 9 bits wide at the start and
// one bit wider each time the codes of a width are nearly used up, up to 12 bits. Codes 256
// to 259 are reserved: end of data, table reset, and two fillers. Once the table is full a
// new string takes the place of the first code on its hash chain that was made but never
// used, so the decoder keeps the compressor's hash table of where each code was placed. The
// decoded bytes then pass through RLE90 expansion. What follows the end code (the checksum,
// the rest of the record) is not read.
#include "codecs/cpm_crunch.h"

#include <cstring>
#include <type_traits>

#include "codecs/bit_reader.h"
#include "codecs/codec.h"
#include "codecs/rle90.h"

namespace {

constexpr int CRUNCH2_ENTRIES = 4096;
constexpr int CRUNCH2_SLOTS = 5003;               // the compressor's hash table, a prime
constexpr uint16_t CRUNCH2_EMPTY = 0x8000;        // a hash slot that holds no code
constexpr uint16_t CRUNCH2_NO_PRED = 0x3FFF;      // the prefix of a single byte
constexpr uint16_t CRUNCH2_RESERVED_PRED = 0x7FFF;
constexpr uint16_t CRUNCH2_USED = 0x2000;         // set on a code once it has been read
constexpr uint16_t CRUNCH2_PRED_MASK = 0x0FFF;
constexpr int CRUNCH2_END = 256;
constexpr int CRUNCH2_RESET = 257;
constexpr int CRUNCH2_FILLER = 258;               // 258 and 259
constexpr int CRUNCH2_FIRST_BITS = 9;
constexpr int CRUNCH2_MAX_BITS = 12;

enum class Crunch2Resume : int16_t {  // where the next call continues
    Code = 0,   // at a code boundary
    Stack = 1,  // decoded bytes still on the stack
    Run = 2,    // an RLE90 run still to be written, then the stack
    // The data is damaged, or ended before its end code: nothing more is taken or given,
    // so the driver ends the run as stalled rather than as a whole entry.
    Damaged = 3,
};

struct CpmCrunchState {
    uint64_t bitBuf;       // the next bits of the stream, the first in bit 63
    int16_t bitCount;
    uint16_t entry;        // next code to assign
    uint16_t lastPred;     // the code before the current one; CRUNCH2_NO_PRED after a reset
    uint16_t stackCount;   // bytes on the stack still to be written
    uint8_t codeBits;
    uint8_t full;          // 2 once every code is assigned: new strings then reassign codes
    uint8_t skipEnter;     // the next code makes no new string (first after a reset, KwKwK)
    uint8_t firstChar;     // first byte of the most recently decoded string
    RleState rle;
    Crunch2Resume resumePoint;
    uint16_t pred[CRUNCH2_ENTRIES];  // prefix code, with CRUNCH2_USED once read
    uint8_t suffix[CRUNCH2_ENTRIES];
    uint16_t slot[CRUNCH2_SLOTS];    // hash slot -> code
    uint8_t stack[CRUNCH2_ENTRIES];  // decoded string, last byte first
};
static_assert(std::is_trivially_copyable_v<CpmCrunchState>);  // lives in a zero-filled block, freed raw
static_assert(sizeof(CpmCrunchState) <= 65535);

// The first slot of a string's hash chain; the chain steps by this value minus the table size.
inline int Crunch2Hash(uint16_t pred, uint8_t suffix)
{
    return ((((pred >> 4) & 0xFF) ^ suffix) | ((pred & 0xF) << 8)) + 1;
}

inline int Crunch2NextSlot(int at, int start)
{
    at += start - CRUNCH2_SLOTS;
    return at < 0 ? at + CRUNCH2_SLOTS : at;
}

// Assigns the next code to (pred, suffix), placing it on its hash chain as the compressor
// did, and widens the codes when one code of the width remains (the compressor writes each
// code before it adds the string the next one makes).
void Crunch2Enter(CpmCrunchState& s, uint16_t pred, uint8_t suffix)
{
    if (s.entry >= CRUNCH2_ENTRIES) return;
    const int start = Crunch2Hash(pred, suffix);
    int at = start;
    // The step and the prime table size reach every slot, and fewer codes than slots exist.
    for (int tries = 0; s.slot[at] != CRUNCH2_EMPTY; ++tries) {
        if (tries == CRUNCH2_SLOTS) return;
        at = Crunch2NextSlot(at, start);
    }
    s.slot[at] = s.entry;
    s.pred[s.entry] = pred;
    s.suffix[s.entry] = suffix;
    ++s.entry;
    if (s.entry >= (1u << s.codeBits) - 1) {
        if (s.codeBits < CRUNCH2_MAX_BITS) ++s.codeBits;
        else ++s.full;
    }
}

// With the table full: the first code on the string's hash chain that was never read
// takes the string; none on the chain, no string is kept.
void Crunch2Reassign(CpmCrunchState& s, uint16_t pred, uint8_t suffix)
{
    const int start = Crunch2Hash(pred, suffix);
    int at = start;
    for (int tries = 0; tries < CRUNCH2_SLOTS && s.slot[at] != CRUNCH2_EMPTY; ++tries) {
        const uint16_t code = s.slot[at];
        if (code < CRUNCH2_ENTRIES && !(s.pred[code] & CRUNCH2_USED)) {
            s.pred[code] = pred;
            s.suffix[code] = suffix;
            return;
        }
        at = Crunch2NextSlot(at, start);
    }
}

void Crunch2TableStart(CpmCrunchState& s)
{
    s.entry = 0;
    s.full = 0;
    s.codeBits = CRUNCH2_FIRST_BITS;
    s.skipEnter = 1;
    s.lastPred = CRUNCH2_NO_PRED;
    for (uint16_t& at : s.slot) at = CRUNCH2_EMPTY;
    for (int b = 0; b < 256; ++b) Crunch2Enter(s, CRUNCH2_NO_PRED, static_cast<uint8_t>(b));
    for (int i = 0; i < 4; ++i) Crunch2Enter(s, CRUNCH2_RESERVED_PRED, 0);
}

// Puts the string of `code` on the stack and updates the table as the compressor did.
// False when the code cannot be decoded: the data is damaged.
bool Crunch2Decode(CpmCrunchState& s, int code)
{
    const bool full = s.full == 2;  // the strategy is chosen before the code can add a string
    if (code >= s.entry) {
        // The string the compressor is about to make: the previous one plus its first byte.
        if (code != s.entry || s.lastPred == CRUNCH2_NO_PRED || full) return false;
        s.skipEnter = 1;
        Crunch2Enter(s, s.lastPred, s.firstChar);
        if (code >= s.entry) return false;
    }
    s.pred[code] |= CRUNCH2_USED;
    size_t sp = 0;
    int at = code;
    while (at > 255) {
        // Reassigned codes can form a loop; a sound chain is shorter than the table.
        if (sp >= CRUNCH2_ENTRIES - 1) return false;
        s.stack[sp++] = s.suffix[at];
        at = s.pred[at] & CRUNCH2_PRED_MASK;
    }
    s.firstChar = s.suffix[at];
    s.stack[sp++] = s.firstChar;
    s.stackCount = static_cast<uint16_t>(sp);
    if (full) {
        Crunch2Reassign(s, s.lastPred, s.firstChar);
    } else if (s.skipEnter) {
        s.skipEnter = 0;
    } else {
        Crunch2Enter(s, s.lastPred, s.firstChar);
    }
    return true;
}

// Returns true when the entry is finished.
bool Crunch2Run(CpmCrunchState& s, StepCursor& c, bool lastInput)
{
    MsbBitReader r{s.bitBuf, static_cast<uint32_t>(s.bitCount), c.in, c.inEnd};
    auto keep = [&](Crunch2Resume resume) {
        s.bitBuf = r.count == 0 ? 0 : r.bits & ~(~uint64_t{0} >> r.count);
        s.bitCount = static_cast<int16_t>(r.count);
        s.resumePoint = resume;
        c.in = r.in;
        return false;
    };
    auto finish = [&]() {
        c.in = c.inEnd;
        return true;
    };
    for (;;) {
        switch (s.resumePoint) {
        case Crunch2Resume::Code: {
            if (c.out == c.outEnd) return keep(Crunch2Resume::Code);
            if (!r.Need(s.codeBits)) return keep(lastInput ? Crunch2Resume::Damaged : Crunch2Resume::Code);
            const int code = static_cast<int>(r.Peek(s.codeBits));
            r.Drop(s.codeBits);
            if (code == CRUNCH2_END) return finish();
            if (code == CRUNCH2_RESET) {
                Crunch2TableStart(s);
                break;
            }
            if (code == CRUNCH2_FILLER || code == CRUNCH2_FILLER + 1) break;  // the previous code stays
            if (!Crunch2Decode(s, code)) return keep(Crunch2Resume::Damaged);
            s.lastPred = static_cast<uint16_t>(code);
            s.resumePoint = Crunch2Resume::Stack;
            break;
        }
        case Crunch2Resume::Stack: {
            size_t sp = s.stackCount;
            const StackWrite w = RleWriteStack(s.rle, s.stack, sp, c.out, c.outEnd);
            s.stackCount = static_cast<uint16_t>(sp);
            if (w == StackWrite::OutputFull) return keep(Crunch2Resume::Stack);
            if (w == StackWrite::RunPending) return keep(Crunch2Resume::Run);
            s.resumePoint = Crunch2Resume::Code;
            break;
        }
        case Crunch2Resume::Run:
            if (!RleFlush(s.rle, c.out, c.outEnd)) return keep(Crunch2Resume::Run);
            s.resumePoint = Crunch2Resume::Stack;
            break;
        case Crunch2Resume::Damaged: return keep(Crunch2Resume::Damaged);
        }
    }
}

int32_t CpmCrunchInit(void* state, uint16_t /*variant*/)
{
    auto& s = *static_cast<CpmCrunchState*>(state);
    Crunch2TableStart(s);
    s.bitBuf = 0;
    s.bitCount = 0;
    s.stackCount = 0;
    s.rle = RleState{};
    s.resumePoint = Crunch2Resume::Code;
    return 0;
}

int32_t CpmCrunchStep(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount, void* state,
                      int32_t lastInput)
{
    auto& s = *static_cast<CpmCrunchState*>(state);
    StepCursor c(in, *inCount, out, *outCount);
    const bool done = Crunch2Run(s, c, lastInput != 0);
    *inCount = c.Consumed();
    *outCount = c.Produced();
    return done ? 1 : 0;
}

}  // namespace

extern const CodecType kCpmCrunchCodec = {
    sizeof(CpmCrunchState), CpmCrunchInit, CpmCrunchStep,
    /*release=*/nullptr,  // nothing owned beyond the state block
    CallRule::UntilDone,
};
