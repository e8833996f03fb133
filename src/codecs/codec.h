// The one interface every codec offers to the decode driver.
//
// Every codec has one shape, in one .cpp file whose header declares only its descriptors:
// - A state block: a trivially copyable struct, file-local, that holds everything the codec
//   keeps between calls (nothing lives outside it, so streams may run side by side on one
//   thread or on many). It is zero-filled by its allocator; init fills it for a variant. A
//   codec that keeps nothing between calls (stored) has none.
// - A resume point: the state's field resumePoint, of an enum class (CrushResume, ...) that
//   names where the next call continues.
// - A run function, bool XRun(XState&, ..., bool lastInput): for (;;) switch (resumePoint);
//   each case makes progress and moves on, or stores its resume point and returns. It
//   returns true when the entry is finished (its data ended, or is damaged) and false when it
//   waits for more input or room. Hot values live in locals, written back on each return. A
//   fast loop runs only behind a stated bound (input bytes, room, bits held), and the bit
//   budget it rests on is checked by a static_assert on the constants involved.
// - A step wrapper, a CodecStep: takes the call's view (StepCursor), runs, and reports the
//   counts once; it returns 1 when the run returned true.
// - A descriptor, extern const CodecType kXCodec: the state size, init, step, release and
//   call rule; codec selection, tests, fuzz targets and benchmarks reach the codec through
//   it alone.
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
