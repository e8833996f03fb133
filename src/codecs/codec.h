// The one interface every codec offers to the decode driver.
#pragma once
#include <cstdint>

// Called repeatedly until it returns nonzero (done). On entry *inCount holds the bytes
// available at in and *outCount the room at out; on return they hold the bytes consumed
// (from the front) and produced. Bytes not consumed are handed back on the next call.
// lastInput is nonzero when the available bytes include the entry's last byte. Two slack
// bytes after the available input may be read but never count as input.
using CodecStep = int32_t (*)(const uint8_t* in, uint16_t* inCount, uint8_t* out,
                              uint16_t* outCount, void* state, int32_t lastInput);

// A plain view over one step call's buffers: the codecs' way to report counts once.
struct StepCursor {
    const uint8_t* in;
    const uint8_t* inEnd;
    uint8_t* out;
    uint8_t* outEnd;
    const uint8_t* inStart;
    uint8_t* outStart;

    StepCursor(const uint8_t* input, uint16_t inCount, uint8_t* output, uint16_t outCount)
        : in(input), inEnd(input + inCount), out(output), outEnd(output + outCount),
          inStart(input), outStart(output) {}
    uint32_t InLeft() const { return static_cast<uint32_t>(inEnd - in); }
    uint32_t Room() const { return static_cast<uint32_t>(outEnd - out); }
    uint16_t Consumed() const { return static_cast<uint16_t>(in - inStart); }
    uint16_t Produced() const { return static_cast<uint16_t>(out - outStart); }
};

// Which call-again rule the driver applies after a call.
enum class CallRule : uint8_t {
    UntilDone,  // once the last input is in, call again until the codec says done
    WhileGroup, // call again while the codec takes part of its input and produces output
                // (the dynamic LZW codec reads its codes in groups)
};

// The one record codec selection needs for a codec. init runs on the zero-filled state
// block of stateSize bytes with the method's variant and returns 0, or nonzero when the
// codec is short of memory (nothing is left allocated then); it is null for a codec
// without state. release frees what init allocated beyond the block, or is null when there
// is nothing. Each codec header declares its descriptor (kInflateCodec, ...).
struct CodecType {
    uint32_t stateSize;
    int32_t (*init)(void* state, uint16_t variant);
    CodecStep step;
    void (*release)(void* state);
    CallRule callRule;
};
