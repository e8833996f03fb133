// The -lzs- decoder: jlha's entries against the original files, the window's starting
// spaces and where positions point, cut and damaged data, and two streams side by side.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/lzs.h"
#include "support/lha_family_checks.h"

namespace {

// A literal item: flag 1, then the byte.
void LzsLiteral(BitWriter& w, uint8_t b)
{
    w.Put(1, 1);
    w.Put(b, 8);
}

// A match item: flag 0, the compressor's window position, then length - 2.
void LzsMatch(BitWriter& w, unsigned position, unsigned length)
{
    w.Put(0, 1);
    w.Put(position, 11);
    w.Put(length - 2, 4);
}

std::string LzsDecode(const std::vector<uint8_t>& input, size_t chunk = 8192)
{
    FeedOptions o;
    o.chunk = chunk;
    const FeedResult r = FamilyFeed(kLzsCodec, input, o);
    EXPECT_TRUE(r.done);
    EXPECT_FALSE(r.stalled || r.misreport || r.hung);
    return std::string(r.out.begin(), r.out.end());
}

TEST(LzsStep, JlhaEntriesComeOutAsTheOriginalFiles)
{
    std::string why;
    const std::vector<FamilyJlhaEntry> entries = FamilyJlhaEntries("lzs.lzs", "-lzs-", why);
    if (entries.empty()) GTEST_SKIP() << why;
    EXPECT_GE(entries.size(), 4u);  // text, a program, runs, a short file (base64 noise is stored)
    for (const FamilyJlhaEntry& e : entries) FamilyCheckDecodes(kLzsCodec, e.entry, &e.original);
}

TEST(LzsStep, PositionsCountFromTheCompressorsWindowStart)
{
    // The first byte goes to position 2031 (17 before the end), so a match at 2031 copies it;
    // positions not yet written hold spaces; a match may overlap the bytes it writes.
    BitWriter w(/*msbFirst=*/true);
    LzsLiteral(w, 'a');
    LzsLiteral(w, 'b');
    LzsMatch(w, 2031, 5);  // "ababa"
    LzsMatch(w, 100, 3);   // spaces
    LzsMatch(w, 2045, 4);  // position 14 bytes on from the first: spaces too
    const std::vector<uint8_t> stream = w.Finish();
    for (size_t chunk : FeedChunkSizes()) EXPECT_EQ(LzsDecode(stream, chunk), "abababa       ") << chunk;
}

TEST(LzsStep, AnItemCutShortByTheEndIsDropped)
{
    BitWriter w(/*msbFirst=*/true);
    LzsLiteral(w, 'x');
    w.Put(0, 1);
    w.Put(2031, 11);  // a match without its length bits
    EXPECT_EQ(LzsDecode(w.Finish()), "x");
    EXPECT_EQ(LzsDecode({}), "");
}

std::vector<LhaFamilyEntry> LzsJlhaEntries(std::string& why)
{
    std::vector<LhaFamilyEntry> entries;
    for (FamilyJlhaEntry& e : FamilyJlhaEntries("lzs.lzs", "-lzs-", why)) entries.push_back(e.entry);
    return entries;
}

TEST(LzsStep, CutAndDamagedEntriesEndCleanlyAndStreamsRunSideBySide)
{
    std::string why;
    const std::vector<LhaFamilyEntry> entries = LzsJlhaEntries(why);
    if (entries.size() < 2) GTEST_SKIP() << why;
    FamilyCheckDamage(kLzsCodec, entries);
    FamilyCheckSideBySide(kLzsCodec, entries[0], entries[1]);
}

}  // namespace
