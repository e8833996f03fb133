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
    Bytes output;
    uint32_t crc;
};

// Records the percentage and returns 0, which cancels the run, once the list holds 100 values.
// Drive uses this by filling the list in advance to choose the report that cancels.
int32_t VLD_CALL Progress(const ProgressRecord* r)
{
    auto* seen = reinterpret_cast<std::vector<uint16_t>*>(r->user);
    seen->push_back(r->percent);
    return seen->size() < 100 ? 1 : 0;
}

// Returning the full count tells the driver that the whole block was written.
int32_t CollectWrite(void* context, const uint8_t* bytes, uint16_t count)
{
    auto& out = *static_cast<Bytes*>(context);
    out.insert(out.end(), bytes, bytes + count);
    return count;
}

// outputLimit: the declared size; -1 for the size of the input.
RunResult Drive(const Bytes& input, Script& script, int32_t outputLimit = -1, bool groupRule = false,
          std::vector<uint16_t>* progress = nullptr, int32_t stopAfter = 0)
{
    // Runs DecodeRun once over a temporary file holding `input`, with the script as its codec. The
    // status, the written bytes and the CRC come back together, so a test can check what was
    // written even when the run fails.
    TempDir dir;
    const std::string in = dir.Write("in.bin", input);
    FileRecord* archive = nullptr;
    EXPECT_EQ(FileRecordOpen(in.c_str(), 0, &archive, 0, 0), 0);
    HandleSlot slot = {};
    slot.progressScale = 100;
    if (progress) {
        slot.progressCallback = Progress;
        slot.progressUser = reinterpret_cast<uintptr_t>(progress);
        // Leaves room for `stopAfter` more values before Progress sees 100. With 1, the list
        // starts with 99 zeros and the first report cancels; with 0, it starts as the test passed
        // it.
        if (stopAfter) progress->resize(100 - stopAfter);
    }
    const CodecType codec{0, nullptr, ScriptStep, nullptr, groupRule ? CallRule::WhileGroup : CallRule::UntilDone};
    DecodeStream s = {};
    // The CRC left in the stream is then the one the tests compare with Crc32Of.
    s.crc32 = 1;
    s.inputRemaining = static_cast<int32_t>(input.size());
    s.outputLimit = outputLimit >= 0 ? outputLimit : static_cast<int32_t>(input.size());
    s.codec = &codec;
    g_script = &script;
    RunResult r{0, {}, 0};
    r.status = DecodeRun(&slot, archive, DecodeSink{CollectWrite, &r.output}, &s);
    r.crc = s.crc;
    g_script = nullptr;
    FileRecordClose(archive, 0, 0, 0);
    return r;
}

// Wraps the real stored codec as a script, so that its calls are recorded too.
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
    // 10000 bytes make two passes, 8192 and then 1808, and only the second is flagged as the last
    // input.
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
    // The first call already has 8192 of the 20000 bytes. With none of them taken there is no room
    // to read more, so a second call could not differ.
    ASSERT_EQ(refuse.calls.size(), 1u);
    EXPECT_EQ(refuse.calls[0].avail, 8192);

    // A codec that says done without taking or giving anything is finished, not stalled.
    Script doneAtOnce{[](const uint8_t*, uint16_t* in, uint8_t*, uint16_t* out, int32_t) {
                          *in = 0;
                          *out = 0;
                          return 1;
                      },
                      {}};
    // The declared size is 0 here because a codec that says done must also have reached its size;
    // the default of 5 would make this a short entry.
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
        // The last-input flag is held back from StoredStep and its answer dropped, so the end can
        // only be recognised from the declared size.
        StoredStep(in, inCount, out, outCount, nullptr, 0);
        return 0;
    };
    Script reached{neverDone, {}};
    EXPECT_EQ(Drive(Bytes(50, 1), reached, 50).status, 0);
    Script shortOf{neverDone, {}};
    // One byte short without a done is a stall, while the same shortage after a done is ERR_CRC,
    // as the ShortFails case below shows.
    EXPECT_EQ(Drive(Bytes(50, 1), shortOf, 51).status, ERR_STALLED);
}

// Gives `extra` bytes beyond its input and then says done.
auto CopyThenMore(size_t extra)
{
    // `given` lives in the closure and counts across calls, so extra bytes that do not fit one
    // output buffer continue in the next call. Each run needs a new closure for the count to start
    // at 0.
    return [extra, given = size_t{0}](const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                                      int32_t last) mutable {
        // Copying goes on until the last input is flagged and used up. The extra bytes therefore
        // come in a later call than the final input bytes, and even with `extra` 0 the done takes
        // a call of its own.
        if (!last || *inCount > 0) {
            StoredStep(in, inCount, out, outCount, nullptr, 0);
            return 0;
        }
        const auto n = static_cast<uint16_t>(std::min<size_t>(extra - given, *outCount));
        std::memset(out, 'x', n);
        given += n;
        *outCount = n;
        return given == extra ? 1 : 0;
    };
}

TEST(DecodeRun, TheOutputMustReachTheDeclaredSizeAndEndSoonAfter)
{
    // Up to 16 bytes beyond the declared size are accepted but dropped: 100 + 16 passes and 100 +
    // 17 fails, with 100 bytes written in both. BeyondInALaterCall gives 8190 bytes and then 10
    // more, so the bound must hold over the total and not per call.
    const struct {
        const char* name;
        size_t input, extra;
        int32_t declared;
        int32_t status;
        size_t written;
    } cases[] = {
        {"Exact", 100, 0, 100, 0, 100},
        {"SixteenBeyondIsTolerated", 100, 16, 100, 0, 100},
        {"SeventeenBeyondFails", 100, 17, 100, ERR_CRC, 100},
        {"ShortFails", 100, 0, 101, ERR_CRC, 100},
        {"DeclaredEmptyWithData", 136, 0, 0, ERR_CRC, 0},
        {"ManyBlocksBeyond", 20000, 0, 16, ERR_CRC, 16},
        {"BeyondInALaterCall", 8190, 10, 8190, 0, 8190},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data(c.input, 7);
        Script s{CopyThenMore(c.extra), {}};
        const RunResult r = Drive(data, s, c.declared);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.output.size(), c.written);
        // The CRC covers just the bytes written, not those dropped past the declared size.
        EXPECT_EQ(r.crc, Crc32Of(Bytes(data.begin(), data.begin() + static_cast<long>(c.written))));
    }

    // An endless codec is stopped as soon as it passes the bound, not run on.
    Script bomb{[](const uint8_t*, uint16_t* in, uint8_t* out, uint16_t* outCount, int32_t) {
                    *in = 0;
                    // `*outCount` keeps its value, so the whole buffer counts as given. Output
                    // without input is progress, not a stall.
                    std::memset(out, 'B', *outCount);
                    return 0;
                },
                {}};
    const RunResult r = Drive(Bytes(3, 0), bomb, 20000);
    EXPECT_EQ(r.status, ERR_CRC);
    EXPECT_EQ(r.output.size(), 20000u);
    // At 8192 bytes a call the totals are 8192, 16384 and 24576; the third is the first past 20000
    // + 16.
    EXPECT_EQ(bomb.calls.size(), 3u);
}

TEST(DecodeRun, AnArchiveCutShortFailsEvenPastTheDeclaredSize)
{
    // The file holds fewer bytes than the entry claims: a cut archive, whether or not its
    // declared output came before the cut.
    TempDir dir;
    const std::string in = dir.Write("in.bin", Bytes(100, 1));
    FileRecord* archive = nullptr;
    ASSERT_EQ(FileRecordOpen(in.c_str(), 0, &archive, 0, 0), 0);
    for (const int32_t declared : {100, 101}) {
        // The run before has moved the file position, so the second one must start again from the
        // front.
        ASSERT_EQ(FileRecordSeek(archive, 0, 0, 0, 0), 0);
        HandleSlot slot = {};
        DecodeStream s = {};
        // Claims 400 bytes more than the file holds. With 100 declared the output is complete and
        // the run must still fail.
        s.inputRemaining = 500;
        s.outputLimit = declared;
        s.codec = &kStoredCodec;
        Bytes out;
        EXPECT_EQ(DecodeRun(&slot, archive, DecodeSink{CollectWrite, &out}, &s), ERR_CRC);
        EXPECT_EQ(out.size(), 100u);
    }
    FileRecordClose(archive, 0, 0, 0);
}

TEST(DecodeRun, ProgressIsReportedAndCanCancel)
{
    std::vector<uint16_t> seen;
    Script s{Copy(), {}};
    EXPECT_EQ(Drive(Bytes(30000, 2), s, -1, false, &seen).status, 0);
    // Whole percentages of 30000 after 8192, 16384 and 24576 bytes, rounded down. The fourth pass
    // reads the remaining 5424 and makes no report.
    EXPECT_EQ(seen, (std::vector<uint16_t>{27, 54, 81}));  // never in the pass that reads the last byte
    std::vector<uint16_t> stop;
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

TEST(DecodeRun, AnArchiveThatEndsEarlyIsACrcError)
{
    TempDir dir;
    const std::string in = dir.Write("in.bin", Bytes(100, 1));
    FileRecord* archive = nullptr;
    Bytes r;
    ASSERT_EQ(FileRecordOpen(in.c_str(), 0, &archive, 0, 0), 0);
    HandleSlot slot = {};
    DecodeStream s = {};
    s.inputRemaining = 500;  // more than the file holds
    // Beyond what 100 stored bytes can give, so here both the input and the output fall short.
    s.outputLimit = 1000;
    s.codec = &kStoredCodec;
    EXPECT_EQ(DecodeRun(&slot, archive, DecodeSink{CollectWrite, &r}, &s), ERR_CRC);
    FileRecordClose(archive, 0, 0, 0);
}

TEST(PackedStep, RunsAndMarkers)
{
    // The count after a 0x90 marker includes the byte already put out, so 'A', 0x90, 5 gives five
    // and not six. A count of 0 stands for a literal 0x90, which does not become the byte to
    // repeat.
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
        // With chunks of 1, a marker and its count arrive in different calls, so the state has to
        // remember a pending marker.
        for (uint16_t chunk : {1, 2, 8192}) {
            Bytes state(PackedStateSize());
            PackedInit(state.data(), 0);
            Bytes out;
            size_t pos = 0;
            int32_t done = 0;
            // The longest run needs at least 255 calls at one byte each; the guard stops a step
            // that never says done.
            for (int guard = 0; !done && guard < 1000; ++guard) {
                const uint16_t n = static_cast<uint16_t>(std::min<size_t>(chunk, c.in.size() - pos));
                uint8_t buf[300];
                uint16_t in = n, room = 1;  // one byte of room: runs resume across calls
                // The last-input flag is set as soon as the chunk reaches the end of the data. On
                // return `in` is what was taken and `room` what was given, so bytes not taken are
                // offered again.
                done = PackedStep(c.in.data() + pos, &in, buf, &room, state.data(), pos + n == c.in.size());
                pos += in;
                out.insert(out.end(), buf, buf + room);
            }
            EXPECT_EQ(out, c.out) << chunk;
        }
    }
}

}  // namespace
