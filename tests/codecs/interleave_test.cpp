// Two streams of one codec, stepped in turn on one thread, each give what they give alone:
// every codec keeps all of its state in its own block.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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

struct Sample {
    std::string name;
    uint16_t variant;
    std::vector<uint8_t> data;
};

// One codec stream being stepped: its block, its source, its output.
class Decoding {
public:
    Decoding(const CodecType& codec, const Sample& s)
        : codec_(codec), block_(codec.stateSize), in_(STEP_INPUT_SIZE + STEP_SLACK), out_(ROOM),
          source_{s.data.data(), s.data.size(), 0, 777}
    {
        if (codec.init) {
            EXPECT_EQ(codec.init(block_.data(), s.variant), 0);
        }
        d_.codec = &codec;
        d_.state = block_.empty() ? nullptr : block_.data();
        d_.source = {driver_loop_detail::Read, nullptr, &source_};
        d_.sink = {Collect, &output};
        d_.input = in_.data();
        d_.output = out_.data();
        d_.room = ROOM;
        d_.outputLimit = 64u << 20;
        StepDriverStart(d_);
    }
    ~Decoding()
    {
        if (codec_.release) codec_.release(block_.data());
    }
    bool Call() { return StepDriverCall(d_); }
    StepEnd End() const { return d_.end; }
    std::vector<uint8_t> output;

private:
    static constexpr uint16_t ROOM = 600;  // small blocks: many calls to interleave
    static int32_t Collect(void* context, const uint8_t* bytes, uint16_t count)
    {
        auto& out = *static_cast<std::vector<uint8_t>*>(context);
        out.insert(out.end(), bytes, bytes + count);
        return count;
    }
    const CodecType& codec_;
    std::vector<uint8_t> block_, in_, out_;
    driver_loop_detail::Source source_;
    StepDriver d_{};
};

std::vector<uint8_t> Alone(const CodecType& codec, const Sample& s)
{
    Decoding d(codec, s);
    while (!d.Call()) {
    }
    EXPECT_EQ(d.End(), StepEnd::Done) << s.name;
    return d.output;
}

void ExpectInterleavedLikeAlone(const CodecType& codec, const std::vector<Sample>& samples)
{
    ASSERT_FALSE(samples.empty());
    const Sample& a = samples.front();
    const Sample& b = samples.size() > 1 ? samples[1] : samples.front();
    SCOPED_TRACE(a.name + " with " + b.name);
    const std::vector<uint8_t> aloneA = Alone(codec, a), aloneB = Alone(codec, b);
    ASSERT_FALSE(aloneA.empty());
    Decoding da(codec, a), db(codec, b);
    bool endA = false, endB = false;
    for (int calls = 0; !(endA && endB) && calls < 10'000'000; ++calls) {
        if (!endA) endA = da.Call();
        if (!endB) endB = db.Call();
    }
    EXPECT_EQ(da.End(), StepEnd::Done);
    EXPECT_EQ(db.End(), StepEnd::Done);
    EXPECT_TRUE(da.output == aloneA) << "first stream differs";
    EXPECT_TRUE(db.output == aloneB) << "second stream differs";
}

std::vector<std::string> FilesIn(std::initializer_list<const char*> dirs)
{
    std::vector<std::string> files;
    for (const char* dir : dirs) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(FixturesRoot() + "/" + dir, ec))
            if (e.is_regular_file()) files.push_back(e.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The two largest entries of an ARC or PAK method in the real archives.
std::vector<Sample> ArcSamples(int method, uint16_t variant, size_t skip = 0)
{
    std::vector<Sample> found;
    for (const auto& file : FilesIn({"real/arc", "real/pak"}))
        for (const ArcEntryData& e : ArcEntriesRead(ReadFileBytes(file)))
            if (e.method == method && e.data.size() > skip)
                found.push_back({file + ":" + e.name, variant, {e.data.begin() + static_cast<long>(skip), e.data.end()}});
    std::sort(found.begin(), found.end(), [](const Sample& x, const Sample& y) { return x.data.size() > y.data.size(); });
    if (found.size() > 2) found.resize(2);
    return found;
}

std::vector<Sample> ZipSamples(uint16_t method)
{
    std::vector<Sample> found;
    for (const auto& f : FixtureZipStreams({method})) {
        uint16_t variant = 0;
        if (method >= 2 && method <= 5) variant = static_cast<uint16_t>(method - 2);
        // Implode: bit 1 of the flags is the 8K window, bit 2 the literal tree.
        if (method == 6) variant = static_cast<uint16_t>(((f.entry.flags >> 2) & 1) << 1 | ((f.entry.flags >> 1) & 1));
        found.push_back({f.archive + ":" + f.entry.name, variant, f.entry.data});
    }
    // Implode streams of one kind only: both sides then share the variant.
    if (method == 6)
        found.erase(std::remove_if(found.begin(), found.end(), [&](const Sample& s) { return s.variant != found[0].variant; }),
                    found.end());
    std::sort(found.begin(), found.end(), [](const Sample& x, const Sample& y) { return x.data.size() > y.data.size(); });
    if (found.size() > 2) found.resize(2);
    return found;
}

// The two largest entries of one LHA method; -lh6- and -lh7- may pair with each other, as
// they share a codec.
std::vector<Sample> LhaSamples(int variant, int otherVariant = 0)
{
    std::vector<Sample> found;
    for (const auto& file : FilesIn({"real/lzh", "gen/lha"}))
        for (const LhaEntry& e : LhaEntriesOf(ReadFileBytes(file), variant >= 6))
            if ((e.variant == variant || e.variant == otherVariant) && e.complete)
                found.push_back({file + ":" + e.name, static_cast<uint16_t>(e.variant), e.data});
    std::sort(found.begin(), found.end(), [](const Sample& x, const Sample& y) { return x.data.size() > y.data.size(); });
    if (found.size() > 2) found.resize(2);
    return found;
}

std::vector<uint8_t> Text(size_t n, int seed)
{
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>("abcabcaaaa\x90zzzzzzzzzq"[(i * 7 + seed) % 20]);
    return b;
}

// Runs of `length` equal bytes, each letter after the one before.
std::vector<uint8_t> Runs(size_t n, size_t length, char first)
{
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + (i / length) % 26);
    return b;
}

TEST(Interleave, StoredAndPacked)
{
    ExpectInterleavedLikeAlone(kStoredCodec, {{"a", 0, Text(30000, 1)}, {"b", 0, Text(20000, 2)}});
    // Runs that end one block and carry on in the next, and a marker before any literal.
    std::vector<uint8_t> a = Rle90Encode(Runs(40000, 200, 'a')), b = Rle90Encode(Runs(25000, 150, 'A'));
    b.insert(b.begin(), {0x90, 0x40});
    ExpectInterleavedLikeAlone(kPackedCodec, {{"a", 0, a}, {"b", 0, b}});
}

TEST(Interleave, ArcCodecs)
{
    VLD_REQUIRE_FIXTURES();
    ExpectInterleavedLikeAlone(kSqueezeCodec, ArcSamples(4, 0));
    for (int method : {5, 6, 7}) {
        const auto samples = ArcSamples(method, static_cast<uint16_t>(method - 5));
        if (!samples.empty()) ExpectInterleavedLikeAlone(kOldCrunchCodec, samples);
    }
    ExpectInterleavedLikeAlone(kCrunchCodec, ArcSamples(8, 3, 1));  // after the code-width byte
    ExpectInterleavedLikeAlone(kSquashCodec, ArcSamples(9, 0));
    ExpectInterleavedLikeAlone(kCrushCodec, ArcSamples(10, 0));
}

TEST(Interleave, ZipCodecs)
{
    VLD_REQUIRE_FIXTURES();
    ExpectInterleavedLikeAlone(kShrinkCodec, ZipSamples(1));
    for (uint16_t method = 2; method <= 5; ++method) ExpectInterleavedLikeAlone(kReduceCodec, ZipSamples(method));
    ExpectInterleavedLikeAlone(kInflateCodec, ZipSamples(8));
    // Deflate64 beside plain Deflate: one codec, two forms.
    const std::vector<ZipStream> d64 = ZipStreamsOf(ReadFileBytes(FixturePath("gen/zip/deflate64.zip")));
    ASSERT_EQ(d64.size(), 1u);
    ExpectInterleavedLikeAlone(kInflateCodec, {{"deflate64", INFLATE_DEFLATE64, d64[0].data}, ZipSamples(8).at(0)});
}

TEST(Interleave, Implode)
{
    VLD_REQUIRE_FIXTURES();
    ExpectInterleavedLikeAlone(kImplodeCodec, ZipSamples(6));
}

TEST(Interleave, LhaCodec)
{
    VLD_REQUIRE_FIXTURES();
    ExpectInterleavedLikeAlone(kLhaCodec, LhaSamples(5));
    ExpectInterleavedLikeAlone(kLhaCodec, LhaSamples(4));
    ExpectInterleavedLikeAlone(kLhaWideCodec, LhaSamples(7, 6));
}

}  // namespace
