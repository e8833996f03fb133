// The step driver: moves one entry's data from a source of input chunks through a codec
// into a sink for output blocks, with the call rule every codec is written against.
#pragma once
#include <cstdint>

#include "codecs/codec.h"

constexpr uint16_t STEP_INPUT_SIZE = 8192;  // most bytes handed to one call
constexpr uint16_t STEP_SLACK = 2;          // bytes after the input a codec may read, never use
// Most bytes a good entry may decode past its size: real packers leave up to one record of
// a few hundred bytes after the data (a crunched entry's last 256-byte block).
constexpr uint16_t STEP_OVERRUN = 4096;

struct StepSource {
    // Puts up to `room` further bytes of the entry's data at `to` and returns how many, or
    // a negative status. Sets *last once the entry's data has been given in full; 0 bytes
    // for room above 0 without *last means the data ended early.
    int32_t (*read)(void* context, uint8_t* to, uint16_t room, bool* last);
    // Optional: called after each pass that did not read the last input; a nonzero status
    // stops the run.
    int32_t (*passEnd)(void* context);
    void* context;
};

struct StepSink {
    // Takes `count` bytes and returns how many it took, or a negative status.
    int32_t (*write)(void* context, const uint8_t* bytes, uint16_t count);
    void* context;
};

enum class StepEnd : uint8_t {
    Running,
    Done,        // the codec said done, or its data ended, with the output size in bounds
    InputShort,  // the source ran out before the entry's last byte
    Stalled,     // no progress on a full buffer or on the last input
    Misreport,   // the codec reported more consumed or produced than it had
    SizeShort,   // the codec finished before the declared size
    SizeOver,    // the codec gave more than STEP_OVERRUN bytes beyond the declared size
    Failed,      // the source, the sink or passEnd failed with `status`
};

// One run. The caller fills the first block of fields, then calls StepDriverStart and
// StepDriverCall until it returns true (or StepDriverRun).
struct StepDriver {
    const CodecType* codec;
    void* state;          // initialised state block, or null for a codec without one
    StepSource source;
    StepSink sink;
    uint8_t* input;       // STEP_INPUT_SIZE + STEP_SLACK bytes; carried bytes at its front
    uint8_t* output;      // `room` bytes
    uint16_t room;
    uint64_t outputLimit; // the declared size: output beyond it is not written
    bool exactSize;       // finishing short of outputLimit is SizeShort (else it is a cap)
    bool writeSurplus;    // output past outputLimit (at most STEP_OVERRUN bytes) goes to the sink too
    // Optional: gives the address at which the codec reads a call's `avail` bytes (a copy
    // that ends right after its slack bytes, for tests); null hands over `input` itself.
    const uint8_t* (*inputView)(void* context, const uint8_t* bytes, uint16_t avail);
    void* viewContext;

    // Results.
    StepEnd end;
    int32_t status;       // for Failed: the failing status
    uint64_t produced;    // bytes the codec gave, written or not
    uint64_t calls;       // codec calls made

    // Working values.
    uint16_t carry, avail, at;
    bool last, inPass;
    uint16_t lastOut;     // bytes produced by the latest call
};

void StepDriverStart(StepDriver& d);
// Makes one codec call, reading the next chunk first when a pass begins. True once the run
// has ended (see `end`).
bool StepDriverCall(StepDriver& d);
StepEnd StepDriverRun(StepDriver& d);
