// Implode codec: real DOS archives, hand-built streams for all four option combinations,
// malformed tree descriptions and damaged data, fed through the driver's call rule.
#include "codecs/implode.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/feed.h"
#include "support/fixtures.h"
#include "support/zip_streams.h"

namespace {

// The smallest room - produced of any call since the last reset: a call may write at most
// room - 2 bytes.
uint32_t g_leastSpare = 0xFFFF;

int32_t CheckedImplodeStep(const uint8_t* in, uint16_t* inCount, uint8_t* out,
                           uint16_t* outCount, void* state, int32_t lastInput)
{
    const uint16_t room = *outCount;
    const int32_t done = kImplodeCodec.step(in, inCount, out, outCount, state, lastInput);
    if (*outCount <= room) g_leastSpare = std::min<uint32_t>(g_leastSpare, room - *outCount);
    return done;
}

// variant bit 0: 8 KB window; bit 1: literal tree (as the ZIP reader sets it).
FeedResult Decode(int variant, const std::vector<uint8_t>& input, FeedOptions options = {})
{
    std::vector<uint8_t> state(kImplodeCodec.stateSize, 0);
    kImplodeCodec.init(state.data(), variant);
    g_leastSpare = 0xFFFF;
    CodecType checked = kImplodeCodec;
    checked.step = CheckedImplodeStep;
    FeedResult r = FeedCodec(checked, state.data(), input, options);
    EXPECT_GE(g_leastSpare, 2u) << "a call wrote more than room - 2 bytes";
    EXPECT_FALSE(r.misreport);
    EXPECT_FALSE(r.stalled);
    EXPECT_FALSE(r.hung);
    return r;
}

uint32_t Crc32(const std::vector<uint8_t>& v)
{
    return static_cast<uint32_t>(crc32(0, v.data(), static_cast<uInt>(v.size())));
}

struct RealEntry {
    std::string label;
    int variant;
    uint32_t crc;
    uint32_t size;
    std::vector<uint8_t> data;
};

// Every unencrypted imploded entry of the real ZIP and self-extractor fixtures.
std::vector<RealEntry> RealImplodedEntries()
{
    namespace fs = std::filesystem;
    std::vector<RealEntry> found;
    for (const char* dir : {"real/zip", "real/sfx"}) {
        const std::string root = FixturePath(dir);
        if (root.empty()) continue;
        std::vector<fs::path> files;
        for (const auto& f : fs::directory_iterator(root)) files.push_back(f.path());
        std::sort(files.begin(), files.end());
        for (const fs::path& f : files) {
            for (ZipStream& e : ZipStreamsOf(ReadFileBytes(f.string()))) {
                if (e.method != 6 || (e.flags & 1)) continue;
                const int variant = ((e.flags >> 1) & 1) | ((e.flags >> 1) & 2);
                found.push_back({f.filename().string() + ":" + e.name, variant, e.crc,
                                 e.unpackedSize, std::move(e.data)});
            }
        }
    }
    return found;
}

const std::vector<RealEntry>& RealEntries()
{
    static const std::vector<RealEntry> entries = RealImplodedEntries();
    return entries;
}

const RealEntry* RealEntryNamed(const std::string& label)
{
    for (const RealEntry& e : RealEntries())
        if (e.label == label) return &e;
    return nullptr;
}

TEST(ImplodeStep, RealArchivesAtEveryChunkSize)
{
    VLD_REQUIRE_FIXTURES();
    const auto& entries = RealEntries();
    // 18 imploded entries, all written with the 4 KB/two-tree or 8 KB/three-tree options.
    ASSERT_GE(entries.size(), 18u);
    bool seen[4] = {};
    for (const RealEntry& e : entries) {
        seen[e.variant] = true;
        for (size_t chunk : FeedChunkSizes()) {
            SCOPED_TRACE(e.label + " chunk " + std::to_string(chunk));
            FeedOptions o;
            o.chunk = chunk;
            o.outputLimit = e.size;
            const FeedResult r = Decode(e.variant, e.data, o);
            EXPECT_TRUE(r.done);
            EXPECT_EQ(r.out.size(), e.size);
            EXPECT_EQ(Crc32(r.out), e.crc);
        }
    }
    EXPECT_TRUE(seen[0] && seen[3]);
}

TEST(ImplodeStep, RealArchivesWithSmallOutputRoom)
{
    VLD_REQUIRE_FIXTURES();
    // Small rooms make every match cross calls and take bytes from the kept history.
    for (const RealEntry& e : RealEntries()) {
        for (uint16_t room : {uint16_t{4}, uint16_t{5}, uint16_t{301}, uint16_t{8191}}) {
            if (room < 301 && e.size > 20000) continue;
            for (size_t chunk : {size_t{3}, size_t{8192}}) {
                SCOPED_TRACE(e.label + " room " + std::to_string(room) + " chunk " +
                             std::to_string(chunk));
                FeedOptions o;
                o.chunk = chunk;
                o.room = room;
                o.outputLimit = e.size;
                const FeedResult r = Decode(e.variant, e.data, o);
                EXPECT_EQ(r.out.size(), e.size);
                EXPECT_EQ(Crc32(r.out), e.crc);
            }
        }
    }
}

TEST(ImplodeStep, TruncatedRealDataEndsWithAPrefix)
{
    VLD_REQUIRE_FIXTURES();
    for (const char* label : {"cc_implode_4k2t.zip:HEADER.TXT", "zip2_implode.zip:first.txt"}) {
        const RealEntry* e = RealEntryNamed(label);
        ASSERT_NE(e, nullptr) << label;
        const FeedResult full = Decode(e->variant, e->data, {.outputLimit = e->size});
        const size_t n = e->data.size();
        // Inside the first description, inside a later one, just after the last, mid-data.
        for (size_t cut : {size_t{0}, size_t{1}, size_t{20}, size_t{100}, n / 2, n - 1}) {
            for (size_t chunk : {size_t{1}, size_t{8192}}) {
                SCOPED_TRACE(std::string(label) + " cut " + std::to_string(cut));
                std::vector<uint8_t> part(e->data.begin(), e->data.begin() + cut);
                FeedOptions o;
                o.chunk = chunk;
                const FeedResult r = Decode(e->variant, part, o);
                EXPECT_TRUE(r.done);
                ASSERT_LE(r.out.size(), full.out.size());
                EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), full.out.begin()));
                if (cut > n / 4) {
                    EXPECT_GT(r.out.size(), 0u);
                }
            }
        }
    }
}

TEST(ImplodeStep, DamagedRealDataStaysInBounds)
{
    VLD_REQUIRE_FIXTURES();
    std::mt19937 rng(6);
    for (const char* label : {"wc_pkzip11_pksfx.exe:DEDICATE.DOC", "zip2_implode.zip:first.txt"}) {
        const RealEntry* e = RealEntryNamed(label);
        ASSERT_NE(e, nullptr) << label;
        for (int round = 0; round < 300; ++round) {
            std::vector<uint8_t> damaged = e->data;
            const int flips = 1 + round % 4;
            for (int i = 0; i < flips; ++i)
                damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            FeedOptions o;
            o.chunk = round % 2 ? 7 : 8192;
            o.outputLimit = 1u << 20;
            const FeedResult r = Decode(e->variant, damaged, o);
            EXPECT_TRUE(r.done);
        }
    }
}

// Builds an imploded stream by hand: trees whose codes all have the same length (literals
// 8 bits, lengths and distances 6 bits), tokens written bit by bit, and the expected output
// worked out from the tokens, with zero bytes before the start of the entry.
class ImplodeStreamWriter {
public:
    ImplodeStreamWriter(bool literalTree, bool largeWindow)
        : literalTree_(literalTree), lowBits_(largeWindow ? 7 : 6)
    {
        if (literalTree_) {
            descriptions_.push_back(0x0F);  // 16 bytes follow
            descriptions_.insert(descriptions_.end(), 16, 0xF7);  // 16 symbols of 8 bits each
        }
        for (int tree = 0; tree < 2; ++tree) {  // length tree, then distance tree
            descriptions_.push_back(0x03);
            descriptions_.insert(descriptions_.end(), 4, 0xF5);  // 16 symbols of 6 bits each
        }
    }
    uint32_t Window() const { return 64u << lowBits_; }
    uint32_t MinMatch() const { return literalTree_ ? 3 : 2; }
    uint32_t MaxMatch() const { return MinMatch() + 63 + 255; }

    void Literal(uint8_t byte)
    {
        bits_.Put(1, 1);
        if (literalTree_) bits_.PutCodeReversed(255 - byte, 8);  // symbol s has code n-1-s
        else bits_.Put(byte, 8);
        expected_.push_back(byte);
    }
    void Match(uint32_t distance, uint32_t length)
    {
        const uint32_t d = distance - 1;
        bits_.Put(0, 1);
        bits_.Put(d & ((1u << lowBits_) - 1), lowBits_);
        bits_.PutCodeReversed(63 - (d >> lowBits_), 6);
        const uint32_t symbol = length - MinMatch();
        if (symbol >= 63) {
            bits_.PutCodeReversed(0, 6);  // symbol 63
            bits_.Put(symbol - 63, 8);
        } else {
            bits_.PutCodeReversed(63 - symbol, 6);
        }
        for (uint32_t i = 0; i < length; ++i) {
            const size_t at = expected_.size();
            expected_.push_back(at >= distance ? expected_[at - distance] : 0);
        }
    }
    std::vector<uint8_t> Stream()
    {
        std::vector<uint8_t> s = descriptions_;
        BitWriter copy = bits_;
        const std::vector<uint8_t> tokens = copy.Finish();
        s.insert(s.end(), tokens.begin(), tokens.end());
        return s;
    }
    const std::vector<uint8_t>& Expected() const { return expected_; }

private:
    bool literalTree_;
    uint32_t lowBits_;
    std::vector<uint8_t> descriptions_;
    BitWriter bits_;
    std::vector<uint8_t> expected_;
};

// A stream that exercises every kind of token: matches reaching before the first byte,
// distance 1 and 2 overlaps, the window's full distance, the escape length with extra bytes
// 0 and 255 (the longest match), and a mix of random tokens over about 40 KB of output.
ImplodeStreamWriter BuildMixedStream(int variant)
{
    ImplodeStreamWriter w(variant & 2, variant & 1);
    w.Match(w.Window(), 10);  // entirely before the first byte: ten zero bytes
    w.Literal('A');
    w.Match(1, w.MaxMatch());
    w.Literal('B');
    w.Match(3, w.MinMatch());
    w.Match(2, 7);
    w.Match(w.Window(), w.MinMatch() + 63);  // escape with extra byte 0; reaches before start
    std::mt19937 rng(static_cast<uint32_t>(variant) + 1);
    while (w.Expected().size() < 40000) {
        const uint32_t pick = rng() % 8;
        if (pick < 3) {
            w.Literal(static_cast<uint8_t>(rng()));
        } else {
            const uint32_t distance = pick == 3 ? 1 + rng() % 4 : 1 + rng() % w.Window();
            const uint32_t length =
                pick == 4 ? w.MaxMatch() - rng() % 3 : w.MinMatch() + rng() % 80;
            w.Match(distance, length);
        }
    }
    w.Match(w.Window(), w.MaxMatch());
    w.Literal('Z');
    return w;
}

const char* const VARIANT_NAMES[] = {"4k2t", "8k2t", "4k3t", "8k3t"};

TEST(ImplodeStep, HandBuiltStreamsForAllFourOptions)
{
    for (int variant = 0; variant < 4; ++variant) {
        ImplodeStreamWriter w = BuildMixedStream(variant);
        const std::vector<uint8_t> stream = w.Stream();
        for (size_t chunk : FeedChunkSizes()) {
            for (uint16_t room : {uint16_t{8192}, uint16_t{4}, uint16_t{5}, uint16_t{333}}) {
                if (room < 100 && chunk > 1 && chunk < 8192) continue;
                SCOPED_TRACE(std::string(VARIANT_NAMES[variant]) + " chunk " +
                             std::to_string(chunk) + " room " + std::to_string(room));
                FeedOptions o;
                o.chunk = chunk;
                o.room = room;
                const FeedResult r = Decode(variant, stream, o);
                EXPECT_TRUE(r.done);
                // The zero pad bits after the last token can start no token: nothing more.
                ASSERT_EQ(r.out.size(), w.Expected().size());
                EXPECT_TRUE(r.out == w.Expected());
            }
        }
    }
}

TEST(ImplodeStep, LongestMatchAndZeroHistory)
{
    for (int variant = 0; variant < 4; ++variant) {
        SCOPED_TRACE(VARIANT_NAMES[variant]);
        ImplodeStreamWriter w(variant & 2, variant & 1);
        w.Literal('x');
        w.Match(1, w.MaxMatch());
        w.Match(w.Window(), 4);  // further back than the entry: zero bytes
        std::vector<uint8_t> want(1 + (variant & 2 ? 321 : 320), 'x');
        want.insert(want.end(), 4, 0);
        const FeedResult r = Decode(variant, w.Stream());
        EXPECT_TRUE(r.done);
        EXPECT_EQ(r.out, want);
    }
}

TEST(ImplodeStep, DoneOnlyWithLastInput)
{
    ImplodeStreamWriter w(false, false);
    for (int i = 0; i < 10; ++i) w.Literal(static_cast<uint8_t>('a' + i));
    const std::vector<uint8_t> stream = w.Stream();
    std::vector<uint8_t> state(kImplodeCodec.stateSize, 0);
    kImplodeCodec.init(state.data(), 0);
    std::vector<uint8_t> in(stream);
    in.resize(in.size() + 2);
    std::vector<uint8_t> out(8192);
    uint16_t inCount = static_cast<uint16_t>(stream.size());
    uint16_t outCount = 8192;
    EXPECT_EQ(kImplodeCodec.step(in.data(), &inCount, out.data(), &outCount, state.data(), 0), 0);
    EXPECT_EQ(inCount, stream.size());
    EXPECT_EQ(std::string(out.begin(), out.begin() + outCount), "abcdefghij");
    inCount = 0;
    outCount = 8192;
    EXPECT_EQ(kImplodeCodec.step(in.data(), &inCount, out.data(), &outCount, state.data(), 1), 1);
    EXPECT_EQ(outCount, 0);
}

TEST(ImplodeStep, RoomBelowFourDoesNothing)
{
    ImplodeStreamWriter w(false, false);
    w.Literal('a');
    std::vector<uint8_t> in = w.Stream();
    const uint16_t size = static_cast<uint16_t>(in.size());
    in.resize(in.size() + 2);
    std::vector<uint8_t> state(kImplodeCodec.stateSize, 0);
    kImplodeCodec.init(state.data(), 0);
    uint8_t out[4] = {};
    uint16_t inCount = size;
    uint16_t outCount = 3;
    EXPECT_EQ(kImplodeCodec.step(in.data(), &inCount, out, &outCount, state.data(), 1), 0);
    EXPECT_EQ(inCount, 0);
    EXPECT_EQ(outCount, 0);
    inCount = size;
    outCount = 4;
    EXPECT_EQ(kImplodeCodec.step(in.data(), &inCount, out, &outCount, state.data(), 1), 0);
    EXPECT_EQ(outCount, 1);
    EXPECT_EQ(out[0], 'a');
}

struct TreeCase {
    const char* name;
    int variant;
    const char* descriptions;  // hex
};

const TreeCase BAD_TREES[] = {
    {"MoreThan64Lengths", 0, "04 f5 f5 f5 f5 f5  03 f5 f5 f5 f5"},
    {"FewerThan64Lengths", 0, "03 f5 f5 f5 f5  02 f5 f5 f5"},
    {"OverSubscribed", 0, "03 f5 f5 f5 f5  03 f4 f4 f4 f4"},     // 64 codes of 5 bits
    {"CodeSpaceHalfEmpty", 0, "03 f6 f6 f6 f6  03 f5 f5 f5 f5"}, // 64 codes of 7 bits
    {"OverSubscribedByOneCode", 1, "03 f5 f5 f5 f5  04 00 f5 f5 f5 e5"}, // a 1-bit code and 63 of 6
};

TEST(ImplodeStep, MalformedTreeDescriptionEndsTheEntry)
{
    // A valid stream's tokens after each bad description: none of them may come out.
    ImplodeStreamWriter valid(false, false);
    for (int i = 0; i < 50; ++i) valid.Literal('q');
    const std::vector<uint8_t> goodStream = valid.Stream();
    const std::vector<uint8_t> tokens(goodStream.begin() + 10, goodStream.end());  // after 2 x 5
    std::vector<TreeCase> cases(std::begin(BAD_TREES), std::end(BAD_TREES));
    // The most lengths a description can give: 256 bytes of 16 symbols each.
    std::string huge = "ff";
    for (int i = 0; i < 256; ++i) huge += " ff";
    const std::string hugeLiteral = huge + " 03 f5 f5 f5 f5  03 f5 f5 f5 f5";
    cases.push_back({"FourThousandLiteralLengths", 2, hugeLiteral.c_str()});
    for (const TreeCase& tc : cases) {
        std::vector<uint8_t> stream = FromHex(tc.descriptions);
        stream.insert(stream.end(), tokens.begin(), tokens.end());
        for (size_t chunk : {size_t{1}, size_t{5}, size_t{8192}}) {
            SCOPED_TRACE(std::string(tc.name) + " chunk " + std::to_string(chunk));
            FeedOptions o;
            o.chunk = chunk;
            const FeedResult r = Decode(tc.variant, stream, o);
            EXPECT_TRUE(r.done);
            EXPECT_TRUE(r.out.empty());
        }
    }
    // The process-wide work area is fit for the next entry.
    const FeedResult r = Decode(0, goodStream);
    EXPECT_EQ(r.out, valid.Expected());
}

}  // namespace
