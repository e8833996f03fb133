// The decode driver's call rules, with scripted codecs.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "codecs/stored_packed.h"
#include "decode/crc.h"
#include "decode/decode.h"
#include "host/file_record.h"
#include "support/archive_builder.h"
#include "support/fixtures.h"

namespace {

struct StepCall {
    uint16_t avail;
    int32_t lastInput;
};

// A codec whose every answer comes from the test.
struct Script {
    std::function<int32_t(const uint8_t*, uint16_t*, uint8_t*, uint16_t*, int32_t)> fn;
    std::vector<StepCall> calls;
};
Script* g_script = nullptr;

int32_t ScriptStep(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount, void*, int32_t last)
{
    g_script->calls.push_back({*inCount, last});
    return g_script->fn(in, inCount, out, outCount, last);
}

struct RunResult {
    int32_t status;
    Bytes output;
    uint32_t crc;
};

int32_t VLD_CALL Progress(const ProgressRecord* r)
{
    auto* seen = reinterpret_cast<std::vector<uint16_t>*>(r->user);
    seen->push_back(r->percent);
    return seen->size() < 100 ? 1 : 0;
}

RunResult Drive(const Bytes& input, Script& script, int32_t outputLimit = 0x7FFFFFF7, bool groupRule = false,
          std::vector<uint16_t>* progress = nullptr, int32_t stopAfter = 0)
{
    TempDir dir;
    const std::string in = dir.Write("in.bin", input);
    FileRecord* archive = nullptr;
    FileRecord* output = nullptr;
    EXPECT_EQ(FileRecordOpen(in.c_str(), 0, &archive, 0, 0), 0);
    EXPECT_EQ(FileRecordCreate((dir.Path() + "/out.bin").c_str(), 0, &output, 0, 0), 0);
    HandleSlot slot = {};
    slot.progressScale = 100;
    if (progress) {
        slot.progressCallback = Progress;
        slot.progressUser = reinterpret_cast<uintptr_t>(progress);
        if (stopAfter) progress->resize(100 - stopAfter);
    }
    DecodeStream s = {};
    s.crc32 = 1;
    s.inputRemaining = static_cast<int32_t>(input.size());
    s.outputLimit = outputLimit;
    s.step = ScriptStep;
    s.writer = FileRecordWrite;
    s.usesGroupRule = groupRule;
    g_script = &script;
    RunResult r{DecodeRun(&slot, archive, output, &s), {}, s.crc};
    g_script = nullptr;
    FileRecordClose(archive, 0, 0, 0);
    FileRecordClose(output, 0, 0, 0);
    r.output = ReadFileBytes(dir.Path() + "/out.bin");
    return r;
}

auto Copy()
{
    return [](const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount, int32_t last) {
        return StoredStep(in, inCount, out, outCount, nullptr, last);
    };
}

TEST(DecodeRun, StoredDataIsReadInChunksAndChecked)
{
    Bytes data(10000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    Script s{Copy(), {}};
    const RunResult r = Drive(data, s);
    EXPECT_EQ(r.status, 0);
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
    EXPECT_EQ(Drive(Bytes(5, 1), doneAtOnce).status, 0);

    // Reports beyond what it was given end the run instead of moving past the buffers.
    Script liar{[](const uint8_t*, uint16_t* in, uint8_t*, uint16_t* out, int32_t) {
                    *in = static_cast<uint16_t>(*in + 1);
                    *out = 0;
                    return 0;
                },
                {}};
    EXPECT_EQ(Drive(Bytes(5, 1), liar).status, ERR_STALLED);
}

TEST(DecodeRun, OutputIsCutAtTheLimit)
{
    Script bomb{[](const uint8_t*, uint16_t* in, uint8_t* out, uint16_t* outCount, int32_t) {
                    *in = 0;
                    std::memset(out, 'B', *outCount);
                    return 0;
                },
                {}};
    RunResult r = Drive(Bytes(3, 0), bomb, 20000);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output.size(), 20000u);
    Script bomb2{bomb.fn, {}};
    r = Drive(Bytes(3, 0), bomb2, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.output.empty());
    EXPECT_EQ(bomb2.calls.size(), 1u);
}

TEST(DecodeRun, ProgressIsReportedAndCanCancel)
{
    std::vector<uint16_t> seen;
    Script s{Copy(), {}};
    EXPECT_EQ(Drive(Bytes(30000, 2), s, 0x7FFFFFF7, false, &seen).status, 0);
    EXPECT_EQ(seen, (std::vector<uint16_t>{27, 54, 81}));  // never in the pass that reads the last byte
    std::vector<uint16_t> stop;
    Script s2{Copy(), {}};
    const RunResult r = Drive(Bytes(30000, 2), s2, 0x7FFFFFF7, false, &stop, 1);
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
                 return (last && take == 0) ? 1 : 0;
             },
             {}};
    const RunResult r = Drive(Bytes(9, 'x'), s, 0x7FFFFFF7, true);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, Bytes(3, 'x'));
}

TEST(DecodeRun, AnArchiveThatEndsEarlyIsACrcError)
{
    TempDir dir;
    const std::string in = dir.Write("in.bin", Bytes(100, 1));
    FileRecord* archive = nullptr;
    FileRecord* output = nullptr;
    ASSERT_EQ(FileRecordOpen(in.c_str(), 0, &archive, 0, 0), 0);
    ASSERT_EQ(FileRecordCreate((dir.Path() + "/o").c_str(), 0, &output, 0, 0), 0);
    HandleSlot slot = {};
    DecodeStream s = {};
    s.inputRemaining = 500;  // more than the file holds
    s.outputLimit = 1000;
    s.step = StoredStep;
    s.writer = FileRecordWrite;
    EXPECT_EQ(DecodeRun(&slot, archive, output, &s), ERR_CRC);
    FileRecordClose(archive, 0, 0, 0);
    FileRecordClose(output, 0, 0, 0);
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint16_t chunk : {1, 2, 8192}) {
            PackedInit();
            Bytes out;
            size_t pos = 0;
            int32_t done = 0;
            for (int guard = 0; !done && guard < 1000; ++guard) {
                const uint16_t n = static_cast<uint16_t>(std::min<size_t>(chunk, c.in.size() - pos));
                uint8_t buf[300];
                uint16_t in = n, room = 1;  // one byte of room: runs resume across calls
                done = PackedStep(c.in.data() + pos, &in, buf, &room, nullptr, pos + n == c.in.size());
                pos += in;
                out.insert(out.end(), buf, buf + room);
            }
            EXPECT_EQ(out, c.out) << chunk;
        }
    }
}

}  // namespace
