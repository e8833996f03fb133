// The old crunch codec: real method-6 entries, the hash slots of single bytes under both
// hashes, streams made by a compressor written from the format's rules (methods 5 and 7 have
// no real archives), and damaged codes, all fed through the driver's call rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/old_crunch.h"
#include "support/feed.h"
#include "support/fixtures.h"
#include "support/arc_entries.h"
#include "support/lzw_streams.h"

namespace {

struct Variant {
    const char* name;
    bool newHash;
    bool rle;
};
// ARC methods 5, 6 and 7.
const Variant VARIANTS[] = {{"Method5", false, false}, {"Method6", false, true}, {"Method7", true, true}};

FeedResult CrunchFeed(const std::vector<uint8_t>& data, const Variant& v, FeedOptions o = {})
{
    std::vector<uint8_t> state(kOldCrunchCodec.stateSize, 0);
    kOldCrunchCodec.init(state.data(), static_cast<uint16_t>(v.newHash ? 2 : v.rle ? 1 : 0));
    return FeedCodec(kOldCrunchCodec, state.data(), data, o);
}

struct Shape {
    size_t chunk;
    uint16_t room;
};

std::vector<Shape> Shapes()
{
    std::vector<Shape> shapes;
    for (size_t chunk : FeedChunkSizes()) shapes.push_back({chunk, 8192});
    shapes.push_back({7, 1});
    shapes.push_back({13, 3});
    shapes.push_back({2, 5});
    shapes.push_back({1000, 97});
    return shapes;
}

void ExpectDecodes(const std::vector<uint8_t>& data, const Variant& v, const std::vector<uint8_t>& expected)
{
    for (const Shape& sh : Shapes()) {
        SCOPED_TRACE("chunk " + std::to_string(sh.chunk) + ", room " + std::to_string(sh.room));
        FeedOptions o;
        o.chunk = sh.chunk;
        o.room = sh.room;
        const FeedResult r = CrunchFeed(data, v, o);
        EXPECT_TRUE(r.done);
        EXPECT_FALSE(r.stalled || r.misreport || r.hung);
        ASSERT_EQ(r.out.size(), expected.size());
        EXPECT_TRUE(r.out == expected);
    }
}

int SlotOf(bool newHash, uint8_t byte) { return CrunchTable(newHash).Find(-1, byte); }

TEST(OldCrunchStep, SingleByteSlotsUnderBothHashes)
{
    // Five 12-bit codes, most significant bits first; the fifth leaves a half byte, ignored.
    const std::vector<uint8_t> oldHash = FromHex("800000 040080 8000");  // 2048 0 64 128 2048
    const std::vector<uint8_t> newHash = FromHex("51F000 AE15C2 51F0");  // 1311 0 2785 1474 1311
    for (const Variant& v : VARIANTS) {
        SCOPED_TRACE(v.name);
        std::vector<uint8_t> data = v.newHash ? newHash : oldHash;
        ExpectDecodes(data, v, {0, 1, 2, 3, 0});
        data.pop_back();  // a lone last byte, the first of a pair, is ignored
        ExpectDecodes(data, v, {0, 1, 2, 3});
    }
}

// Content that collides in the table, repeats strings long and short, holds runs and 0x90
// bytes, and is long enough that the table freezes.
std::vector<uint8_t> MixedContent()
{
    std::vector<uint8_t> d;
    const std::string text = "procedure Write(var f: text; s: string); begin WriteLn(f, s) end;\r\n";
    for (int i = 0; i < 200; ++i) d.insert(d.end(), text.begin(), text.end() - (i % 17));
    uint32_t x = 12345;
    for (int i = 0; i < 12000; ++i) {
        x = x * 1664525 + 1013904223;
        const uint32_t r = (x >> 16) % 100;
        d.push_back(static_cast<uint8_t>(r < 50 ? 'e' + r % 3 : r < 60 ? 0x90 : x >> 24));
    }
    d.insert(d.end(), 3000, 'A');  // strings of 1, 2, 3, ... bytes
    d.insert(d.end(), 700, 0x90);
    for (int i = 0; i < 5000; ++i) d.push_back(static_cast<uint8_t>(i * i >> 5));
    return d;
}

TEST(OldCrunchStep, StreamsFromTheCompressorRules)
{
    const std::vector<uint8_t> content = MixedContent();
    for (const Variant& v : VARIANTS) {
        SCOPED_TRACE(v.name);
        const std::vector<int> codes = OldCrunchCodes(v.rle ? Rle90Encode(content) : content, v.newHash);
        ASSERT_GT(codes.size(), 4000u);  // more codes than additions: the table froze
        ExpectDecodes(OldCrunchPack(codes), v, content);
    }
}

TEST(OldCrunchStep, PreviousStringPlusFirstByte)
{
    for (const Variant& v : VARIANTS) {
        SCOPED_TRACE(v.name);
        CrunchTable t(v.newHash);
        const int a = t.Find(-1, 'A');
        const int aa = t.Add(a, 'A');  // the slot the decoder fills after the second code
        ExpectDecodes(OldCrunchPack({a, aa, aa}), v, {'A', 'A', 'A', 'A', 'A'});
    }
}

TEST(OldCrunchStep, RunLengthMarkerAcrossStrings)
{
    for (const Variant& v : VARIANTS) {
        if (!v.rle) continue;
        SCOPED_TRACE(v.name);
        const std::vector<uint8_t> data =
            OldCrunchPack({SlotOf(v.newHash, 'A'), SlotOf(v.newHash, 0x90), SlotOf(v.newHash, 0xFF),
                           SlotOf(v.newHash, 'B'), SlotOf(v.newHash, 0x90), SlotOf(v.newHash, 0)});
        std::vector<uint8_t> expected(255, 'A');
        expected.push_back('B');
        expected.push_back(0x90);
        ExpectDecodes(data, v, expected);
    }
}

TEST(OldCrunchStep, InvalidCodesEndStream)
{
    for (const Variant& v : VARIANTS) {
        SCOPED_TRACE(v.name);
        CrunchTable t(v.newHash);
        int unused = 0;
        while (t.Used(unused)) ++unused;
        const int a = t.Find(-1, 'A');
        const int b = t.Find(-1, 'B');
        CrunchTable next = t;
        const int lands = next.Add(a, 'A');
        int stray = unused;  // empty now, and not where (A, 'A') is stored
        while (t.Used(stray) || stray == lands) ++stray;
        // A first code with an empty slot: nothing to extend.
        ExpectDecodes(OldCrunchPack({unused, a, b}), v, {});
        // An empty slot read as "A" + 'A', whose string then lands elsewhere: what was
        // decoded stands and the stream ends.
        ExpectDecodes(OldCrunchPack({a, stray, b, b}), v, {'A', 'A', 'A'});
    }
}

TEST(OldCrunchStep, RealArchiveEntries)
{
    VLD_REQUIRE_FIXTURES();
    int found = 0;
    for (const char* dir : {"real/arc", "real/pak", "gen/arc"}) {
        const std::string root = FixturesRoot() + "/" + dir;
        if (!std::filesystem::is_directory(root)) continue;
        for (const auto& f : std::filesystem::directory_iterator(root)) {
            for (const ArcEntryData& e : ArcEntriesRead(ReadFileBytes(f.path().string()))) {
                if (e.method < 5 || e.method > 7) continue;
                ++found;
                SCOPED_TRACE(f.path().filename().string() + ":" + e.name);
                const Variant& v = VARIANTS[e.method - 5];
                for (const Shape& sh : Shapes()) {
                    SCOPED_TRACE("chunk " + std::to_string(sh.chunk) + ", room " + std::to_string(sh.room));
                    FeedOptions o;
                    o.chunk = sh.chunk;
                    o.room = sh.room;
                    o.outputLimit = e.unpackedSize;
                    const FeedResult r = CrunchFeed(e.data, v, o);
                    EXPECT_TRUE(r.done);
                    EXPECT_FALSE(r.stalled || r.misreport || r.hung);
                    EXPECT_EQ(r.out.size(), e.unpackedSize);
                    EXPECT_EQ(Crc16Arc(r.out), e.crc);
                }
            }
        }
    }
    EXPECT_GE(found, 10);
}

TEST(OldCrunchStep, DamagedStreamsEndSafely)
{
    const std::vector<uint8_t> content = MixedContent();
    for (const Variant& v : VARIANTS) {
        SCOPED_TRACE(v.name);
        const std::vector<uint8_t> good = OldCrunchPack(OldCrunchCodes(v.rle ? Rle90Encode(content) : content, v.newHash));
        for (size_t at = 0; at < good.size(); at += good.size() / 23 + 1) {
            std::vector<uint8_t> data = good;
            for (size_t k = at; k < at + 6 && k < data.size(); ++k) data[k] = static_cast<uint8_t>(data[k] * 29 + 7);
            FeedOptions o;
            o.chunk = 13;
            o.outputLimit = content.size() + 4096;
            const FeedResult r = CrunchFeed(data, v, o);
            EXPECT_FALSE(r.misreport || r.hung || r.stalled);
        }
        // Cut short: what comes out is a prefix of the content.
        const std::vector<uint8_t> half(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
        const FeedResult r = CrunchFeed(half, v);
        EXPECT_TRUE(r.done);
        ASSERT_LT(r.out.size(), content.size());
        EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), content.begin()));
    }
}

}  // namespace
