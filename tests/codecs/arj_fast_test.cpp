// ARJ's method-4 decoder: the archiver's own stream against its original at every read size
// and output room, hand-built items at each boundary of the length and distance codes, the
// farthest distance, and cut data.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/arj_fast.h"
#include "support/feed.h"
#include "support/fixtures.h"
#include "support/sha256.h"

namespace {

constexpr char kLicenseSha[] = "c71d239df91726fc519c6eb72d318ec65820627232b2f796219e87dcf35d0ab4";

FeedResult ArjFeed(const std::vector<uint8_t>& input, FeedOptions o = {})
{
    std::vector<uint8_t> state(kArjFastCodec.stateSize);
    EXPECT_EQ(kArjFastCodec.init(state.data(), 0), 0);
    FeedResult r = FeedCodec(kArjFastCodec, state.data(), input, o);
    EXPECT_FALSE(r.stalled || r.misreport || r.hung);
    return r;
}

std::string AsString(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// The data of an ARJ archive's first file: after the main header and the file's header, each
// the id, a 2-byte size, the basic header, its CRC and an empty extended-header chain.
std::vector<uint8_t> ArjFirstFileData(const std::vector<uint8_t>& arj)
{
    auto le16 = [&](size_t at) { return static_cast<size_t>(arj[at] | arj[at + 1] << 8); };
    const size_t local = 4 + le16(2) + 4 + 2;
    const size_t data = local + 4 + le16(local + 2) + 4 + 2;
    const size_t packed = le16(local + 4 + 12) | le16(local + 4 + 14) << 16;
    return {arj.begin() + static_cast<long>(data), arj.begin() + static_cast<long>(data + packed)};
}

TEST(ArjFastStep, TheArchiversStreamDecodesAtEveryChunkAndRoom)
{
    VLD_REQUIRE_FIXTURES();
    const std::vector<uint8_t> stream = ArjFirstFileData(ReadFileBytes(FixturePath("real/dos/ur_method4.arj")));
    ASSERT_EQ(stream.size(), 4427u);
    for (size_t chunk : FeedChunkSizes()) {
        for (uint16_t room : {uint16_t{1}, uint16_t{2}, uint16_t{7}, uint16_t{8192}}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk) + " room " + std::to_string(room));
            FeedOptions o;
            o.chunk = chunk;
            o.room = room;
            o.outputLimit = 11357;
            o.exactSize = true;
            const FeedResult r = ArjFeed(stream, o);
            EXPECT_TRUE(r.done);
            EXPECT_EQ(Sha256Hex(r.out.data(), r.out.size()), kLicenseSha);
        }
    }
}

// Items: a literal is length code 0 and a byte; a match is its length - 2 as a length code
// (up to 7 ones closed by a zero, then as many bits) and its distance - 1 as a distance code
// (up to 4 ones closed by a zero, then 9 + ones bits).
void ArjCode(BitWriter& w, uint32_t value, int base, int maxOnes)
{
    int ones = 0;
    while (ones < maxOnes && value >= (((2u << ones) - 1) << base)) ++ones;
    for (int i = 0; i < ones; ++i) w.Put(1, 1);
    if (ones < maxOnes) w.Put(0, 1);
    const int width = base + ones;
    if (width > 0) w.Put(value - (((1u << ones) - 1) << base), width);
}

void ArjLiteral(BitWriter& w, uint8_t b)
{
    ArjCode(w, 0, 0, 7);
    w.Put(b, 8);
}

void ArjMatch(BitWriter& w, uint32_t length, uint32_t distance)
{
    ArjCode(w, length - 2, 0, 7);
    ArjCode(w, distance - 1, 9, 4);
}

// What the items give: the output so far, and a match copied byte by byte from it.
void Apply(std::string& out, uint32_t length, uint32_t distance)
{
    for (uint32_t i = 0; i < length; ++i) out += out[out.size() - distance];
}

TEST(ArjFastStep, EveryCodeBoundaryAtEveryChunkAndRoom)
{
    BitWriter w(/*msbFirst=*/true);
    std::string expected;
    uint32_t x = 7;
    for (int i = 0; i < 16000; ++i) {  // literals enough for the farthest distance
        x = x * 1103515245 + 12345;
        const auto b = static_cast<uint8_t>(x >> 24);
        ArjLiteral(w, b);
        expected += static_cast<char>(b);
    }
    // Lengths at each width of the length code (3, 4, 5, 6, 8, 9, 16, 17, 32, 33, 64, 65,
    // 128, 129, 256) and distances at each width of the distance code, the farthest last.
    const uint32_t lengths[] = {3, 4, 5, 6, 8, 9, 16, 17, 32, 33, 64, 65, 128, 129, 256};
    const uint32_t distances[] = {1, 2, 512, 513, 1536, 1537, 3584, 3585, 7680, 7681, 15872};
    for (uint32_t length : lengths) {
        for (uint32_t distance : distances) {
            ArjMatch(w, length, distance);
            Apply(expected, length, distance);
        }
    }
    const std::vector<uint8_t> stream = w.Finish();
    for (size_t chunk : FeedChunkSizes()) {
        for (uint16_t room : {uint16_t{1}, uint16_t{255}, uint16_t{8192}}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk) + " room " + std::to_string(room));
            FeedOptions o;
            o.chunk = chunk;
            o.room = room;
            const FeedResult r = ArjFeed(stream, o);
            EXPECT_TRUE(r.done);
            EXPECT_TRUE(AsString(r.out) == expected);
        }
    }
}

TEST(ArjFastStep, ACutItemIsDroppedAndDistancesBeforeTheStartReadZeros)
{
    BitWriter cut(/*msbFirst=*/true);
    ArjLiteral(cut, 'x');
    ArjCode(cut, 5, 0, 7);  // a match's length without its distance
    EXPECT_EQ(AsString(ArjFeed(cut.Finish()).out), "x");
    EXPECT_EQ(AsString(ArjFeed({}).out), "");

    BitWriter early(/*msbFirst=*/true);
    ArjLiteral(early, 'y');
    ArjMatch(early, 4, 3);  // two bytes before the first
    EXPECT_EQ(AsString(ArjFeed(early.Finish()).out), std::string("y\0\0y\0", 5));
}

}  // namespace
