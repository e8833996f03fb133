// The library's step driver for fuzz targets and benchmarks, which do not link the test
// harness: reads of at most `chunk` bytes, output areas of `room` bytes, output cut at
// `outputLimit` (at most 16 further bytes are stepped through), every written block to
// `sink`. A codec that misreports its counts or never finishes aborts the run. With
// `guard`, every call's input is handed over in a heap block that ends right after the two
// slack bytes, so that a sanitizer catches any read further on (fuzz targets; benchmarks
// leave it off). Header-only.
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

template <typename Sink>
uint64_t DriverLoop(const CodecType& codec, void* state, const uint8_t* data, size_t size, size_t chunk,
                    uint16_t room, uint64_t outputLimit, Sink&& sink, bool guard = false)
{
    using SinkType = std::remove_reference_t<Sink>;
    std::vector<uint8_t> input(STEP_INPUT_SIZE + STEP_SLACK);
    std::vector<uint8_t> output(room);
    std::unique_ptr<uint8_t[]> handed;
    driver_loop_detail::Source source{data, size, 0, chunk == 0 ? 1 : chunk};

    StepDriver d{};
    d.codec = &codec;
    d.state = state;
    d.source = {driver_loop_detail::Read, nullptr, &source};
    d.sink = {driver_loop_detail::Write<SinkType>, &sink};
    d.input = input.data();
    d.output = output.data();
    d.room = room;
    d.outputLimit = outputLimit;
    d.exactSize = false;
    if (guard) {
        d.inputView = driver_loop_detail::Guarded;
        d.viewContext = &handed;
    }
    StepDriverStart(d);
    while (!StepDriverCall(d)) {
        if (d.calls > 100'000'000) std::abort();  // a hang
    }
    if (d.end == StepEnd::Misreport) std::abort();
    return std::min(d.produced, outputLimit);
}

template <typename Sink>
uint64_t DriverLoop(CodecStep step, void* state, const uint8_t* data, size_t size, size_t chunk,
                    uint16_t room, uint64_t outputLimit, Sink&& sink, bool groupRule = false,
                    bool guard = false)
{
    const CodecType codec{0, nullptr, step, nullptr, groupRule ? CallRule::WhileGroup : CallRule::UntilDone};
    return DriverLoop(codec, state, data, size, chunk, room, outputLimit, sink, guard);
}

// One stream of a codec prepared as codec selection prepares it: a zero-filled block of its
// state size, its init with the variant, and its release at the end.
template <typename Sink>
uint64_t DriverRunCodec(const CodecType& codec, uint16_t variant, const uint8_t* data, size_t size, size_t chunk,
                        uint16_t room, uint64_t outputLimit, Sink&& sink, bool guard = false)
{
    std::vector<uint8_t> state(codec.stateSize);
    void* block = state.empty() ? nullptr : state.data();
    if (codec.init && codec.init(block, variant) != 0) return 0;  // short of memory
    const uint64_t produced = DriverLoop(codec, block, data, size, chunk, room, outputLimit, sink, guard);
    if (codec.release) codec.release(block);
    return produced;
}
