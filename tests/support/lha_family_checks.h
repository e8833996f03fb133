// Checks shared by the tests of the -lh1-, -lzs- and -lz5- decoders: real archivers' entries
// at every read size and output room, the entries of the jlha fixture script against the
// original files, cut and damaged data, and two streams side by side.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "codecs/codec.h"
#include "support/arc_entries.h"
#include "support/driver_loop.h"
#include "support/feed.h"
#include "support/fixtures.h"
#include "support/lha_family_entries.h"

// A zero-filled state block initialised through the codec's descriptor.
class FamilyDecoder {
public:
    explicit FamilyDecoder(const CodecType& type, uint16_t variant = 0) : block_(type.stateSize)
    {
        EXPECT_EQ(type.init(block_.data(), variant), 0);
    }
    void* State() { return block_.data(); }

private:
    std::vector<uint8_t> block_;
};

inline FeedResult FamilyFeed(const CodecType& type, const std::vector<uint8_t>& input, FeedOptions options = {})
{
    FamilyDecoder decoder(type);
    return FeedCodec(type, decoder.State(), input, options);
}

// The entries of `method` in the shared corpus's archives named.
inline std::vector<LhaFamilyEntry> FamilyCorpusEntries(const std::string& method, std::initializer_list<const char*> files)
{
    std::vector<LhaFamilyEntry> all;
    for (const char* rel : files) {
        const std::string path = FixturePath(rel);
        EXPECT_FALSE(path.empty()) << rel;
        if (path.empty()) continue;
        for (LhaFamilyEntry& e : LhaFamilyEntriesOf(ReadFileBytes(path), method)) {
            e.name = std::string(rel) + ": " + e.name;
            all.push_back(std::move(e));
        }
    }
    return all;
}

// An entry of the fixture script's archive with the original file's bytes.
struct FamilyJlhaEntry {
    LhaFamilyEntry entry;
    std::vector<uint8_t> original;
};

// Empty, with the reason in `why`, when the script cannot run here.
inline std::vector<FamilyJlhaEntry> FamilyJlhaEntries(const std::string& archive, const std::string& method, std::string& why)
{
    const std::string dir = LhaFamilyJlhaDir(VLD_SOURCE_DIR, VLD_BINARY_DIR, why);
    if (dir.empty()) return {};
    std::vector<FamilyJlhaEntry> entries;
    for (LhaFamilyEntry& e : LhaFamilyEntriesOf(ReadFileBytes(dir + "/" + archive), method))
        entries.push_back({e, ReadFileBytes(dir + "/src/" + e.name)});
    if (entries.empty()) why = "no " + method + " entries in " + dir + "/" + archive;
    return entries;
}

// Decodes the entry at every read size, and into small output areas, checking the size
// and CRC-16 of its header, and the bytes when they are known.
inline void FamilyCheckDecodes(const CodecType& type, const LhaFamilyEntry& e, const std::vector<uint8_t>* original)
{
    struct Run { size_t chunk; uint16_t room; };
    std::vector<Run> runs;
    for (size_t chunk : FeedChunkSizes()) runs.push_back({chunk, 8192});
    if (e.size <= 40000)
        for (uint16_t room : {1, 3, 17, 61, 255, 4099}) runs.push_back({room == 1 ? size_t{8192} : size_t{13}, room});
    for (const Run& run : runs) {
        SCOPED_TRACE(e.name + " chunk " + std::to_string(run.chunk) + " room " + std::to_string(run.room));
        FeedOptions o;
        o.chunk = run.chunk;
        o.room = run.room;
        o.outputLimit = e.size;
        const FeedResult r = FamilyFeed(type, e.data, o);
        ASSERT_TRUE(r.done);
        ASSERT_FALSE(r.stalled || r.misreport || r.hung);
        ASSERT_EQ(r.out.size(), e.size);
        ASSERT_EQ(Crc16Arc(r.out), e.crc);
        if (original) {
            ASSERT_TRUE(r.out == *original);
        }
    }
}

// Cut and damaged copies of real entries end as finished, never stall, hang or misreport;
// a cut entry never comes out whole.
inline void FamilyCheckDamage(const CodecType& type, const std::vector<LhaFamilyEntry>& entries)
{
    std::mt19937 rng(12);
    int runs = 0;
    for (const LhaFamilyEntry& e : entries) {
        if (!e.complete || e.data.size() < 16) continue;
        for (int trial = 0; trial < 16; ++trial) {
            std::vector<uint8_t> data = e.data;
            const bool cut = trial >= 10;
            if (cut) {
                data.resize(rng() % data.size());
            } else {
                for (int k = 0; k <= trial % 4; ++k) data[rng() % data.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            }
            for (size_t chunk : {size_t{1}, size_t{7}, size_t{8192}}) {
                SCOPED_TRACE(e.name + " trial " + std::to_string(trial) + " chunk " + std::to_string(chunk));
                FeedOptions o;
                o.chunk = chunk;
                o.outputLimit = e.size;
                const FeedResult r = FamilyFeed(type, data, o);
                ASSERT_TRUE(r.done);
                ASSERT_FALSE(r.stalled || r.misreport || r.hung);
                if (cut) {
                    EXPECT_FALSE(r.out.size() == e.size && Crc16Arc(r.out) == e.crc);
                }
                ++runs;
            }
        }
    }
    EXPECT_GT(runs, 0);
}

// Two streams of the codec decoded in alternating driver calls on one thread (three bytes a
// read, 97 bytes of room) come out whole: nothing is shared between state blocks.
inline void FamilyCheckSideBySide(const CodecType& type, const LhaFamilyEntry& a, const LhaFamilyEntry& b)
{
    SteppedStream sa(type, 0, a.data, 3, 97, a.size, false), sb(type, 0, b.data, 3, 97, b.size, false);
    ASSERT_TRUE(RunInterleaved(sa, sb));
    for (const auto& [s, e] : {std::pair<SteppedStream*, const LhaFamilyEntry*>{&sa, &a}, {&sb, &b}}) {
        EXPECT_EQ(s->End(), StepEnd::Done) << e->name;
        EXPECT_EQ(s->Out().size(), e->size) << e->name;
        EXPECT_EQ(Crc16Arc(s->Out()), e->crc) << e->name;
    }
}
