// Two streams of one ARC, PAK or LHA codec, their step calls alternating on one thread:
// each stream keeps everything in its own block, so both come out as if decoded alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "codecs/crush.h"
#include "codecs/dyn_lzw.h"
#include "codecs/lha.h"
#include "codecs/old_crunch.h"
#include "codecs/squeeze.h"
#include "codecs/step_pair.h"
#include "support/arc_entries.h"
#include "support/fixtures.h"
#include "support/lha_entries.h"

namespace {

// One packed entry with the size and CRC its archive states for it. A single number covers both
// families, so Open can choose a codec from method alone: LHA digit 5 is held as 105, clear of the
// ARC methods.
struct Packed {
    std::string label;
    int method;  // the ARC method, or 100 + the LHA digit
    uint16_t crc;
    uint32_t size;
    std::vector<uint8_t> data;
};

std::vector<std::string> FilesIn(const char* dir)
{
    std::vector<std::string> files;
    const std::string root = FixturePath(dir);
    if (root.empty()) return files;
    for (const auto& f : std::filesystem::directory_iterator(root)) files.push_back(f.path().string());
    // Directory order is unspecified; sorting keeps the pairs that CheckPairs forms from
    // neighbours the same from run to run.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<Packed> ArcEntriesWith(std::initializer_list<int> methods)
{
    std::vector<Packed> found;
    for (const char* dir : {"real/arc", "real/pak"}) {
        for (const std::string& f : FilesIn(dir)) {
            for (ArcEntryData& e : ArcEntriesRead(ReadFileBytes(f))) {
                if (std::find(methods.begin(), methods.end(), e.method) == methods.end()) continue;
                if (e.method == 8) {  // the code-width byte is the reader's, not the codec's
                    // Streams with another first byte are left out. The empty test comes first
                    // because data[0] must exist.
                    if (e.data.empty() || e.data[0] != 12) continue;
                    e.data.erase(e.data.begin());
                }
                found.push_back({f + ":" + e.name, e.method, e.crc, e.unpackedSize, std::move(e.data)});
            }
        }
    }
    return found;
}

std::vector<Packed> LhaStreams()
{
    std::vector<Packed> found;
    for (const std::string& f : FilesIn("real/lzh")) {
        for (LhaEntry& e : LhaEntriesOf(ReadFileBytes(f))) {
            if (!e.complete || e.size == 0) continue;
            found.push_back({f + ":" + e.name, 100 + e.variant, e.crc, e.size, std::move(e.data)});
        }
    }
    return found;
}

// Binds the state size, init and step of one entry's codec. The init lambdas capture plain numbers
// by value, so they never refer back to p. The release argument is an empty function for every
// codec here.
std::unique_ptr<SteppedStream> Open(const Packed& p, size_t chunk, uint16_t room)
{
    uint32_t size = 0;
    std::function<void(void*)> init;
    CodecStep step = nullptr;
    bool group = false;
    switch (p.method) {
    case 4: size = SqueezeStateSize(); init = [](void* s) { SqueezeInit(s, 0); }; step = SqueezeStep; break;
    case 5: case 6: case 7:
        size = OldCrunchStateSize();
        // Methods 5, 6 and 7 become variants 0, 1 and 2.
        init = [m = p.method](void* s) { OldCrunchInit(s, static_cast<uint16_t>(m - 5)); };
        step = OldCrunchStep;
        break;
    case 8:
        size = DynLzwStateSize();
        init = [](void* s) { CrunchInit(s, 0); };
        step = DynLzwStep;
        group = true;
        break;
    case 9:
        // Shares its state size and step function with method 8; the init call and the group flag
        // differ.
        size = DynLzwStateSize();
        init = [](void* s) { SquashInit(s, 0); };
        step = DynLzwStep;
        break;
    case 10: size = CrushStateSize(); init = [](void* s) { CrushInit(s, 0); }; step = CrushStep; break;
    // Meant for 100 and up, so 105 opens variant 5. An ARC method without a case above would land
    // here too and wrap to a large unsigned value, so the lists given to ArcEntriesWith must stay
    // within 4 to 10.
    default:
        size = LhaStateSize(static_cast<uint16_t>(p.method - 100));
        init = [v = static_cast<uint16_t>(p.method - 100)](void* s) { LhaInit(s, v); };
        step = LhaStep;
        break;
    }
    return std::make_unique<SteppedStream>(size, init, std::function<void(void*)>{}, step,
                                           p.data, p.size, chunk, room, group);
}

// With three entries the pairs are 0-1, 0-0, 1-2, 1-1, 2-0 and 2-2; a single entry pairs with
// itself twice. wantAtLeast must be at least 1, since an empty list would otherwise pass with
// nothing checked.
void CheckPairs(const std::vector<Packed>& all, size_t wantAtLeast)
{
    ASSERT_GE(all.size(), wantAtLeast);
    for (size_t i = 0; i < all.size(); ++i) {
        for (size_t j : {(i + 1) % all.size(), i}) {
            const Packed& a = all[i];
            const Packed& b = all[j];
            // Small reads go with a small output room, then large with large. Both streams are
            // opened afresh for each setting.
            for (auto [chunk, room] : {std::pair<size_t, uint16_t>{7, 700}, {1000, 8192}}) {
                SCOPED_TRACE(a.label + " with " + b.label + " chunk " + std::to_string(chunk));
                auto sa = Open(a, chunk, room);
                auto sb = Open(b, chunk, room);
                RunInterleaved(*sa, *sb);
                EXPECT_FALSE(sa->Failed());
                EXPECT_FALSE(sb->Failed());
                // No solo decode is needed to compare with: the expected size and CRC come from
                // the archive.
                EXPECT_EQ(sa->Out().size(), a.size);
                EXPECT_EQ(sb->Out().size(), b.size);
                EXPECT_EQ(Crc16Arc(sa->Out()), a.crc);
                EXPECT_EQ(Crc16Arc(sb->Out()), b.crc);
            }
        }
    }
}

TEST(InterleavedStreams, Squeeze) { VLD_REQUIRE_FIXTURES(); CheckPairs(ArcEntriesWith({4}), 2); }
TEST(InterleavedStreams, OldCrunch) { VLD_REQUIRE_FIXTURES(); CheckPairs(ArcEntriesWith({5, 6, 7}), 2); }
TEST(InterleavedStreams, Crunch) { VLD_REQUIRE_FIXTURES(); CheckPairs(ArcEntriesWith({8}), 2); }
TEST(InterleavedStreams, Squash) { VLD_REQUIRE_FIXTURES(); CheckPairs(ArcEntriesWith({9}), 2); }
// One entry is enough, as it is also paired with itself.
TEST(InterleavedStreams, Crush) { VLD_REQUIRE_FIXTURES(); CheckPairs(ArcEntriesWith({10}), 1); }
// The list mixes LHA digits, so neighbours may run with different variants.
TEST(InterleavedStreams, Lha) { VLD_REQUIRE_FIXTURES(); CheckPairs(LhaStreams(), 10); }

}  // namespace
