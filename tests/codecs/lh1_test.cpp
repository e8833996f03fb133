// The -lh1- decoder: LHarc's and other archivers' entries from the shared corpus, jlha's
// entries against the original files, cut and damaged data, and two streams side by side.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codecs/lh1.h"
#include "support/lha_family_checks.h"

namespace {

std::vector<LhaFamilyEntry> Lh1CorpusEntries()
{
    return FamilyCorpusEntries("-lh1-", {"real/lzh/lharc113_lh1.lzh", "real/lzh/dfa_lharc113_lh1.lzh",
                                         "real/lzh/lhmelt_h1_lh1.lzh"});
}

TEST(Lh1Step, RealArchiversEntriesDecodeAtEveryChunkSizeAndRoom)
{
    VLD_REQUIRE_FIXTURES();
    const std::vector<LhaFamilyEntry> entries = Lh1CorpusEntries();
    ASSERT_EQ(entries.size(), 5u);  // one of 81410 bytes, which halves the counts several times
    for (const LhaFamilyEntry& e : entries) {
        ASSERT_TRUE(e.complete) << e.name;
        FamilyCheckDecodes(kLh1Codec, e, nullptr);
    }
}

TEST(Lh1Step, JlhaEntriesComeOutAsTheOriginalFiles)
{
    std::string why;
    const std::vector<FamilyJlhaEntry> entries = FamilyJlhaEntries("lh1.lzh", "-lh1-", why);
    if (entries.empty()) GTEST_SKIP() << why;
    EXPECT_GE(entries.size(), 5u);  // text, a program, runs, a short file, base64
    for (const FamilyJlhaEntry& e : entries) FamilyCheckDecodes(kLh1Codec, e.entry, &e.original);
}

TEST(Lh1Step, CutAndDamagedEntriesEndCleanly)
{
    VLD_REQUIRE_FIXTURES();
    FamilyCheckDamage(kLh1Codec, Lh1CorpusEntries());
}

TEST(Lh1Step, TwoStreamsSideBySide)
{
    VLD_REQUIRE_FIXTURES();
    const std::vector<LhaFamilyEntry> entries = Lh1CorpusEntries();
    ASSERT_EQ(entries.size(), 5u);
    FamilyCheckSideBySide(kLh1Codec, entries[0], entries[3]);
}

// Every bit string is a stream of this format. Random ones keep the top of the tree balanced
// (the real entries above are what move it), but halve the counts seven or eight times and
// leave long runs of equal counts for each swap to pass. The fast loop (large reads and room)
// and the bit-by-bit path (room below the longest match, tiny reads) must agree on them.
TEST(Lh1Step, RandomStreamsDecodeAlikeOnTheFastAndTheBitByBitPaths)
{
    struct Case {
        const char* what;
        uint32_t oneBitIn256;  // chance of a 1 bit, in 256ths
    };
    for (const Case& c : {Case{"even bits", 128}, Case{"mostly zeros: shallow codes", 20},
                          Case{"mostly ones: deep codes", 236}}) {
        SCOPED_TRACE(c.what);
        std::mt19937 rng(c.oneBitIn256);
        std::vector<uint8_t> data(200'000);
        for (uint8_t& b : data) {
            for (int bit = 0; bit < 8; ++bit) b = static_cast<uint8_t>(b << 1 | ((rng() & 255) < c.oneBitIn256));
        }
        FeedOptions fast;
        fast.outputLimit = 1u << 20;
        FeedOptions slow = fast;
        slow.chunk = 3;
        slow.room = 59;
        const FeedResult a = FamilyFeed(kLh1Codec, data, fast);
        const FeedResult b = FamilyFeed(kLh1Codec, data, slow);
        ASSERT_TRUE(a.done && b.done);
        EXPECT_GT(a.out.size(), 150'000u);
        EXPECT_TRUE(a.out == b.out);
    }
}

TEST(Lh1Step, EmptyInputEndsAtOnce)
{
    const FeedResult r = FamilyFeed(kLh1Codec, {});
    EXPECT_TRUE(r.done);
    EXPECT_TRUE(r.out.empty());
}

}  // namespace
