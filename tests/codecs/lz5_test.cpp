// The -lz5- decoder: a real LArc entry, jlha's entries against the original files, the
// starting dictionary, cut and damaged data, and two streams side by side.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/lz5.h"
#include "support/lha_family_checks.h"

namespace {

// Items after one flag byte (bit i set: item i is a literal).
struct Lz5Group {
    std::vector<uint8_t> bytes{0};
    int items = 0;
    void Literal(uint8_t b)
    {
        bytes[0] |= static_cast<uint8_t>(1u << items++);
        bytes.push_back(b);
    }
    void Match(unsigned position, unsigned length)
    {
        ++items;
        bytes.push_back(static_cast<uint8_t>(position));
        bytes.push_back(static_cast<uint8_t>((position >> 4 & 0xF0) | (length - 3)));
    }
};

std::string Lz5Decode(const std::vector<uint8_t>& input, size_t chunk = 8192)
{
    FeedOptions o;
    o.chunk = chunk;
    const FeedResult r = FamilyFeed(kLz5Codec, input, o);
    EXPECT_TRUE(r.done);
    EXPECT_FALSE(r.stalled || r.misreport || r.hung);
    return std::string(r.out.begin(), r.out.end());
}

std::vector<LhaFamilyEntry> Lz5CorpusEntries()
{
    return FamilyCorpusEntries("-lz5-", {"real/lzh/larc333_lz5.lzs"});
}

TEST(Lz5Step, RealLarcEntryDecodesAtEveryChunkSizeAndRoom)
{
    VLD_REQUIRE_FIXTURES();
    const std::vector<LhaFamilyEntry> entries = Lz5CorpusEntries();
    ASSERT_EQ(entries.size(), 1u);
    FamilyCheckDecodes(kLz5Codec, entries[0], nullptr);
}

TEST(Lz5Step, JlhaEntriesComeOutAsTheOriginalFiles)
{
    std::string why;
    const std::vector<FamilyJlhaEntry> entries = FamilyJlhaEntries("lz5.lzs", "-lz5-", why);
    if (entries.empty()) GTEST_SKIP() << why;
    EXPECT_GE(entries.size(), 4u);  // text, a program, runs, a short file (base64 noise is stored)
    for (const FamilyJlhaEntry& e : entries) FamilyCheckDecodes(kLz5Codec, e.entry, &e.original);
}

TEST(Lz5Step, MatchesReachTheStartingDictionary)
{
    // In the compressor's positions: 13 of each byte value from 0, the values up from 3328,
    // down from 3584, zeros from 3840, spaces from 3968; writing starts at 4078.
    struct Case {
        unsigned position, length;
        std::string want;
    };
    const Case cases[] = {
        {'A' * 13, 13, std::string(13, 'A')},
        {'A' * 13 + 10, 6, "AAABBB"},
        {3328 + '0', 10, "0123456789"},
        {3584 + 255 - 'z', 3, "zyx"},
        {3840 + 126, 4, std::string("\0\0  ", 4)},
        {4070, 8, std::string(8, ' ')},
    };
    for (const Case& k : cases) {
        Lz5Group g;
        g.Match(k.position, k.length);
        EXPECT_EQ(Lz5Decode(g.bytes), k.want) << k.position;
    }
    // The first byte written lands at 4078: a match there copies it, overlapping its output.
    Lz5Group g;
    g.Literal('q');
    g.Match(4078, 5);
    for (size_t chunk : FeedChunkSizes()) EXPECT_EQ(Lz5Decode(g.bytes, chunk), "qqqqqq") << chunk;
}

TEST(Lz5Step, AnItemCutShortByTheEndIsDropped)
{
    Lz5Group g;
    g.Literal('x');
    g.Match(0, 3);
    g.bytes.pop_back();  // the match's second byte
    EXPECT_EQ(Lz5Decode(g.bytes), "x");
    EXPECT_EQ(Lz5Decode({0x00}), "");  // a flag byte alone
    EXPECT_EQ(Lz5Decode({}), "");
}

TEST(Lz5Step, CutAndDamagedEntriesEndCleanlyAndStreamsRunSideBySide)
{
    VLD_REQUIRE_FIXTURES();
    std::vector<LhaFamilyEntry> entries = Lz5CorpusEntries();
    std::string why;
    for (FamilyJlhaEntry& e : FamilyJlhaEntries("lz5.lzs", "-lz5-", why)) entries.push_back(e.entry);
    FamilyCheckDamage(kLz5Codec, entries);
    if (entries.size() >= 2) FamilyCheckSideBySide(kLz5Codec, entries[0], entries[1]);
}

}  // namespace
