// ZOO's LZW decoder: the ZOO archiver's own stream against its original at every read size
// and output room, hand-built code sequences for the clear, end and not-yet-made codes and for
// damage, and a long stream through every code width and a full table.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "codecs/zoo_lzw.h"
#include "support/feed.h"
#include "support/fixtures.h"
#include "support/sha256.h"

namespace {

constexpr char kLicenseSha[] = "c71d239df91726fc519c6eb72d318ec65820627232b2f796219e87dcf35d0ab4";
constexpr uint16_t kRooms[] = {1, 2, 7, 8192};

FeedResult ZooFeed(const std::vector<uint8_t>& input, FeedOptions o = {})
{
    std::vector<uint8_t> state(kZooLzwCodec.stateSize);
    EXPECT_EQ(kZooLzwCodec.init(state.data(), 0), 0);
    FeedResult r = FeedCodec(kZooLzwCodec, state.data(), input, o);
    EXPECT_FALSE(r.stalled || r.misreport || r.hung);
    return r;
}

std::string AsString(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// The data of the first entry of a ZOO archive: its offset and size from the directory entry
// that the archive header points at.
std::vector<uint8_t> ZooFirstEntryData(const std::vector<uint8_t>& zoo)
{
    auto le32 = [&](size_t at) {
        return static_cast<uint32_t>(zoo[at] | zoo[at + 1] << 8 | zoo[at + 2] << 16 | static_cast<uint32_t>(zoo[at + 3]) << 24);
    };
    const uint32_t entry = le32(24);
    const uint32_t data = le32(entry + 10), size = le32(entry + 24);
    return {zoo.begin() + data, zoo.begin() + data + size};
}

TEST(ZooLzwStep, TheArchiversStreamDecodesAtEveryChunkAndRoom)
{
    VLD_REQUIRE_FIXTURES();
    const std::vector<uint8_t> stream = ZooFirstEntryData(ReadFileBytes(FixturePath("real/dos/ur_default.zoo")));
    ASSERT_EQ(stream.size(), 5282u);
    for (size_t chunk : FeedChunkSizes()) {
        for (uint16_t room : kRooms) {
            SCOPED_TRACE("chunk " + std::to_string(chunk) + " room " + std::to_string(room));
            FeedOptions o;
            o.chunk = chunk;
            o.room = room;
            const FeedResult r = ZooFeed(stream, o);
            EXPECT_TRUE(r.done);
            EXPECT_EQ(Sha256Hex(r.out.data(), r.out.size()), kLicenseSha);
        }
    }
    // Cut anywhere, it ends cleanly with what it had: a prefix of the file.
    const std::string whole = AsString(ZooFeed(stream).out);
    for (size_t cut : {size_t{0}, size_t{1}, size_t{2}, size_t{700}, stream.size() - 4}) {
        const FeedResult r = ZooFeed({stream.begin(), stream.begin() + static_cast<long>(cut)});
        EXPECT_TRUE(r.done) << cut;
        EXPECT_EQ(AsString(r.out), whole.substr(0, r.out.size())) << cut;
        EXPECT_LT(r.out.size(), whole.size()) << cut;
    }
}

// Codes written at the widths the decoder reads them: 9 bits from each clear, one more each
// time the next entry reaches 2^width, up to 13.
class ZooCodes {
public:
    void Put(int code)
    {
        w_.Put(static_cast<uint32_t>(code), bits_);
        if (code == 256) {
            bits_ = 9;
            free_ = 258;
            first_ = true;
            return;
        }
        if (first_) {
            first_ = false;
            return;
        }
        if (free_ < 8192 && ++free_ >= (1 << bits_) && bits_ < 13) ++bits_;
    }
    std::vector<uint8_t> Finish() { return w_.Finish(); }

private:
    BitWriter w_{/*msbFirst=*/false};
    int bits_ = 9, free_ = 258;
    bool first_ = true;
};

struct ZooCase {
    const char* name;
    std::vector<int> codes;
    std::string expected;
};

TEST(ZooLzwStep, CodeSequencesAtEveryChunkAndRoom)
{
    const ZooCase cases[] = {
        {"LiteralsThenEnd", {256, 'a', 'b', 257}, "ab"},
        {"NoClearFirst", {'a', 'b', 257}, "ab"},
        {"MadeEntry", {256, 'a', 'b', 258, 257}, "abab"},           // 258 = "ab"
        {"NotYetMade", {256, 'a', 258, 259, 257}, "aaaaaa"},        // 258 = "aa", then 259 = "aaa"
        {"ClearResets", {256, 'a', 'b', 256, 'c', 258, 257}, "abccc"},  // 258 is "cc" after the clear
        {"BytesAfterEndIgnored", {256, 'a', 257, 'z', 'z'}, "a"},
        {"NoEndCode", {256, 'x', 'y'}, "xy"},
        {"CodeBeyondTheTable", {256, 'a', 'b', 300, 'c'}, "ab"},    // damage ends the data
        {"EntryCodeAfterClear", {256, 258, 'a'}, ""},
        {"EndCodeAfterClear", {256, 257, 'a'}, ""},
    };
    for (const ZooCase& tc : cases) {
        ZooCodes w;
        for (int code : tc.codes) w.Put(code);
        const std::vector<uint8_t> stream = w.Finish();
        for (size_t chunk : FeedChunkSizes()) {
            for (uint16_t room : kRooms) {
                SCOPED_TRACE(std::string(tc.name) + " chunk " + std::to_string(chunk) + " room " + std::to_string(room));
                FeedOptions o;
                o.chunk = chunk;
                o.room = room;
                const FeedResult r = ZooFeed(stream, o);
                EXPECT_TRUE(r.done);
                EXPECT_EQ(AsString(r.out), tc.expected);
            }
        }
    }
}

// A plain LZW encoder that gives its codes the decoder's widths, keeps coding with a full
// table for a while, then clears it: a stream through every width and the full table.
std::vector<uint8_t> ZooEncode(const std::string& text, size_t fullTableCodes)
{
    ZooCodes w;
    std::map<std::string, int> table;
    int next = 258;
    size_t codesWhileFull = 0;
    auto emit = [&](const std::string& s) { w.Put(s.size() == 1 ? static_cast<uint8_t>(s[0]) : table.at(s)); };
    w.Put(256);
    std::string cur;
    for (char ch : text) {
        const std::string ext = cur + ch;
        if (cur.empty() || table.count(ext)) {
            cur = ext;
            continue;
        }
        emit(cur);
        if (next < 8192) table[ext] = next++;
        cur = std::string(1, ch);
        if (next == 8192 && ++codesWhileFull > fullTableCodes) {
            emit(cur);
            w.Put(256);
            table.clear();
            next = 258;
            codesWhileFull = 0;
            cur.clear();
        }
    }
    if (!cur.empty()) emit(cur);
    w.Put(257);
    return w.Finish();
}

TEST(ZooLzwStep, EveryWidthAndAFullTableAtEveryChunkAndRoom)
{
    std::string text;
    uint32_t x = 12345;
    while (text.size() < 300000) {  // words from a small vocabulary, with fresh strings among them
        x = x * 1103515245 + 12345;
        text += "w" + std::to_string((x >> 16) % 5000) + (x & 0x100 ? " " : "\n");
    }
    const std::vector<uint8_t> stream = ZooEncode(text, 500);
    for (size_t chunk : FeedChunkSizes()) {
        for (uint16_t room : {uint16_t{7}, uint16_t{8192}}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk) + " room " + std::to_string(room));
            FeedOptions o;
            o.chunk = chunk;
            o.room = room;
            const FeedResult r = ZooFeed(stream, o);
            EXPECT_TRUE(r.done);
            EXPECT_TRUE(AsString(r.out) == text);
        }
    }
}

}  // namespace
