// Crushed streams: symbol sequences written by the format's width and flag rules, a real
// PAK entry, and damaged data.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codecs/crush.h"
#include "support/arc_entries.h"
#include "support/feed.h"
#include "support/fixtures.h"

namespace {

constexpr int PAK_METHOD_CRUSHED = 10;

FeedResult CrushFeed(const std::vector<uint8_t>& input, const FeedOptions& options)
{
    std::vector<uint8_t> state(kCrushCodec.stateSize);
    kCrushCodec.init(state.data(), 0);
    return FeedCodec(kCrushCodec, state.data(), input, options);
}

// Writes symbol values (v < 0 the literal byte -(v + 1), 0 the end, v > 0 a table entry)
// in the form the stream is in at each point. The form depends only on how many symbols
// came before and which of them were codes, never on the table's contents.
class CrushSymbolWriter {
public:
    void Put(int v)
    {
        if (flag_) {
            w_.Put(v > 0 || v == 0 ? 1 : 0, 1);
            if (v < 0) w_.Put(static_cast<uint32_t>(-(v + 1)), 8);
            else w_.Put(static_cast<uint32_t>(v), codeBits_);
        } else {
            w_.Put(static_cast<uint32_t>(v + 256), codeBits_);
        }
        if (v == 0) return;
        if (first_) {
            first_ = false;
            return;
        }
        if (history_[pos_]) --codes_;
        history_[pos_] = v > 0;
        if (v > 0) ++codes_;
        pos_ = (pos_ + 1) % 500;
        if ((codes_ < 375) != flag_) {
            flag_ = !flag_;
            limit_ = Limit();
        }
        if (lastIndex_ < 7935 && ++lastIndex_ >= limit_) {
            ++codeBits_;
            limit_ = Limit();
        }
    }
    void Literal(uint8_t b) { Put(-(b + 1)); }
    bool FlagMode() const { return flag_; }
    int CodeBits() const { return codeBits_; }
    std::vector<uint8_t> Finish() { return w_.Finish(); }

private:
    uint32_t Limit() const { return (1u << codeBits_) - (flag_ ? 0u : 256u); }
    BitWriter w_;
    bool flag_ = true, first_ = true;
    int codeBits_ = 1, codes_ = 0, pos_ = 0;
    uint32_t lastIndex_ = 0, limit_ = 2;
    bool history_[500] = {};
};

std::string AsString(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

void ExpectEverySplit(const std::vector<uint8_t>& input, const std::string& expected,
                      const std::vector<uint16_t>& rooms = {1, 3, 8192})
{
    for (size_t chunk : FeedChunkSizes()) {
        for (uint16_t room : rooms) {
            SCOPED_TRACE("chunk " + std::to_string(chunk) + " room " + std::to_string(room));
            FeedOptions o;
            o.chunk = chunk;
            o.room = room;
            const FeedResult r = CrushFeed(input, o);
            EXPECT_TRUE(r.done);
            EXPECT_FALSE(r.stalled);
            EXPECT_FALSE(r.misreport);
            ASSERT_EQ(r.out.size(), expected.size());
            EXPECT_TRUE(AsString(r.out) == expected);
        }
    }
}

TEST(CrushStep, FirstSymbolsAndTheEnd)
{
    struct Case {
        const char* name;
        std::vector<int> symbols;  // values as the writer takes them
        std::string expected;
    };
    const Case cases[] = {
        {"LiteralThenEnd", {-('A' + 1), 0}, "A"},  // flag 0 and 0x41; flag 1 and code 0
        // Entry 1 = 'A' + first byte of 'B'; entry 2 raises the width to 2 bits.
        {"FirstEntries", {-('A' + 1), -('B' + 1), 1, 2, 3, 0}, "ABABBAABB"},
        // A code not yet assigned decodes as 0xFF, which then starts the next entry.
        {"UnassignedCode", {-('A' + 1), -('B' + 1), 1, 3, 3, 0}, "ABAB\xff" "AB\xff"},
        // Codes that run out without an end code finish with what was decoded.
        {"NoEndCode", {-('A' + 1), -('B' + 1), 1}, "ABAB"},
        // 'A', a marker, then entry 1 ('A' 0x90): 'A' is the count (65 in all) and the
        // entry's marker takes the next literal 3 as its count.
        {"RleAcrossStrings", {-('A' + 1), -(0x90 + 1), 1, -(3 + 1), 0}, std::string(67, 'A')},
        {"RleLiteralMarker", {-('A' + 1), -(0x90 + 1), -1, -(0x90 + 1), -(3 + 1), 0}, "A\x90" "AA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CrushSymbolWriter w;
        for (int v : c.symbols) w.Put(v);
        ExpectEverySplit(w.Finish(), c.expected);
    }
}

// 375 codes among the last 500 symbols drop the flag bit: literals then share the number
// space (number n < 256 is the byte 255 - n) and 256 is the end; when the count falls
// below 375 again, flags return.
TEST(CrushStep, FlagFormSwitchesBothWays)
{
    CrushSymbolWriter w;
    std::string expected = "AA";
    w.Literal('A');
    w.Literal('A');  // entry 1 = "AA"
    for (int i = 0; i < 375; ++i) {
        ASSERT_TRUE(w.FlagMode());
        w.Put(1);
        expected += "AA";
    }
    ASSERT_FALSE(w.FlagMode());
    w.Put(0x41 - 256);  // the number 0x41 without the flag: byte 0xBE
    expected += '\xbe';
    while (!w.FlagMode()) {
        w.Literal('B');
        expected += 'B';
    }
    w.Literal('C');
    w.Put(1);
    expected += "CAA";
    w.Put(0);
    ExpectEverySplit(w.Finish(), expected, {7, 8192});

    // The same stream ended without the flag: the number 256.
    CrushSymbolWriter u;
    u.Literal('A');
    u.Literal('A');
    for (int i = 0; i < 375; ++i) u.Put(1);
    ASSERT_FALSE(u.FlagMode());
    u.Put(0);
    ExpectEverySplit(u.Finish(), "AA" + std::string(750, 'A'), {8192});
}

// With entry 7935 assigned, each new string replaces the entry that the age scan finds
// after the previous stop: with every age equal, entries 2 then 3.
TEST(CrushStep, FullTableReplacesByAge)
{
    CrushSymbolWriter w;
    std::string expected;
    auto letter = [](int i) { return static_cast<uint8_t>('a' + i % 26); };
    // 7937 literals: the first makes no entry, the next 7935 fill the table, the last
    // replaces entry 2 with its predecessor plus itself.
    for (int i = 0; i < 7937; ++i) {
        w.Literal(letter(i));
        expected += static_cast<char>(letter(i));
    }
    ASSERT_EQ(w.CodeBits(), 13);
    const char y = static_cast<char>(letter(7935)), z = static_cast<char>(letter(7936));
    w.Put(2);  // now y z; its update replaces entry 3 with z + y, the next ones 4, 5, ...
    expected += std::string{y, z};
    w.Put(3);
    expected += std::string{z, y};
    w.Put(4);  // replaced by the previous update: entry 2 + z
    expected += std::string{y, z, z};
    w.Put(5);  // likewise: entry 3 + y
    expected += std::string{z, y, y};
    w.Put(100);  // untouched so far: letter(99) letter(100)
    expected += std::string{static_cast<char>(letter(99)), static_cast<char>(letter(100))};
    w.Put(0);
    ExpectEverySplit(w.Finish(), expected, {8192});
}

// An entry whose prefix is itself (a code assigned by the very next symbol) loops forever
// when decoded; the stream ends there as finished, with what came before.
TEST(CrushStep, LoopedChainEndsTheStream)
{
    CrushSymbolWriter w;
    for (char ch : std::string("abcde")) w.Literal(static_cast<uint8_t>(ch));  // entries 1-4
    w.Put(6);          // not assigned yet: 0xFF; makes entry 5
    w.Literal('x');    // makes entry 6 with prefix 6
    w.Put(6);
    w.Literal('z');
    w.Put(0);
    ExpectEverySplit(w.Finish(), "abcde\xffx");
}

// The one crushed entry that a real PAK archive holds decodes to the size and CRC in its
// header at every chunk size and output room; cut short anywhere it gives a prefix.
TEST(CrushStep, RealPakEntry)
{
    VLD_REQUIRE_FIXTURES();
    const std::string path = FixturePath("real/pak/ur_crushed.pak");
    ASSERT_FALSE(path.empty());
    std::vector<ArcEntryData> crushed;
    for (ArcEntryData& e : ArcEntriesRead(ReadFileBytes(path)))
        if (e.method == PAK_METHOD_CRUSHED) crushed.push_back(std::move(e));
    ASSERT_EQ(crushed.size(), 1u);
    const ArcEntryData& e = crushed.front();
    for (size_t chunk : FeedChunkSizes()) {
        for (uint16_t room : {uint16_t{1}, uint16_t{7}, uint16_t{8192}}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk) + " room " + std::to_string(room));
            FeedOptions o;
            o.chunk = chunk;
            o.room = room;
            o.outputLimit = e.unpackedSize;
            const FeedResult r = CrushFeed(e.data, o);
            ASSERT_TRUE(r.done);
            ASSERT_EQ(r.out.size(), e.unpackedSize);
            ASSERT_EQ(Crc16Arc(r.out), e.crc);
        }
    }
    FeedOptions full;
    const std::vector<uint8_t> whole = CrushFeed(e.data, full).out;
    for (size_t cut : {size_t{0}, size_t{1}, size_t{2}, size_t{100}, e.data.size() / 2,
                       e.data.size() - 1}) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const std::vector<uint8_t> part(e.data.begin(), e.data.begin() + static_cast<long>(cut));
        const FeedResult r = CrushFeed(part, full);
        EXPECT_TRUE(r.done);
        ASSERT_LE(r.out.size(), whole.size());
        EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), whole.begin()));
    }
}

}  // namespace
