// Squeezed streams: hand-built trees, damaged data, and real archivers' entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codecs/squeeze.h"
#include "support/arc_entries.h"
#include "support/feed.h"
#include "support/fixtures.h"

namespace {

constexpr int ARC_METHOD_SQUEEZED = 4;
constexpr uint16_t SQUEEZE_WALK = 1;  // the variant that walks the tree node by node, no table

FeedResult SqueezeFeed(const std::vector<uint8_t>& input, const FeedOptions& options, uint16_t variant = 0)
{
    std::vector<uint8_t> state(kSqueezeCodec.stateSize);
    kSqueezeCodec.init(state.data(), variant);
    return FeedCodec(kSqueezeCodec, state.data(), input, options);
}

std::string AsString(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A node table followed by codes; each code is a string of '0'/'1' in the order read.
std::vector<uint8_t> SqueezeBuild(const std::vector<std::pair<int16_t, int16_t>>& nodes,
                                  const std::vector<std::string>& codes)
{
    BitWriter w;
    w.Put(static_cast<uint16_t>(nodes.size()), 16);
    for (auto [zero, one] : nodes) {
        w.Put(static_cast<uint16_t>(zero), 16);
        w.Put(static_cast<uint16_t>(one), 16);
    }
    for (const std::string& code : codes)
        for (char bit : code) w.Put(bit == '1' ? 1 : 0, 1);
    return w.Finish();
}

constexpr int16_t Leaf(int symbol) { return static_cast<int16_t>(-(symbol + 1)); }
constexpr int16_t END = Leaf(256);

// Five leaves: 'A' = 00, 0x90 = 01, 5 = 100, 0 = 101, end = 11.
const std::vector<std::pair<int16_t, int16_t>> FIVE_LEAVES = {
    {1, 2}, {Leaf('A'), Leaf(0x90)}, {3, END}, {Leaf(5), Leaf(0)}};

// A chain of 60 nodes: node i gives a letter on 0 and node i + 1 on 1; the last gives 'Z' or end.
std::vector<std::pair<int16_t, int16_t>> DeepTree()
{
    std::vector<std::pair<int16_t, int16_t>> nodes;
    for (int i = 0; i < 59; ++i) nodes.push_back({Leaf('a' + i % 26), static_cast<int16_t>(i + 1)});
    nodes.push_back({Leaf('Z'), END});
    return nodes;
}

struct SqueezeCase {
    const char* name;
    std::vector<uint8_t> input;
    std::string expected;
};

std::vector<SqueezeCase> SqueezeCases()
{
    return {
        {"EmptyTree", FromHex("00 00"), ""},  // a node count of 0 ends the entry at once
        {"OneLeaf", FromHex("01 00 be ff ff fe 08"), "AAA"},  // 'A' on 0, end on 1
        {"CodesRunOut", FromHex("01 00 be ff ff fe 00 00"), std::string(16, 'A')},  // no end code
        {"RleRun", SqueezeBuild(FIVE_LEAVES, {"00", "01", "100", "11"}), "AAAAA"},
        // A literal 0x90 does not become the byte that the next run repeats.
        {"RleLiteralMarker", SqueezeBuild(FIVE_LEAVES, {"00", "01", "101", "01", "100", "11"}),
         "A\x90" "AAAA"},
        // Padding after the end code is never decoded.
        {"AfterEndCode", SqueezeBuild(FIVE_LEAVES, {"00", "00", "00", "11", "00"}), "AAA"},
        {"CountAboveTable", FromHex("01 01"), ""},
        {"NegativeCount", FromHex("ff ff 00 00"), ""},
        {"OneByte", FromHex("01"), ""},
        {"TableCutShort", FromHex("02 00 01 00 be ff ff fe"), ""},
        // A child index at or above the node count, and a leaf below the end symbol, end the data.
        {"ChildPastTable", SqueezeBuild({{Leaf('A'), 7}}, {"0", "0", "1", "0", "0"}), "AA"},
        {"LeafBeyondEnd", SqueezeBuild({{Leaf('B'), -300}}, {"0", "1", "0"}), "B"},
        // Codes longer than the decoder's 56-bit fast path.
        {"DeepTree", SqueezeBuild(DeepTree(), {"0", "10", std::string(59, '1') + "0", std::string(60, '1')}),
         "abZ"},
        // A tree whose node 1 points back at node 0: the walk consumes bits and ends with them.
        {"LoopedTree", SqueezeBuild({{1, END}, {0, Leaf('C')}}, {"01", "00"}), "C"},
    };
}

// Every case at every chunk size and with output areas that fill at every byte.
TEST(SqueezeStep, CasesAtEveryChunkAndRoom)
{
    for (const SqueezeCase& tc : SqueezeCases()) {
        for (size_t chunk : FeedChunkSizes()) {
            for (uint16_t room : {uint16_t{1}, uint16_t{2}, uint16_t{8192}}) {
                SCOPED_TRACE(std::string(tc.name) + " chunk " + std::to_string(chunk) +
                             " room " + std::to_string(room));
                FeedOptions o;
                o.chunk = chunk;
                o.room = room;
                const FeedResult r = SqueezeFeed(tc.input, o);
                EXPECT_TRUE(r.done);
                EXPECT_FALSE(r.stalled);
                EXPECT_FALSE(r.misreport);
                EXPECT_EQ(AsString(r.out), tc.expected);
            }
        }
    }
}

// One marker whose count is 'A' (65): a run that spans many output areas.
TEST(SqueezeStep, RunFillsSeveralOutputAreas)
{
    // 'A', marker, count 0x41 ('A' read as a count): 65 'A' in all.
    const auto input = SqueezeBuild(FIVE_LEAVES, {"00", "01", "00", "11"});
    for (uint16_t room : {uint16_t{1}, uint16_t{3}, uint16_t{64}, uint16_t{8192}}) {
        FeedOptions o;
        o.room = room;
        const FeedResult r = SqueezeFeed(input, o);
        EXPECT_TRUE(r.done);
        EXPECT_EQ(AsString(r.out), std::string(65, 'A')) << "room " << room;
    }
}

// A stream long enough for the decoder's word-at-a-time path: literals, markers with counts
// (runs, and literal 0x90 bytes) and codes that straddle input words, at every chunk size and
// with output areas that cut runs.
TEST(SqueezeStep, LongStreamWithRunsAtEveryChunkAndRoom)
{
    const char* const CODE_A = "00";
    const char* const CODE_MARKER = "01";
    const char* const CODE_5 = "100";
    const char* const CODE_0 = "101";
    std::vector<std::string> codes;
    std::string expected;
    uint32_t seed = 7;
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int i = 0; i < 3000; ++i) {
        switch (next() % 4) {
        case 0:  // a literal, or a run of it: 'A' marker 5 is five 'A'
            codes.push_back(CODE_A);
            expected += 'A';
            if (next() % 2 == 0) {
                codes.push_back(CODE_MARKER);
                codes.push_back(CODE_5);
                expected += "AAAA";
            }
            break;
        case 1:  // a literal 0x90
            codes.push_back(CODE_MARKER);
            codes.push_back(CODE_0);
            expected += '\x90';
            break;
        case 2:
            codes.push_back(CODE_5);
            expected += '\x05';
            break;
        default:
            codes.push_back(CODE_0);
            expected += '\0';
            break;
        }
    }
    codes.push_back("11");  // end
    const auto input = SqueezeBuild(FIVE_LEAVES, codes);
    ASSERT_GT(input.size(), 1000u);
    for (size_t chunk : FeedChunkSizes()) {
        for (uint16_t room : {uint16_t{1}, uint16_t{3}, uint16_t{8192}}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk) + " room " + std::to_string(room));
            FeedOptions o;
            o.chunk = chunk;
            o.room = room;
            const FeedResult r = SqueezeFeed(input, o);
            EXPECT_TRUE(r.done);
            EXPECT_FALSE(r.stalled || r.misreport);
            EXPECT_TRUE(AsString(r.out) == expected);
        }
    }
}

// A full output area with bits left in the last byte must not end the entry early.
TEST(SqueezeStep, FullOutputWithBitsLeftGoesOn)
{
    const auto input = FromHex("01 00 be ff ff fe 80");  // seven 'A' codes, then end
    FeedOptions o;
    o.room = 1;
    const FeedResult r = SqueezeFeed(input, o);
    EXPECT_TRUE(r.done);
    EXPECT_EQ(AsString(r.out), "AAAAAAA");
}

// A chain of n nodes: node i gives 'a' + i % 26 on 0 and node i + 1 on 1; the last gives
// 'Z' or end. Its longest code is n bits.
std::vector<std::pair<int16_t, int16_t>> ChainTree(int n)
{
    std::vector<std::pair<int16_t, int16_t>> nodes;
    for (int i = 0; i + 1 < n; ++i) nodes.push_back({Leaf('a' + i % 26), static_cast<int16_t>(i + 1)});
    nodes.push_back({Leaf('Z'), END});
    return nodes;
}

// Damaged and odd trees, each followed by 3000 bytes of random codes: the lookup table
// must give exactly what the walk gives (bytes, and where the entry ends) at every read
// size and room. The trees reach the table's edges (codes of 9 to 11 bits against its 10),
// the fast loop's (56 and 57 bits), loops, children past the table, leaves beyond the end
// symbol, and random node tables.
TEST(SqueezeStep, LookupTableDecodesDamagedTreesLikeTheWalk)
{
    struct TreeCase {
        std::string name;
        std::vector<std::pair<int16_t, int16_t>> nodes;
    };
    std::vector<TreeCase> trees = {
        {"FiveLeaves", FIVE_LEAVES},
        {"Chain9", ChainTree(9)},
        {"Chain10", ChainTree(10)},
        {"Chain11", ChainTree(11)},
        {"Chain56", ChainTree(56)},
        {"Chain57", ChainTree(57)},
        {"RootLoop", {{1, END}, {0, Leaf('C')}}},
        {"SelfLoop", {{0, Leaf('x')}}},
        {"DeepLoop", [] {
             auto t = ChainTree(14);
             t[13] = {Leaf('q'), 12};  // a loop below the table's depth
             return t;
         }()},
        {"ChildPastTable", {{Leaf('A'), 7}}},
        {"LeafBeyondEnd", {{1, -300}, {Leaf('B'), Leaf(0x90)}}},
        {"NoEndLeaf", {{1, 2}, {Leaf('a'), Leaf('b')}, {Leaf(0x90), Leaf(3)}}},
    };
    uint32_t seed = 99;
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    for (int t = 0; t < 40; ++t) {
        const int n = 1 + static_cast<int>(next() % 256);
        std::vector<std::pair<int16_t, int16_t>> nodes;
        auto child = [&]() -> int16_t {
            const uint32_t k = next() % 16;
            if (k < 7) return static_cast<int16_t>(next() % static_cast<uint32_t>(n + (k == 0 ? 4 : 0)));
            if (k < 15) return Leaf(static_cast<int>(next() % 257));
            return static_cast<int16_t>(-258 - static_cast<int>(next() % 100));  // beyond the end symbol
        };
        for (int i = 0; i < n; ++i) nodes.push_back({child(), child()});
        trees.push_back({"Random" + std::to_string(t), nodes});
    }
    for (const TreeCase& tc : trees) {
        std::string bits;
        for (int i = 0; i < 3000 * 8; ++i) bits += (next() & 1) ? '1' : '0';
        const auto input = SqueezeBuild(tc.nodes, {bits});
        for (size_t chunk : {size_t{1}, size_t{7}, size_t{64}, size_t{8192}}) {
            for (uint16_t room : {uint16_t{1}, uint16_t{7}, uint16_t{8192}}) {
                SCOPED_TRACE(tc.name + " chunk " + std::to_string(chunk) + " room " + std::to_string(room));
                FeedOptions o;
                o.chunk = chunk;
                o.room = room;
                const FeedResult table = SqueezeFeed(input, o);
                const FeedResult walk = SqueezeFeed(input, o, SQUEEZE_WALK);
                EXPECT_EQ(table.done, walk.done);
                EXPECT_EQ(table.stalled, walk.stalled);
                EXPECT_EQ(table.end, walk.end);
                EXPECT_EQ(table.calls, walk.calls);
                EXPECT_TRUE(table.out == walk.out) << table.out.size() << " bytes against " << walk.out.size();
            }
        }
    }
}

struct RealEntry {
    std::string where;
    ArcEntryData entry;
};

std::vector<RealEntry> RealEntries(int method)
{
    std::vector<RealEntry> found;
    for (const char* rel : {"real/arc/arc521p_mixed.arc", "real/arc/cpm_ark11.arc",
                            "real/arc/cpm_method2.arc", "real/arc/cpm_method3.arc",
                            "real/arc/cpm_method9.arc", "real/arc/sc_crunched.arc",
                            "real/arc/sc_squashed.arc", "real/arc/sc_squeezed.arc",
                            "real/arc/sc_stored.arc", "real/arc/ur_crunch.arc",
                            "real/arc/wc_tptutor1_m6.arc", "real/pak/ur_crunched.pak",
                            "real/pak/ur_crushed.pak", "gen/arc/crunch.arc", "gen/arc/squash.arc"}) {
        const std::string path = FixturePath(rel);
        if (path.empty()) continue;
        for (ArcEntryData& e : ArcEntriesRead(ReadFileBytes(path)))
            if (e.method == method) found.push_back({std::string(rel) + ":" + e.name, std::move(e)});
    }
    return found;
}

// Entries squeezed by four archivers (a 1980s CP/M one, SEA ARC, the DOS tutorial disk's
// and arc 5.21q, whose streams stop without a complete end code) decode to the size and
// CRC in their headers at every chunk size and output room.
TEST(SqueezeStep, RealArchiversEntries)
{
    VLD_REQUIRE_FIXTURES();
    const auto entries = RealEntries(ARC_METHOD_SQUEEZED);
    ASSERT_GE(entries.size(), 8u);
    for (const RealEntry& re : entries) {
        for (size_t chunk : FeedChunkSizes()) {
            for (uint16_t room : {uint16_t{7}, uint16_t{8192}}) {
                SCOPED_TRACE(re.where + " chunk " + std::to_string(chunk) + " room " +
                             std::to_string(room));
                FeedOptions o;
                o.chunk = chunk;
                o.room = room;
                o.outputLimit = re.entry.unpackedSize;
                const FeedResult r = SqueezeFeed(re.entry.data, o);
                ASSERT_TRUE(r.done);
                ASSERT_EQ(r.out.size(), re.entry.unpackedSize);
                ASSERT_EQ(Crc16Arc(r.out), re.entry.crc);
            }
        }
    }
}

// Data cut short anywhere gives a prefix of the real output and finishes.
TEST(SqueezeStep, TruncatedRealEntryGivesAPrefix)
{
    VLD_REQUIRE_FIXTURES();
    const auto entries = RealEntries(ARC_METHOD_SQUEEZED);
    ASSERT_FALSE(entries.empty());
    const ArcEntryData& e = entries.front().entry;
    FeedOptions full;
    full.outputLimit = e.unpackedSize;
    const std::vector<uint8_t> whole = SqueezeFeed(e.data, full).out;
    for (size_t cut : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{300}, e.data.size() / 2,
                       e.data.size() - 1}) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const std::vector<uint8_t> part(e.data.begin(), e.data.begin() + static_cast<long>(cut));
        const FeedResult r = SqueezeFeed(part, full);
        EXPECT_TRUE(r.done);
        ASSERT_LE(r.out.size(), whole.size());
        EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), whole.begin()));
    }
}

}  // namespace
