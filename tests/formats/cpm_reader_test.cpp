// The CP/M forms under the extended rules: what is listed, and that damage is never good.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/archive_builder.h"
#include "support/fixtures.h"
#include "vldunarc.h"

namespace {

Bytes ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

struct Opened {
    int32_t open = 0, handle = 0;
    uint32_t type = 0;
    uint16_t count = 0;
};

Opened OpenFile(const std::string& path, uint16_t flags = ARCHIVE_OPEN_READ | ARCHIVE_OPEN_EXTENDED)
{
    Opened o;
    o.open = ArchiveOpen(path.c_str(), &o.handle, flags, nullptr, 0, 0, 0);
    if (o.open != 0) return o;
    uint16_t length = 0;
    ArchiveGetInfo(o.handle, ARCINFO_TYPE, &o.type, 4, &length);
    ArchiveGetInfo(o.handle, ARCINFO_COUNT, &o.count, 2, &length);
    return o;
}

uint32_t UnpackedSize(int32_t handle, uint16_t index)
{
    uint32_t size = 0;
    uint16_t length = 0;
    EntryGetInfo(handle, nullptr, index, ENTINFO_UNPACKED_SIZE, &size, 4, &length);
    return size;
}

// Each form: its type, its entries, and the decoded size of the first, found at open.
TEST(CpmReadDirectory, EachFormListsItsEntriesWithTheirDecodedSizes)
{
    VLD_REQUIRE_FIXTURES();
    const struct {
        const char* fixture;
        uint32_t type;
        uint16_t count;
        uint32_t firstSize;
    } cases[] = {
        {"real/cpm/lbr_hold10.lbr", ARCTYPE_LBR, 3, 6528},        // squeezed members decoded in place
        {"real/cpm/lbr_jthlib16.lbr", ARCTYPE_LBR, 5, 0},         // an empty member first
        {"real/cpm/sq_chain.dqc", ARCTYPE_SQUEEZED, 1, 11136},
        {"real/cpm/cr1_tzinst15.dzc", ARCTYPE_CRUNCHED, 1, 1792},
        {"real/cpm/cr2_lazy.tzt", ARCTYPE_CRUNCHED, 1, 5504},
        {"real/cpm/lzh2_i2yb-1.aym", ARCTYPE_CRLZH, 1, 14720},    // date stamps in the name field
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const Opened o = OpenFile(FixturePath(c.fixture));
        ASSERT_EQ(o.open, 0);
        EXPECT_EQ(o.type, c.type);
        EXPECT_EQ(o.count, c.count);
        EXPECT_EQ(UnpackedSize(o.handle, 0), c.firstSize);
        ArchiveClose(o.handle);
        // Without the extended rules none of them is an archive.
        EXPECT_NE(OpenFile(FixturePath(c.fixture), ARCHIVE_OPEN_READ).open, 0);
    }
}

// A flipped byte in a member, stored or packed, fails its check; so does a squeezed file
// whose sum does not match, and a packed file cut short.
TEST(CpmReadDirectory, DamagedDataFailsItsCheck)
{
    VLD_REQUIRE_FIXTURES();
    TempDir dir;
    const struct {
        const char* fixture;
        size_t at;       // byte flipped; 0 cuts the file to half its size instead
        uint16_t entry;
    } cases[] = {
        {"real/cpm/lbr_hold10.lbr", 0x1700, 1},   // inside the stored member
        {"real/cpm/lbr_hold10.lbr", 0x300, 0},    // inside the squeezed member
        {"real/cpm/lbr_ldr15.lbr", 0x200, 0},
        {"real/cpm/sq_chain.dqc", 0x800, 0},
        {"real/cpm/sq_chain.dqc", 2, 0},          // the stored sum
        {"real/cpm/cr2_tcj37-l1.wz", 0, 0},
        {"real/cpm/lzh1_pf2asc12.cym", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fixture << " at " << c.at);
        Bytes b = ReadAll(FixturePath(c.fixture));
        if (c.at == 0) b.resize(b.size() / 2);
        else b[c.at] ^= 0x41;
        const std::string path = dir.Write("damaged.bin", b);
        const Opened o = OpenFile(path);
        ASSERT_EQ(o.open, 0);
        EXPECT_EQ(EntryExtract(o.handle, nullptr, c.entry, dir.Path().c_str(), "out.bin", 0, nullptr), ERR_CRC);
        ArchiveClose(o.handle);
        std::remove((dir.Path() + "/out.bin").c_str());
    }
}

// An ARC behind a CP/M jump opens; a file that only starts with the ARC marker, or with
// the squeezed magic and no sound name, does not.
TEST(CpmReadDirectory, ArcBehindAJumpAndLookalikes)
{
    VLD_REQUIRE_FIXTURES();
    TempDir dir;
    Bytes sfx = {0xC3};
    const Bytes arc = ReadAll(FixturePath("real/arc/cpm_ark11.arc"));
    sfx.insert(sfx.end(), arc.begin(), arc.end());
    Opened o = OpenFile(dir.Write("sfx.com", sfx));
    ASSERT_EQ(o.open, 0);
    EXPECT_EQ(o.count, 4);
    EXPECT_EQ(EntryExtract(o.handle, nullptr, 1, dir.Path().c_str(), "out.bin", 0, nullptr), 0);
    ArchiveClose(o.handle);
    std::remove((dir.Path() + "/out.bin").c_str());

    const Bytes lookalikes[] = {
        {0x1A, 0x08, 'H', 'Y', 'P', 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
         0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B},
        {0x1A, 'T', 'e', 'x', 't', ' ', 'a', 'f', 't', 'e', 'r', ' ', 'a', ' ', 'C', 'P', '/', 'M', ' ', 'E',
         'O', 'F', ' ', 'm', 'a', 'r', 'k', '.', '\n', 0x1A, 0x1A, 0x1A},
        {0x76, 0xFF, 0x12, 0x34, 0x01, 0x02, 0x00, 0x10, 0x00},  // a name of control bytes
        {0x76, 0xFE, 'A', '.', 'B', 0x00, 0x20, 0x99, 0x00, 0x00},  // no such revision
    };
    for (const Bytes& b : lookalikes) {
        EXPECT_NE(OpenFile(dir.Write("lookalike.bin", b)).open, 0);
    }
}

}  // namespace
