// ZIP shrinking: LZW codes of 9 to 13 bits packed least significant bit first. Code 256
// announces a control subcode: 1 widens the codes, anything else frees the leaf strings.
#include "codecs/shrink.h"

#include <cstring>
#include <type_traits>

#include "codecs/bytes.h"
#include "codecs/codec.h"

namespace {

constexpr uint16_t FREE_FLAG = 0x8000;  // in prefixOf: the code is free; bits 0-14 link the free list
constexpr uint16_t CODE_MASK = 0x7FFF;
constexpr uint32_t CODE_COUNT = 8192;   // 13-bit codes; also the end of the free list
constexpr uint32_t CONTROL_CODE = 256;
constexpr uint32_t FIRST_STRING = 257;  // lowest code a partial clear examines
constexpr uint32_t MAX_CODE_SIZE = 13;
// A string from a sound dictionary is at most 7936 bytes: one byte per code from 257 up,
// plus its first byte.
constexpr int32_t STACK_SIZE = 8192;

enum class ShrinkResume : int16_t {
    NextCode = 0,   // between codes; bitOffset is where the next one starts in the current byte
    Write = 3,      // the string on the stack is not all written yet
    WholeByte = 5,  // inside a code: a whole further byte is needed
    LastBits = 6,   // inside a code: its last bitOffset bits come from the next byte
};

struct ShrinkState {
    uint16_t controlPending;  // code 256 was read: the next code is a subcode
    uint16_t nextFree;        // head of the free list: the code of the next new string
    uint8_t firstByte;        // first byte of the most recently decoded string
    uint16_t code;            // the code being read, or whose string is being written
    int16_t bitOffset;        // between codes: start bit in the current byte; inside: bits missing
    int16_t codeBitsHave;     // bits of code already assembled
    int16_t stackCount;       // bytes at the end of stack not yet written
    uint16_t oldCode;         // the previous data code
    uint8_t codeSize;
    ShrinkResume resumePoint;
    uint8_t stack[STACK_SIZE];      // the string being written, in output order, at the end
    uint16_t prefixOf[CODE_COUNT];  // used code: its prefix code; free code: FREE_FLAG | next free
    uint8_t suffixOf[CODE_COUNT];   // last byte of each code's string
};
static_assert(std::is_trivially_copyable_v<ShrinkState>);  // lives in a zero-filled block, freed raw
static_assert(sizeof(ShrinkState) <= 65535);

enum class CodeOutcome { Next, Suspend, Done };

// Frees every string below nextFree that is no other string's prefix. The freed codes head
// the free list in ascending order, so new strings fill the lowest freed code first.
// Every code below nextFree is in use (the free list is always ascending), so each masked
// prefix read here is a code below CODE_COUNT.
void ShrinkPartialClear(ShrinkState& s)
{
    const uint32_t end = s.nextFree;
    for (uint32_t k = FIRST_STRING; k < end; ++k) s.prefixOf[k] |= FREE_FLAG;
    for (uint32_t k = FIRST_STRING; k < end; ++k)
        s.prefixOf[s.prefixOf[k] & CODE_MASK] &= static_cast<uint16_t>(~FREE_FLAG);
    uint32_t head = s.nextFree;
    for (uint32_t k = end; k-- > FIRST_STRING;) {
        if (s.prefixOf[k] & FREE_FLAG) {
            s.prefixOf[k] = static_cast<uint16_t>(head | FREE_FLAG);
            head = k;
        }
    }
    s.nextFree = static_cast<uint16_t>(head);
}

// Writes what fits of the stacked string; once it is all written, adds the new string
// (the previous string plus this one's first byte) when a code is free.
CodeOutcome ShrinkWrite(ShrinkState& s, StepCursor& c)
{
    const uint32_t left = static_cast<uint32_t>(s.stackCount);
    const uint32_t n = left < c.Room() ? left : c.Room();
    std::memcpy(c.out, s.stack + STACK_SIZE - left, n);
    c.out += n;
    s.stackCount = static_cast<int16_t>(left - n);
    if (s.stackCount > 0) return CodeOutcome::Suspend;
    if (s.nextFree < CODE_COUNT) {
        const uint16_t next = s.prefixOf[s.nextFree] & CODE_MASK;
        s.prefixOf[s.nextFree] = s.oldCode;
        s.suffixOf[s.nextFree] = s.firstByte;
        s.nextFree = next;
    }
    s.oldCode = s.code;
    return CodeOutcome::Next;
}

CodeOutcome ShrinkCode(ShrinkState& s, uint32_t code, StepCursor& c)
{
    if (s.controlPending) {
        s.controlPending = 0;
        if (code == 1) {
            if (s.codeSize < MAX_CODE_SIZE) ++s.codeSize;  // a request beyond 13 bits does nothing
        } else {
            ShrinkPartialClear(s);
        }
        return CodeOutcome::Next;
    }
    if (code == CONTROL_CODE) {
        s.controlPending = 1;
        return CodeOutcome::Next;
    }
    // Locals: the byte stores below could otherwise alias every state field.
    uint8_t* const bottom = s.stack;
    uint8_t* const top = bottom + STACK_SIZE;
    const uint16_t* const prefixOf = s.prefixOf;
    const uint8_t* const suffixOf = s.suffixOf;
    const uint32_t nextFree = s.nextFree;
    uint8_t* sp = top;
    uint32_t k = code;
    while (k >= 256) {
        // Choice: a chain that leaves the code range has reached a free code, and one that
        // outgrows the stack loops (a partial clear of a damaged dictionary can make both);
        // either ends the entry.
        if (k >= CODE_COUNT || sp == bottom) return CodeOutcome::Done;
        if (k == nextFree) {  // the string this very code defines: previous string + its first byte
            *--sp = s.firstByte;
            k = s.oldCode;
        } else {
            *--sp = suffixOf[k];
            k = prefixOf[k];
        }
    }
    if (sp == bottom) return CodeOutcome::Done;
    s.firstByte = static_cast<uint8_t>(k);
    *--sp = static_cast<uint8_t>(k);
    s.stackCount = static_cast<int16_t>(top - sp);
    s.code = static_cast<uint16_t>(code);
    return ShrinkWrite(s, c);
}

// True when the entry is done. A byte whose high bits begin the next code is not taken
// until that code has used them.
bool ShrinkRun(ShrinkState& s, StepCursor& c, bool lastInput)
{
    for (;;) {
        uint32_t code = 0;
        switch (s.resumePoint) {
        case ShrinkResume::Write:
            if (ShrinkWrite(s, c) == CodeOutcome::Suspend) return false;
            s.resumePoint = ShrinkResume::NextCode;
            continue;
        case ShrinkResume::NextCode:
            if (c.in == c.inEnd) return lastInput;  // done even when the output is full
            if (c.out == c.outEnd) return false;
            if (c.InLeft() >= 3) {
                // bitOffset + codeSize is at most 20 bits: all within these three bytes.
                const uint32_t v = LoadLe32(c.in);  // the fourth byte may be a slack byte
                code = (v >> s.bitOffset) & ((1u << s.codeSize) - 1);
                const uint32_t end = static_cast<uint32_t>(s.bitOffset) + s.codeSize;
                c.in += end >> 3;
                s.bitOffset = static_cast<int16_t>(end & 7);
                break;
            }
            s.code = static_cast<uint16_t>(*c.in++ >> s.bitOffset);
            s.codeBitsHave = static_cast<int16_t>(8 - s.bitOffset);
            s.bitOffset = static_cast<int16_t>(s.codeSize - s.codeBitsHave);
            s.resumePoint = s.bitOffset >= 8 ? ShrinkResume::WholeByte : ShrinkResume::LastBits;
            continue;
        case ShrinkResume::WholeByte:
            if (c.in == c.inEnd) return lastInput;
            s.code = static_cast<uint16_t>(s.code | *c.in++ << s.codeBitsHave);
            s.codeBitsHave = static_cast<int16_t>(s.codeBitsHave + 8);
            s.bitOffset = static_cast<int16_t>(s.bitOffset - 8);
            s.resumePoint = ShrinkResume::LastBits;
            [[fallthrough]];
        case ShrinkResume::LastBits:
            if (s.bitOffset > 0) {
                if (c.in == c.inEnd) return lastInput;
                s.code = static_cast<uint16_t>(
                    s.code | (*c.in & ((1u << s.bitOffset) - 1)) << s.codeBitsHave);
            }
            code = s.code;
            s.resumePoint = ShrinkResume::NextCode;
            break;
        }
        switch (ShrinkCode(s, code, c)) {
        case CodeOutcome::Next:
            break;
        case CodeOutcome::Suspend:
            s.resumePoint = ShrinkResume::Write;
            return false;
        case CodeOutcome::Done:
            c.in = c.inEnd;  // the rest of the entry cannot be decoded
            return true;
        }
    }
}

int32_t ShrinkInit(void* state, uint16_t /*variant*/)
{
    auto& s = *static_cast<ShrinkState*>(state);
    for (uint32_t c = CODE_COUNT - 1; c >= 256; --c)
        s.prefixOf[c] = static_cast<uint16_t>((c + 1) | FREE_FLAG);
    for (uint32_t c = 0; c < 256; ++c) {
        s.prefixOf[c] = 0;
        s.suffixOf[c] = static_cast<uint8_t>(c);
    }
    s.codeSize = 9;
    s.nextFree = 256;
    s.bitOffset = 0;
    s.resumePoint = ShrinkResume::NextCode;
    s.controlPending = 0;
    return 0;
}

int32_t ShrinkStep(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                   void* state, int32_t lastInput)
{
    auto& s = *static_cast<ShrinkState*>(state);
    StepCursor c(in, *inCount, out, *outCount);
    const bool done = ShrinkRun(s, c, lastInput != 0);
    *inCount = c.Consumed();
    *outCount = c.Produced();
    return done ? 1 : 0;
}

}  // namespace

extern const CodecType kShrinkCodec = {
    sizeof(ShrinkState), ShrinkInit, ShrinkStep,
    /*release=*/nullptr,
    CallRule::UntilDone,
};
