// The ZIP directory: end-record search, the local-header walk, self-extractors, and local
// header checks.
#include <gtest/gtest.h>

#include <cstring>

#include "support/archive_builder.h"
#include "support/fixtures.h"
#include "vldunarc.h"

namespace {

// Builds ZIP images in memory, writes them to a temporary directory and opens them through the
// public calls, to pin down which damaged, prefixed or commented archives can still be listed and
// which entries can then be extracted. Each test shapes a layout, has it turned into bytes, may
// cut or extend those bytes, and hands them to the common open helper. That helper reuses one file
// name, so a test closes its handle before the next open in the same directory. Listing and
// extraction are checked separately, because an archive may list correctly while the data of an
// entry is refused.
int32_t OpenBytes(const TempDir& dir, const Bytes& bytes, int32_t* handle)
{
    const std::string p = dir.Write("t.bin", bytes);
    *handle = 0;
    return ArchiveOpen(p.c_str(), handle, 1, nullptr, 0, 0, 0);
}

// Ignores the query status: n starts at zero, so a query that fails without writing reads as an
// empty archive. The size 2 has to match the uint16_t.
uint16_t Count(int32_t h)
{
    uint16_t n = 0, len = 0;
    ArchiveGetInfo(h, ARCINFO_COUNT, &n, 2, &len);
    return n;
}

ZipSpec TwoEntries()
{
    ZipSpec layout;
    layout.entries.push_back(ZipEntry("a.txt", TextBytes("first")));
    layout.entries.push_back(ZipEntry("sub/b.txt", TextBytes("second")));
    return layout;
}

TEST(ZipReadDirectory, CommentsUpTo578BytesAreFoundByTheWindowSearch)
{
    TempDir dir;
    // An end record is 22 bytes plus its comment, so 578 makes 600 bytes in all and 579 is the
    // first length past that.
    for (size_t len : {0u, 1u, 578u, 579u, 2000u}) {
        SCOPED_TRACE(len);
        ZipSpec layout = TwoEntries();
        layout.comment = std::string(len, 'c');
        int32_t h;
        ASSERT_EQ(OpenBytes(dir, BuildZip(layout), &h), 0);
        EXPECT_EQ(Count(h), 2);  // longer comments: the local-header walk lists the archive
        uint16_t clen = 0;
        char c[8];
        // The 8-byte buffer is too small for the longer comments, yet the query succeeds and
        // reports the full length, for example 2000.
        EXPECT_EQ(ArchiveGetInfo(h, ARCINFO_COMMENT, c, sizeof c, &clen), 0);
        EXPECT_EQ(clen, len);
        EXPECT_EQ(ArchiveClose(h), 0);
    }
}

TEST(ZipReadDirectory, SelfExtractorsAndPrefixes)
{
    TempDir dir;
    ZipSpec layout = TwoEntries();
    // The builder is told about the stub here, and extraction works; below, the stub is put in
    // front of a finished archive.
    layout.prefix = DosStub(1536);
    int32_t h;
    ASSERT_EQ(OpenBytes(dir, BuildZip(layout), &h), 0);
    EXPECT_EQ(Count(h), 2);
    EXPECT_EQ(EntryExtract(h, nullptr, 0, dir.Path().c_str(), "a.out", 0, nullptr), 0);
    EXPECT_EQ(ArchiveClose(h), 0);

    // Central offsets relative to the archive start: listed by the walk, data refused.
    Bytes relative = BuildZip(TwoEntries());
    Bytes sfx = DosStub(1024);
    // The stored offsets were made for an archive starting at byte 0. Behind the stub each is 1024
    // too small, so the first entry's offset points into the stub and not at its local header.
    sfx.insert(sfx.end(), relative.begin(), relative.end());
    ASSERT_EQ(OpenBytes(dir, sfx, &h), 0);
    EXPECT_EQ(Count(h), 2);
    EXPECT_EQ(EntryExtract(h, nullptr, 0, dir.Path().c_str(), "a.out", 0, nullptr), ERR_FORMAT);
    EXPECT_EQ(ArchiveClose(h), 0);

    // A DOS program with nothing after it is no archive.
    EXPECT_EQ(OpenBytes(dir, DosStub(1024), &h), ERR_FORMAT);
}

TEST(ZipReadDirectory, DamagedDirectoriesFallBackToTheLhaReader)
{
    TempDir dir;
    const Bytes good = BuildZip(TwoEntries());
    struct Case {
        const char* name;
        Bytes bytes;
        int32_t status;
    };
    // 22 bytes remove exactly the end record because this layout has no comment; with one, more
    // would have to go.
    Bytes noEnd(good.begin(), good.end() - 22);         // the end record cut off
    Bytes tiny = {'P', 'K', 5, 6};                      // shorter than an end record
    // 30 bytes long, so it passes for size, but the signature starts at byte 26 and leaves 4 bytes
    // where a record needs 22.
    Bytes fakeEnd = TextBytes("PKjunkjunkjunkjunkjunkjunkPK\x05\x06");  // signature in the last 21 bytes
    Case cases[] = {
        {"NoEndRecord", noEnd, ERR_NO_ENTRIES},
        {"Tiny", tiny, ERR_NO_ENTRIES},
        {"SignatureTooCloseToTheEnd", fakeEnd, ERR_NO_ENTRIES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t h = 5;
        EXPECT_EQ(OpenBytes(dir, c.bytes, &h), c.status);
        EXPECT_EQ(h, 0);
    }
}

TEST(ZipReadDirectory, EntryFieldsComeFromTheCentralDirectory)
{
    TempDir dir;
    ZipSpec layout;
    layout.entries.push_back(ZipEntry("dos.txt", TextBytes("x")));
    layout.entries.back().externalAttributes = 0xFF;  // the volume-label bit is never kept
    layout.entries.push_back(ZipEntry("unix.txt", TextBytes("y")));
    layout.entries.back().hostSystem = 3;
    // Host 3 is Unix in the ZIP format. The low byte has the read-only bit set, yet the wanted
    // attributes are 0, so DOS attributes are not taken from such an entry.
    layout.entries.back().externalAttributes = 0x81A40001;
    // The last argument is the flag word: 6 sets bits 1 and 2, and 6 >> 1 gives the wanted variant
    // 3.
    layout.entries.push_back(ZipEntry("imp", {1, 2, 3}, 6, 6));
    layout.entries.push_back(ZipEntry("tok", {1}, 7));
    // ZIP methods 2 to 5 are the four Reduce factors; method 4 is the third, which counted from
    // zero is variant 2.
    layout.entries.push_back(ZipEntry("red", {1}, 4));
    layout.entries.push_back(ZipEntry("dd.txt", TextBytes("described")));
    layout.entries.back().descriptor = true;
    int32_t h;
    ASSERT_EQ(OpenBytes(dir, BuildZip(layout), &h), 0);
    uint8_t buf[600];
    uint16_t len;
    // Indexes follow the order of the pushes above. For entry 0, 0xFF comes back as 0x37: bits
    // 0x08, 0x40 and 0x80 are dropped.
    const struct {
        uint16_t index;
        uint16_t attributes;
        uint32_t method, variant;
    } want[] = {{0, 0x37, MC_STORED, 0}, {1, 0, MC_STORED, 0}, {2, 0, MC_IMPLODE, 3}, {3, 0, MC_TOKENIZE, 0},
                {4, 0, MC_REDUCE, 2},    {5, 0, MC_STORED, 0}};
    for (const auto& w : want) {
        ASSERT_EQ(EntryGetInfo(h, nullptr, w.index, ENTINFO_RECORD, buf, sizeof buf, &len), 0);
        EntryInfo e;
        std::memcpy(&e, buf, sizeof e);
        EXPECT_EQ(static_cast<uint32_t>(e.attributes), static_cast<uint32_t>(w.attributes)) << w.index;
        EXPECT_EQ(static_cast<uint32_t>(e.methodCode), w.method) << w.index;
        EXPECT_EQ(static_cast<uint32_t>(e.methodVariant), w.variant) << w.index;
    }
    // A data descriptor leaves zeros in the local header: the check refuses the entry.
    EXPECT_EQ(EntryExtract(h, nullptr, 5, dir.Path().c_str(), "d.out", 0, nullptr), ERR_FORMAT);
    // A tokenized entry is listed with its method code, but extraction has no decoder for it.
    EXPECT_EQ(EntryExtract(h, nullptr, 3, dir.Path().c_str(), "d.out", 0, nullptr), ERR_METHOD);
    EXPECT_EQ(ArchiveClose(h), 0);
}

TEST(ZipReadDirectory, EmptyArchivesOpenWithNoEntries)
{
    TempDir dir;
    int32_t h;
    ASSERT_EQ(OpenBytes(dir, BuildZip(ZipSpec{}), &h), 0);
    EXPECT_EQ(Count(h), 0);
    EXPECT_EQ(ArchiveClose(h), 0);
    // An empty file is an LHA archive without entries.
    ASSERT_EQ(OpenBytes(dir, {}, &h), 0);
    uint32_t type = 0;
    uint16_t len;
    EXPECT_EQ(ArchiveGetInfo(h, ARCINFO_TYPE, &type, 4, &len), 0);
    EXPECT_EQ(type, static_cast<uint32_t>(ARCTYPE_LHA));
    EXPECT_EQ(ArchiveClose(h), 0);
}

}  // namespace
