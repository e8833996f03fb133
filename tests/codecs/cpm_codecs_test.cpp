// The CP/M codecs (crunch 1.x and 2.x, CrLZH 1.x and 2.x) on real packed files: the stream
// after each file's header decodes to the peer's content at every read size and output
// room, and cut streams end without reading past their input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/cpm_crunch.h"
#include "codecs/crlzh.h"
#include "codecs/old_crunch.h"
#include "support/feed.h"
#include "support/fixtures.h"
#include "support/sha256.h"

namespace {

struct CpmCase {
    const char* fixture;
    const CodecType* codec;
    uint16_t variant;
    size_t size;          // the peer's content: size and SHA-256
    const char* sha256;
};

const CpmCase CPM_CASES[] = {
    {"real/cpm/cr1_tzinst15.dzc", &kCpmCrunch1Codec, 1, 1792,
     "2015f23f7ab9555e4b36ae9246162b695bb371f5e8c0eebb3eefb9716cfe06d6"},
    {"real/cpm/cr2_tcj37-l1.wz", &kCpmCrunchCodec, 2, 3200,
     "d4db099b7fe2c9f01b0cf69ca4377516ea1365b4138dc5112752cdddb4df193e"},
    // Long enough to fill the table: codes are reassigned and the table reset.
    {"real/cpm/cr2_tcj33upd.wz", &kCpmCrunchCodec, 2, 51456,
     "c388d0d6b019d4ce1b1a3c1f140fe76731f7ce516c9d4e4989ebab9de5785143"},
    {"real/cpm/lzh1_mex-set2.dyc", &kCrLzhCodec, 1, 13312,
     "4e9bb6f22b46fbba869833d2cd1c6160d411a405cafd9f8b9142dcd31e236694"},
    {"real/cpm/lzh2_znodes67.lyt", &kCrLzhCodec, 2, 3840,
     "e4a93c39dc4faf0fb994efeed09bc255a721fe176abb32dc2d1672530025897d"},
};

std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// The packed stream after a crunched or CrLZH header: magic, a NUL-ended name field, four
// revision bytes.
std::vector<uint8_t> CpmStream(const std::vector<uint8_t>& file)
{
    const auto nul = std::find(file.begin() + 2, file.end(), 0);
    EXPECT_LT(nul + 5, file.end());
    return {nul + 5, file.end()};
}

std::string Sha(const std::vector<uint8_t>& v)
{
    Sha256 h;
    h.Update(v.data(), v.size());
    return h.HexDigest();
}

FeedResult Decode(const CpmCase& c, const std::vector<uint8_t>& in, const FeedOptions& o)
{
    std::vector<uint8_t> state(c.codec->stateSize);
    EXPECT_EQ(c.codec->init(state.data(), c.variant), 0);
    return FeedCodec(*c.codec, state.data(), in, o);
}

TEST(CpmCodecStep, RealFilesDecodeAtEveryChunkSizeAndRoom)
{
    VLD_REQUIRE_FIXTURES();
    for (const CpmCase& c : CPM_CASES) {
        SCOPED_TRACE(c.fixture);
        const std::vector<uint8_t> in = CpmStream(ReadAll(FixturePath(c.fixture)));
        for (size_t chunk : FeedChunkSizes()) {
            for (uint16_t room : {uint16_t{1}, uint16_t{3}, uint16_t{61}, uint16_t{8192}}) {
                // The smallest reads with the smallest rooms take long on the long file.
                if (c.size > 20000 && chunk < 7 && room < 8192) continue;
                SCOPED_TRACE(testing::Message() << "chunk " << chunk << " room " << room);
                FeedOptions o;
                o.chunk = chunk;
                o.room = room;
                const FeedResult r = Decode(c, in, o);
                EXPECT_TRUE(r.done);
                EXPECT_FALSE(r.stalled || r.misreport || r.hung);
                EXPECT_EQ(r.out.size(), c.size);
                EXPECT_EQ(Sha(r.out), c.sha256);
            }
        }
    }
}

// Each stream has its own end code: one cut anywhere stalls (the driver's sign of data that
// did not end), with less than the whole output and never past what it was given.
TEST(CpmCodecStep, CutStreamsEndShort)
{
    VLD_REQUIRE_FIXTURES();
    for (const CpmCase& c : CPM_CASES) {
        SCOPED_TRACE(c.fixture);
        const std::vector<uint8_t> in = CpmStream(ReadAll(FixturePath(c.fixture)));
        for (size_t cut : {size_t{0}, size_t{1}, size_t{2}, in.size() / 3, in.size() / 2}) {
            const std::vector<uint8_t> part(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(cut));
            FeedOptions o;
            o.chunk = 13;
            const FeedResult r = Decode(c, part, o);
            EXPECT_TRUE(r.stalled) << cut;
            EXPECT_FALSE(r.done || r.misreport || r.hung) << cut;
            EXPECT_LT(r.out.size(), c.size) << cut;
        }
    }
}

// Flipped bytes give other output, but every run ends: done, or stalled on damage.
TEST(CpmCodecStep, DamagedStreamsEnd)
{
    VLD_REQUIRE_FIXTURES();
    for (const CpmCase& c : CPM_CASES) {
        SCOPED_TRACE(c.fixture);
        std::vector<uint8_t> in = CpmStream(ReadAll(FixturePath(c.fixture)));
        for (size_t at = 0; at < in.size(); at += in.size() / 7 + 1) {
            std::vector<uint8_t> bad = in;
            bad[at] ^= 0x5A;
            FeedOptions o;
            o.outputLimit = 1u << 20;
            const FeedResult r = Decode(c, bad, o);
            EXPECT_TRUE(r.done || r.stalled) << at;
            EXPECT_FALSE(r.misreport || r.hung) << at;
        }
    }
}

}  // namespace
