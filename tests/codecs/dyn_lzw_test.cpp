// The dynamic LZW codec: real crunched and squashed entries, hand-built code groups for every
// width and table event, and damaged data, all fed through the driver's call rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/dyn_lzw.h"
#include "support/feed.h"
#include "support/fixtures.h"
#include "support/arc_entries.h"
#include "support/lzw_streams.h"

namespace {

constexpr int CRUNCH_BITS = 12;  // ARC method 8, with RLE90
constexpr int SQUASH_BITS = 13;  // ARC method 9

FeedResult LzwFeed(const std::vector<uint8_t>& data, int maxBits, bool rle, FeedOptions o = {})
{
    std::vector<uint8_t> state(kDynLzwCodec.stateSize);
    kDynLzwCodec.init(state.data(), static_cast<uint16_t>(maxBits | (rle ? DYN_LZW_RLE90 : 0)));
    return FeedCodec(kDynLzwCodec, state.data(), data, o);
}

struct Shape {
    size_t chunk;
    uint16_t room;
};

// Every standard read size with the driver's room, and rooms that cut strings, runs and groups.
std::vector<Shape> Shapes()
{
    std::vector<Shape> shapes;
    for (size_t chunk : FeedChunkSizes()) shapes.push_back({chunk, 8192});
    shapes.push_back({7, 1});
    shapes.push_back({13, 3});
    shapes.push_back({1, 2});
    shapes.push_back({1000, 97});
    shapes.push_back({8192, 255});
    return shapes;
}

void ExpectDecodes(const std::vector<uint8_t>& data, int maxBits, bool rle,
                   const std::vector<uint8_t>& expected)
{
    for (const Shape& sh : Shapes()) {
        SCOPED_TRACE("chunk " + std::to_string(sh.chunk) + ", room " + std::to_string(sh.room));
        FeedOptions o;
        o.chunk = sh.chunk;
        o.room = sh.room;
        const FeedResult r = LzwFeed(data, maxBits, rle, o);
        EXPECT_TRUE(r.done);
        EXPECT_FALSE(r.stalled || r.misreport || r.hung);
        ASSERT_EQ(r.out.size(), expected.size());
        EXPECT_TRUE(r.out == expected);
    }
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// RLE90 expansion of a decoded byte string, for the expected output of the crunch variant.
std::vector<uint8_t> RleExpand(const std::vector<uint8_t>& in)
{
    std::vector<uint8_t> out;
    uint8_t repeat = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != 0x90) {
            out.push_back(repeat = in[i]);
        } else if (i + 1 < in.size()) {
            const uint8_t n = in[++i];
            if (n == 0) out.push_back(0x90);
            for (int k = 1; k < n; ++k) out.push_back(repeat);
        }
    }
    return out;
}

// The compressor's side of the code widths: after each code the table gains an entry (until
// it is full), the width grows when the next entry would not fit, and a clear starts over at
// 9 bits in a new group.
class LzwCodeWriter {
public:
    explicit LzwCodeWriter(int maxBits) : limit_(1 << maxBits), maxBits_(maxBits) {}
    void Put(int code)
    {
        w_.Put(code);
        if (code == 256) {
            w_.NewGroup(9);
            free_ = 256;
            return;
        }
        if (free_ < limit_) ++free_;
        if (w_.Width() < maxBits_ && free_ > (1 << w_.Width()) - 1) w_.NewGroup(w_.Width() + 1);
    }
    int Width() const { return w_.Width(); }
    std::vector<uint8_t> Finish() { return w_.Finish(); }

private:
    LzwGroupWriter w_;
    int free_ = 256;
    int limit_;
    int maxBits_;
};

std::vector<uint8_t> CodesStream(int maxBits, const std::vector<int>& codes)
{
    LzwCodeWriter w(maxBits);
    for (int c : codes) w.Put(c);
    return w.Finish();
}

struct LzwCase {
    const char* name;
    std::vector<int> codes;
    std::string expected;
};

const LzwCase LZW_CASES[] = {
    // The first code follows the implicit clear: a literal, and entry 256 (never named) is filled.
    {"FirstLiteral", {65}, "A"},
    // 258 is the entry being made: the previous string "B" plus its own first byte.
    {"PreviousStringPlusFirstByte", {65, 66, 258, 257}, "ABBBAB"},
    // After the clear the rest of its group is skipped and 257 is again the entry being made.
    {"ClearInsideGroup", {65, 66, 256, 67, 257}, "ABCCC"},
    {"TwoCodesInShortLastGroup", {65, 66}, "AB"},
    {"FullGroup", {65, 66, 67, 68, 69, 70, 71, 72}, "ABCDEFGH"},
    // 400 is beyond the table: read as the previous string plus its first byte, as the format
    // does; the next code is beyond it with the previous code beyond it too, which ends the stream.
    {"InvalidCodeEndsStream", {65, 400, 500, 66}, "AAA"},
};

TEST(DynLzwStep, HandBuiltCodes)
{
    for (const LzwCase& c : LZW_CASES) {
        SCOPED_TRACE(c.name);
        for (int bits : {CRUNCH_BITS, SQUASH_BITS}) {
            ExpectDecodes(CodesStream(bits, c.codes), bits, bits == CRUNCH_BITS, Bytes(c.expected));
        }
    }
}

TEST(DynLzwStep, EmptyInputIsDone)
{
    ExpectDecodes({}, SQUASH_BITS, false, {});
}

TEST(DynLzwStep, LastGroupOfOneByteHoldsNoCode)
{
    const std::vector<int> codes = {65, 66, 67, 68, 69, 70, 71, 72};
    std::vector<uint8_t> data = CodesStream(SQUASH_BITS, codes);
    data.push_back(0xFF);
    ExpectDecodes(data, SQUASH_BITS, false, Bytes("ABCDEFGH"));
    data.back() = 0x41;  // two bytes hold one 9-bit code: 0x041
    data.push_back(0x00);
    ExpectDecodes(data, SQUASH_BITS, false, Bytes("ABCDEFGHA"));
}

// Literals only: entry 256 + k (k >= 1) is then literal k - 1 followed by literal k.
struct LiteralRun {
    std::vector<int> codes;
    std::vector<uint8_t> out;
    void Pair(int e)
    {
        codes.push_back(e);
        out.push_back(static_cast<uint8_t>(codes[static_cast<size_t>(e - 257)]));
        out.push_back(static_cast<uint8_t>(codes[static_cast<size_t>(e - 256)]));
    }
};

LiteralRun LiteralsFillingTable(int maxBits)
{
    LiteralRun run;
    const int literals = (1 << maxBits) - 256;  // the last one fills entry 2^maxBits - 1
    for (int k = 0; k < literals; ++k) {
        int b = (k * 7 + k / 256) & 0xFF;
        if (b == 0x90) b = 0x91;  // no RLE90 markers: the crunch variant passes them unchanged
        run.codes.push_back(b);
        run.out.push_back(static_cast<uint8_t>(b));
    }
    return run;
}

TEST(DynLzwStep, WidthGrowsToMaximumAndFullTableStays)
{
    for (int bits : {CRUNCH_BITS, SQUASH_BITS}) {
        SCOPED_TRACE(bits);
        LiteralRun run = LiteralsFillingTable(bits);
        const int last = (1 << bits) - 1;
        run.Pair(last);  // the last entry made
        run.Pair(300);   // made at 9 bits, named at the widest
        run.Pair(last);  // the full table made no entries in between
        run.codes.push_back('Z');
        run.out.push_back('Z');
        LzwCodeWriter w(bits);
        for (int c : run.codes) w.Put(c);
        EXPECT_EQ(w.Width(), bits);
        ExpectDecodes(w.Finish(), bits, bits == CRUNCH_BITS, run.out);
    }
}

TEST(DynLzwStep, ClearAtTenBitsReturnsToNine)
{
    LiteralRun run;
    for (int k = 0; k < 300; ++k) {  // past entry 511: codes are 10 bits from the 257th on
        run.codes.push_back('a' + k % 26);
        run.out.push_back(static_cast<uint8_t>('a' + k % 26));
    }
    LzwCodeWriter w(SQUASH_BITS);
    for (int c : run.codes) w.Put(c);
    ASSERT_EQ(w.Width(), 10);
    w.Put(256);
    ASSERT_EQ(w.Width(), 9);
    for (int c : {int{'X'}, 257, int{'Y'}}) w.Put(c);  // 257 is the entry being made: "XX"
    const std::string tail = "XXXY";
    run.out.insert(run.out.end(), tail.begin(), tail.end());
    ExpectDecodes(w.Finish(), SQUASH_BITS, false, run.out);
}

TEST(DynLzwStep, StringsLongerThanTheRoom)
{
    // 257, 258, ... each name the entry being made: strings of 2, 3, ... 'A's.
    std::vector<int> codes = {65};
    std::string expected = "A";
    for (int e = 257; e < 457; ++e) {
        codes.push_back(e);
        expected += std::string(static_cast<size_t>(e - 255), 'A');
    }
    ExpectDecodes(CodesStream(SQUASH_BITS, codes), SQUASH_BITS, false, Bytes(expected));
    ExpectDecodes(CodesStream(CRUNCH_BITS, codes), CRUNCH_BITS, true, Bytes(expected));
}

TEST(DynLzwStep, RunLengthMarkersAcrossStrings)
{
    // Decoded bytes A 90 03 | A 90 | 05 | 90 03: the marker ending entry 257 takes its count
    // from the next string.
    const std::vector<int> codes = {'A', 0x90, 0x03, 257, 0x05, 258, 'B', 0x90, 0xFF, 'C', 0x90, 0x00};
    const std::vector<uint8_t> decoded = {'A', 0x90, 0x03, 'A', 0x90, 0x05, 0x90, 0x03,
                                          'B', 0x90, 0xFF, 'C', 0x90, 0x00};
    const std::vector<uint8_t> expected = RleExpand(decoded);
    ASSERT_EQ(expected.size(), 10u + 255u + 2u);
    ExpectDecodes(CodesStream(CRUNCH_BITS, codes), CRUNCH_BITS, true, expected);
    // Squashed data has no run-length stage.
    ExpectDecodes(CodesStream(SQUASH_BITS, codes), SQUASH_BITS, false, decoded);
}

// Thousands of codes, so that whole groups stand in the input: literals and markers, entries
// that hold a marker inside their string, the entry being made, a full table and clears. The
// expected bytes come from a plain string-table model of the same codes.
TEST(DynLzwStep, LongStreamsWithMarkersInsideEntries)
{
    for (const int maxBits : {CRUNCH_BITS, SQUASH_BITS}) {
        SCOPED_TRACE("max bits " + std::to_string(maxBits));
        const size_t limit = size_t{1} << maxBits;
        const uint8_t alphabet[] = {'A', 'B', 0x90, 0x00, 0x03, 0x90};
        uint32_t seed = 99;
        auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
        std::vector<std::vector<uint8_t>> table(256);
        for (int i = 0; i < 256; ++i) table[static_cast<size_t>(i)] = {static_cast<uint8_t>(i)};
        std::vector<int> codes;
        std::vector<uint8_t> decoded, prev;
        for (int i = 0; i < 12000; ++i) {
            if (i == 9000) {  // a clear once the table has been full for a while
                codes.push_back(256);
                table.resize(256);
                prev.clear();
                continue;
            }
            int code;
            std::vector<uint8_t> str;
            const size_t free = table.size() == 256 && !prev.empty() ? 257 : std::max<size_t>(table.size(), 257);
            const uint32_t pick = next() % 8;
            if (pick < 2 || table.size() <= 257 || prev.empty()) {
                code = alphabet[next() % sizeof alphabet];
                str = table[static_cast<size_t>(code)];
            } else if (pick == 2 && free < limit && table.size() == free) {
                code = static_cast<int>(free);  // the entry being made
                str = prev;
                str.push_back(prev[0]);
            } else {
                code = 257 + static_cast<int>(next() % (table.size() - 257));  // a recent-ish entry
                str = table[static_cast<size_t>(code)];
            }
            codes.push_back(code);
            decoded.insert(decoded.end(), str.begin(), str.end());
            if (table.size() < limit) {
                if (table.size() == 256) {
                    table.push_back({});  // entry 256 after a clear, never named
                } else {
                    std::vector<uint8_t> entry = prev;
                    entry.push_back(str[0]);
                    table.push_back(entry);
                }
            }
            prev = str;
        }
        ASSERT_GE(decoded.size(), 20000u);
        ExpectDecodes(CodesStream(maxBits, codes), maxBits, false, decoded);
        ExpectDecodes(CodesStream(maxBits, codes), maxBits, true, RleExpand(decoded));
    }
}

TEST(DynLzwStep, CyclicChainEndsStream)
{
    // 300 names an entry not yet made, so entry 258 gets prefix 300; entry 300 is later made
    // with prefix 258, closing a cycle that the next 258 would walk for ever.
    std::vector<int> codes = {65, 300, 66};
    while (static_cast<int>(codes.size()) < 43) codes.push_back('a' + static_cast<int>(codes.size()) % 26);
    codes.push_back(258);  // decoded while entry 299 is made
    codes.push_back('C');  // makes entry 300 = (258, 'C')
    const std::vector<uint8_t> prefix = LzwFeed(CodesStream(SQUASH_BITS, codes), SQUASH_BITS, false).out;
    ASSERT_FALSE(prefix.empty());
    codes.push_back(258);
    codes.push_back('D');
    for (int bits : {CRUNCH_BITS, SQUASH_BITS}) {
        const std::vector<uint8_t> data = CodesStream(bits, codes);
        for (const Shape& sh : Shapes()) {
            FeedOptions o;
            o.chunk = sh.chunk;
            o.room = sh.room;
            const FeedResult r = LzwFeed(data, bits, false, o);
            EXPECT_TRUE(r.done);
            EXPECT_FALSE(r.stalled || r.hung || r.misreport);
            EXPECT_TRUE(r.out == prefix);
        }
    }
}

// The decoding rule applied literally, one code at a time: one prefix and suffix table kept
// across clears, every string walked onto a stack of 8192 bytes, the stream ended by a code
// beyond the table whose previous code is beyond it too, or by a chain that overflows.
class LiteralLzw {
public:
    explicit LiteralLzw(int maxBits) : limit_(1 << maxBits)
    {
        for (int i = 0; i < 256; ++i) suffix_[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    }
    int FreeEntry() const { return freeEntry_; }
    // The string of a code, or false when the code ends the stream.
    bool Walk(int code, std::vector<uint8_t>& str) const
    {
        str.clear();
        if (code >= freeEntry_) {
            str.push_back(lastChar_);
            code = oldCode_;
            if (code >= freeEntry_) return false;
        }
        while (code >= 256) {
            if (str.size() >= 8191) return false;
            str.push_back(suffix_[static_cast<size_t>(code)]);
            code = prefix_[static_cast<size_t>(code)];
        }
        str.push_back(suffix_[static_cast<size_t>(code)]);
        std::reverse(str.begin(), str.end());
        return true;
    }
    // Decodes a code that does not end the stream, appending its string to out.
    void Put(int code, std::vector<uint8_t>& out)
    {
        if (code == 256) {
            freeEntry_ = 256;
            return;
        }
        std::vector<uint8_t> str;
        Walk(code, str);
        lastChar_ = str[0];
        if (freeEntry_ < limit_) {
            prefix_[static_cast<size_t>(freeEntry_)] = oldCode_;
            suffix_[static_cast<size_t>(freeEntry_)] = lastChar_;
            ++freeEntry_;
        }
        oldCode_ = code;
        out.insert(out.end(), str.begin(), str.end());
    }

private:
    std::vector<int> prefix_ = std::vector<int>(8192, 0);
    std::vector<uint8_t> suffix_ = std::vector<uint8_t>(8192, 0);
    int freeEntry_ = 256, oldCode_ = 0, limit_;
    uint8_t lastChar_ = 0;
};

// Damaged code lists whose strings run through entries left from before a clear and through
// entries named before they were made (so that later entries name them as prefixes): the
// output is what the literal rule gives, byte for byte, with and without the run-length
// stage, at every width and room. A code that would end the stream is not chosen until the
// last, which shows that the stream ends there.
TEST(DynLzwStep, StaleAndForwardEntriesDecodeAsTheRuleSays)
{
    for (const int maxBits : {10, CRUNCH_BITS, SQUASH_BITS}) {
        for (uint32_t round = 1; round <= 4; ++round) {
            SCOPED_TRACE("max bits " + std::to_string(maxBits) + ", round " + std::to_string(round));
            uint32_t seed = round;
            auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
            LiteralLzw model(maxBits);
            std::vector<int> codes;
            std::vector<uint8_t> expected, str;
            while (codes.size() < 6000) {
                const int freeEntry = model.FreeEntry();
                int width = 9;  // the width the next code is read with
                while (width < maxBits && freeEntry > (1 << width) - 1) ++width;
                const int widest = (1 << width) - 1;
                const uint32_t pick = next() % 1000;
                int code;
                if (pick < 2) {
                    code = 256;  // a clear: the entries above it stay as they were
                } else if (pick < 150 || freeEntry <= 257) {
                    code = "ABCD\x90\x00\x03"[next() % 7] & 0xFF;
                } else if (pick < 190) {
                    code = std::min(freeEntry + static_cast<int>(next() % 40), widest);  // not made yet
                } else {
                    // Mostly recent entries, so that strings grow long.
                    const int span = freeEntry - 257;
                    code = freeEntry - 1 -
                           static_cast<int>(next() % static_cast<uint32_t>(pick < 600 ? std::min(span, 16) : span));
                }
                if (code != 256 && !model.Walk(code, str)) continue;
                codes.push_back(code);
                model.Put(code, expected);
            }
            // A code beyond the table right after one beyond it ends the stream (unless the
            // table is full).
            const int beyond = (1 << maxBits) - 1;
            for (const int code : {beyond, beyond, int{'Z'}}) {
                codes.push_back(code);
                if (!model.Walk(code, str)) break;
                model.Put(code, expected);
            }
            ExpectDecodes(CodesStream(maxBits, codes), maxBits, false, expected);
            ExpectDecodes(CodesStream(maxBits, codes), maxBits, true, RleExpand(expected));
        }
    }
}

// Method 8 and 9 entries of the real and generated archives.
std::vector<ArcEntryData> LzwFixtureStreams()
{
    std::vector<ArcEntryData> found;
    for (const char* dir : {"real/arc", "real/pak", "gen/arc"}) {
        const std::string root = FixturesRoot() + "/" + dir;
        if (!std::filesystem::is_directory(root)) continue;
        for (const auto& f : std::filesystem::directory_iterator(root)) {
            for (ArcEntryData& e : ArcEntriesRead(ReadFileBytes(f.path().string()))) {
                if (e.method != 8 && e.method != 9) continue;
                e.name = f.path().filename().string() + ":" + e.name;
                found.push_back(std::move(e));
            }
        }
    }
    return found;
}

TEST(DynLzwStep, RealArchiveEntries)
{
    VLD_REQUIRE_FIXTURES();
    const std::vector<ArcEntryData> streams = LzwFixtureStreams();
    int crunched = 0, squashed = 0;
    for (const ArcEntryData& e : streams) {
        SCOPED_TRACE(e.name);
        std::vector<uint8_t> data = e.data;
        const bool crunch = e.method == 8;
        if (crunch) {
            ASSERT_FALSE(data.empty());
            ASSERT_EQ(data[0], CRUNCH_BITS);  // the code-width byte, which the caller strips
            data.erase(data.begin());
        }
        (crunch ? crunched : squashed)++;
        for (const Shape& sh : Shapes()) {
            SCOPED_TRACE("chunk " + std::to_string(sh.chunk) + ", room " + std::to_string(sh.room));
            FeedOptions o;
            o.chunk = sh.chunk;
            o.room = sh.room;
            o.outputLimit = e.unpackedSize;
            const FeedResult r = LzwFeed(data, crunch ? CRUNCH_BITS : SQUASH_BITS, crunch, o);
            EXPECT_TRUE(r.done);
            EXPECT_FALSE(r.stalled || r.misreport || r.hung);
            EXPECT_EQ(r.out.size(), e.unpackedSize);
            EXPECT_EQ(Crc16Arc(r.out), e.crc);
        }
    }
    EXPECT_GE(crunched, 10);
    EXPECT_GE(squashed, 5);
}

TEST(DynLzwStep, TruncatedEntryGivesPrefix)
{
    VLD_REQUIRE_FIXTURES();
    for (const ArcEntryData& e : LzwFixtureStreams()) {
        if (e.method != 9 || e.data.size() < 1000) continue;
        SCOPED_TRACE(e.name);
        const std::vector<uint8_t> full = LzwFeed(e.data, SQUASH_BITS, false).out;
        for (size_t cut : {e.data.size() / 2, e.data.size() / 2 + 1, e.data.size() - 1}) {
            const std::vector<uint8_t> part(e.data.begin(), e.data.begin() + static_cast<long>(cut));
            const FeedResult r = LzwFeed(part, SQUASH_BITS, false, {.chunk = 1000});
            EXPECT_TRUE(r.done);
            EXPECT_FALSE(r.stalled || r.misreport || r.hung);
            ASSERT_LE(r.out.size(), full.size());
            EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), full.begin()));
        }
        return;
    }
    FAIL() << "no squashed fixture of 1000 bytes or more";
}

TEST(DynLzwStep, DamagedEntriesEndSafely)
{
    VLD_REQUIRE_FIXTURES();
    int tried = 0;
    for (const ArcEntryData& e : LzwFixtureStreams()) {
        if (e.data.size() < 64 || tried >= 6) continue;
        ++tried;
        SCOPED_TRACE(e.name);
        const bool crunch = e.method == 8;
        for (size_t at = 1; at < e.data.size(); at += e.data.size() / 17 + 1) {
            std::vector<uint8_t> data(e.data.begin() + (crunch ? 1 : 0), e.data.end());
            for (size_t k = at; k < at + 8 && k < data.size(); ++k) data[k] = static_cast<uint8_t>(data[k] * 37 + 11);
            for (size_t chunk : {size_t{13}, size_t{8192}}) {
                FeedOptions o;
                o.chunk = chunk;
                o.outputLimit = size_t{e.unpackedSize} + 4096;
                o.maxCalls = 10'000'000;
                const FeedResult r = LzwFeed(data, crunch ? CRUNCH_BITS : SQUASH_BITS, crunch, o);
                EXPECT_FALSE(r.misreport || r.hung);
            }
        }
    }
    EXPECT_GT(tried, 0);
}

}  // namespace
