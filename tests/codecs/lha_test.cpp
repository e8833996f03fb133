// The -lh4- to -lh7- decoders: real archivers' streams pulled out of LHA archives, and streams
// built here to reach every resume point, the end rules, the table checks and the far ends of
// the windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "codecs/lha.h"
#include "support/arc_entries.h"
#include "support/feed.h"
#include "support/lha_entries.h"
#include "support/fixtures.h"
#include "wide_window_fixtures.h"

namespace {

// -lh4- and -lh5- decode with the 8 KB codec, -lh6- and -lh7- with the 64 KB one.
const CodecType& LhaCodecFor(uint16_t variant) { return variant >= 6 ? kLhaWideCodec : kLhaCodec; }

class LhaDecoder {
public:
    explicit LhaDecoder(uint16_t variant = 5) : block_(LhaCodecFor(variant).stateSize)
    {
        EXPECT_EQ(LhaCodecFor(variant).init(block_.data(), variant), 0);
    }
    void* State() { return block_.data(); }

private:
    std::vector<uint8_t> block_;
};

FeedResult LhaFeed(const std::vector<uint8_t>& input, FeedOptions options = {}, uint16_t variant = 5)
{
    LhaDecoder decoder(variant);
    return FeedCodec(LhaCodecFor(variant), decoder.State(), input, options);
}

// ---- Entries of real archives -------------------------------------------------------------

// An archive's -lh4- to -lh7- entries, named by archive and entry for messages.
std::vector<LhaEntry> LhaArchiveEntries(const std::string& path)
{
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    std::vector<LhaEntry> entries = LhaEntriesOf(bytes);
    for (LhaEntry& e : LhaEntriesOf(bytes, /*wide=*/true)) entries.push_back(std::move(e));
    for (LhaEntry& e : entries) e.name = path + ": " + e.name;
    return entries;
}

std::vector<LhaEntry> LhaFixtureEntries()
{
    std::vector<LhaEntry> all;
    for (const char* dir : {"real/lzh", "real/sfx", "gen/lha"}) {
        const std::string root = FixturesRoot() + "/" + dir;
        std::vector<std::string> files;
        for (const auto& item : std::filesystem::directory_iterator(root)) files.push_back(item.path().string());
        std::sort(files.begin(), files.end());
        for (const std::string& file : files) {
            std::vector<LhaEntry> some = LhaArchiveEntries(file);
            all.insert(all.end(), some.begin(), some.end());
        }
    }
    return all;
}

TEST(LhaStep, RealArchiversEntriesDecodeAtEveryChunkSize)
{
    VLD_REQUIRE_FIXTURES();
    const std::vector<LhaEntry> entries = LhaFixtureEntries();
    int complete = 0, lh4 = 0, wide = 0;
    for (const LhaEntry& e : entries) {
        if (!e.complete) continue;
        ++complete;
        lh4 += e.variant == 4;
        wide += e.variant >= 6;
        for (size_t chunk : FeedChunkSizes()) {
            SCOPED_TRACE(e.name + " chunk " + std::to_string(chunk));
            FeedOptions o;
            o.chunk = chunk;
            o.outputLimit = e.size;
            const FeedResult r = LhaFeed(e.data, o, static_cast<uint16_t>(e.variant));
            ASSERT_TRUE(r.done);
            ASSERT_FALSE(r.stalled || r.misreport || r.hung);
            ASSERT_EQ(r.out.size(), e.size);
            ASSERT_EQ(Crc16Arc(r.out), e.crc);
        }
    }
    // About fifteen archivers' -lh5- entries, three makers' -lh4- ones, and -lh6- and -lh7-
    // entries of three makers.
    EXPECT_GE(complete, 60);
    EXPECT_GE(lh4, 9);
    EXPECT_GE(wide, 4);
}

TEST(LhaStep, RealEntriesDecodeIntoSmallOutputAreas)
{
    VLD_REQUIRE_FIXTURES();
    for (const LhaEntry& e : LhaFixtureEntries()) {
        if (!e.complete || e.size > 20000) continue;
        for (uint16_t room : {1, 3, 255, 257, 4099}) {
            SCOPED_TRACE(e.name + " room " + std::to_string(room));
            FeedOptions o;
            o.room = room;
            o.chunk = room == 1 ? 8192 : 13;
            const FeedResult r = LhaFeed(e.data, o, static_cast<uint16_t>(e.variant));
            ASSERT_TRUE(r.done);
            ASSERT_FALSE(r.stalled || r.misreport || r.hung);
            ASSERT_EQ(r.out.size(), e.size);
            ASSERT_EQ(Crc16Arc(r.out), e.crc);
        }
    }
}

TEST(LhaStep, TruncatedArchiveEndsTheEntryWithoutAGoodCrc)
{
    VLD_REQUIRE_FIXTURES();
    // This archive ends 4036 bytes into an entry of 7004 packed bytes.
    const std::vector<LhaEntry> entries = LhaArchiveEntries(FixturePath("real/lzh/regr_truncated.lzh"));
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_FALSE(entries[0].complete);
    for (size_t chunk : {size_t{1}, size_t{8192}}) {
        FeedOptions o;
        o.chunk = chunk;
        o.outputLimit = entries[0].size;
        const FeedResult r = LhaFeed(entries[0].data, o);
        EXPECT_TRUE(r.done);
        EXPECT_FALSE(r.stalled || r.misreport || r.hung);
        EXPECT_NE(Crc16Arc(r.out), entries[0].crc);
    }
}

TEST(LhaStep, DamagedRealDataNeverOverrunsOrHangs)
{
    VLD_REQUIRE_FIXTURES();
    std::mt19937 rng(4);
    int badCrc = 0, runs = 0;
    for (const LhaEntry& e : LhaFixtureEntries()) {
        if (!e.complete || e.data.size() < 64 || e.size > 100000) continue;
        for (int trial = 0; trial < 12; ++trial) {
            std::vector<uint8_t> data = e.data;
            if (trial < 8) {  // flip a few bits, mostly in the tables at the front
                const size_t span = trial < 4 ? std::min<size_t>(data.size(), 200) : data.size();
                for (int k = 0; k <= trial % 3; ++k) data[rng() % span] ^= static_cast<uint8_t>(1u << (rng() % 8));
            } else {          // cut it short
                data.resize(rng() % data.size());
            }
            for (size_t chunk : {size_t{5}, size_t{8192}}) {
                SCOPED_TRACE(e.name + " trial " + std::to_string(trial));
                FeedOptions o;
                o.chunk = chunk;
                o.outputLimit = e.size;
                const FeedResult r = LhaFeed(data, o, static_cast<uint16_t>(e.variant));
                ASSERT_TRUE(r.done);
                ASSERT_FALSE(r.stalled || r.misreport || r.hung);
                ++runs;
                badCrc += Crc16Arc(r.out) != e.crc || r.out.size() != e.size;
            }
        }
    }
    EXPECT_GT(runs, 0);
    EXPECT_GT(badCrc, runs * 9 / 10);  // the damage shows in the check value
}

// ---- Streams built here ------------------------------------------------------------------

struct LhaToken {
    uint16_t value;  // a literal byte, or the length 3 to 256 of a match
    uint32_t dist;   // 0 for a literal, else 1 to the window size
};
LhaToken Lit(uint8_t b) { return {b, 0}; }
LhaToken Match(uint16_t len, uint32_t dist) { return {len, dist}; }

struct LhaBlock {
    std::vector<LhaToken> tokens;
    std::vector<uint8_t> codeLengths;  // optional: 510 lengths instead of the made-up ones
    std::vector<uint8_t> posLengths;   // optional: a length per position code (14, 16 or 17)
    std::vector<uint8_t> preLengths;   // optional: 19 lengths, every one nonzero
};

// A complete code over the symbols with a nonzero count: 2^d - k of them one bit shorter.
std::vector<uint8_t> CompleteLengths(const std::vector<uint32_t>& counts)
{
    std::vector<uint8_t> lengths(counts.size(), 0);
    std::vector<size_t> used;
    for (size_t i = 0; i < counts.size(); ++i)
        if (counts[i]) used.push_back(i);
    if (used.size() < 2) return lengths;
    int d = 0;
    while ((size_t{1} << d) < used.size()) ++d;
    const size_t shorter = (size_t{1} << d) - used.size();
    for (size_t j = 0; j < used.size(); ++j) lengths[used[j]] = static_cast<uint8_t>(j < shorter ? d - 1 : d);
    return lengths;
}

// Canonical codes: by length, then by symbol, as the decoder assigns them.
std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lengths)
{
    uint32_t count[17] = {}, start[18] = {};
    for (uint8_t l : lengths) ++count[l];
    count[0] = 0;
    for (int l = 1; l <= 16; ++l) start[l + 1] = start[l] + (count[l] << (16 - l));
    std::vector<uint32_t> codes(lengths.size(), 0);
    for (size_t s = 0; s < lengths.size(); ++s) {
        if (!lengths[s]) continue;
        codes[s] = start[lengths[s]] >> (16 - lengths[s]);
        start[lengths[s]] += 1u << (16 - lengths[s]);
    }
    return codes;
}

uint32_t PosSymbol(uint32_t dist)
{
    uint32_t v = dist - 1, p = 0;
    while (v >> p) ++p;
    return p;
}

class LhaWriter {
public:
    // np: the position alphabet, 14 (-lh4-, -lh5-), 16 (-lh6-) or 17 (-lh7-).
    explicit LhaWriter(uint32_t np = 14) : np_(np) {}

    // Bit positions where the decoder's phases begin: each block's count, its three tables,
    // each code and each match distance; the end of the stream last.
    std::vector<size_t> phaseStarts;

    void Block(const LhaBlock& b)
    {
        std::vector<uint32_t> codeCounts(510, 0), posCounts(np_, 0);
        for (const LhaToken& t : b.tokens) {
            if (t.dist == 0) {
                ++codeCounts[t.value];
            } else {
                ++codeCounts[t.value + 253];
                ++posCounts[PosSymbol(t.dist)];
            }
        }
        const std::vector<uint8_t> code = b.codeLengths.empty() ? CompleteLengths(codeCounts) : b.codeLengths;
        const std::vector<uint8_t> pos = b.posLengths.empty() ? CompleteLengths(posCounts) : b.posLengths;
        phaseStarts.push_back(w_.BitCount());
        w_.Put(static_cast<uint32_t>(b.tokens.size() & 0xFFFF), 16);
        const uint32_t codeSingle = Single(codeCounts, code);
        const uint32_t posSingle = Single(posCounts, pos);

        // The code lengths as pre-table symbols with their extra bits.
        std::vector<std::pair<uint32_t, std::pair<uint32_t, int>>> pre;  // symbol, extra, bits
        size_t m = 0;
        for (size_t i = 0; i < 510; ++i)
            if (code[i]) m = i + 1;
        for (size_t i = 0; i < m;) {
            if (code[i]) {
                pre.push_back({code[i] + 2u, {0, 0}});
                ++i;
                continue;
            }
            size_t run = 0;
            while (i + run < m && !code[i + run]) ++run;
            i += run;
            while (run > 0) {
                if (run <= 2) {
                    pre.push_back({0, {0, 0}});
                    --run;
                } else if (run <= 18) {
                    pre.push_back({1, {static_cast<uint32_t>(run - 3), 4}});
                    run = 0;
                } else if (run == 19) {
                    pre.push_back({0, {0, 0}});
                    --run;
                } else {
                    const size_t part = std::min<size_t>(run, 531);
                    pre.push_back({2, {static_cast<uint32_t>(part - 20), 9}});
                    run -= part;
                }
            }
        }
        std::vector<uint32_t> preCounts(19, 0);
        for (const auto& p : pre) ++preCounts[p.first];
        const std::vector<uint8_t> preLengths = b.preLengths.empty() ? CompleteLengths(preCounts) : b.preLengths;

        phaseStarts.push_back(w_.BitCount());
        if (codeSingle != NONE) {  // no pre-table needed: send a single-value one
            w_.Put(0, 5);
            w_.Put(0, 5);
        } else {
            AuxTable(preLengths, Single(preCounts, preLengths), 5, 3);
        }
        phaseStarts.push_back(w_.BitCount());
        if (codeSingle != NONE) {
            w_.Put(0, 9);
            w_.Put(codeSingle, 9);
        } else {
            const std::vector<uint32_t> preCodes = CanonicalCodes(preLengths);
            w_.Put(static_cast<uint32_t>(m), 9);
            for (const auto& p : pre) {
                w_.Put(preCodes[p.first], preLengths[p.first]);
                w_.Put(p.second.first, p.second.second);
            }
        }
        phaseStarts.push_back(w_.BitCount());
        AuxTable(pos, posSingle, np_ > 15 ? 5 : 4, -1);

        const std::vector<uint32_t> codeCodes = CanonicalCodes(code), posCodes = CanonicalCodes(pos);
        for (const LhaToken& t : b.tokens) {
            phaseStarts.push_back(w_.BitCount());
            const uint32_t sym = t.dist ? t.value + 253u : t.value;
            w_.Put(codeCodes[sym], code[sym]);
            if (t.dist) {
                phaseStarts.push_back(w_.BitCount());
                const uint32_t p = PosSymbol(t.dist);
                w_.Put(posCodes[p], pos[p]);
                if (p > 1) w_.Put(t.dist - 1 - (1u << (p - 1)), static_cast<int>(p) - 1);
            }
        }
    }

    void Put(uint32_t value, int bits) { w_.Put(value, bits); }  // fields written by hand

    std::vector<uint8_t> Finish()
    {
        phaseStarts.push_back(w_.BitCount());
        return w_.Finish();
    }

private:
    static constexpr uint32_t NONE = 0xFFFF;

    // The one used symbol when the code has a single one (then it costs no bits), else NONE.
    static uint32_t Single(const std::vector<uint32_t>& counts, const std::vector<uint8_t>& lengths)
    {
        uint32_t used = 0, symbol = 0;
        for (size_t i = 0; i < counts.size(); ++i)
            if (lengths[i] || counts[i]) {
                ++used;
                symbol = static_cast<uint32_t>(i);
            }
        if (used == 0) return 0;
        return used == 1 ? symbol : NONE;
    }

    void AuxLength(uint32_t len)
    {
        if (len < 7) {
            w_.Put(len, 3);
            return;
        }
        w_.Put(7, 3);
        for (uint32_t i = 7; i < len; ++i) w_.Put(1, 1);
        w_.Put(0, 1);
    }

    void AuxTable(const std::vector<uint8_t>& lengths, uint32_t single, int countBits, int zeroRunAfter)
    {
        if (single != NONE) {
            w_.Put(0, countBits);
            w_.Put(single, countBits);
            return;
        }
        size_t m = 0;
        for (size_t i = 0; i < lengths.size(); ++i)
            if (lengths[i]) m = i + 1;
        w_.Put(static_cast<uint32_t>(m), countBits);
        for (size_t i = 0; i < m;) {
            AuxLength(lengths[i++]);
            if (static_cast<int>(i) == zeroRunAfter) {
                uint32_t z = 0;
                while (z < 3 && i + z < m && !lengths[i + z]) ++z;
                w_.Put(z, 2);
                i += z;
            }
        }
    }

    uint32_t np_;
    BitWriter w_{true};
};

std::vector<uint8_t> LhaEncode(const std::vector<LhaBlock>& blocks, std::vector<size_t>* phaseStarts = nullptr,
                               uint32_t np = 14)
{
    LhaWriter w(np);
    for (const LhaBlock& b : blocks) w.Block(b);
    std::vector<uint8_t> bytes = w.Finish();
    if (phaseStarts) *phaseStarts = w.phaseStarts;
    return bytes;
}

// What the tokens stand for; history before the first byte reads as zeros.
std::vector<uint8_t> LhaExpand(const std::vector<LhaBlock>& blocks)
{
    std::vector<uint8_t> out;
    for (const LhaBlock& b : blocks)
        for (const LhaToken& t : b.tokens) {
            if (t.dist == 0) {
                out.push_back(static_cast<uint8_t>(t.value));
                continue;
            }
            for (int i = 0; i < t.value; ++i)
                out.push_back(t.dist > out.size() ? 0 : out[out.size() - t.dist]);
        }
    return out;
}

// Literals and matches of every distance class, with sources both in and before the output
// area of the current call.
std::vector<LhaToken> RandomTokens(std::mt19937& rng, size_t count, size_t outputSoFar, uint32_t window = 8192)
{
    std::vector<LhaToken> tokens;
    size_t produced = outputSoFar;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t kind = rng() % 8;
        if (kind < 3 || produced == 0) {
            tokens.push_back(Lit(static_cast<uint8_t>("lha static huffman"[rng() % 18])));
            ++produced;
            continue;
        }
        const uint16_t len = static_cast<uint16_t>(kind == 7 ? 3 + rng() % 254 : 3 + rng() % 20);
        const uint32_t limit = static_cast<uint32_t>(std::min<size_t>(produced, window));
        const uint32_t dist = kind == 3 ? 1 + rng() % 8 : 1 + rng() % limit;
        tokens.push_back(Match(len, dist));
        produced += len;
    }
    return tokens;
}

// Three blocks with different codes, one with codes of up to 16 bits and position codes
// longer than the 8-bit table, one whose pre-table needs a tree, and a last block of a single
// repeated literal.
std::vector<LhaBlock> MixedBlocks()
{
    std::mt19937 rng(58);
    std::vector<LhaBlock> blocks(4);
    blocks[0].tokens = RandomTokens(rng, 3000, 0);
    // Code lengths 1, 2, ..., 15, 16, 16: the match length 10, then the letters b to q.
    const char* letters = "bcdefghijklmnopq";
    blocks[1].codeLengths.assign(510, 0);
    blocks[1].codeLengths[10 + 253] = 1;
    for (int i = 0; i < 16; ++i)
        blocks[1].codeLengths[static_cast<uint8_t>(letters[i])] = static_cast<uint8_t>(std::min(i + 2, 16));
    // Position code lengths 1, 2, ..., 13, 13.
    blocks[1].posLengths.assign(14, 0);
    for (int p = 0; p < 14; ++p) blocks[1].posLengths[p] = static_cast<uint8_t>(std::min(p + 1, 13));
    for (int i = 0; i < 400; ++i) {
        blocks[1].tokens.push_back(Lit(static_cast<uint8_t>(letters[i % 16])));
        if (i % 5 == 0) {  // every position symbol, 0 to 13
            const uint32_t p = (i / 5) % 14;
            const uint32_t v = p < 2 ? p : (1u << (p - 1)) + (i * 37u) % (1u << (p - 1));
            blocks[1].tokens.push_back(Match(10, v + 1));
        }
    }
    blocks[2].tokens = RandomTokens(rng, 2500, 0);
    // A pre-table with codes of up to 16 bits, longer than its 8-bit table: lengths 1 to 12,
    // 14, 14, 15, 15, 15, 16, 16.
    blocks[2].preLengths = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 14, 15, 15, 15, 16, 16};
    blocks[3].tokens.assign(700, Lit('z'));
    return blocks;
}

TEST(LhaStep, BuiltStreamsDecodeAtEveryChunkAndRoomSize)
{
    const std::vector<LhaBlock> blocks = MixedBlocks();
    const std::vector<uint8_t> input = LhaEncode(blocks);
    const std::vector<uint8_t> expected = LhaExpand(blocks);
    ASSERT_GT(expected.size(), 20000u);
    for (size_t chunk : FeedChunkSizes())
        for (uint16_t room : {1, 2, 7, 256, 263, 1000, 8192, 65535}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk) + " room " + std::to_string(room));
            FeedOptions o;
            o.chunk = chunk;
            o.room = room;
            const FeedResult r = LhaFeed(input, o);
            ASSERT_TRUE(r.done);
            ASSERT_FALSE(r.stalled || r.misreport || r.hung);
            ASSERT_TRUE(r.out == expected);
        }
}

TEST(LhaStep, Variant4DecodesLikeVariant5)
{
    const std::vector<LhaBlock> blocks = MixedBlocks();
    EXPECT_TRUE(LhaFeed(LhaEncode(blocks), {}, 4).out == LhaExpand(blocks));
}

// A call on the first k bytes of a stream, more to come, keeps exactly the bytes of the
// phases it finished: those that the 16 held bits and their partial byte come from.
TEST(LhaStep, ShortInputKeepsOnlyFinishedPhases)
{
    std::mt19937 rng(7);
    std::vector<LhaBlock> blocks(2);
    blocks[0].tokens = RandomTokens(rng, 40, 0);
    blocks[1].tokens = RandomTokens(rng, 40, 500);
    std::vector<size_t> starts;
    const std::vector<uint8_t> input = LhaEncode(blocks, &starts);
    const std::vector<uint8_t> expected = LhaExpand(blocks);
    ASSERT_LT(expected.size(), 8192u);
    std::vector<uint8_t> out(8192);
    for (size_t k = 0; k <= input.size(); ++k) {
        SCOPED_TRACE("k " + std::to_string(k));
        size_t want = 0;  // fewer than two bytes: the reader is not primed, nothing taken
        if (k >= 2) {
            size_t phase = 0;
            while (phase + 1 < starts.size() && (starts[phase + 1] + 16 + 7) / 8 <= k) ++phase;
            want = std::min(k, (starts[phase] + 16 + 7) / 8);
        }
        LhaDecoder d;
        std::vector<uint8_t> in(input.begin(), input.begin() + k);
        in.resize(k + 2, 0xEE);  // slack bytes that must not be taken
        uint16_t inCount = static_cast<uint16_t>(k), outCount = 8192;
        ASSERT_EQ(kLhaCodec.step(in.data(), &inCount, out.data(), &outCount, d.State(), 0), 0);
        ASSERT_EQ(inCount, want);
        ASSERT_TRUE(std::equal(out.begin(), out.begin() + outCount, expected.begin()));
        // The rest, handed over with the unconsumed bytes, finishes the stream.
        std::vector<uint8_t> rest(input.begin() + inCount, input.end());
        rest.resize(rest.size() + 2);
        uint16_t restCount = static_cast<uint16_t>(input.size() - inCount), out2 = 8192;
        std::vector<uint8_t> tail(8192);
        ASSERT_EQ(kLhaCodec.step(rest.data(), &restCount, tail.data(), &out2, d.State(), 1), 1);
        std::vector<uint8_t> all(out.begin(), out.begin() + outCount);
        all.insert(all.end(), tail.begin(), tail.begin() + out2);
        ASSERT_TRUE(all == expected);
    }
}

TEST(LhaStep, CountFieldZeroMeans65536Codes)
{
    // Single-value codes cost no bits: count, pre-table 0/0, code 0/'A', positions 0/0.
    BitWriter w(true);
    w.Put(0, 16);
    w.Put(0, 5), w.Put(0, 5);
    w.Put(0, 9), w.Put('A', 9);
    w.Put(0, 4), w.Put(0, 4);
    const FeedResult r = LhaFeed(w.Finish());
    ASSERT_TRUE(r.done);
    EXPECT_EQ(r.out, std::vector<uint8_t>(65536, 'A'));

    std::vector<LhaBlock> blocks(1);
    std::mt19937 rng(3);
    blocks[0].tokens = RandomTokens(rng, 65536, 0);
    FeedOptions o;
    o.chunk = 1000;
    EXPECT_TRUE(LhaFeed(LhaEncode(blocks), o).out == LhaExpand(blocks));
}

TEST(LhaStep, MatchesReachTheFullWindowAndBeforeTheFirstByte)
{
    std::vector<LhaBlock> blocks(1);
    blocks[0].tokens = {Match(5, 3), Lit('x'), Match(4, 8192)};  // zeros before the entry
    for (int i = 0; i < 8192; ++i) blocks[0].tokens.push_back(Lit(static_cast<uint8_t>(i * 7 + i / 256)));
    // 8192 back is the byte about to be overwritten; read before it is replaced.
    blocks[0].tokens.push_back(Match(256, 8192));
    blocks[0].tokens.push_back(Match(3, 8191));
    const std::vector<uint8_t> expected = LhaExpand(blocks);
    EXPECT_EQ(std::vector<uint8_t>(expected.begin(), expected.begin() + 11),
              std::vector<uint8_t>({0, 0, 0, 0, 0, 'x', 0, 0, 0, 0, 0}));
    for (uint16_t room : {1, 100, 8192}) {
        FeedOptions o;
        o.room = room;
        EXPECT_TRUE(LhaFeed(LhaEncode(blocks), o).out == expected) << "room " << room;
    }
}

TEST(LhaStep, EndsOnlyAtABlockBoundaryWithAllInputTaken)
{
    std::vector<LhaBlock> blocks(1);
    blocks[0].tokens = {Lit('o'), Lit('k')};
    std::vector<uint8_t> input = LhaEncode(blocks);
    FeedResult r = LhaFeed(input);
    EXPECT_TRUE(r.done);
    EXPECT_EQ(r.out, std::vector<uint8_t>({'o', 'k'}));

    // With more input to come, neither the last code (whose 16 bits of look-ahead are not
    // all there yet) nor the block boundary is the end.
    LhaDecoder d;
    std::vector<uint8_t> out(8192), in = input;
    in.resize(in.size() + 2);
    uint16_t inCount = static_cast<uint16_t>(input.size()), outCount = 8192;
    EXPECT_EQ(kLhaCodec.step(in.data(), &inCount, out.data(), &outCount, d.State(), 0), 0);
    EXPECT_LT(outCount, 2);

    // An empty entry, and one of two bytes, end at once with nothing.
    r = LhaFeed({});
    EXPECT_TRUE(r.done);
    EXPECT_TRUE(r.out.empty());
    r = LhaFeed({0x00, 0x00});
    EXPECT_TRUE(r.done);
    EXPECT_TRUE(r.out.empty());

    // Bytes after the last block are read as a further block: here a block of zeros whose
    // count is 0 (65536 codes) and whose codes are all the literal 0.
    input.insert(input.end(), {0, 0, 0, 0, 0, 0, 0, 0});
    r = LhaFeed(input);
    EXPECT_TRUE(r.done);
    EXPECT_GT(r.out.size(), 2u);
    EXPECT_EQ((r.out.size() - 2) % 65536, 0u);
}

struct LhaBadCase {
    const char* name;
    std::vector<std::pair<uint32_t, int>> fields;  // value, width in bits, after a count of 5
};

TEST(LhaStep, BadTablesEndTheEntryWithNoOutputForThatCall)
{
    const LhaBadCase cases[] = {
        {"PreTableCountAbove19", {{20, 5}}},
        {"PreTableLengthAbove16", {{3, 5}, {7, 3}, {0x3FF, 10}, {0, 1}}},  // 7 + ten 1 bits
        {"PreTableOverfull", {{3, 5}, {1, 3}, {1, 3}, {1, 3}, {0, 2}}},
        {"PreTableUnderfull", {{2, 5}, {1, 3}, {2, 3}}},
        {"CodeCountAbove510", {{0, 5}, {0, 5}, {511, 9}}},
        // A pre-table of the one value 2: every code-length code is a run of 20 or more zeros.
        {"CodeZeroRunPast510", {{0, 5}, {2, 5}, {510, 9}, {511, 9}}},
        // Pre-table value 3 (length 1): four lengths of 1 fill the code space twice over,
        // which a 16-bit sum would take for exactly full.
        {"CodeTwiceFull", {{0, 5}, {3, 5}, {4, 9}}},
        {"PositionCountAbove14", {{0, 5}, {0, 5}, {0, 9}, {'a', 9}, {15, 4}}},
        {"PositionOverfull", {{0, 5}, {0, 5}, {0, 9}, {'a', 9}, {3, 4}, {1, 3}, {1, 3}, {1, 3}}},
        // The control: the same second block with good tables gives five 'a' after the 300.
        {"GoodTables", {{0, 5}, {0, 5}, {0, 9}, {'a', 9}, {0, 4}, {0, 4}}},
    };
    // A good first block of 300 literals, decoded in the same call as the bad second one.
    std::vector<LhaBlock> good(1);
    good[0].tokens.assign(300, Lit('g'));
    good[0].tokens[7] = Lit('h');
    for (const LhaBadCase& c : cases) {
        SCOPED_TRACE(c.name);
        LhaWriter w;
        w.Block(good[0]);
        w.Put(5, 16);
        for (const auto& [value, bits] : c.fields) w.Put(value, bits);
        for (int i = 0; i < 8; ++i) w.Put(0, 8);
        const std::vector<uint8_t> input = w.Finish();

        LhaDecoder d;
        std::vector<uint8_t> out(8192), in = input;
        in.resize(in.size() + 2);
        uint16_t inCount = static_cast<uint16_t>(input.size()), outCount = 8192;
        const int32_t done = kLhaCodec.step(in.data(), &inCount, out.data(), &outCount, d.State(), 1);
        if (std::string(c.name) == "GoodTables") {  // then the zeros make a block of 65536 codes
            EXPECT_EQ(done, 0);
            ASSERT_EQ(outCount, 8192);
            EXPECT_EQ(std::string(out.begin() + 299, out.begin() + 306), std::string("gaaaaa") + '\0');
            continue;
        }
        EXPECT_EQ(done, 1);
        EXPECT_EQ(outCount, 0);
        // Fed in small pieces, the good block's output comes out before the bad table ends it.
        FeedOptions o;
        o.chunk = 3;
        const FeedResult r = LhaFeed(input, o);
        EXPECT_TRUE(r.done);
        EXPECT_LE(r.out.size(), 300u);
    }
}

TEST(LhaStep, SingleValueOutsideTheAlphabetEndsCleanly)
{
    // A block with long codes leaves tree nodes behind; the next block's position code is a
    // single value 15 (no such symbol), so decoding a match walks those stale links.
    std::vector<LhaBlock> blocks = MixedBlocks();
    LhaWriter w;
    w.Block(blocks[0]);
    w.Block(blocks[1]);
    w.Put(10, 16);
    w.Put(0, 5), w.Put(0, 5);
    w.Put(0, 9), w.Put(263, 9);  // every code is the match length 10
    w.Put(0, 4), w.Put(15, 4);
    for (int i = 0; i < 8; ++i) w.Put(0xFF, 8);
    const std::vector<uint8_t> input = w.Finish();
    for (size_t chunk : {size_t{1}, size_t{8192}}) {
        FeedOptions o;
        o.chunk = chunk;
        const FeedResult r = LhaFeed(input, o);
        EXPECT_TRUE(r.done);
        EXPECT_FALSE(r.hung || r.stalled || r.misreport);
    }
}

TEST(LhaStep, AnEmptyPositionCodeLeavesThePreTablesCodesTakingNoBits)
{
    // The second block's pre-table gives code 0 to symbol 0 and code 1 to symbol 1, and its
    // position code has two lengths, both 0: no code, so the table the position codes are
    // read through stays the pre-table's, and its codes now take no bits. Each of the four
    // matches of 3 then reads the same bit, a 1, as position symbol 1 (distance 2), and the
    // bit stays unread.
    std::vector<LhaBlock> first(1);
    first[0].tokens = {Lit('x'), Match(3, 1), Lit('a'), Lit('b'), Match(3, 2)};  // xxxxababa
    LhaWriter w;
    w.Block(first[0]);
    w.Put(4, 16);
    w.Put(2, 5), w.Put(1, 3), w.Put(1, 3);  // the pre-table
    w.Put(0, 9), w.Put(256, 9);             // every code is the match length 3
    w.Put(2, 4), w.Put(0, 3), w.Put(0, 3);
    w.Put(1, 1);
    for (int i = 0; i < 8; ++i) w.Put(0, 8);
    const std::vector<uint8_t> input = w.Finish();
    std::vector<uint8_t> expected = LhaExpand(first);
    for (int i = 0; i < 12; ++i) expected.push_back(expected[expected.size() - 2]);
    for (size_t chunk : {size_t{1}, size_t{8192}}) {
        FeedOptions o;
        o.chunk = chunk;
        o.outputLimit = expected.size();
        const FeedResult r = LhaFeed(input, o);
        ASSERT_GE(r.out.size(), expected.size());
        EXPECT_EQ(std::string(r.out.begin(), r.out.begin() + static_cast<long>(expected.size())),
                  std::string(expected.begin(), expected.end()));
    }
}

// ---- The 64 KB decoder: -lh6- and -lh7- ----------------------------------------------------

struct LhaWideForm {
    uint16_t variant;
    uint32_t np;      // position codes
    uint32_t window;  // the farthest distance
};
constexpr LhaWideForm WIDE_FORMS[] = {{6, 16, 32768}, {7, 17, 65536}};

TEST(LhaWideStep, JlhaEntriesComeOutAsTheOriginalFiles)
{
    std::string why;
    const std::string dir = WideWindowDir(why);
    if (dir.empty()) GTEST_SKIP() << why;
    for (const LhaWideForm& f : WIDE_FORMS) {
        const std::string archive = dir + "/lh" + std::to_string(f.variant) + ".lzh";
        const std::vector<LhaEntry> entries = LhaEntriesOf(ReadFileBytes(archive), /*wide=*/true);
        // jlha stores what it cannot shrink: the 60000-byte repeat only fits the 64 KB window.
        EXPECT_GE(entries.size(), f.variant == 7 ? 5u : 4u) << archive;
        for (const LhaEntry& e : entries) {
            ASSERT_EQ(e.variant, f.variant);
            const std::vector<uint8_t> original = ReadFileBytes(dir + "/src/" + e.name);
            struct Run { size_t chunk; uint16_t room; };
            std::vector<Run> runs;
            for (size_t chunk : FeedChunkSizes()) runs.push_back({chunk, 8192});
            for (uint16_t room : {1, 263, 65535}) runs.push_back({room == 1 ? size_t{8192} : size_t{13}, room});
            for (const Run& run : runs) {
                SCOPED_TRACE(archive + ": " + e.name + " chunk " + std::to_string(run.chunk) + " room " +
                             std::to_string(run.room));
                FeedOptions o;
                o.chunk = run.chunk;
                o.room = run.room;
                o.outputLimit = e.size;
                const FeedResult r = LhaFeed(e.data, o, f.variant);
                ASSERT_TRUE(r.done);
                ASSERT_FALSE(r.stalled || r.misreport || r.hung);
                ASSERT_EQ(Crc16Arc(r.out), e.crc);
                ASSERT_TRUE(r.out == original);
            }
        }
    }
}

TEST(LhaWideStep, MatchesReachTheWholeWindowAtEveryChunkAndRoomSize)
{
    std::mt19937 rng(67);
    for (const LhaWideForm& f : WIDE_FORMS) {
        SCOPED_TRACE("variant " + std::to_string(f.variant));
        // A window of literals in two blocks (a block holds at most 65536 codes).
        std::vector<LhaBlock> blocks(4);
        blocks[0].tokens = {Match(5, 3), Lit('x'), Match(4, f.window)};  // zeros before the entry
        for (uint32_t i = 0; i < f.window; ++i)
            blocks[i < f.window / 2 ? 0 : 1].tokens.push_back(Lit(static_cast<uint8_t>(i * 7 + i / 256)));
        // The farthest distance is the byte about to be overwritten.
        blocks[1].tokens.push_back(Match(256, f.window));
        blocks[1].tokens.push_back(Match(3, f.window - 1));
        blocks[2].tokens = RandomTokens(rng, 4000, f.window + 300, f.window);
        // Every position code, 0 to np - 1, with codes longer than the 8-bit table.
        blocks[3].posLengths.assign(f.np, 0);
        for (uint32_t p = 0; p < f.np; ++p) blocks[3].posLengths[p] = static_cast<uint8_t>(std::min(p + 1, f.np - 1));
        for (uint32_t i = 0; i < 300; ++i) {
            const uint32_t p = i % f.np;
            const uint32_t v = p < 2 ? p : (1u << (p - 1)) + (i * 977u) % (1u << (p - 1));
            blocks[3].tokens.push_back(Lit('w'));
            blocks[3].tokens.push_back(Match(static_cast<uint16_t>(3 + i % 250), v + 1));
        }
        const std::vector<uint8_t> input = LhaEncode(blocks, nullptr, f.np);
        const std::vector<uint8_t> expected = LhaExpand(blocks);
        for (size_t chunk : FeedChunkSizes())
            for (uint16_t room : {1, 263, 8192, 65535}) {
                SCOPED_TRACE("chunk " + std::to_string(chunk) + " room " + std::to_string(room));
                FeedOptions o;
                o.chunk = chunk;
                o.room = room;
                const FeedResult r = LhaFeed(input, o, f.variant);
                ASSERT_TRUE(r.done);
                ASSERT_FALSE(r.stalled || r.misreport || r.hung);
                ASSERT_TRUE(r.out == expected);
            }
    }
}

TEST(LhaWideStep, PositionTablesOutsideTheAlphabetEndCleanly)
{
    for (const LhaWideForm& f : WIDE_FORMS) {
        // After a block of 300 literals: a position count one past the alphabet (a data
        // error), a single position value 31 (no such symbol: decoding walks stale links), and
        // the control, a single position value 0 that gives five 'a' after the 300.
        struct Case { const char* name; uint32_t count, single; bool bad; };
        for (const Case& c : {Case{"CountPastAlphabet", f.np + 1, 0, true}, Case{"SingleValue31", 0, 31, false},
                              Case{"Good", 0, 0, false}}) {
            SCOPED_TRACE(std::string(c.name) + " variant " + std::to_string(f.variant));
            std::vector<LhaBlock> good(1);
            good[0].tokens.assign(300, Lit('g'));
            LhaWriter w(f.np);
            w.Block(good[0]);
            w.Put(5, 16);
            w.Put(0, 5), w.Put(0, 5);
            w.Put(0, 9), w.Put(c.name[0] == 'S' ? 263 : 'a', 9);
            w.Put(c.count, 5);
            if (c.count == 0) w.Put(c.single, 5);
            for (int i = 0; i < 8; ++i) w.Put(c.name[0] == 'S' ? 0xFF : 0, 8);
            const std::vector<uint8_t> input = w.Finish();
            for (size_t chunk : {size_t{1}, size_t{8192}}) {
                FeedOptions o;
                o.chunk = chunk;
                o.outputLimit = 305;
                const FeedResult r = LhaFeed(input, o, f.variant);
                EXPECT_TRUE(r.done);
                EXPECT_FALSE(r.hung || r.stalled || r.misreport);
                if (c.bad) {
                    EXPECT_LE(r.out.size(), 300u);
                }
                if (c.name[0] == 'G') {
                    EXPECT_EQ(std::string(r.out.begin() + 295, r.out.end()), "gggggaaaaa");
                }
            }
        }
    }
}

}  // namespace
