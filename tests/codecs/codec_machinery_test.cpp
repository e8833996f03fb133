// The machinery the codecs share: the code-space check every table builder relies on, the
// canonical code values, and the history copy across the ring's wrap.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/canonical_code.h"
#include "codecs/history.h"

namespace {

TEST(CanonicalCount, TellsHowLengthsFillTheCodeSpace)
{
    struct Case {
        std::vector<uint8_t> lengths;
        uint32_t maxLength;
        CodeSpace want;
    };
    const Case cases[] = {
        {{0, 0, 0}, 15, CodeSpace::Empty},
        {{1, 1}, 15, CodeSpace::Complete},
        {{1, 2, 2}, 15, CodeSpace::Complete},
        {{2, 0, 1, 3, 3}, 15, CodeSpace::Complete},
        {{1}, 15, CodeSpace::Incomplete},  // a single code
        {{1, 2}, 15, CodeSpace::Incomplete},
        {{1, 1, 1}, 15, CodeSpace::Oversubscribed},
        {{1, 2, 2, 3}, 15, CodeSpace::Oversubscribed},
        // Over-full at length 1 but "filled" again by the sum at 16: still not a code.
        {{1, 1, 1, 16}, 16, CodeSpace::Oversubscribed},
        {{1, 16}, 15, CodeSpace::Oversubscribed},  // a length the codec does not allow
    };
    for (const Case& c : cases) {
        CanonicalCode cc;
        EXPECT_EQ(CanonicalCount(c.lengths.data(), static_cast<uint32_t>(c.lengths.size()),
                                 c.maxLength, cc),
                  c.want)
            << "case of " << c.lengths.size() << " lengths starting " << int(c.lengths[0]);
    }
    // 256 codes of 8 bits fill the space exactly, and one more is too many.
    std::vector<uint8_t> all(256, 8);
    CanonicalCode cc;
    EXPECT_EQ(CanonicalCount(all.data(), 256, 16, cc), CodeSpace::Complete);
    all.push_back(8);
    EXPECT_EQ(CanonicalCount(all.data(), 257, 16, cc), CodeSpace::Oversubscribed);
}

TEST(CanonicalAssign, ShorterCodesFirstThenBySymbol)
{
    // The example code of the deflate format description: lengths (3, 3, 3, 3, 3, 2, 4, 4).
    const uint8_t lengths[] = {3, 3, 3, 3, 3, 2, 4, 4};
    CanonicalCode cc;
    ASSERT_EQ(CanonicalCount(lengths, 8, 15, cc), CodeSpace::Complete);
    std::vector<std::string> got;
    CanonicalAssign(lengths, 8, cc, [&](uint32_t sym, uint32_t len, uint32_t code) {
        std::string bits;
        for (uint32_t b = len; b-- > 0;) bits += ((code >> b) & 1) ? '1' : '0';
        got.push_back(std::string(1, static_cast<char>('A' + sym)) + "=" + bits);
        return true;
    });
    const std::vector<std::string> want = {"F=00",  "A=010", "B=011", "C=100",
                                           "D=101", "E=110", "G=1110", "H=1111"};
    EXPECT_EQ(got, want);
}

TEST(CopyFromHistory, ReadsAcrossTheRingWrapThenOverlapsForward)
{
    // A 16-byte ring whose newest byte sits at index 2: the bytes before this call's output
    // are, oldest first, ring[3..15] then ring[0..2].
    uint8_t ring[16];
    for (int i = 0; i < 16; ++i) ring[i] = static_cast<uint8_t>('a' + i);
    const HistoryRing h{ring, 15, 3};
    struct Case {
        uint32_t distance, n;
        std::string want;
    };
    const Case cases[] = {
        {5, 5, "opabc"},          // from before the wrap, across it, to the newest byte
        {5, 12, "opabcopabcop"},  // the match runs on into its own output
        {1, 9, "ccccccccc"},      // distance 1 repeats the newest byte
        {16, 4, "defg"},          // the oldest byte the ring holds
    };
    for (const Case& c : cases) {
        for (uint32_t slack : {0u, 16u}) {  // with and without room for whole words
            std::vector<uint8_t> area(c.n + slack, '#');
            uint8_t* out = area.data();
            CopyFromHistory(out, area.data(), area.data() + area.size(), h, c.distance, c.n);
            EXPECT_EQ(out, area.data() + c.n);
            EXPECT_EQ(std::string(area.begin(), area.begin() + c.n), c.want)
                << "distance " << c.distance << " slack " << slack;
            if (slack == 0) continue;
            // Anything written past the match lies within the room given.
            EXPECT_LE(static_cast<size_t>(out - area.data()), area.size());
        }
    }
}

}  // namespace
