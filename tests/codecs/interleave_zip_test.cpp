// Two streams of one ZIP codec, their step calls alternating on one thread: each stream
// keeps everything in its own block, so both come out as if decoded alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/implode.h"
#include "codecs/inflate.h"
#include "codecs/reduce.h"
#include "codecs/shrink.h"
#include "codecs/step_pair.h"
#include "support/fixtures.h"
#include "support/zip_fixture_streams.h"

namespace {

struct ZipCodec {
    uint32_t stateSize;
    std::function<void(void*, const ZipStream&)> init;
    std::function<void(void*)> release;
    CodecStep step;
};

ZipCodec CodecOf(uint16_t method)
{
    switch (method) {
    case 1: return {ShrinkStateSize(), [](void* s, const ZipStream&) { ShrinkInit(s, 0); }, {}, ShrinkStep};
    case 6:
        return {ImplodeStateSize(),
                [](void* s, const ZipStream& z) { ImplodeInit(s, static_cast<uint16_t>(((z.flags >> 2) & 1) << 1 | ((z.flags >> 1) & 1))); }, {},
                ImplodeStep};
    case 8:
        return {InflateStateSize(), [](void* s, const ZipStream&) { ASSERT_EQ(InflateInit(s, 0), 0); },
                InflateRelease, InflateStep};
    default:  // reducing, factors 1 to 4
        return {ReduceStateSize(),
                [](void* s, const ZipStream& z) { ReduceInit(s, static_cast<uint16_t>(z.method - 2)); }, {},
                ReduceStep};
    }
}

std::unique_ptr<SteppedStream> Open(const ZipStream& z, size_t chunk, uint16_t room)
{
    const ZipCodec c = CodecOf(z.method);
    return std::make_unique<SteppedStream>(
        c.stateSize, [&](void* s) { c.init(s, z); }, c.release, c.step, z.data,
        z.unpackedSize, chunk, room, false);
}

// Pairs each entry with the next one of the same codec (the last with the first), and
// also with itself, at several read sizes and output rooms.
void CheckPairs(std::initializer_list<uint16_t> methods, size_t wantAtLeast)
{
    VLD_REQUIRE_FIXTURES();
    const std::vector<FixtureStream> all = FixtureZipStreams(methods);
    ASSERT_GE(all.size(), wantAtLeast);
    for (size_t i = 0; i < all.size(); ++i) {
        for (size_t j : {(i + 1) % all.size(), i}) {
            const ZipStream& a = all[i].entry;
            const ZipStream& b = all[j].entry;
            for (auto [chunk, room] : {std::pair<size_t, uint16_t>{7, 700}, {1000, 8192}}) {
                SCOPED_TRACE(all[i].archive + ":" + a.name + " with " + all[j].archive + ":" +
                             b.name + " chunk " + std::to_string(chunk));
                auto sa = Open(a, chunk, room);
                auto sb = Open(b, chunk, room);
                RunInterleaved(*sa, *sb);
                EXPECT_FALSE(sa->Failed());
                EXPECT_FALSE(sb->Failed());
                EXPECT_EQ(sa->Out().size(), a.unpackedSize);
                EXPECT_EQ(sb->Out().size(), b.unpackedSize);
                EXPECT_EQ(Crc32Of(sa->Out()), a.crc);
                EXPECT_EQ(Crc32Of(sb->Out()), b.crc);
            }
        }
    }
}

TEST(InterleavedStreams, Implode) { CheckPairs({6}, 18); }
TEST(InterleavedStreams, Inflate) { CheckPairs({8}, 2); }
TEST(InterleavedStreams, Shrink) { CheckPairs({1}, 2); }
TEST(InterleavedStreams, Reduce) { CheckPairs({2, 3, 4, 5}, 2); }

}  // namespace
