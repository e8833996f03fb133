// ShrinkStep: real shrunk entries, hand-built code streams, and damaged input.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include "codecs/shrink.h"
#include "support/feed.h"
#include "support/fixtures.h"
#include "support/zip_fixture_streams.h"

namespace {

FeedResult Shrink(const std::vector<uint8_t>& input, const FeedOptions& options = {})
{
    std::vector<uint8_t> block = ZeroBlock(kShrinkCodec.stateSize);
    kShrinkCodec.init(block.data(), 0);
    return FeedCodec(kShrinkCodec, block.data(), input, options);
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Codes as the format packs them: least significant bit first, at the current width.
class ShrinkWriter {
public:
    ShrinkWriter& Code(uint32_t code)
    {
        bits_.Put(code, width_);
        return *this;
    }
    ShrinkWriter& Text(const std::string& s)
    {
        for (unsigned char ch : s) Code(ch);
        return *this;
    }
    ShrinkWriter& Widen()
    {
        Code(256).Code(1);
        if (width_ < 13) ++width_;
        return *this;
    }
    ShrinkWriter& Subcode(uint32_t sub) { return Code(256).Code(sub); }
    std::vector<uint8_t> Finish() { return bits_.Finish(); }

private:
    BitWriter bits_;
    int width_ = 9;
};

void ExpectSound(const FeedResult& r)
{
    EXPECT_TRUE(r.done);
    EXPECT_FALSE(r.stalled);
    EXPECT_FALSE(r.misreport);
    EXPECT_FALSE(r.hung);
}

const uint16_t ROOMS[] = {8192, 1, 5};

TEST(ShrinkStep, RealEntriesMatchTheirCrc)
{
    VLD_REQUIRE_FIXTURES();
    const auto streams = FixtureZipStreams({1});
    ASSERT_GE(streams.size(), 10u) << "expected the shrunk entries of the real archives";
    for (const auto& f : streams) {
        for (size_t chunk : FeedChunkSizes()) {
            for (uint16_t room : ROOMS) {
                // Tiny chunks and rooms on the small entries only: they reach the same
                // resume points, and the large ones would take minutes under sanitizers.
                if ((chunk < 64 || room < 64) && f.entry.data.size() > 6000) continue;
                SCOPED_TRACE(f.archive + " " + f.entry.name + " chunk " + std::to_string(chunk) +
                             " room " + std::to_string(room));
                // No output limit: a shrunk stream ends by itself, exactly at the entry's size.
                const FeedResult r = Shrink(f.entry.data, {.chunk = chunk, .room = room});
                ExpectSound(r);
                EXPECT_EQ(r.out.size(), f.entry.unpackedSize);
                EXPECT_EQ(Crc32Of(r.out), f.entry.crc);
            }
        }
    }
}

struct ShrinkCase {
    const char* name;
    std::function<void(ShrinkWriter&)> codes;
    std::string expected;
};

const ShrinkCase SHRINK_CASES[] = {
    {"Literals", [](ShrinkWriter& w) { w.Text("hello"); }, "hello"},
    // 'a' 'b' define 257 = "ab"; 257 defines 258 = "ba"; 259 is the code being defined:
    // the previous string "ab" followed by its own first byte.
    {"CodeBeingDefined", [](ShrinkWriter& w) { w.Text("ab").Code(257).Code(259); }, "abababa"},
    {"CodeBeingDefinedFirst", [](ShrinkWriter& w) { w.Text("a").Code(257); }, "aaa"},
    {"WidenedCodes", [](ShrinkWriter& w) { w.Text("ab").Widen().Code(257).Widen().Text("c"); },
     "ababc"},
    // Four requests reach 13 bits; the fifth is ignored, so codes stay 13 bits wide.
    {"WidthStopsAt13",
     [](ShrinkWriter& w) { w.Widen().Widen().Widen().Widen().Widen().Text("xy").Code(257); },
     "xyxy"},
    // 257 = "ab" and 258 = "bc" are leaves, so a clear frees both; the next string, "c" + 'd',
    // takes 257. Subcodes other than 1 and 2 clear as well.
    {"PartialClear", [](ShrinkWriter& w) { w.Text("abc").Subcode(2).Text("d").Code(257); },
     "abcdcd"},
    {"UnknownSubcodeClears", [](ShrinkWriter& w) { w.Text("abc").Subcode(3).Text("d").Code(257); },
     "abcdcd"},
    // 258 = "bc" is the prefix of 259 = "bcd", so it survives the clear; 259 does not.
    {"PrefixSurvivesClear",
     [](ShrinkWriter& w) { w.Text("abc").Code(258).Text("d").Subcode(2).Text("e").Code(258).Code(257); },
     "abcbcdebcde"},
    // A code that is not defined ends the entry: nothing after it is decoded.
    {"FreeCodeEndsEntry", [](ShrinkWriter& w) { w.Text("a").Code(300).Text("b"); }, "a"},
    {"FirstCodeUndefined", [](ShrinkWriter& w) { w.Code(257).Text("b"); }, ""},
    // The clear frees 257 and 258 while 257 is the previous code and the next to be defined:
    // the code 257 would be its own prefix forever. The entry ends instead.
    {"LoopingChainEndsEntry",
     [](ShrinkWriter& w) { w.Text("ab").Code(257).Subcode(2).Code(257).Text("z"); }, "abab"},
    {"ControlCodeLast", [](ShrinkWriter& w) { w.Text("q").Code(256); }, "q"},
};

void PrintTo(const ShrinkCase& c, std::ostream* os) { *os << c.name; }

class ShrinkCases : public ::testing::TestWithParam<ShrinkCase> {};

TEST_P(ShrinkCases, DecodeAtEveryChunkAndRoom)
{
    ShrinkWriter w;
    GetParam().codes(w);
    const std::vector<uint8_t> input = w.Finish();
    for (size_t chunk : FeedChunkSizes()) {
        for (uint16_t room : ROOMS) {
            SCOPED_TRACE("chunk " + std::to_string(chunk) + " room " + std::to_string(room));
            const FeedResult r = Shrink(input, {.chunk = chunk, .room = room});
            ExpectSound(r);
            EXPECT_EQ(r.out, Bytes(GetParam().expected));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ShrinkStep, ShrinkCases, ::testing::ValuesIn(SHRINK_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Eight 9-bit codes end at a byte boundary: the call that fills an 8-byte area also uses up
// the last input, and is the one that says done.
TEST(ShrinkStep, DoneInTheCallThatFillsTheOutput)
{
    const FeedResult r = Shrink(ShrinkWriter().Text("abcdefgh").Finish(), {.room = 8});
    ExpectSound(r);
    EXPECT_EQ(r.out, Bytes("abcdefgh"));
    EXPECT_EQ(r.calls, 1u);
}

// Fills every code from 256 to 8191: "A", "B", then 257 = "AB", then "C", which defines
// 259 = "ABC" (so 257 is a prefix), then single bytes, each defining one more string.
struct FullDictionary {
    ShrinkWriter w;
    std::string out;
    std::vector<uint8_t> tail;  // the single bytes; code 8191 is their last two
    FullDictionary()
    {
        w.Widen().Widen().Widen().Widen();
        w.Text("AB").Code(257).Text("C");
        out = "ABABC";
        for (uint32_t code = 260; code < 8192; ++code) {
            const uint8_t b = static_cast<uint8_t>((code * 37 + 11) & 0xFF);
            tail.push_back(b);
            w.Code(b);
            out.push_back(static_cast<char>(b));
        }
    }
    std::string Last2() const { return {static_cast<char>(tail[tail.size() - 2]), static_cast<char>(tail.back())}; }
};

TEST(ShrinkStep, PartialClearWithEveryCodeInUse)
{
    FullDictionary d;
    // Full: "Q" adds no string, and 8191 still decodes.
    d.w.Code(8191).Text("Q");
    d.out += d.Last2() + "Q";
    // The clear keeps only 257, the one prefix among 257-8191. The lowest freed code, 258,
    // takes the next string "QZ"; then 259 = "ZQ", 260 = "QZA"; 300 is free and ends the entry.
    d.w.Subcode(2).Text("Z").Code(258).Code(257).Code(260).Code(300).Text("X");
    d.out += "Z" "QZ" "AB" "QZA";
    const std::vector<uint8_t> input = d.w.Finish();
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{8192}}) {
        for (uint16_t room : ROOMS) {
            SCOPED_TRACE("chunk " + std::to_string(chunk) + " room " + std::to_string(room));
            const FeedResult r = Shrink(input, {.chunk = chunk, .room = room});
            ExpectSound(r);
            EXPECT_EQ(r.out, Bytes(d.out));
        }
    }
}

TEST(ShrinkStep, ChainOutOfTheCodeRangeEndsEntry)
{
    FullDictionary d;
    // 8191 is the previous code when the clear frees it, so "Z" defines 258 with the free
    // 8191 as its prefix. The second clear then frees 257 and 258 and marks 8191 as in use
    // while its entry still holds the end of the free list: the chain of 8191 leads out of
    // the code range, which ends the entry.
    d.w.Code(8191).Subcode(2).Text("Z").Subcode(2).Code(8191).Text("X");
    d.out += d.Last2() + "Z";
    const FeedResult r = Shrink(d.w.Finish());
    ExpectSound(r);
    EXPECT_EQ(r.out, Bytes(d.out));
}

TEST(ShrinkStep, TruncatedEntryEndsWithAPrefix)
{
    VLD_REQUIRE_FIXTURES();
    for (const auto& f : FixtureZipStreams({1})) {
        if (f.entry.data.size() > 6000) continue;
        const std::vector<uint8_t> full = Shrink(f.entry.data).out;
        for (size_t cut = 0; cut < f.entry.data.size(); cut += 1 + cut / 16) {
            SCOPED_TRACE(f.archive + " " + f.entry.name + " cut at " + std::to_string(cut));
            const FeedResult r = Shrink(PrefixOf(f.entry.data, cut), {.chunk = 7});
            ExpectSound(r);
            ASSERT_LE(r.out.size(), full.size());
            EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), full.begin()));
        }
    }
}

TEST(ShrinkStep, DamagedEntryStaysInBounds)
{
    VLD_REQUIRE_FIXTURES();
    std::mt19937 rng(6);
    for (const auto& f : FixtureZipStreams({1})) {
        for (int round = 0; round < 40; ++round) {
            std::vector<uint8_t> damaged = f.entry.data;
            for (int flips = 0; flips < 1 + round % 4; ++flips)
                damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            SCOPED_TRACE(f.archive + " " + f.entry.name + " round " + std::to_string(round));
            const FeedResult r =
                Shrink(damaged, {.chunk = 1000, .room = 8192, .outputLimit = 4u << 20});
            ExpectSound(r);
        }
    }
}

}  // namespace
