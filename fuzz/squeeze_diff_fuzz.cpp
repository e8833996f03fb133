// Differential fuzz target for the squeeze step: the lookup-table decoder (variant 0) and the
// node-by-node walk (variant 1) on the same input, under the decode driver's call rule, must
// give the same bytes, the same end, the same number of calls and consume the same input.
// Byte 0 picks the read size, byte 1 the output room; the rest is the squeezed stream (the
// layout of squeeze_fuzz, so its inputs serve as seeds).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/squeeze.h"
#include "support/driver_loop.h"

namespace {

constexpr uint16_t WALK_VARIANT = 1;  // the squeeze codec's variant that walks the tree only

struct Outcome {
    std::vector<uint8_t> out;
    StepEnd end;
    uint64_t produced, calls;
    size_t read;               // bytes the source gave
    uint16_t carry, avail;     // and those the codec had not consumed when the run ended
};

Outcome Run(uint16_t variant, const uint8_t* data, size_t size, size_t chunk, uint16_t room)
{
    Outcome o{};
    std::vector<uint8_t> state(kSqueezeCodec.stateSize);
    kSqueezeCodec.init(state.data(), variant);
    std::vector<uint8_t> input(STEP_INPUT_SIZE + STEP_SLACK);
    std::vector<uint8_t> output(room);
    std::unique_ptr<uint8_t[]> handed;
    driver_loop_detail::Source source{data, size, 0, chunk};
    auto sink = [&o](const uint8_t* p, uint16_t n) { o.out.insert(o.out.end(), p, p + n); };
    StepDriver d{};
    d.codec = &kSqueezeCodec;
    d.state = state.data();
    d.source = {driver_loop_detail::Read, nullptr, &source};
    d.sink = {driver_loop_detail::Write<decltype(sink)>, &sink};
    d.input = input.data();
    d.output = output.data();
    d.room = room;
    d.outputLimit = room < 256 ? 1u << 10 : 64u << 10;
    d.inputView = driver_loop_detail::Guarded;  // an over-read past the slack is caught
    d.viewContext = &handed;
    StepDriverStart(d);
    while (!StepDriverCall(d)) {
        if (d.calls > 10'000'000) std::abort();  // a hang
    }
    o.end = d.end;
    o.produced = d.produced;
    o.calls = d.calls;
    o.read = source.pos;
    o.carry = d.carry;
    o.avail = d.avail;
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    static const size_t CHUNKS[] = {1, 2, 3, 7, 64, 1000, 8192, 8192};
    static const uint16_t ROOMS[] = {1, 2, 7, 8192};
    const size_t chunk = CHUNKS[data[0] & 7];
    const uint16_t room = ROOMS[data[1] & 3];
    const Outcome table = Run(0, data + 2, size - 2, chunk, room);
    const Outcome walk = Run(WALK_VARIANT, data + 2, size - 2, chunk, room);
    if (table.end != walk.end || table.produced != walk.produced || table.calls != walk.calls ||
        table.read != walk.read || table.carry != walk.carry || table.avail != walk.avail ||
        table.out != walk.out)
        std::abort();
    return 0;
}
