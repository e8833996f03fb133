// ReduceStep: real reduced entries of all four factors, hand-built streams, damaged input.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include "codecs/reduce.h"
#include "support/feed.h"
#include "support/fixtures.h"
#include "support/zip_fixture_streams.h"

namespace {

// ZIP methods 2 to 5 are factors 1 to 4; codec selection passes 7 - (method - 2).
FeedResult Reduce(int factor, const std::vector<uint8_t>& input, const FeedOptions& options = {})
{
    std::vector<uint8_t> block = ZeroBlock(kReduceCodec.stateSize);
    kReduceCodec.init(block.data(), static_cast<uint16_t>(factor - 1));
    return FeedCodec(kReduceCodec, block.data(), input, options);
}

void ExpectSound(const FeedResult& r)
{
    EXPECT_TRUE(r.done);
    EXPECT_FALSE(r.stalled);
    EXPECT_FALSE(r.misreport);
    EXPECT_FALSE(r.hung);
}

int IndexBits(size_t n)
{
    int b = 1;
    while ((size_t{1} << b) < n) ++b;
    return b;
}

// The outer layer as the format packs it: the follower sets for byte values 255 down to 0,
// then each byte as a flag bit and an index into the previous byte's set, or 8 plain bits.
class ReduceWriter {
public:
    explicit ReduceWriter(std::map<int, std::vector<uint8_t>> sets = {}) : sets_(std::move(sets))
    {
        for (int c = 255; c >= 0; --c) {
            const auto& set = sets_[c];
            bits_.Put(static_cast<uint32_t>(set.size()), 6);
            for (uint8_t b : set) bits_.Put(b, 8);
        }
    }
    ReduceWriter& Byte(uint8_t b)
    {
        const auto& set = sets_[last_];
        const auto it = std::find(set.begin(), set.end(), b);
        if (set.empty()) {
            bits_.Put(b, 8);
        } else if (it == set.end()) {
            bits_.Put(1, 1);
            bits_.Put(b, 8);
        } else {
            bits_.Put(0, 1);
            bits_.Put(static_cast<uint32_t>(it - set.begin()), IndexBits(set.size()));
        }
        last_ = b;
        return *this;
    }
    ReduceWriter& Bytes(const std::vector<uint8_t>& bytes)
    {
        for (uint8_t b : bytes) Byte(b);
        return *this;
    }
    // An index sent as is, also one at or past the set's size; the decoder reads slot `index`.
    ReduceWriter& Index(uint32_t index)
    {
        const auto& set = sets_[last_];
        bits_.Put(0, 1);
        bits_.Put(index, IndexBits(set.size()));
        last_ = index < set.size() ? set[index] : 0;
        return *this;
    }
    std::vector<uint8_t> Finish() { return bits_.Finish(); }

private:
    std::map<int, std::vector<uint8_t>> sets_;
    BitWriter bits_;
    uint8_t last_ = 0;
};

// A copy of `length` (3 or more) bytes from `distance` back, in the byte layout of a factor.
std::vector<uint8_t> CopyBytes(int factor, uint32_t length, uint32_t distance)
{
    const uint32_t shift = 8 - static_cast<uint32_t>(factor);
    const uint32_t mask = (1u << shift) - 1;
    const uint32_t len = length - 3, d = distance - 1;
    std::vector<uint8_t> v = {0x90};
    if (len < mask) {
        v.push_back(static_cast<uint8_t>((d >> 8) << shift | len));
    } else {
        v.push_back(static_cast<uint8_t>((d >> 8) << shift | mask));
        v.push_back(static_cast<uint8_t>(len - mask));
    }
    v.push_back(static_cast<uint8_t>(d & 0xFF));
    return v;
}

// Distinct-looking text without the marker byte.
std::vector<uint8_t> Pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>('!' + (i * 7 + i / 95) % 94);
    return v;
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The pattern followed by what a copy of it yields.
std::vector<uint8_t> PatternThenCopy(size_t n, uint32_t length, uint32_t distance)
{
    std::vector<uint8_t> v = Pattern(n);
    for (uint32_t i = 0; i < length; ++i) v.push_back(v[v.size() - distance]);
    return v;
}

const uint16_t ROOMS[] = {8192, 1, 7, 100};

TEST(ReduceStep, RealEntriesOfEveryFactorMatchTheirCrc)
{
    VLD_REQUIRE_FIXTURES();
    const auto streams = FixtureZipStreams({2, 3, 4, 5});
    int perMethod[6] = {};
    for (const auto& f : streams) {
        ++perMethod[f.entry.method];
        const int factor = f.entry.method - 1;
        for (size_t chunk : FeedChunkSizes()) {
            for (uint16_t room : ROOMS) {
                // Tiny chunks and rooms on the small entries only: they reach the same resume
                // points, and the large ones would take minutes under sanitizers.
                if ((chunk < 64 || room < 64) && f.entry.data.size() > 6000) continue;
                // The 900 KB entry: whole reads into whole areas, and one split run.
                if (f.entry.data.size() > 100000 &&
                    !((chunk == 8192 && room == 8192) || (chunk == 1000 && room == 100)))
                    continue;
                SCOPED_TRACE(f.archive + " " + f.entry.name + " chunk " + std::to_string(chunk) +
                             " room " + std::to_string(room));
                // The decoder reads on into the pad bits; the driver cuts at the entry's size.
                const FeedResult r = Reduce(factor, f.entry.data,
                                            {.chunk = chunk, .room = room,
                                             .outputLimit = f.entry.unpackedSize});
                ExpectSound(r);
                EXPECT_EQ(r.out.size(), f.entry.unpackedSize);
                EXPECT_EQ(Crc32Of(r.out), f.entry.crc);
            }
        }
    }
    for (int method = 2; method <= 5; ++method)
        EXPECT_GE(perMethod[method], 2) << "reduced entries of ZIP method " << method;
}

struct ReduceCase {
    const char* name;
    int factor;
    std::map<int, std::vector<uint8_t>> sets;
    std::vector<uint8_t> bytes;     // the outer layer's bytes
    std::vector<uint8_t> expected;  // the output
    int trailingIndex = -1;         // an index sent as is after the bytes
};

std::vector<uint8_t> S(const std::string& s) { return {s.begin(), s.end()}; }

const ReduceCase REDUCE_CASES[] = {
    {"PlainBytes", 1, {}, S("abc"), S("abc")},
    {"MarkerThenZeroIsLiteral", 2, {}, {'x', 0x90, 0, 'y'}, {'x', 0x90, 'y'}},
    // All length bits set: one more length byte. 127 + 255 + 3 = 385 copies of the last byte.
    {"LongestCopyFactor1", 1, {}, Concat({'a'}, CopyBytes(1, 385, 1)), std::vector<uint8_t>(386, 'a')},
    {"LongestCopyFactor4", 4, {}, Concat({'a'}, CopyBytes(4, 273, 1)), std::vector<uint8_t>(274, 'a')},
    // The distance's high bits sit above the length bits of the copy's first byte.
    {"FarCopyFactor1", 1, {}, Concat(Pattern(600), CopyBytes(1, 20, 512)), PatternThenCopy(600, 20, 512)},
    {"FarCopyFactor2", 2, {}, Concat(Pattern(1100), CopyBytes(2, 70, 1024)), PatternThenCopy(1100, 70, 1024)},
    {"FarCopyFactor3", 3, {}, Concat(Pattern(2100), CopyBytes(3, 40, 2000)), PatternThenCopy(2100, 40, 2000)},
    {"FarCopyFactor4", 4, {}, Concat(Pattern(4200), CopyBytes(4, 200, 4096)), PatternThenCopy(4200, 200, 4096)},
    {"OverlappingCopy", 3, {}, Concat(S("abc"), CopyBytes(3, 10, 2)), S("abcbcbcbcbcbc")},
    // Before the first byte of the entry there are zeros.
    {"DistanceBeforeStart", 2, {}, Concat(S("xy"), CopyBytes(2, 3, 257)), {'x', 'y', 0, 0, 0}},
    {"CopyFromBeforeStartIntoOutput", 2, {}, Concat(S("xy"), CopyBytes(2, 4, 3)), {'x', 'y', 0, 'x', 'y', 0}},
    {"FollowerIndexAndEscape", 1, {{'A', S("BCD")}}, S("ACAZA"), S("ACAZA")},
    {"SetOf63", 1, {{'k', Pattern(63)}}, Concat({'k'}, {Pattern(63)[62]}), Concat({'k'}, {Pattern(63)[62]})},
    {"MarkerFromFollowerSet", 4, {{'a', {0x90}}, {0x90, {0}}}, {'a', 0x90, 0, 'b'}, {'a', 0x90, 'b'}},
    // An index past a set of three reads the zero-filled fourth slot.
    {"IndexPastSetSize", 1, {{'A', S("BCD")}}, S("A"), {'A', 0}, 3},
};

void PrintTo(const ReduceCase& c, std::ostream* os) { *os << c.name; }

class ReduceCases : public ::testing::TestWithParam<ReduceCase> {};

std::vector<uint8_t> Build(const ReduceCase& c)
{
    ReduceWriter w(c.sets);
    w.Bytes(c.bytes);
    if (c.trailingIndex >= 0) w.Index(static_cast<uint32_t>(c.trailingIndex));
    return w.Finish();
}

TEST_P(ReduceCases, DecodeAtEveryChunkAndRoom)
{
    const ReduceCase& c = GetParam();
    const std::vector<uint8_t> input = Build(c);
    for (size_t chunk : FeedChunkSizes()) {
        for (uint16_t room : ROOMS) {
            SCOPED_TRACE("chunk " + std::to_string(chunk) + " room " + std::to_string(room));
            const FeedResult r = Reduce(c.factor, input,
                                        {.chunk = chunk, .room = room, .outputLimit = c.expected.size()});
            ExpectSound(r);
            EXPECT_EQ(r.out, c.expected);
        }
    }
}

// Cut anywhere, also inside the follower sets or between a marker and its bytes, the entry
// ends as done with a prefix of the whole output.
TEST_P(ReduceCases, TruncatedEndsWithAPrefix)
{
    const ReduceCase& c = GetParam();
    const std::vector<uint8_t> input = Build(c);
    const std::vector<uint8_t> full = Reduce(c.factor, input).out;
    for (size_t cut = 0; cut < input.size(); cut += 1 + cut / 64) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const FeedResult r = Reduce(c.factor, PrefixOf(input, cut), {.chunk = 5, .room = 7});
        ExpectSound(r);
        ASSERT_LE(r.out.size(), full.size());
        EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), full.begin()));
    }
}

INSTANTIATE_TEST_SUITE_P(ReduceStep, ReduceCases, ::testing::ValuesIn(REDUCE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReduceStep, FollowerSetsEndingTheInputGiveNothing)
{
    ReduceWriter w({{'a', S("bcd")}, {0, S("a")}});
    const std::vector<uint8_t> sets = w.Finish();  // the sets alone: 196 whole bytes
    ASSERT_EQ(sets.size(), 196u);
    const FeedResult r = Reduce(1, sets, {.chunk = 1});
    ExpectSound(r);
    EXPECT_TRUE(r.out.empty());
}

TEST(ReduceStep, DamagedEntryStaysInBounds)
{
    VLD_REQUIRE_FIXTURES();
    std::mt19937 rng(5);
    for (const auto& f : FixtureZipStreams({2, 3, 4, 5})) {
        if (f.entry.data.size() > 50000) continue;
        for (int round = 0; round < 20; ++round) {
            std::vector<uint8_t> damaged = f.entry.data;
            for (int flips = 0; flips < 1 + round % 4; ++flips)
                damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            if (round % 5 == 4) damaged = PrefixOf(damaged, rng() % damaged.size());
            SCOPED_TRACE(f.archive + " " + f.entry.name + " round " + std::to_string(round));
            const FeedResult r = Reduce(f.entry.method - 1, damaged,
                                        {.chunk = 1000, .room = 8192, .outputLimit = 8u << 20});
            ExpectSound(r);
        }
    }
}

}  // namespace
