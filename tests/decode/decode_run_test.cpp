// The decode run's call rules and how it measures the output, with scripted codecs.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "codecs/stored_packed.h"
#include "check/crc.h"
#include "decode/decode.h"
#include "vldunarc.h"
#include "support/archive_builder.h"
#include "support/fixtures.h"

namespace {

// What one codec call was offered, noted before the script runs, because the script overwrites the
// count with what it took.
struct StepCall {
    uint16_t avail;
    int32_t lastInput;
};

// A codec whose every answer comes from the test.
struct Script {
    // Gets the step arguments without the state pointer. Returns 0 to go on or 1 to say it is
    // done, and must set both counts to what it took and gave; a count left alone means that all
    // of it was used.
    std::function<int32_t(const uint8_t*, uint16_t*, uint8_t*, uint16_t*, int32_t)> fn;
    std::vector<StepCall> calls;
};
// The codec table holds a plain function pointer, which cannot carry a script with captures, so
// the script in use is reached through this global. It is set only while Drive is inside
// DecodeRun, and ScriptStep dereferences it unchecked.
Script* g_script = nullptr;

int32_t ScriptStep(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount, void*, int32_t last)
{
    // Must come before the script call: `*inCount` still holds the bytes on offer here, and the
    // taken count afterwards.
    g_script->calls.push_back({*inCount, last});
    return g_script->fn(in, inCount, out, outCount, last);
}

struct RunResult {
    int32_t status;
    DecodeEnd end;
    Bytes output;
    uint32_t crc;
    uint64_t produced;
};

// The stored bytes from memory; a progress call after each pass, recorded, that cancels the
// run once `stopAfter` calls have been made.
struct MemorySource {
    const Bytes* bytes;
    size_t at;
    std::vector<uint32_t>* progress;
    size_t stopAfter;
};

int32_t MemoryRead(void* context, uint8_t* to, uint16_t room)
{
    auto& m = *static_cast<MemorySource*>(context);
    const size_t n = std::min<size_t>(room, m.bytes->size() - m.at);
    std::memcpy(to, m.bytes->data() + m.at, n);
    m.at += n;
    return static_cast<int32_t>(n);
}

int32_t MemoryProgress(void* context, uint32_t taken)
{
    auto& m = *static_cast<MemorySource*>(context);
    if (!m.progress) return 0;
    m.progress->push_back(taken);
    return m.stopAfter && m.progress->size() >= m.stopAfter ? ERR_CANCELLED : 0;
}

// Returning the full count tells the driver that the whole block was written.
int32_t CollectWrite(void* context, const uint8_t* bytes, uint16_t count)
{
    auto& out = *static_cast<Bytes*>(context);
    out.insert(out.end(), bytes, bytes + count);
    return count;
}

// declared: the declared size; -1 for the size of the input. stored: what the entry claims
// to store; -1 for the size of the input.
RunResult Drive(const Bytes& input, Script& script, int64_t declared = -1, bool groupRule = false,
                std::vector<uint32_t>* progress = nullptr, size_t stopAfter = 0, bool surplus = false,
                int64_t stored = -1)
{
    const CodecType codec{0, nullptr, ScriptStep, nullptr, groupRule ? CallRule::WhileGroup : CallRule::UntilDone};
    DecodeJob job{};
    job.storedSize = static_cast<uint32_t>(stored >= 0 ? stored : static_cast<int64_t>(input.size()));
    job.declaredSize = static_cast<uint32_t>(declared >= 0 ? declared : static_cast<int64_t>(input.size()));
    job.writeSurplus = surplus;
    MemorySource m{&input, 0, progress, stopAfter};
    g_script = &script;
    RunResult r{};
    DecodeOutcome o;
    r.status = DecodeWith(MethodInfo{&codec, true, false}, job, DecodeSource{MemoryRead, MemoryProgress, &m},
                          DecodeSink{CollectWrite, &r.output}, &o);
    r.end = o.end;
    r.crc = o.check;
    r.produced = o.produced;
    g_script = nullptr;
    return r;
}

int32_t StoredCopy(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount, int32_t last)
{
    return kStoredCodec.step(in, inCount, out, outCount, nullptr, last);
}

auto Copy() { return StoredCopy; }

TEST(DecodeRun, StoredDataIsReadInChunksAndChecked)
{
    Bytes data(10000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    Script s{Copy(), {}};
    const RunResult r = Drive(data, s);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.end, DecodeEnd::Done);
    EXPECT_EQ(r.output, data);
    EXPECT_EQ(r.crc, Crc32Of(data));
    ASSERT_EQ(s.calls.size(), 2u);
    EXPECT_EQ(s.calls[0].avail, 8192);
    EXPECT_EQ(s.calls[0].lastInput, 0);
    EXPECT_EQ(s.calls[1].avail, 1808);
    EXPECT_EQ(s.calls[1].lastInput, 1);
}

TEST(DecodeRun, StallsOnlyWhenNothingCanMove)
{
    // Nothing taken from 100 bytes: carried, then topped up; a full buffer still refused stalls.
    Script refuse{[](const uint8_t*, uint16_t* in, uint8_t*, uint16_t* out, int32_t) {
                      *in = 0;
                      *out = 0;
                      return 0;
                  },
                  {}};
    RunResult r = Drive(Bytes(20000, 1), refuse);
    EXPECT_EQ(r.status, ERR_STALLED);
    ASSERT_EQ(refuse.calls.size(), 1u);
    EXPECT_EQ(refuse.calls[0].avail, 8192);

    // A codec that says done without taking or giving anything is finished, not stalled.
    Script doneAtOnce{[](const uint8_t*, uint16_t* in, uint8_t*, uint16_t* out, int32_t) {
                          *in = 0;
                          *out = 0;
                          return 1;
                      },
                      {}};
    EXPECT_EQ(Drive(Bytes(5, 1), doneAtOnce, 0).status, 0);

    // Reports beyond what it was given end the run instead of moving past the buffers.
    Script liar{[](const uint8_t*, uint16_t* in, uint8_t*, uint16_t* out, int32_t) {
                    *in = static_cast<uint16_t>(*in + 1);
                    *out = 0;
                    return 0;
                },
                {}};
    EXPECT_EQ(Drive(Bytes(5, 1), liar).status, ERR_STALLED);

    // A codec that never says done stalls on its last input; once its declared size is out,
    // that is the end of the entry.
    auto neverDone = [](const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount, int32_t) {
        StoredCopy(in, inCount, out, outCount, 0);
        return 0;
    };
    Script reached{neverDone, {}};
    EXPECT_EQ(Drive(Bytes(50, 1), reached, 50).status, 0);
    Script shortOf{neverDone, {}};
    EXPECT_EQ(Drive(Bytes(50, 1), shortOf, 51).status, ERR_STALLED);
}

// Gives `extra` bytes beyond its input and then says done.
auto CopyThenMore(size_t extra)
{
    return [extra, given = size_t{0}](const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                                      int32_t last) mutable {
        if (!last || *inCount > 0) {
            StoredCopy(in, inCount, out, outCount, 0);
            return 0;
        }
        const auto n = static_cast<uint16_t>(std::min<size_t>(extra - given, *outCount));
        std::memset(out, 'x', n);
        given += n;
        *outCount = n;
        return given == extra ? 1 : 0;
    };
}

// The run reports how the output ended; the declared bytes alone are checked, and the
// surplus reaches the sink only when asked for.
TEST(DecodeRun, TheOutputIsMeasuredAgainstTheDeclaredSize)
{
    const struct {
        const char* name;
        size_t input, extra;
        int64_t declared;
        DecodeEnd end;
        bool surplus;
        size_t written;
    } cases[] = {
        {"Exact", 100, 0, 100, DecodeEnd::Done, false, 100},
        {"SurplusWithinTheBound", 100, 4096, 100, DecodeEnd::Done, false, 100},
        {"SurplusWritten", 100, 4096, 100, DecodeEnd::Done, true, 4196},
        {"OneByteOverTheBound", 100, 4097, 100, DecodeEnd::Over, false, 100},
        {"OverTheBoundWritesTheBoundOnly", 100, 4097, 100, DecodeEnd::Over, true, 4196},
        {"Short", 100, 0, 101, DecodeEnd::Short, false, 100},
        {"DeclaredEmptyWithData", 5000, 0, 0, DecodeEnd::Over, false, 0},
        {"ManyBlocksBeyond", 20000, 0, 16, DecodeEnd::Over, false, 16},
        {"BeyondInALaterCall", 8190, 10, 8190, DecodeEnd::Done, true, 8200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data(c.input, 7);
        Script s{CopyThenMore(c.extra), {}};
        const RunResult r = Drive(data, s, c.declared, false, nullptr, 0, c.surplus);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.end, c.end);
        EXPECT_EQ(r.output.size(), c.written);
        Bytes all = data;
        all.resize(c.input + c.extra, 'x');
        EXPECT_EQ(r.crc, Crc32Of(Bytes(all.begin(), all.begin() + std::min<long>(c.declared, static_cast<long>(all.size())))));
    }

    // An endless codec is stopped as soon as it passes the bound, not run on.
    Script bomb{[](const uint8_t*, uint16_t* in, uint8_t* out, uint16_t* outCount, int32_t) {
                    *in = 0;
                    std::memset(out, 'B', *outCount);
                    return 0;
                },
                {}};
    const RunResult r = Drive(Bytes(3, 0), bomb, 20000);
    EXPECT_EQ(r.end, DecodeEnd::Over);
    EXPECT_EQ(r.output.size(), 20000u);
    EXPECT_EQ(bomb.calls.size(), 3u);
}

TEST(DecodeRun, StoredBytesThatEndEarlyAreReported)
{
    // The source holds fewer bytes than the entry claims: a cut archive, whether or not its
    // declared output came before the cut.
    for (const int64_t declared : {100, 101}) {
        Script s{Copy(), {}};
        const RunResult r = Drive(Bytes(100, 1), s, declared, false, nullptr, 0, false, 500);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.end, DecodeEnd::InputShort);
        EXPECT_EQ(r.output.size(), 100u);
    }
}

TEST(DecodeRun, ProgressIsReportedAndCanCancel)
{
    std::vector<uint32_t> seen;
    Script s{Copy(), {}};
    EXPECT_EQ(Drive(Bytes(30000, 2), s, -1, false, &seen).status, 0);
    EXPECT_EQ(seen, (std::vector<uint32_t>{8192, 16384, 24576}));  // never in the pass that reads the last byte
    std::vector<uint32_t> stop;
    Script s2{Copy(), {}};
    const RunResult r = Drive(Bytes(30000, 2), s2, -1, false, &stop, 1);
    EXPECT_EQ(r.status, ERR_CANCELLED);
    EXPECT_EQ(r.output.size(), 8192u);  // the first pass was written
}

TEST(DecodeRun, TheGroupRuleCallsAgainWithinAPass)
{
    // Takes 3 bytes and gives 1 per call: called again while bytes remain and output comes.
    Script s{[](const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount, int32_t last) {
                 const uint16_t take = *inCount < 3 ? *inCount : 3;
                 *outCount = take ? 1 : 0;
                 if (take) out[0] = in[0];
                 *inCount = take;
                 // Done needs a call with nothing left to take. The 9 bytes go in three calls that
                 // give one byte each, which makes the declared 3, and a fourth call ends the run.
                 return (last && take == 0) ? 1 : 0;
             },
             {}};
    const RunResult r = Drive(Bytes(9, 'x'), s, 3, true);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, Bytes(3, 'x'));
}

TEST(PackedStep, RunsAndMarkers)
{
    const struct {
        const char* name;
        Bytes in;
        Bytes out;
    } cases[] = {
        {"RunResult", {'A', 0x90, 5}, Bytes(5, 'A')},
        {"RunOfOne", {'A', 0x90, 1}, {'A'}},
        {"LiteralMarker", {0x90, 0}, {0x90}},
        {"LiteralMarkerKeepsTheRepeatByte", {'A', 0x90, 0, 0x90, 3}, {'A', 0x90, 'A', 'A'}},
        {"LongestRun", {'z', 0x90, 255}, Bytes(255, 'z')},
        {"TrailingMarkerDropped", {'q', 0x90}, {'q'}},
        {"MarkerBeforeAnyLiteralRepeatsZero", {0x90, 3}, {0, 0}},  // each entry starts afresh
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint16_t chunk : {1, 2, 8192}) {
            Bytes state(kPackedCodec.stateSize);
            kPackedCodec.init(state.data(), 0);
            Bytes out;
            size_t pos = 0;
            int32_t done = 0;
            for (int guard = 0; !done && guard < 1000; ++guard) {
                const uint16_t n = static_cast<uint16_t>(std::min<size_t>(chunk, c.in.size() - pos));
                uint8_t buf[300];
                uint16_t in = n, room = 1;  // one byte of room: runs resume across calls
                done = kPackedCodec.step(c.in.data() + pos, &in, buf, &room, state.data(), pos + n == c.in.size());
                pos += in;
                out.insert(out.end(), buf, buf + room);
            }
            EXPECT_EQ(out, c.out) << chunk;
        }
    }
}

}  // namespace
