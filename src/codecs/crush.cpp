// PAK crushing: LZW with codes as narrow as the table allows, an adaptive literal flag,
// least-recently-used replacement once the table is full, then RLE90.
#include "codecs/crush.h"

#include <type_traits>

#include "codecs/bit_reader.h"
#include "codecs/codec.h"
#include "codecs/rle90.h"

namespace {

constexpr uint32_t CRUSH_LAST_ENTRY = 7935;       // entries 1 to 7935; 0 is the end code
constexpr uint32_t CRUSH_SLOTS = CRUSH_LAST_ENTRY + 1;
constexpr int CRUSH_HISTORY = 500;                // symbols the code/literal ratio looks at
constexpr int CRUSH_FLAG_THRESHOLD = 375;         // codes among them that drop the flag bit

enum class CrushResume : int16_t {  // where the next call continues
    Symbol = 0,  // at a symbol boundary
    Write = 3,   // a decoded string still on the stack
    Run = 4,     // RLE90 run still to be written, then the rest of the string
};

// A symbol value v: v < 0 the literal byte -(v + 1), 0 the end of data, v > 0 an entry.
struct CrushState {
    uint8_t codeBits;     // width of a code; grows from 1 to 13
    uint8_t flagMode;     // symbols carry a literal/code flag bit
    uint8_t firstChar;    // first byte of the most recently decoded string
    uint32_t widthLimit;  // when lastIndex reaches this, codeBits grows
    uint32_t lastIndex;   // highest entry assigned so far
    uint32_t lruPos;      // where the replacement scan last stopped
    int16_t prevCode;     // the previous symbol; 0 before the first
    int16_t value;        // the symbol being written
    int16_t stackCount;   // bytes of the decoded string still to write
    int16_t codeCount;    // table codes among the last 500 symbols
    int16_t historyPos;   // next slot of history
    RleState rle;
    uint32_t bitBuf;      // input bits taken but not yet used, low bit next
    int16_t bitCount;
    CrushResume resumePoint;
    uint8_t stack[CRUSH_SLOTS];    // the decoded string, last byte first
    int16_t prefix[CRUSH_SLOTS];   // symbol value of each entry's prefix
    uint8_t suffix[CRUSH_SLOTS];   // last byte of each entry
    uint8_t age[CRUSH_SLOTS];      // recency counter of each entry
    uint8_t history[CRUSH_HISTORY];  // 1 where that symbol was a table code
};
static_assert(std::is_trivially_copyable_v<CrushState>);  // lives in a zero-filled block, freed raw
static_assert(sizeof(CrushState) <= 65535);

uint32_t CrushWidthLimit(const CrushState& s)
{
    // Without the flag, literals take the 256 lowest numbers, so codes reach 256 less far.
    return (1u << s.codeBits) - (s.flagMode ? 0u : 256u);
}

// The least recently used entry, by age: the scan lowers every age it passes and stops
// early at the first entry that reaches 0.
uint32_t CrushVictimFind(CrushState& s)
{
    uint32_t best = 257;
    uint32_t victim = 0;
    uint32_t t = s.lruPos;
    do {
        t = t + 1 == CRUSH_SLOTS ? 1 : t + 1;
        if (s.age[t] < best) {
            victim = t;
            best = s.age[t];
        }
        --s.age[t];
    } while (s.age[t] != 0 && t != s.lruPos);
    s.lruPos = t;
    return victim;
}

// The table update that follows every symbol from the second on.
void CrushTableUpdate(CrushState& s)
{
    const bool isCode = s.value > 0;
    if (s.history[s.historyPos]) --s.codeCount;
    s.history[s.historyPos] = isCode ? 1 : 0;
    if (isCode) ++s.codeCount;
    if (++s.historyPos == CRUSH_HISTORY) s.historyPos = 0;

    const uint8_t wantFlag = s.codeCount < CRUSH_FLAG_THRESHOLD ? 1 : 0;
    if (wantFlag != s.flagMode) {
        s.flagMode = wantFlag;
        s.widthLimit = CrushWidthLimit(s);
    }

    uint32_t entry;
    if (s.lastIndex == CRUSH_LAST_ENTRY) {
        entry = CrushVictimFind(s);
    } else {
        entry = ++s.lastIndex;
        if (s.lastIndex >= s.widthLimit) {
            ++s.codeBits;
            s.widthLimit = CrushWidthLimit(s);
        }
    }
    s.prefix[entry] = s.prevCode;
    s.suffix[entry] = s.firstChar;
    s.age[entry] = 2;
}

// Pushes the string of s.value onto the stack. False when its chain is longer than any
// real string can be: replaced entries of damaged data can form a loop.
bool CrushStringDecode(CrushState& s)
{
    int32_t t = s.value;
    int32_t count = 0;
    if (t > 0 && static_cast<uint32_t>(t) > s.lastIndex) t = 0;  // not assigned: byte 0xFF
    while (t > 0) {
        if (count == static_cast<int32_t>(CRUSH_LAST_ENTRY)) return false;
        s.age[t] = 4;
        s.stack[count++] = s.suffix[t];
        t = s.prefix[t];
        // Only damaged data names a prefix beyond the assigned entries.
        if (t > 0 && static_cast<uint32_t>(t) > s.lastIndex) t = 0;
    }
    s.firstChar = static_cast<uint8_t>(-(t + 1));
    s.stack[count++] = s.firstChar;
    s.stackCount = static_cast<int16_t>(count);
    return true;
}

// Returns true when the entry is finished.
bool CrushRun(CrushState& s, StepCursor& c, bool lastInput)
{
    for (;;) {
        switch (s.resumePoint) {
        case CrushResume::Symbol: {
            // Bits still in bitBuf may hold more symbols, so a full output area never ends
            // the entry; the next call goes on.
            if (c.out == c.outEnd) return false;
            LsbBitReader b{s.bitBuf, static_cast<uint32_t>(s.bitCount), c.in, c.inEnd};
            // At most a flag bit and a 13-bit code are needed; topping up to 25 or more
            // bits keeps the buffer within 32.
            b.Pull(25);
            c.in = b.in;
            uint32_t width = s.codeBits;
            if (s.flagMode) width = 1 + (b.Peek(1) ? s.codeBits : 8);
            if (b.count < width) {
                s.bitBuf = static_cast<uint32_t>(b.bits);
                s.bitCount = static_cast<int16_t>(b.count);
                return lastInput;  // a symbol cut off by the end of the data ends it
            }
            int32_t v;
            if (s.flagMode) {
                const uint32_t field = b.Peek(width) >> 1;
                v = b.Peek(1) ? static_cast<int32_t>(field)
                              : -static_cast<int32_t>(field + 1);
            } else {
                v = static_cast<int32_t>(b.Peek(width)) - 256;
            }
            b.Drop(width);
            s.bitBuf = static_cast<uint32_t>(b.bits);
            s.bitCount = static_cast<int16_t>(b.count);
            if (v == 0) {
                c.in = c.inEnd;
                return true;
            }
            s.value = static_cast<int16_t>(v);
            if (!CrushStringDecode(s)) {
                c.in = c.inEnd;
                return true;
            }
            s.resumePoint = CrushResume::Write;
            break;
        }
        case CrushResume::Run:
            if (!RleFlush(s.rle, c.out, c.outEnd)) return false;
            s.resumePoint = CrushResume::Write;
            break;
        case CrushResume::Write: {
            size_t sp = static_cast<size_t>(s.stackCount);
            const StackWrite w = RleWriteStack(s.rle, s.stack, sp, c.out, c.outEnd);
            s.stackCount = static_cast<int16_t>(sp);
            if (w == StackWrite::OutputFull) return false;
            if (w == StackWrite::RunPending) {
                s.resumePoint = CrushResume::Run;
                return false;
            }
            if (s.prevCode != 0) CrushTableUpdate(s);
            s.prevCode = s.value;
            s.resumePoint = CrushResume::Symbol;
            break;
        }
        }
    }
}

int32_t CrushInit(void* state, uint16_t /*variant*/)
{
    auto& s = *static_cast<CrushState*>(state);
    for (uint8_t& h : s.history) h = 0;
    s.historyPos = 0;
    s.codeCount = 0;
    s.stackCount = 0;
    s.codeBits = 1;
    s.widthLimit = 2;
    s.flagMode = 1;
    s.lastIndex = 0;
    s.prevCode = 0;
    s.lruPos = 1;
    s.rle.markerSeen = 0;
    s.bitBuf = 0;
    s.bitCount = 0;
    s.resumePoint = CrushResume::Symbol;
    return 0;
}

int32_t CrushStep(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                  void* state, int32_t lastInput)
{
    auto& s = *static_cast<CrushState*>(state);
    StepCursor c(in, *inCount, out, *outCount);
    const bool done = CrushRun(s, c, lastInput != 0);
    *inCount = c.Consumed();
    *outCount = c.Produced();
    return done ? 1 : 0;
}

}  // namespace

extern const CodecType kCrushCodec = {
    sizeof(CrushState), CrushInit, CrushStep,
    /*release=*/nullptr,
    CallRule::UntilDone,
};
