// The inflate codec: zlib differential tests over levels, strategies and chunk sizes,
// hand-built streams for the edge cases, damaged streams, and the deflated entries of
// real ZIP archives; and its Deflate64 form against 7z's entries and hand-built streams.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "codecs/codec_heap.h"
#include "codecs/inflate.h"
#include "support/feed.h"
#include "support/fixtures.h"
#include "support/zip_streams.h"
#include "wide_window_fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;

FeedResult InflateFeed(const Bytes& stream, const FeedOptions& options = {}, uint16_t variant = 0)
{
    Bytes state(kInflateCodec.stateSize);  // zero-filled, as codec selection allocates it
    EXPECT_EQ(kInflateCodec.init(state.data(), variant), 0);
    FeedResult r = FeedCodec(kInflateCodec, state.data(), stream, options);
    kInflateCodec.release(state.data());
    return r;
}

// Both builds of the fast loop: the one the processor gets by default, and the one for
// the base instruction set.
constexpr uint16_t FAST_LOOPS[] = {0, INFLATE_PORTABLE};

std::string LoopName(uint16_t variant) { return (variant & INFLATE_PORTABLE) ? " portable" : ""; }

Bytes ZlibDeflate(const Bytes& data, int level, int strategy)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
    Bytes out(deflateBound(&z, data.size()) + 16);
    z.next_in = const_cast<uint8_t*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// zlib's raw inflate as the oracle for hand-built streams; false when zlib rejects it.
bool ZlibInflate(const Bytes& stream, Bytes& out)
{
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    out.assign(1 << 20, 0);
    z.next_in = const_cast<uint8_t*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

uint32_t Crc(const Bytes& v) { return static_cast<uint32_t>(crc32(0, v.data(), static_cast<uInt>(v.size()))); }

Bytes TextData(size_t n)
{
    static const char* words[] = {"archive ", "entry ", "the ",     "scanner ", "of ",  "data\n",
                                  "header ",  "zip ",   "deflate ", "window ",  "and ", "block, "};
    std::mt19937 rng(7);
    Bytes v;
    while (v.size() < n) {
        const char* w = words[rng() % 12];
        v.insert(v.end(), w, w + std::strlen(w));
    }
    v.resize(n);
    return v;
}

Bytes RandomData(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// Structured binary: little-endian records with small counters and skewed bytes.
Bytes BinaryData(size_t n)
{
    std::mt19937 rng(11);  // 32-bit draws
    Bytes v;
    for (uint32_t i = 0; v.size() < n; ++i) {
        const uint32_t rec[4] = {i, i * 3 + 0x400000, static_cast<uint32_t>(rng() % 64),
                                 static_cast<uint32_t>(0xDEAD0000u | (rng() % 16))};
        v.insert(v.end(), reinterpret_cast<const uint8_t*>(rec), reinterpret_cast<const uint8_t*>(rec + 4));
        v.push_back(static_cast<uint8_t>(rng() % 3 == 0 ? rng() : 0));
    }
    v.resize(n);
    return v;
}

Bytes RunsData(size_t n)
{
    std::mt19937 rng(5);
    Bytes v;
    while (v.size() < n) v.insert(v.end(), 1 + rng() % 400, static_cast<uint8_t>(rng() % 4));
    v.resize(n);
    return v;
}

struct DataCase {
    const char* name;
    Bytes data;
};

const std::vector<DataCase>& DataCases()
{
    static const std::vector<DataCase> cases = [] {
        std::vector<DataCase> c;
        c.push_back({"empty", {}});
        c.push_back({"text", TextData(50000)});
        c.push_back({"binary", BinaryData(40000)});
        c.push_back({"runs", RunsData(70000)});
        c.push_back({"random", RandomData(20000, 1)});
        c.push_back({"text32768", TextData(32768)});
        c.push_back({"binary65536", BinaryData(65536)});
        Bytes one(70001, 'z');  // long matches at distance 1
        one[0] = 'a';
        c.push_back({"distance1", one});
        Bytes far = RandomData(32768, 2);  // the same random block again: matches 32 KB back
        Bytes farAll = far;
        farAll.insert(farAll.end(), far.begin(), far.end());
        farAll.insert(farAll.end(), far.begin(), far.begin() + 5000);
        c.push_back({"far", farAll});
        return c;
    }();
    return cases;
}

// Deflate streams by hand: block headers, fixed-code symbols, and dynamic headers whose
// code-length symbols are given one by one.
class DeflateWriter {
public:
    void Header(bool final, int type)
    {
        w_.Put(final ? 1 : 0, 1);
        w_.Put(static_cast<uint32_t>(type), 2);
    }
    void FixedSymbol(int sym)
    {
        if (sym < 144) w_.PutCodeReversed(0x30 + sym, 8);
        else if (sym < 256) w_.PutCodeReversed(0x190 + sym - 144, 9);
        else if (sym < 280) w_.PutCodeReversed(sym - 256, 7);
        else w_.PutCodeReversed(0xC0 + sym - 280, 8);
    }
    void FixedLiteral(uint8_t b) { FixedSymbol(b); }
    void FixedEnd() { FixedSymbol(256); }
    void FixedMatch(int len, int dist)
    {
        int sym = 0, extra = 0, base = 0;
        LengthCode(len, sym, extra, base);
        FixedSymbol(sym);
        w_.Put(static_cast<uint32_t>(len - base), extra);
        DistCode(dist, sym, extra, base);
        w_.PutCodeReversed(static_cast<uint32_t>(sym), 5);
        w_.Put(static_cast<uint32_t>(dist - base), extra);
    }
    // A distance of up to 32768 with the fixed 5-bit codes.
    void FixedDistance(int dist)
    {
        int sym = 0, extra = 0, base = 0;
        DistCode(dist, sym, extra, base);
        w_.PutCodeReversed(static_cast<uint32_t>(sym), 5);
        w_.Put(static_cast<uint32_t>(dist - base), extra);
    }
    void Stored(bool final, const Bytes& data)
    {
        Header(final, 0);
        w_.AlignToByte();
        w_.Put(static_cast<uint32_t>(data.size()), 16);
        w_.Put(static_cast<uint32_t>(~data.size() & 0xFFFF), 16);
        for (uint8_t b : data) w_.Put(b, 8);
    }
    // A dynamic header: counts, code-length code lengths for all 19 (13 of length 4 and 6
    // of length 5, a complete code), then the given code-length symbols {sym, extra}.
    void DynamicHeader(int nlit, int ndist, const std::vector<std::pair<int, int>>& clc)
    {
        w_.Put(static_cast<uint32_t>(nlit - 257), 5);
        w_.Put(static_cast<uint32_t>(ndist - 1), 5);
        w_.Put(15, 4);
        static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        for (int i : order) w_.Put(ClcLength(i), 3);
        const auto codes = Canonical(ClcLengths());
        for (auto [sym, extra] : clc) {
            w_.PutCodeReversed(codes[static_cast<size_t>(sym)], static_cast<int>(ClcLength(sym)));
            if (sym == 16) w_.Put(static_cast<uint32_t>(extra), 2);
            if (sym == 17) w_.Put(static_cast<uint32_t>(extra), 3);
            if (sym == 18) w_.Put(static_cast<uint32_t>(extra), 7);
        }
    }
    void Code(uint32_t code, int bits) { w_.PutCodeReversed(code, bits); }
    void Raw(uint32_t v, int bits) { w_.Put(v, bits); }
    Bytes Finish() { return w_.Finish(); }

    static std::vector<uint32_t> Canonical(const std::vector<int>& lengths)
    {
        int count[16] = {};
        for (int l : lengths) ++count[l];
        count[0] = 0;
        uint32_t next[16] = {};
        for (int l = 1; l < 16; ++l) next[l] = (next[l - 1] + static_cast<uint32_t>(count[l - 1])) << 1;
        std::vector<uint32_t> codes(lengths.size());
        for (size_t i = 0; i < lengths.size(); ++i)
            if (lengths[i]) codes[i] = next[lengths[i]]++;
        return codes;
    }

private:
    static uint32_t ClcLength(int sym) { return sym <= 12 ? 4 : 5; }
    static std::vector<int> ClcLengths()
    {
        std::vector<int> l(19);
        for (int i = 0; i < 19; ++i) l[static_cast<size_t>(i)] = static_cast<int>(ClcLength(i));
        return l;
    }
    static void LengthCode(int len, int& sym, int& extra, int& base)
    {
        static const int bases[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const int extras[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        int i = 28;
        while (bases[i] > len) --i;
        sym = 257 + i;
        extra = extras[i];
        base = bases[i];
    }
    static void DistCode(int dist, int& sym, int& extra, int& base)
    {
        static const int bases[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                      33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                      1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
        int i = 29;
        while (bases[i] > dist) --i;
        sym = i;
        extra = i < 2 ? 0 : i / 2 - 1;
        base = bases[i];
    }

    BitWriter w_;
};

// Calls the step once per pass on the whole stream, as the driver does with the last input,
// and records what every call reports.
struct CallTrace {
    std::vector<uint16_t> consumed, produced;
    Bytes out;
    bool done = false;
};

CallTrace InflateTrace(const Bytes& stream, size_t maxCalls = 64)
{
    CallTrace t;
    Bytes state(kInflateCodec.stateSize);
    EXPECT_EQ(kInflateCodec.init(state.data(), 0), 0);
    Bytes input = stream;
    input.resize(stream.size() + 2);
    Bytes out(8192);
    size_t at = 0;
    while (!t.done && t.consumed.size() < maxCalls) {
        uint16_t inCount = static_cast<uint16_t>(stream.size() - at);
        uint16_t outCount = 8192;
        t.done = kInflateCodec.step(input.data() + at, &inCount, out.data(), &outCount, state.data(), 1) != 0;
        t.consumed.push_back(inCount);
        t.produced.push_back(outCount);
        t.out.insert(t.out.end(), out.begin(), out.begin() + outCount);
        at += inCount;
    }
    kInflateCodec.release(state.data());
    return t;
}

TEST(InflateStep, MatchesZlibAtEveryLevelStrategyAndChunkSize)
{
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    int failures = 0;
    for (const auto& dc : DataCases()) {
        for (int level = 0; level <= 9; ++level) {
            for (int strategy : strategies) {
                const Bytes stream = ZlibDeflate(dc.data, level, strategy);
                for (size_t chunk : FeedChunkSizes()) {
                    for (uint16_t loop : FAST_LOOPS) {
                        SCOPED_TRACE(std::string(dc.name) + " level " + std::to_string(level) + " strategy " +
                                     std::to_string(strategy) + " chunk " + std::to_string(chunk) + LoopName(loop));
                        FeedOptions o;
                        o.chunk = chunk;
                        const FeedResult r = InflateFeed(stream, o, loop);
                        const bool ok = r.done && !r.stalled && !r.misreport && r.out.size() == dc.data.size() &&
                                        Crc(r.out) == Crc(dc.data) && r.out == dc.data;
                        EXPECT_TRUE(ok) << "done " << r.done << " stalled " << r.stalled << " misreport "
                                        << r.misreport << " size " << r.out.size();
                        if (!ok && ++failures > 5) return;
                    }
                }
            }
        }
    }
}

TEST(InflateStep, BlocksOfEveryKindInOneStream)
{
    // Strategy changes mid-stream end a block: fixed, dynamic, stored and fixed again, so
    // the fixed tables are needed again after a dynamic block replaced them.
    const Bytes data = TextData(60000);
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_FIXED), Z_OK);
    Bytes stream(200000);
    z.next_out = stream.data();
    z.avail_out = static_cast<uInt>(stream.size());
    const int plan[][2] = {{6, Z_FIXED}, {6, Z_DEFAULT_STRATEGY}, {0, Z_DEFAULT_STRATEGY},
                           {6, Z_FIXED}, {1, Z_FIXED},          {9, Z_DEFAULT_STRATEGY}};
    size_t at = 0;
    for (size_t i = 0; i < 6; ++i) {
        ASSERT_EQ(deflateParams(&z, plan[i][0], plan[i][1]), Z_OK);
        z.next_in = const_cast<uint8_t*>(data.data() + at);
        z.avail_in = 10000;
        at += 10000;
        ASSERT_EQ(deflate(&z, i == 5 ? Z_FINISH : Z_BLOCK), i == 5 ? Z_STREAM_END : Z_OK);
    }
    stream.resize(z.total_out);
    deflateEnd(&z);
    for (size_t chunk : FeedChunkSizes()) {
        SCOPED_TRACE(chunk);
        FeedOptions o;
        o.chunk = chunk;
        const FeedResult r = InflateFeed(stream, o);
        EXPECT_TRUE(r.done);
        EXPECT_TRUE(r.out == data);
    }
}

TEST(InflateStep, LongStreamsAtEveryOutputRoom)
{
    // Half a megabyte where stored blocks (level 0) alternate with compressed ones whose
    // matches reach up to 32768 bytes back, so the history is carried along for many
    // calls; output rooms from 258 bytes (the longest match, which waits whole for room)
    // to 65535 leave stored chunks and matches waiting for the next call all along it.
    Bytes data;
    for (uint32_t seg = 0; data.size() < 520000; ++seg) {
        const Bytes part = seg % 3 == 0 ? RandomData(30000, seg) : seg % 3 == 1 ? TextData(25000) : BinaryData(20000);
        data.insert(data.end(), part.begin(), part.end());
        if (data.size() < 32768) continue;
        const Bytes back(data.end() - 32768 + seg % 50, data.end() - 32768 + 300);  // far matches
        data.insert(data.end(), back.begin(), back.end());
    }
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes stream(deflateBound(&z, static_cast<uLong>(data.size())) + 1000);
    z.next_out = stream.data();
    z.avail_out = static_cast<uInt>(stream.size());
    for (size_t at = 0, i = 0; at < data.size(); ++i) {
        ASSERT_EQ(deflateParams(&z, i % 2 ? 0 : 6, Z_DEFAULT_STRATEGY), Z_OK);
        const size_t n = std::min<size_t>(41000, data.size() - at);
        z.next_in = const_cast<uint8_t*>(data.data() + at);
        z.avail_in = static_cast<uInt>(n);
        at += n;
        const bool lastPart = at == data.size();
        ASSERT_EQ(deflate(&z, lastPart ? Z_FINISH : Z_BLOCK), lastPart ? Z_STREAM_END : Z_OK);
    }
    stream.resize(z.total_out);
    deflateEnd(&z);
    for (uint16_t room : {uint16_t{258}, uint16_t{1000}, uint16_t{8192}, uint16_t{20000}, uint16_t{65535}}) {
        for (size_t chunk : {size_t{13}, size_t{8192}}) {
            for (uint16_t loop : FAST_LOOPS) {
                SCOPED_TRACE("room " + std::to_string(room) + " chunk " + std::to_string(chunk) + LoopName(loop));
                FeedOptions o;
                o.chunk = chunk;
                o.room = room;
                const FeedResult r = InflateFeed(stream, o, loop);
                EXPECT_TRUE(r.done && !r.stalled && !r.misreport);
                EXPECT_TRUE(r.out == data);
            }
        }
    }
}

TEST(InflateStep, StoredBlocks)
{
    // An empty final stored block ends at once; the bytes after it are given back.
    CallTrace empty = InflateTrace(FromHex("01 00 00 ff ff aa bb cc"));
    ASSERT_TRUE(empty.done);
    EXPECT_EQ(empty.consumed, std::vector<uint16_t>{5});
    EXPECT_TRUE(empty.out.empty());

    // 70000 stored bytes: a block of 65535 and one of 4465, moved in chunks that never
    // pass the window end, whatever the input chunk size.
    const Bytes data = RandomData(70000, 3);
    DeflateWriter w;
    w.Stored(false, Bytes(data.begin(), data.begin() + 65535));
    w.Stored(true, Bytes(data.begin() + 65535, data.end()));
    const Bytes stream = w.Finish();
    for (size_t chunk : FeedChunkSizes()) {
        SCOPED_TRACE(chunk);
        FeedOptions o;
        o.chunk = chunk;
        const FeedResult r = InflateFeed(stream, o);
        EXPECT_TRUE(r.done);
        EXPECT_TRUE(r.out == data);
    }

    // NLEN not the complement of LEN ends the stream with nothing written.
    CallTrace bad = InflateTrace(FromHex("01 03 00 fc fe 41 42 43"));
    EXPECT_TRUE(bad.done);
    EXPECT_TRUE(bad.out.empty());
}

TEST(InflateStep, StoredBlockAfterOutputFilledInTheBlockBefore)
{
    // The output fills on the last literals of a fixed block, so the stored block's header
    // is read from bits that the previous call already took: those bytes must come from
    // the bit buffer, not from before the call's input.
    for (int literals = 8185; literals <= 8200; ++literals) {
        SCOPED_TRACE(literals);
        DeflateWriter w;
        w.Header(false, 1);
        Bytes expect;
        for (int i = 0; i < literals; ++i) {
            const uint8_t b = static_cast<uint8_t>('a' + i % 7);
            w.FixedLiteral(b);
            expect.push_back(b);
        }
        w.FixedEnd();
        const Bytes tail = {'s', 't', 'o', 'r', 'e', 'd'};
        w.Stored(true, tail);
        expect.insert(expect.end(), tail.begin(), tail.end());
        const FeedResult r = InflateFeed(w.Finish());
        EXPECT_TRUE(r.done);
        EXPECT_TRUE(r.out == expect);
    }
}

TEST(InflateStep, MatchDistances)
{
    // Distance 32768 copies the byte written 32768 bytes earlier; a distance past the
    // start of the entry reads the zero-filled window.
    DeflateWriter w;
    w.Header(true, 1);
    w.FixedLiteral('x');
    w.FixedMatch(4, 3);  // two bytes before the start, then 'x' and its copy
    Bytes expect = {'x', 0, 0, 'x', 0};
    const Bytes pattern = RandomData(32763, 9);
    for (uint8_t b : pattern) w.FixedLiteral(b);
    expect.insert(expect.end(), pattern.begin(), pattern.end());
    w.FixedMatch(258, 32768);
    for (int i = 0; i < 258; ++i) expect.push_back(expect[expect.size() - 32768]);
    w.FixedMatch(258, 1);  // the byte-by-byte path repeats the last byte
    expect.insert(expect.end(), 258, expect.back());
    w.FixedEnd();
    const Bytes stream = w.Finish();
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{8192}}) {
        SCOPED_TRACE(chunk);
        FeedOptions o;
        o.chunk = chunk;
        const FeedResult r = InflateFeed(stream, o);
        EXPECT_TRUE(r.done);
        EXPECT_TRUE(r.out == expect);
    }
}

TEST(InflateStep, MatchThatDoesNotFitTheRoomLeft)
{
    // 8190 literals, then a match of 10: copied whole it waits for the next call and
    // leaves two bytes of room unused; overlapping its source (distance 1) it fills the
    // room and continues.
    struct Case {
        int distance;
        std::vector<uint16_t> produced;
    };
    const Case cases[] = {{100, {8190, 10}}, {1, {8192, 8}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distance);
        DeflateWriter w;
        w.Header(true, 1);
        Bytes expect;
        for (int i = 0; i < 8190; ++i) {
            expect.push_back(static_cast<uint8_t>(i * 7));
            w.FixedLiteral(expect.back());
        }
        w.FixedMatch(10, c.distance);
        for (int i = 0; i < 10; ++i) expect.push_back(expect[expect.size() - static_cast<size_t>(c.distance)]);
        w.FixedEnd();
        const CallTrace t = InflateTrace(w.Finish());
        EXPECT_TRUE(t.done);
        EXPECT_EQ(t.produced, c.produced);
        EXPECT_TRUE(t.out == expect);
    }
}

TEST(InflateStep, UnreadBytesAfterTheEndAreGivenBack)
{
    DeflateWriter w;
    w.Header(true, 1);
    for (char ch : std::string("hello")) w.FixedLiteral(static_cast<uint8_t>(ch));
    w.FixedEnd();
    Bytes stream = w.Finish();
    const size_t streamSize = stream.size();
    stream.insert(stream.end(), {'P', 'K', 7, 8, 1, 2, 3, 4, 5});
    const CallTrace t = InflateTrace(stream);
    ASSERT_TRUE(t.done);
    EXPECT_EQ(t.consumed, std::vector<uint16_t>{static_cast<uint16_t>(streamSize)});
    EXPECT_EQ(std::string(t.out.begin(), t.out.end()), "hello");
}

TEST(InflateStep, DynamicHeaders)
{
    // Lengths: 'a', 'b', end and symbol 257 of length 2; four distance codes of length 2.
    // The repeat code 16 runs from the last literal/length into the distance lengths.
    std::vector<int> lit(258, 0);
    lit['a'] = lit['b'] = lit[256] = lit[257] = 2;
    const auto litCodes = DeflateWriter::Canonical(lit);
    DeflateWriter w;
    w.Header(true, 2);
    w.DynamicHeader(258, 4, {{18, 86}, {2, 0}, {2, 0}, {18, 127}, {18, 8}, {2, 0}, {16, 1}, {2, 0}});
    for (char ch : std::string("abab")) w.Code(litCodes[static_cast<size_t>(ch)], 2);
    w.Code(litCodes[257], 2);  // length 3
    w.Code(2, 2);              // distance 3
    w.Code(litCodes[257], 2);
    w.Code(3, 2);  // distance 4
    w.Code(litCodes[256], 2);
    const Bytes stream = w.Finish();
    Bytes expect;
    ASSERT_TRUE(ZlibInflate(stream, expect));
    EXPECT_EQ(std::string(expect.begin(), expect.end()), "ababbabbba");
    for (size_t chunk : FeedChunkSizes()) {
        SCOPED_TRACE(chunk);
        FeedOptions o;
        o.chunk = chunk;
        const FeedResult r = InflateFeed(stream, o);
        EXPECT_TRUE(r.done);
        EXPECT_TRUE(r.out == expect);
    }

    // A distance code with exactly one code is accepted: 'a' then a run of 8 at distance 1.
    DeflateWriter one;
    one.Header(true, 2);
    // literal/length: 'a' 1, end 2, 257 (length 3) 3, 258 (length 4) 3; distance 0: 1.
    one.DynamicHeader(259, 1, {{18, 86}, {1, 0}, {18, 127}, {18, 9}, {2, 0}, {3, 0}, {3, 0}, {1, 0}});
    std::vector<int> lit1(259, 0);
    lit1['a'] = 1;
    lit1[256] = 2;
    lit1[257] = lit1[258] = 3;
    const auto c1 = DeflateWriter::Canonical(lit1);
    one.Code(c1['a'], 1);
    one.Code(c1[258], 3);
    one.Code(0, 1);
    one.Code(c1[258], 3);
    one.Code(0, 1);
    one.Code(c1[256], 2);
    const FeedResult r1 = InflateFeed(one.Finish());
    EXPECT_TRUE(r1.done);
    EXPECT_EQ(std::string(r1.out.begin(), r1.out.end()), "aaaaaaaaa");
}

// A random complete code over the given symbols: leaves of a binary tree grown by
// splitting a leaf (often the deepest) until there is one per symbol, no deeper than maxLength.
std::vector<int> RandomCompleteLengths(std::mt19937& rng, size_t alphabet, std::vector<int> symbols, int maxLength)
{
    std::vector<int> depths = {0};
    while (depths.size() < symbols.size()) {
        size_t pick = rng() % depths.size();
        if (rng() % 2) pick = static_cast<size_t>(std::max_element(depths.begin(), depths.end()) - depths.begin());
        if (depths[pick] >= maxLength) pick = static_cast<size_t>(std::min_element(depths.begin(), depths.end()) - depths.begin());
        const int d = ++depths[pick];
        depths.push_back(d);
    }
    std::shuffle(symbols.begin(), symbols.end(), rng);
    std::vector<int> lengths(alphabet, 0);
    for (size_t i = 0; i < symbols.size(); ++i) lengths[static_cast<size_t>(symbols[i])] = depths[i];
    return lengths;
}

// Dynamic blocks over random code shapes: short codes of 1 to 3 bits, codes of up to 15 bits
// that need second-level tables of every size, a single distance code, alphabets of every
// size. Each coded symbol is used, after a stored block that makes every distance valid, and
// zlib's inflate says what the stream holds.
TEST(InflateStep, RandomCodeShapesDecodeLikeZlib)
{
    const Bytes history = RandomData(32768, 9);
    for (uint32_t seed = 0; seed < 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        const int maxLength = seed % 3 == 0 ? 15 : static_cast<int>(3 + rng() % 13);
        // Literal/length symbols: the end code, some literals and some lengths.
        std::vector<int> lit = {256};
        const uint32_t literals = seed % 4 == 1 ? 1 + rng() % 3 : 1 + rng() % 256;
        for (uint32_t i = 0; i < 256 && lit.size() <= literals; ++i)
            if (rng() % 256 < literals) lit.push_back(static_cast<int>(i));
        for (int sym = 257; sym <= 285; ++sym)
            if (rng() % 3 == 0 || sym == 257) lit.push_back(sym);
        while (lit.size() > (1u << maxLength)) lit.pop_back();
        std::vector<int> dist;
        for (int sym = 0; sym < 30; ++sym)
            if (rng() % 2) dist.push_back(sym);
        if (seed % 5 == 2 || dist.empty()) dist = {static_cast<int>(rng() % 30)};
        while (dist.size() > (1u << maxLength)) dist.pop_back();
        const int nlit = std::max(257, *std::max_element(lit.begin(), lit.end()) + 1);
        const int ndist = *std::max_element(dist.begin(), dist.end()) + 1;
        const auto litLengths = RandomCompleteLengths(rng, static_cast<size_t>(nlit), lit, maxLength);
        auto distLengths = RandomCompleteLengths(rng, static_cast<size_t>(ndist), dist, maxLength);
        if (dist.size() == 1) distLengths[static_cast<size_t>(dist[0])] = 1;  // a single code has one bit
        std::vector<std::pair<int, int>> clc;
        for (int l : litLengths) clc.push_back({l, 0});
        for (int l : distLengths) clc.push_back({l, 0});

        DeflateWriter w;
        w.Stored(false, history);
        w.Header(true, 2);
        w.DynamicHeader(nlit, ndist, clc);
        const auto litCodes = DeflateWriter::Canonical(litLengths);
        const auto distCodes = DeflateWriter::Canonical(distLengths);
        std::vector<int> order = lit;
        for (int i = 0; i < 300; ++i) order.push_back(lit[rng() % lit.size()]);
        size_t d = 0;
        for (int sym : order) {
            if (sym == 256) continue;
            w.Code(litCodes[static_cast<size_t>(sym)], litLengths[static_cast<size_t>(sym)]);
            if (sym < 256) continue;
            static const int lengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
            w.Raw(rng() & ((1u << lengthExtra[sym - 257]) - 1), lengthExtra[sym - 257]);
            const int ds = dist[d++ % dist.size()];
            w.Code(distCodes[static_cast<size_t>(ds)], distLengths[static_cast<size_t>(ds)]);
            const int extra = ds < 2 ? 0 : ds / 2 - 1;
            w.Raw(rng() & ((1u << extra) - 1), extra);
        }
        w.Code(litCodes[256], litLengths[256]);
        const Bytes stream = w.Finish();
        Bytes expect;
        ASSERT_TRUE(ZlibInflate(stream, expect));
        for (size_t chunk : {size_t{3}, size_t{13}, size_t{1000}, size_t{8192}}) {
            for (uint16_t loop : FAST_LOOPS) {
                SCOPED_TRACE("chunk " + std::to_string(chunk) + LoopName(loop));
                FeedOptions o;
                o.chunk = chunk;
                const FeedResult r = InflateFeed(stream, o, loop);
                ASSERT_TRUE(r.done && !r.stalled && !r.misreport);
                ASSERT_TRUE(r.out == expect) << "size " << r.out.size() << " of " << expect.size();
            }
        }
    }
}

// A single code longer than the first-level table is accepted, and the patterns it leaves
// are damage: a match through a 12-bit distance code, then a pattern that is no code.
TEST(InflateStep, SingleLongDistanceCode)
{
    // Literal/length: 'a' 1, end 2, 258 (length 4) 2; distance 3: 12 bits.
    std::vector<int> lit(259, 0);
    lit['a'] = 1;
    lit[256] = lit[258] = 2;
    std::vector<std::pair<int, int>> clc;
    for (int l : lit) clc.push_back({l, 0});
    for (int l : {0, 0, 0, 12}) clc.push_back({l, 0});
    const auto codes = DeflateWriter::Canonical(lit);
    for (bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged" : "good");
        DeflateWriter w;
        w.Header(true, 2);
        w.DynamicHeader(259, 4, clc);
        w.Code(codes['a'], 1);
        w.Code(codes['a'], 1);
        w.Code(codes['a'], 1);
        w.Code(codes[258], 2);
        w.Code(damaged ? 1 : 0, 12);  // distance 4, no extra bits; 1 is no code
        w.Code(codes[256], 2);
        const Bytes stream = w.Finish();
        for (size_t chunk : {size_t{1}, size_t{8192}}) {
            FeedOptions o;
            o.chunk = chunk;
            const FeedResult r = InflateFeed(stream, o);
            EXPECT_TRUE(r.done);
            EXPECT_EQ(std::string(r.out.begin(), r.out.end()), damaged ? std::string("aaa") : std::string("aaa\0aaa", 7));
        }
    }
}

TEST(InflateStep, DataErrorsEndTheStream)
{
    struct Case {
        const char* name;
        Bytes stream;
        std::string before;  // the output written before the error
    };
    std::vector<Case> cases;
    cases.push_back({"BlockType3", FromHex("07 41 42"), ""});
    {
        DeflateWriter w;  // Choice: symbols 286 and 287 mean nothing
        w.Header(true, 1);
        w.FixedLiteral('o');
        w.FixedLiteral('k');
        w.FixedSymbol(286);
        w.FixedLiteral('x');
        w.FixedEnd();
        cases.push_back({"LengthSymbol286", w.Finish(), "ok"});
    }
    {
        DeflateWriter w;  // Choice: distance symbols 30 and 31 mean nothing
        w.Header(true, 1);
        w.FixedLiteral('o');
        w.FixedSymbol(257);
        w.Code(31, 5);
        w.FixedEnd();
        cases.push_back({"DistanceSymbol31", w.Finish(), "o"});
    }
    {
        // Choice: a repeat that runs past nlit + ndist lengths is damage.
        DeflateWriter w;
        w.Header(true, 2);
        w.DynamicHeader(257, 1, {{18, 127}, {18, 106}, {1, 0}, {16, 0}});
        w.Raw(0, 16);
        cases.push_back({"RepeatPastTheLastLength", w.Finish(), ""});
    }
    {
        // Over-subscribed literal/length code: three codes of length 1.
        DeflateWriter w;
        w.Header(true, 2);
        w.DynamicHeader(257, 1, {{1, 0}, {1, 0}, {1, 0}, {18, 127}, {18, 104}, {1, 0}, {1, 0}});
        w.Raw(0, 16);
        cases.push_back({"OverSubscribed", w.Finish(), ""});
    }
    {
        // Incomplete with two codes: 'a' and end of length 2.
        DeflateWriter w;
        w.Header(true, 2);
        w.DynamicHeader(257, 1, {{18, 86}, {2, 0}, {18, 127}, {18, 9}, {2, 0}, {1, 0}});
        w.Raw(0, 16);
        cases.push_back({"Incomplete", w.Finish(), ""});
    }
    {
        // A single literal code: its unused pattern is damage, not some symbol.
        DeflateWriter w;
        w.Header(true, 2);
        w.DynamicHeader(257, 1, {{18, 86}, {1, 0}, {18, 127}, {18, 10}, {1, 0}});
        w.Code(0, 1);
        w.Code(1, 1);
        w.Raw(0, 16);
        cases.push_back({"UnusedCodeOfASingleCode", w.Finish(), "a"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes zout;
        EXPECT_FALSE(ZlibInflate(c.stream, zout));
        for (size_t chunk : {size_t{1}, size_t{8192}}) {
            FeedOptions o;
            o.chunk = chunk;
            const FeedResult r = InflateFeed(c.stream, o);
            EXPECT_TRUE(r.done);
            EXPECT_FALSE(r.stalled);
            EXPECT_EQ(std::string(r.out.begin(), r.out.end()), c.before);
        }
    }
}

// Small streams of each block kind for the damage tests.
std::vector<Bytes> DamageStreams()
{
    return {ZlibDeflate(TextData(3000), 6, Z_DEFAULT_STRATEGY), ZlibDeflate(BinaryData(2000), 1, Z_FIXED),
            ZlibDeflate(RandomData(300, 4), 0, Z_DEFAULT_STRATEGY),
            ZlibDeflate(RunsData(5000), 9, Z_RLE)};
}

TEST(InflateStep, EveryBitFlipEndsCleanly)
{
    for (const Bytes& stream : DamageStreams()) {
        Bytes original;
        ASSERT_TRUE(ZlibInflate(stream, original));
        for (size_t bit = 0; bit < stream.size() * 8; ++bit) {
            Bytes damaged = stream;
            damaged[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            FeedOptions o;
            o.outputLimit = original.size();  // the driver cuts at the entry's size
            o.chunk = bit % 3 == 0 ? 7 : 8192;
            const FeedResult r = InflateFeed(damaged, o, FAST_LOOPS[bit / 3 % 2]);
            ASSERT_FALSE(r.hung) << bit;
            ASSERT_FALSE(r.misreport) << bit;
            ASSERT_TRUE(r.done || r.stalled) << bit;
        }
    }
}

TEST(InflateStep, EveryTruncationStopsAtWhatTheInputHolds)
{
    // A cut stream yields a prefix of the data and then stalls; no bits past the end are
    // decoded. Only a cut inside the padding after the final code still ends as done.
    for (const Bytes& stream : DamageStreams()) {
        Bytes original;
        ASSERT_TRUE(ZlibInflate(stream, original));
        for (size_t n = 0; n < stream.size(); ++n) {
            const Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n));
            FeedOptions o;
            o.outputLimit = original.size();
            o.chunk = n % 2 ? 5 : 8192;
            const FeedResult r = InflateFeed(cut, o);
            ASSERT_FALSE(r.hung) << n;
            ASSERT_FALSE(r.misreport) << n;
            ASSERT_LE(r.out.size(), original.size()) << n;
            ASSERT_TRUE(std::equal(r.out.begin(), r.out.end(), original.begin())) << n;
            if (r.done) ASSERT_EQ(r.out.size(), original.size()) << n;
            else ASSERT_TRUE(r.stalled) << n;
        }
    }
}

TEST(InflateInit, FailsCleanlyWhenMemoryIsShort)
{
    for (int nth : {1, 2}) {
        SCOPED_TRACE(nth);
        Bytes state(kInflateCodec.stateSize);
        CodecAllocFailAt(nth);
        EXPECT_NE(kInflateCodec.init(state.data(), 0), 0);
        CodecAllocFailAt(0);
        EXPECT_TRUE(std::all_of(state.begin(), state.end(), [](uint8_t b) { return b == 0; }));
        kInflateCodec.release(state.data());  // codec release still runs after a failed init
    }
    // A released state, or one never initialised, gives nothing more and says done.
    Bytes state(kInflateCodec.stateSize);
    kInflateCodec.release(state.data());
    const Bytes in = FromHex("03 00");
    uint16_t inCount = 2, outCount = 8192;
    Bytes out(8192);
    EXPECT_EQ(kInflateCodec.step(in.data(), &inCount, out.data(), &outCount, state.data(), 1), 1);
    EXPECT_EQ(inCount, 0);
    EXPECT_EQ(outCount, 0);
}

// The deflated entries of real archives: located through the central directory, read at
// their local headers, decoded and checked against the stored CRC-32 and size.
uint32_t Le32(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24; }
uint16_t Le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

TEST(InflateStep, DeflatedEntriesOfRealArchives)
{
    VLD_REQUIRE_FIXTURES();
    const char* files[] = {"real/zip/pkz204_defl_es.zip", "real/zip/la_trad_enc.zip", "gen/zip/comment.zip",
                           "gen/zip/deflate-1.zip",       "gen/zip/deflate-9.zip",    "gen/zip/deflate.zip",
                           "gen/zip/descriptor.zip",      "gen/zip/dirs.zip",         "gen/zip/dosattr.zip",
                           "gen/zip/encrypted-7z.zip",    "gen/zip/sfx.exe",          "gen/zip/sfx-odd.exe",
                           "gen/zip/sfx-unadjusted.exe",  "real/sfx/win_pe_zip_sfx.exe"};
    int decoded = 0;
    for (const char* name : files) {
        SCOPED_TRACE(name);
        const std::string path = FixturePath(name);
        if (path.empty()) continue;
        const Bytes zip = ReadFileBytes(path);
        // End of central directory: the last "PK\5\6".
        size_t eocd = zip.size() >= 22 ? zip.size() - 22 : 0;
        while (eocd > 0 && Le32(zip, eocd) != 0x06054b50) --eocd;
        ASSERT_EQ(Le32(zip, eocd), 0x06054b50u);
        const uint32_t cdSize = Le32(zip, eocd + 12);
        const uint32_t cdOffset = Le32(zip, eocd + 16);
        const int64_t shift = static_cast<int64_t>(eocd) - cdSize - cdOffset;  // data in front of the archive
        size_t at = static_cast<size_t>(cdOffset + shift);
        for (int i = 0; i < Le16(zip, eocd + 10); ++i) {
            ASSERT_EQ(Le32(zip, at), 0x02014b50u);
            const uint16_t flags = Le16(zip, at + 8), method = Le16(zip, at + 10);
            const uint32_t crc = Le32(zip, at + 16), packed = Le32(zip, at + 20), size = Le32(zip, at + 24);
            const size_t local = static_cast<size_t>(Le32(zip, at + 42) + shift);
            at += 46u + Le16(zip, at + 28) + Le16(zip, at + 30) + Le16(zip, at + 32);
            if (method != 8 || (flags & 1)) continue;
            ASSERT_EQ(Le32(zip, local), 0x04034b50u);
            const bool descriptor = (Le16(zip, local + 6) & 8) != 0;
            const uint32_t localCrc = descriptor ? crc : Le32(zip, local + 14);
            const uint32_t localPacked = descriptor ? packed : Le32(zip, local + 18);
            const uint32_t localSize = descriptor ? size : Le32(zip, local + 22);
            const size_t data = local + 30 + Le16(zip, local + 26) + Le16(zip, local + 28);
            ASSERT_LE(data + localPacked, zip.size());
            const Bytes stream(zip.begin() + static_cast<std::ptrdiff_t>(data),
                               zip.begin() + static_cast<std::ptrdiff_t>(data + localPacked));
            for (size_t chunk : {size_t{3}, size_t{8192}}) {
                FeedOptions o;
                o.chunk = chunk;
                const FeedResult r = InflateFeed(stream, o);
                EXPECT_TRUE(r.done);
                EXPECT_EQ(r.out.size(), localSize);
                EXPECT_EQ(Crc(r.out), localCrc) << "entry " << i;
            }
            ++decoded;
        }
    }
    EXPECT_GE(decoded, 30);
}

// ---- Deflate64 ------------------------------------------------------------------------------

FeedResult Inflate64Feed(const Bytes& stream, const FeedOptions& options = {}, uint16_t loop = 0)
{
    return InflateFeed(stream, options, INFLATE_DEFLATE64 | 2 | loop);  // option bits do not matter
}

// Decodes every method-9 entry of the archive at every read size and at output rooms from the
// 258 bytes a plain match may wait for, against its CRC and size, and the original file when one is named.
int CheckDeflate64Entries(const std::string& path, const std::string& originals)
{
    int decoded = 0;
    for (const ZipStream& z : ZipStreamsOf(ReadFileBytes(path))) {
        if (z.method != 9) continue;
        const Bytes original = originals.empty() ? Bytes{} : ReadFileBytes(originals + "/" + z.name);
        struct Run { size_t chunk; uint16_t room; };
        std::vector<Run> runs;
        for (size_t chunk : FeedChunkSizes()) runs.push_back({chunk, 8192});
        for (uint16_t room : {258, 259, 65535}) runs.push_back({size_t{13}, room});
        for (const Run& run : runs) {
            SCOPED_TRACE(path + ": " + z.name + " chunk " + std::to_string(run.chunk) + " room " +
                         std::to_string(run.room));
            FeedOptions o;
            o.chunk = run.chunk;
            o.room = run.room;
            const FeedResult r = Inflate64Feed(z.data, o);
            EXPECT_TRUE(r.done);
            EXPECT_FALSE(r.stalled || r.misreport || r.hung);
            EXPECT_EQ(r.out.size(), z.unpackedSize);
            EXPECT_EQ(Crc(r.out), z.crc);
            if (!originals.empty()) {
                EXPECT_TRUE(r.out == original);
            }
            if (::testing::Test::HasFailure()) return decoded;
        }
        ++decoded;
    }
    return decoded;
}

TEST(Deflate64Step, EntriesOf7zArchivesComeOutAsTheOriginalFiles)
{
    std::string why;
    const std::string dir = WideWindowDir(why);
    if (dir.empty()) GTEST_SKIP() << why;
    if (!std::filesystem::exists(dir + "/deflate64.zip")) GTEST_SKIP() << "7z is not installed";
    // Matches 40000 and 60000 bytes back, runs far longer than 258 bytes, text, a program.
    EXPECT_GE(CheckDeflate64Entries(dir + "/deflate64.zip", dir + "/src"), 5);  // one.txt is stored
}

TEST(Deflate64Step, TheCorpusEntry)
{
    VLD_REQUIRE_FIXTURES();
    EXPECT_EQ(CheckDeflate64Entries(FixturePath("gen/zip/deflate64.zip"), ""), 1);
}

// A fixed-code stream with what only Deflate64 has: length code 285 with 16 extra bits, and
// distance codes 30 and 31 with 14 extra bits, out to the full 64 KB.
struct Deflate64Token {
    uint32_t len;   // 0 for a literal
    uint32_t dist;  // or the literal
};

Bytes Deflate64Stream(const std::vector<Deflate64Token>& tokens)
{
    DeflateWriter w;
    w.Header(true, 1);
    for (const Deflate64Token& t : tokens) {
        if (t.len == 0) {
            w.FixedLiteral(static_cast<uint8_t>(t.dist));
            continue;
        }
        if (t.len == 4) {
            w.FixedSymbol(258);
        } else {
            w.FixedSymbol(285);
            w.Raw(t.len - 3, 16);
        }
        if (t.dist <= 32768) {
            w.FixedDistance(static_cast<int>(t.dist));
            continue;
        }
        const bool code31 = t.dist > 49152;
        w.Code(code31 ? 31 : 30, 5);
        w.Raw(t.dist - (code31 ? 49153 : 32769), 14);
    }
    w.FixedEnd();
    return w.Finish();
}

Bytes Deflate64Expand(const std::vector<Deflate64Token>& tokens)
{
    Bytes out;
    for (const Deflate64Token& t : tokens) {
        if (t.len == 0) {
            out.push_back(static_cast<uint8_t>(t.dist));
            continue;
        }
        for (uint32_t i = 0; i < t.len; ++i) out.push_back(t.dist > out.size() ? 0 : out[out.size() - t.dist]);
    }
    return out;
}

TEST(Deflate64Step, LongLengthsAndFarDistancesAtEveryChunkAndRoomSize)
{
    std::vector<Deflate64Token> tokens;
    tokens.push_back({4, 65536});  // before the first byte: zeros
    for (int i = 0; i < 300; ++i) tokens.push_back({0, static_cast<uint32_t>('a' + i % 23)});
    tokens.push_back({65538, 299});  // the longest match, overlapping itself
    tokens.push_back({0, 'q'});
    tokens.push_back({3, 65536});   // the farthest distance
    tokens.push_back({300, 49153});  // code 31, no extra
    tokens.push_back({259, 40000});  // code 30
    tokens.push_back({5000, 32769});  // code 30, no extra
    tokens.push_back({4, 30000});    // code 29: the same in both forms
    const Bytes stream = Deflate64Stream(tokens);
    const Bytes expected = Deflate64Expand(tokens);
    for (size_t chunk : FeedChunkSizes())
        // Matches longer than 258 bytes never wait whole: 258 bytes of room always do.
        for (uint16_t room : {258, 259, 8192, 65535}) {
            const uint16_t loop = FAST_LOOPS[room % 2];
            SCOPED_TRACE("chunk " + std::to_string(chunk) + " room " + std::to_string(room) + LoopName(loop));
            FeedOptions o;
            o.chunk = chunk;
            o.room = room;
            const FeedResult r = Inflate64Feed(stream, o, loop);
            ASSERT_TRUE(r.done);
            ASSERT_FALSE(r.stalled || r.misreport || r.hung);
            ASSERT_EQ(r.out.size(), expected.size());
            ASSERT_TRUE(r.out == expected) << std::mismatch(r.out.begin(), r.out.end(), expected.begin()).first - r.out.begin();
        }
    // Plain Deflate reads code 285 as 258 with no extra bits and refuses codes 30 and 31:
    // the same stream never comes out as it does with Deflate64.
    const FeedResult plain = InflateFeed(stream);
    EXPECT_TRUE(plain.done);
    EXPECT_FALSE(plain.out == expected);
}

TEST(Deflate64Step, DataErrorsEndTheStream)
{
    // Length symbols 286 and 287 mean nothing in either form.
    for (int sym : {286, 287}) {
        DeflateWriter w;
        w.Header(true, 1);
        w.FixedLiteral('o');
        w.FixedSymbol(sym);
        w.FixedLiteral('x');
        w.FixedEnd();
        const FeedResult r = Inflate64Feed(w.Finish());
        EXPECT_TRUE(r.done);
        EXPECT_EQ(std::string(r.out.begin(), r.out.end()), "o") << sym;
    }
}

TEST(Deflate64Step, DamagedAndCutEntriesEndOrStallCleanly)
{
    std::string why;
    const std::string dir = WideWindowDir(why);
    if (dir.empty() || !std::filesystem::exists(dir + "/deflate64.zip")) GTEST_SKIP() << "no 7z deflate64 archive";
    std::mt19937 rng(64);
    int runs = 0;
    for (const ZipStream& z : ZipStreamsOf(ReadFileBytes(dir + "/deflate64.zip"))) {
        if (z.method != 9 || z.data.size() < 16) continue;
        for (int trial = 0; trial < 12; ++trial) {
            Bytes data = z.data;
            const bool cut = trial >= 8;
            if (cut) {
                data.resize(rng() % data.size());
            } else {
                for (int k = 0; k <= trial % 3; ++k) data[rng() % data.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            }
            for (size_t chunk : {size_t{7}, size_t{8192}}) {
                SCOPED_TRACE(z.name + " trial " + std::to_string(trial) + " chunk " + std::to_string(chunk));
                FeedOptions o;
                o.chunk = chunk;
                o.room = trial % 2 ? 8192 : 258;
                const FeedResult r = Inflate64Feed(data, o);
                // As in plain Deflate, a stream that ends before its final block stalls.
                ASSERT_TRUE(r.done || r.stalled);
                ASSERT_FALSE(r.misreport || r.hung);
                if (cut) {
                    EXPECT_FALSE(r.out.size() == z.unpackedSize && Crc(r.out) == z.crc);
                }
                ++runs;
            }
        }
    }
    EXPECT_GT(runs, 0);
}

}  // namespace
