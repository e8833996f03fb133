// The one way tests, fuzz targets and benchmarks step a codec: the library's step driver over
// an entry's bytes held in memory, read at most `chunk` bytes at a time, with output areas
// of `room` bytes and every written block passed to a sink. DriverStream is one stream
// stepped one driver call at a time; DriverLoop runs one to its end, DriverRunCodec first
// prepares the state block as codec selection does, and SteppedStream does that for a stream
// stepped call by call (two of them interleave). With `guard`, every call's input is handed
// over in a heap block that ends right after the two slack bytes, so that a sanitizer catches
// any read further on (fuzz targets; benchmarks leave it off). Header-only: fuzz targets and benchmarks do not link the test harness.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "codecs/codec.h"
#include "codecs/step_driver.h"

namespace driver_loop_detail {

struct Source {
    const uint8_t* data;
    size_t size, pos, chunk;
};

inline int32_t Read(void* context, uint8_t* to, uint16_t room, bool* last)
{
    auto& s = *static_cast<Source*>(context);
    const size_t n = std::min({size_t{room}, s.chunk, s.size - s.pos});
    if (n) std::memcpy(to, s.data + s.pos, n);
    s.pos += n;
    *last = s.pos == s.size;
    return static_cast<int32_t>(n);
}

template <typename Sink>
int32_t Write(void* context, const uint8_t* bytes, uint16_t count)
{
    (*static_cast<Sink*>(context))(bytes, count);
    return count;
}

// A fresh block of exactly the call's bytes and slack, so that its end is the heap block's.
inline const uint8_t* Guarded(void* context, const uint8_t* bytes, uint16_t avail)
{
    auto& handed = *static_cast<std::unique_ptr<uint8_t[]>*>(context);
    handed.reset(new uint8_t[avail + STEP_SLACK]);
    std::memcpy(handed.get(), bytes, avail);
    handed[avail] = 0xA5;
    handed[avail + 1] = 0x5A;
    return handed.get();
}

}  // namespace driver_loop_detail

// How one stream is fed.
struct DriverShape {
    size_t chunk = STEP_INPUT_SIZE;  // most bytes one pass reads (0 reads 1)
    uint16_t room = 8192;            // output room per call
    uint64_t outputLimit = ~uint64_t{0};  // output is cut there; see StepDriver
    bool exactSize = false;          // outputLimit is the declared size the output must reach
    bool guard = false;              // each call's input in a heap block of its own
};

// One codec stream on the step driver. The state block is the caller's, initialised; the
// entry's bytes must outlive the stream. Not copyable: the driver points into it.
class DriverStream {
public:
    // output, when given, is the caller's area of shape.room bytes; otherwise the stream
    // owns one.
    DriverStream(const CodecType& codec, void* state, const uint8_t* data, size_t size,
                 const DriverShape& shape, StepSink sink, uint8_t* output = nullptr)
        : source_{data, size, 0, shape.chunk == 0 ? 1 : shape.chunk},
          input_(STEP_INPUT_SIZE + STEP_SLACK), output_(output ? 0 : shape.room)
    {
        d_.codec = &codec;
        d_.state = state;
        d_.source = {driver_loop_detail::Read, nullptr, &source_};
        d_.sink = sink;
        d_.input = input_.data();
        d_.output = output ? output : output_.data();
        d_.room = shape.room;
        d_.outputLimit = shape.outputLimit;
        d_.exactSize = shape.exactSize;
        if (shape.guard) InputView(driver_loop_detail::Guarded, &handed_);
        StepDriverStart(d_);
    }
    DriverStream(const DriverStream&) = delete;
    DriverStream& operator=(const DriverStream&) = delete;

    // Hands each call's input over at the address `view` gives (see StepDriver::inputView).
    void InputView(const uint8_t* (*view)(void*, const uint8_t*, uint16_t), void* context)
    {
        d_.inputView = view;
        d_.viewContext = context;
    }
    // One codec call; true once the run has ended.
    bool Call() { return StepDriverCall(d_); }
    const StepDriver& Driver() const { return d_; }

private:
    driver_loop_detail::Source source_;
    std::vector<uint8_t> input_, output_;
    std::unique_ptr<uint8_t[]> handed_;
    StepDriver d_{};
};

// Runs one stream to its end. A codec that misreports its counts or never finishes aborts
// the run. Returns the bytes written (the output up to outputLimit).
template <typename Sink>
uint64_t DriverLoop(const CodecType& codec, void* state, const uint8_t* data, size_t size, size_t chunk,
                    uint16_t room, uint64_t outputLimit, Sink&& sink, bool guard = false)
{
    using SinkType = std::remove_reference_t<Sink>;
    DriverShape shape;
    shape.chunk = chunk;
    shape.room = room;
    shape.outputLimit = outputLimit;
    shape.guard = guard;
    DriverStream stream(codec, state, data, size, shape, {driver_loop_detail::Write<SinkType>, &sink});
    while (!stream.Call()) {
        if (stream.Driver().calls > 100'000'000) std::abort();  // a hang
    }
    if (stream.Driver().end == StepEnd::Misreport) std::abort();
    return std::min(stream.Driver().produced, outputLimit);
}

// A codec's state block prepared as codec selection prepares it: zero-filled, of its state
// size, its init run with the variant; its release runs at the end.
class CodecBlock {
public:
    CodecBlock(const CodecType& codec, uint16_t variant) : codec_(codec), block_(codec.stateSize)
    {
        initStatus_ = codec.init ? codec.init(State(), variant) : 0;
    }
    ~CodecBlock()
    {
        if (codec_.release) codec_.release(State());
    }
    CodecBlock(const CodecBlock&) = delete;
    CodecBlock& operator=(const CodecBlock&) = delete;
    void* State() { return block_.empty() ? nullptr : block_.data(); }
    int32_t InitStatus() const { return initStatus_; }  // nonzero: short of memory

private:
    const CodecType& codec_;
    std::vector<uint8_t> block_;
    int32_t initStatus_;
};

template <typename Sink>
uint64_t DriverRunCodec(const CodecType& codec, uint16_t variant, const uint8_t* data, size_t size, size_t chunk,
                        uint16_t room, uint64_t outputLimit, Sink&& sink, bool guard = false)
{
    CodecBlock block(codec, variant);
    if (block.InitStatus() != 0) return 0;
    return DriverLoop(codec, block.State(), data, size, chunk, room, outputLimit, sink, guard);
}

// One stream prepared as codec selection prepares it and stepped one driver call at a time,
// so that a test can interleave the calls of two streams on one thread; the output is
// collected. Every call's input lies in a heap block that ends after its slack bytes.
class SteppedStream {
public:
    // input must outlive the stream. With exactSize, outputLimit is the declared size.
    SteppedStream(const CodecType& codec, uint16_t variant, const std::vector<uint8_t>& input, size_t chunk,
                  uint16_t room, uint64_t outputLimit, bool exactSize)
        : block_(codec, variant), stream_(codec, block_.State(), input.data(), input.size(),
                                          Shape(chunk, room, outputLimit, exactSize), {Collect, &out_})
    {
    }

    int32_t InitStatus() const { return block_.InitStatus(); }
    bool Call() { return stream_.Call(); }  // true once the run has ended
    StepEnd End() const { return stream_.Driver().end; }
    uint64_t Calls() const { return stream_.Driver().calls; }
    const std::vector<uint8_t>& Out() const { return out_; }

private:
    static DriverShape Shape(size_t chunk, uint16_t room, uint64_t outputLimit, bool exactSize)
    {
        DriverShape s;
        s.chunk = chunk;
        s.room = room;
        s.outputLimit = outputLimit;
        s.exactSize = exactSize;
        s.guard = true;
        return s;
    }
    static int32_t Collect(void* context, const uint8_t* bytes, uint16_t count)
    {
        auto& out = *static_cast<std::vector<uint8_t>*>(context);
        out.insert(out.end(), bytes, bytes + count);
        return count;
    }
    std::vector<uint8_t> out_;
    CodecBlock block_;
    DriverStream stream_;
};

// Alternates single driver calls of two streams until both have ended; false when they were
// still running after maxCalls rounds (a hang).
inline bool RunInterleaved(SteppedStream& a, SteppedStream& b, uint64_t maxCalls = 10'000'000)
{
    bool endA = false, endB = false;
    for (uint64_t round = 0; !(endA && endB); ++round) {
        if (round >= maxCalls) return false;
        if (!endA) endA = a.Call();
        if (!endB) endB = b.Call();
    }
    return true;
}
