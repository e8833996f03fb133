// Two streams of one codec, their step driver calls alternating on one thread, each give what
// they give alone: every codec keeps all of its state in its own block. Every entry of the
// real and generated archives is paired with the next one of its codec and with itself, at
// several read sizes and output rooms.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "codecs/crush.h"
#include "codecs/dyn_lzw.h"
#include "codecs/implode.h"
#include "codecs/inflate.h"
#include "codecs/lha.h"
#include "codecs/old_crunch.h"
#include "codecs/reduce.h"
#include "codecs/shrink.h"
#include "codecs/squeeze.h"
#include "codecs/step_driver.h"
#include "codecs/stored_packed.h"
#include "support/arc_entries.h"
#include "support/driver_loop.h"
#include "support/fixtures.h"
#include "support/lha_entries.h"
#include "support/lzw_streams.h"
#include "support/zip_fixture_streams.h"

namespace {

enum class Check : uint8_t { None, Crc16, Crc32 };

struct Sample {
    std::string name;
    uint16_t variant;
    std::vector<uint8_t> data;
    Check check = Check::None;  // None: no declared size or check value
    uint32_t size = 0;          // the declared size
    uint32_t crc = 0;
};

struct Row {
    const char* name;
    const CodecType* codec;
    std::function<std::vector<Sample>()> samples;
    size_t atLeast;       // entries the row must find
    bool needsFixtures;
};

// {read size, output room}: tiny reads with blocks that cut matches, reads that split the
// driver's buffer with small blocks, and the driver's own room.
struct Shape {
    size_t chunk;
    uint16_t room;
};
constexpr Shape SHAPES[] = {{7, 700}, {777, 600}, {1000, 8192}};

std::vector<std::string> FilesIn(std::initializer_list<const char*> dirs)
{
    std::vector<std::string> files;
    for (const char* dir : dirs) {
        // With an error code, a missing directory yields an empty range instead of throwing, so
        // its files are simply absent from the list.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(FixturesRoot() + "/" + dir, ec))
            if (e.is_regular_file()) files.push_back(e.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The entries of ARC or PAK methods in the real archives; variant = method - base.
std::vector<Sample> ArcSamples(std::initializer_list<int> methods, int base)
{
    std::vector<Sample> found;
    for (const auto& file : FilesIn({"real/arc", "real/pak"})) {
        for (ArcEntryData& e : ArcEntriesRead(ReadFileBytes(file))) {
            if (std::find(methods.begin(), methods.end(), e.method) == methods.end()) continue;
            if (e.method == 8) {  // the code-width byte is the reader's, not the codec's
                if (e.data.empty() || e.data[0] != 12) continue;
                e.data.erase(e.data.begin());
            }
            found.push_back({file + ":" + e.name, static_cast<uint16_t>(e.method - base), std::move(e.data),
                             Check::Crc16, e.unpackedSize, e.crc});
        }
    }
    return found;
}

uint16_t ZipVariant(const ZipStream& z)
{
    if (z.method >= 2 && z.method <= 5) return static_cast<uint16_t>(z.method - 2);  // reducing factor
    // Implode: bit 1 of the flags is the 8K window, bit 2 the literal tree.
    if (z.method == 6) return static_cast<uint16_t>(((z.flags >> 2) & 1) << 1 | ((z.flags >> 1) & 1));
    return 0;
}

Sample ZipSample(const std::string& archive, ZipStream z, uint16_t variant)
{
    return {archive + ":" + z.name, variant, std::move(z.data), Check::Crc32, z.unpackedSize, z.crc};
}

std::vector<Sample> ZipSamples(std::initializer_list<uint16_t> methods)
{
    std::vector<Sample> found;
    for (FixtureStream& f : FixtureZipStreams(methods)) found.push_back(ZipSample(f.archive, f.entry, ZipVariant(f.entry)));
    return found;
}

// Deflate64 among plain Deflate: one codec, two forms side by side.
std::vector<Sample> InflateSamples()
{
    std::vector<Sample> found = ZipSamples({8});
    for (ZipStream& z : ZipStreamsOf(ReadFileBytes(FixturePath("gen/zip/deflate64.zip"))))
        found.push_back(ZipSample("gen/zip/deflate64.zip", std::move(z), INFLATE_DEFLATE64));
    return found;
}

std::vector<Sample> LhaSamples(bool wide)
{
    std::vector<Sample> found;
    for (const auto& file : FilesIn({"real/lzh", "gen/lha"}))
        for (LhaEntry& e : LhaEntriesOf(ReadFileBytes(file), wide))
            if (e.complete && e.size > 0)
                found.push_back({file + ":" + e.name, static_cast<uint16_t>(e.variant), std::move(e.data),
                                 Check::Crc16, e.size, e.crc});
    return found;
}

std::vector<uint8_t> Text(size_t n, int seed)
{
    std::vector<uint8_t> b(n);
    // 7 and 20 share no factor, so the index visits all 20 positions before repeating. Seed 1
    // starts at positions 1, 8, 15, 2, which gives b, a, z, c.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>("abcabcaaaa\x90zzzzzzzzzq"[(i * 7 + seed) % 20]);
    return b;
}

// Runs of `length` equal bytes, each letter after the one before.
std::vector<uint8_t> Runs(size_t n, size_t length, char first)
{
    std::vector<uint8_t> b(n);
    // With length 200, bytes 0 to 199 are the first letter and 200 to 399 the next; after 26 runs,
    // at byte 5200, the first returns. The length must not be zero, as it divides.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + (i / length) % 26);
    return b;
}

std::vector<Sample> StoredSamples() { return {{"text a", 0, Text(30000, 1)}, {"text b", 0, Text(20000, 2)}}; }

// Runs that end one block and carry on in the next, and a marker before any literal.
std::vector<Sample> PackedSamples()
{
    std::vector<uint8_t> a = Rle90Encode(Runs(40000, 200, 'a')), b = Rle90Encode(Runs(25000, 150, 'A'));
    b.insert(b.begin(), {0x90, 0x40});
    return {{"runs a", 0, a}, {"runs b", 0, b}};
}

// Every codec, with samples of its data.
const Row ROWS[] = {
    {"Stored", &kStoredCodec, StoredSamples, 2, false},
    {"Packed", &kPackedCodec, PackedSamples, 2, false},
    {"Squeeze", &kSqueezeCodec, [] { return ArcSamples({4}, 4); }, 2, true},
    {"OldCrunch", &kOldCrunchCodec, [] { return ArcSamples({5, 6, 7}, 5); }, 2, true},
    {"Crunch", &kCrunchCodec, [] { return ArcSamples({8}, 8); }, 2, true},
    {"Squash", &kSquashCodec, [] { return ArcSamples({9}, 9); }, 2, true},
    {"Crush", &kCrushCodec, [] { return ArcSamples({10}, 10); }, 1, true},
    {"Shrink", &kShrinkCodec, [] { return ZipSamples({1}); }, 2, true},
    {"Reduce", &kReduceCodec, [] { return ZipSamples({2, 3, 4, 5}); }, 2, true},
    {"Implode", &kImplodeCodec, [] { return ZipSamples({6}); }, 18, true},
    {"Inflate", &kInflateCodec, InflateSamples, 3, true},
    {"Lha", &kLhaCodec, [] { return LhaSamples(false); }, 10, true},
    {"LhaWide", &kLhaWideCodec, [] { return LhaSamples(true); }, 2, true},
};

SteppedStream Open(const Row& row, const Sample& s, Shape shape)
{
    // The output is cut at the declared size; a codec may run on past it (a real entry with
    // bytes after its end does), which the size rule judges, not this test.
    const uint64_t limit = s.check != Check::None ? s.size : 64u << 20;
    return SteppedStream(*row.codec, s.variant, s.data, shape.chunk, shape.room, limit, false);
}

struct Result {
    StepEnd end;
    std::vector<uint8_t> out;
};

// The sample decoded alone, at the driver's own read size and room, held to its check.
Result Alone(const Row& row, const Sample& s)
{
    SteppedStream alone = Open(row, s, {STEP_INPUT_SIZE, 8192});
    EXPECT_EQ(alone.InitStatus(), 0);
    while (!alone.Call()) {
    }
    EXPECT_TRUE(alone.End() == StepEnd::Done || alone.End() == StepEnd::SizeOver) << int(alone.End());
    const std::vector<uint8_t>& out = alone.Out();
    if (s.check != Check::None) {
        EXPECT_EQ(out.size(), s.size);
        EXPECT_EQ(s.check == Check::Crc16 ? Crc16Arc(out) : Crc32Of(out), s.crc);
    }
    return {alone.End(), out};
}

class Interleave : public ::testing::TestWithParam<Row> {};

TEST_P(Interleave, EachStreamComesOutAsAlone)
{
    const Row& row = GetParam();
    if (row.needsFixtures) VLD_REQUIRE_FIXTURES();
    const std::vector<Sample> samples = row.samples();
    ASSERT_GE(samples.size(), row.atLeast);
    std::vector<Result> alone;
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.name + " alone");
        alone.push_back(Alone(row, s));
    }
    for (size_t i = 0; i < samples.size(); ++i) {
        for (const size_t j : {(i + 1) % samples.size(), i}) {
            for (const Shape shape : SHAPES) {
                SCOPED_TRACE(samples[i].name + " with " + samples[j].name + ", chunk " + std::to_string(shape.chunk) +
                             ", room " + std::to_string(shape.room));
                SteppedStream a = Open(row, samples[i], shape);
                SteppedStream b = Open(row, samples[j], shape);
                ASSERT_TRUE(RunInterleaved(a, b));
                EXPECT_EQ(a.End(), alone[i].end);
                EXPECT_EQ(b.End(), alone[j].end);
                EXPECT_TRUE(a.Out() == alone[i].out) << "first stream differs";
                EXPECT_TRUE(b.Out() == alone[j].out) << "second stream differs";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, Interleave, ::testing::ValuesIn(ROWS),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
