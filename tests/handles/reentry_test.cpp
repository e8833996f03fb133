// A progress callback may call back into the library: an extraction from a second handle,
// made inside the callback of an outer extraction, leaves both results intact.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "support/archive_builder.h"
#include "support/fixtures.h"
#include "support/sha256.h"
#include "vldunarc.h"

namespace {

std::string Sha256File(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    Sha256 h;
    h.Update(data.data(), data.size());
    return h.HexDigest();
}

// The content hash the outcomes table gives an entry of a fixture archive.
std::string ExpectedSha(const std::string& archive, int index)
{
    std::ifstream f(FixturePath("outcomes.tsv"));
    std::string line;
    while (std::getline(f, line)) {
        std::vector<std::string> c;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, '\t')) c.push_back(cell);
        if (c.size() > 7 && c[0] == archive && c[2] == std::to_string(index) && c[6] == "ok") return c[7];
    }
    return {};
}

struct Inner {
    std::string path, dir;
    uint16_t index;
    bool ran = false;
    int32_t openStatus = 1, extractStatus = 1, closeStatus = 1;
};

int32_t VLD_CALL ExtractInside(const ProgressRecord* record)
{
    auto* inner = reinterpret_cast<Inner*>(record->user);
    if (inner->ran) return 1;
    inner->ran = true;
    int32_t handle = 0;
    inner->openStatus = ArchiveOpen(inner->path.c_str(), &handle, ARCHIVE_OPEN_READ, nullptr, 0, 0, 0);
    if (inner->openStatus != 0) return 1;
    inner->extractStatus = EntryExtract(handle, nullptr, inner->index, inner->dir.c_str(), "inner.out", 0, nullptr);
    inner->closeStatus = ArchiveClose(handle);
    return 1;
}

TEST(Reentry, AnExtractionInsideAProgressCallbackLeavesBothIntact)
{
    VLD_REQUIRE_FIXTURES();
    // Outer entries are larger than one input chunk, so that progress is reported while they
    // decode. A second handle on the same archive shares its record and file on this thread.
    const struct {
        const char* outer;
        uint16_t outerIndex;
        const char* inner;
        uint16_t innerIndex;
    } cases[] = {
        {"real/zip/sc_implode.zip", 0, "real/zip/cc_implode_8k3t.zip", 0},  // imploded in imploded
        {"real/zip/sc_implode.zip", 0, "real/zip/sc_implode.zip", 2},       // same archive
        {"real/arc/sc_squeezed.arc", 2, "real/arc/cpm_method3.arc", 3},     // packed in packed
        {"real/arc/sc_squeezed.arc", 1, "real/arc/sc_squeezed.arc", 0},     // squeezed, same archive
        {"real/arc/sc_squeezed.arc", 1, "real/zip/sc_implode.zip", 2},      // other format and codec
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.outer) + " around " + c.inner);
        const std::string outerSha = ExpectedSha(c.outer, c.outerIndex);
        const std::string innerSha = ExpectedSha(c.inner, c.innerIndex);
        ASSERT_FALSE(outerSha.empty());
        ASSERT_FALSE(innerSha.empty());
        TempDir out;
        Inner inner{FixturePath(c.inner), out.Path(), c.innerIndex};
        int32_t handle = 0;
        ASSERT_EQ(ArchiveOpen(FixturePath(c.outer).c_str(), &handle, ARCHIVE_OPEN_READ, ExtractInside,
                              reinterpret_cast<uintptr_t>(&inner), 0, 0),
                  0);
        EXPECT_EQ(EntryExtract(handle, nullptr, c.outerIndex, out.Path().c_str(), "outer.out", 0, nullptr), 0);
        EXPECT_EQ(ArchiveClose(handle), 0);
        ASSERT_TRUE(inner.ran);
        EXPECT_EQ(inner.openStatus, 0);
        EXPECT_EQ(inner.extractStatus, 0);
        EXPECT_EQ(inner.closeStatus, 0);
        EXPECT_EQ(Sha256File(out.Path() + "/outer.out"), outerSha);
        EXPECT_EQ(Sha256File(out.Path() + "/inner.out"), innerSha);
    }
}

}  // namespace
