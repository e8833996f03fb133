// ARC/PAK and LHA directories built byte by byte.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "support/archive_builder.h"
#include "support/fixtures.h"
#include "vldunarc.h"

namespace {



struct Opened {
    int32_t status;
    int32_t handle;
};

Opened Open(const TempDir& dir, const Bytes& bytes)
{
    const std::string p = dir.Write("t.arc", bytes);
    Opened o{0, 0};
    o.status = ArchiveOpen(p.c_str(), &o.handle, 1, nullptr, 0, 0, 0);
    return o;
}

uint32_t Info(int32_t h, int32_t cls)
{
    uint32_t v = 0;
    uint16_t len;
    ArchiveGetInfo(h, cls, &v, 4, &len);
    return v;
}

std::string EntryText(int32_t h, uint16_t index, int32_t cls)
{
    char buf[300] = {};
    uint16_t len;
    if (EntryGetInfo(h, nullptr, index, cls, buf, sizeof buf, &len) != 0) return "<error>";
    return buf;
}

TEST(ArcReadDirectory, ArcAndPakTyping)
{
    TempDir dir;
    Bytes arc = ArcEntry(2, "A.TXT", TextBytes("stored text"));
    Append(arc, ArcEntry(3, "B.TXT", {'x', 0x90, 5}, 5, Crc16Of(TextBytes("xxxxx"))));
    Append(arc, {0x1A, 0});
    Opened o = Open(dir, arc);
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(Info(o.handle, ARCINFO_TYPE), static_cast<uint32_t>(ARCTYPE_ARC));
    EXPECT_EQ(Info(o.handle, ARCINFO_COUNT), 2u);
    EXPECT_EQ(EntryExtract(o.handle, nullptr, 0, dir.Path().c_str(), "a.out", 0, nullptr), 0);
    EXPECT_EQ(EntryExtract(o.handle, nullptr, 1, dir.Path().c_str(), "b.out", 0, nullptr), 0);
    uint32_t off = 0;
    uint16_t len;
    EXPECT_EQ(EntryGetInfo(o.handle, nullptr, 1, ENTINFO_DATA_OFFSET, &off, 4, &len), 0);
    EXPECT_EQ(off, 29u + 11u + 29u);
    EXPECT_EQ(ArchiveClose(o.handle), 0);

    Bytes pak = arc;
    Append(pak, PakRecord(1, 0, "archive note"));
    Append(pak, PakRecord(1, 1, "first"));
    Append(pak, PakRecord(1, 1, "replaced"));
    Append(pak, PakRecord(2, 2, "SUB\\DIR"));
    Append(pak, PakRecord(5, 2, "xtra"));
    Append(pak, PakRecord(9, 0, "skipped type"));
    Append(pak, {0xFE, 0});
    o = Open(dir, pak);
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(Info(o.handle, ARCINFO_TYPE), static_cast<uint32_t>(ARCTYPE_PAK));
    char c[64];
    EXPECT_EQ(ArchiveGetInfo(o.handle, ARCINFO_COMMENT, c, sizeof c, &len), 0);
    EXPECT_STREQ(c, "archive note");
    EXPECT_EQ(EntryText(o.handle, 0, ENTINFO_COMMENT), "replaced");
    EXPECT_EQ(EntryText(o.handle, 1, ENTINFO_PATH), "SUB\\DIR\\");  // given its closing separator
    EXPECT_EQ(EntryGetInfo(o.handle, nullptr, 1, ENTINFO_EXTRA, c, sizeof c, &len), 0);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(std::string(c, 4), "xtra");
    uint16_t index = 0;
    EXPECT_EQ(EntryGetInfo(o.handle, "sub\\dir\\b.txt", 0, ENTINFO_INDEX, &index, 2, &len), 0);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(ArchiveClose(o.handle), 0);

    Bytes closingOnly = arc;
    Append(closingOnly, {0xFE, 0});
    o = Open(dir, closingOnly);
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(Info(o.handle, ARCINFO_TYPE), static_cast<uint32_t>(ARCTYPE_PAK));
    EXPECT_EQ(ArchiveClose(o.handle), 0);
}

TEST(ArcReadDirectory, BehindADosProgram)
{
    TempDir dir;
    Bytes sfx = DosStub(2048 + 100);
    Append(sfx, ArcEntry(2, "IN.SFX", TextBytes("behind the program")));
    Append(sfx, {0x1A, 0});
    Opened o = Open(dir, sfx);
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(Info(o.handle, ARCINFO_TYPE), static_cast<uint32_t>(ARCTYPE_ARC));
    EXPECT_EQ(EntryExtract(o.handle, nullptr, 0, dir.Path().c_str(), "x.out", 0, nullptr), 0);
    EXPECT_EQ(ReadFileBytes(dir.Path() + "/x.out"), TextBytes("behind the program"));
    EXPECT_EQ(ArchiveClose(o.handle), 0);
}

// What follows good entries is in arc_completeness_test.cpp; a first header that cannot be
// read leaves the file to the LHA reader.
TEST(ArcReadDirectory, UnreadableFirstHeaderIsRefused)
{
    TempDir dir;
    Bytes emptyName = ArcEntry(2, "", TextBytes("x"));
    Append(emptyName, {0x1A, 0});
    Bytes cutInsideTheHeader = ArcEntry(2, "A.TXT", TextBytes("x"));
    cutInsideTheHeader.resize(20);
    const struct {
        const char* name;
        const Bytes& bytes;
    } cases[] = {{"EmptyName", emptyName}, {"CutInsideTheHeader", cutInsideTheHeader}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Opened o = Open(dir, c.bytes);
        EXPECT_EQ(o.status, ERR_NO_ENTRIES);  // the LHA reader has the last word
        EXPECT_EQ(o.handle, 0);
        if (o.handle) ArchiveClose(o.handle);
    }
    Opened o = Open(dir, {0x1A, 0});
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(Info(o.handle, ARCINFO_COUNT), 0u);
    EXPECT_EQ(ArchiveClose(o.handle), 0);
}

TEST(LhaReadDirectory, LevelsZeroAndOne)
{
    TempDir dir;
    Bytes a = LhaHeader(0, "-lh0-", "dir\\zero.txt", TextBytes("level zero"));
    Bytes dirExt = {2, 's', 'u', 'b', 0xFF, 'd', 'i', 'r'};  // no closing 0xFF
    Bytes attrExt = {0x40, 0x01, 0x00};
    Bytes otherExt = {0x01, 'n', 'a', 'm', 'e'};
    Append(a, LhaHeader(1, "-LH5-", "one.txt", TextBytes("xx"), {otherExt, dirExt, attrExt}));
    Append(a, LhaHeader(0, "-lh1-", "old.txt", TextBytes("yy"), {}, 6));
    Append(a, {0});
    Opened o = Open(dir, a);
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(Info(o.handle, ARCINFO_TYPE), static_cast<uint32_t>(ARCTYPE_LHA));
    EXPECT_EQ(Info(o.handle, ARCINFO_COUNT), 3u);
    EXPECT_EQ(EntryText(o.handle, 0, ENTINFO_PATH), "dir\\");
    EXPECT_EQ(EntryText(o.handle, 1, ENTINFO_PATH), "sub\\dir\\");
    EXPECT_EQ(EntryText(o.handle, 1, ENTINFO_NAME), "one.txt");
    uint8_t rec[600];
    uint16_t len;
    ASSERT_EQ(EntryGetInfo(o.handle, nullptr, 1, ENTINFO_RECORD, rec, sizeof rec, &len), 0);
    EntryInfo e;
    std::memcpy(&e, rec, sizeof e);
    EXPECT_EQ(static_cast<uint32_t>(e.packedSize), 2u);  // the extended headers are not data
    EXPECT_EQ(static_cast<uint32_t>(e.attributes), 0x01u);
    EXPECT_EQ(static_cast<uint32_t>(e.methodCode), static_cast<uint32_t>(MC_LHA));
    EXPECT_EQ(static_cast<uint32_t>(e.methodVariant), 5u);
    EXPECT_EQ(EntryExtract(o.handle, nullptr, 0, dir.Path().c_str(), "z.out", 0, nullptr), 0);
    EXPECT_EQ(EntryExtract(o.handle, nullptr, 2, dir.Path().c_str(), "z.out", 0, nullptr), ERR_METHOD);
    EXPECT_EQ(ArchiveClose(o.handle), 0);
}

TEST(LhaReadDirectory, WhatEndsTheListing)
{
    TempDir dir;
    const Bytes first = LhaHeader(0, "-lh0-", "a.txt", TextBytes("aaa"));
    Bytes badSum = LhaHeader(0, "-lh0-", "b.txt", TextBytes("bbb"));
    badSum[1] ^= 0x55;
    Bytes dirEntry = LhaHeader(0, "-lhd-", "d", {});
    Bytes level2 = LhaHeader(0, "-lh0-", "c.txt", TextBytes("c"));
    level2[20] = 2;
    struct Case {
        const char* name;
        Bytes tail;
        uint32_t entries;
    } cases[] = {{"BadChecksumHidesTheRest", badSum, 1}, {"DirectoryEntryIsListed", dirEntry, 3},
                 {"HeaderLevel2", level2, 1}, {"NoEndByte", {}, 1}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes a = first;
        Append(a, c.tail);
        Append(a, first);
        Opened o = Open(dir, a);
        ASSERT_EQ(o.status, 0);
        EXPECT_EQ(Info(o.handle, ARCINFO_COUNT), std::string(c.name) == "NoEndByte" ? 2u : c.entries);
        EXPECT_EQ(ArchiveClose(o.handle), 0);
    }
    EXPECT_EQ(Open(dir, level2).status, ERR_NO_ENTRIES);
    EXPECT_EQ(Open(dir, LhaHeader(0, "-lh0-", "x", {}, {}, 7)).status, ERR_FORMAT);  // 7 bytes over
    Bytes truncated = LhaHeader(0, "-lh0-", "t.txt", TextBytes("1234567890"));
    Bytes cutHeader(truncated.begin(), truncated.begin() + 25);
    EXPECT_EQ(Open(dir, cutHeader).status, ERR_FORMAT);
    truncated.resize(33);  // the data ends early: listed, and the extraction fails
    Opened o = Open(dir, truncated);
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(EntryExtract(o.handle, nullptr, 0, dir.Path().c_str(), "t.out", 0, nullptr), ERR_CRC);
    EXPECT_EQ(ArchiveClose(o.handle), 0);
}

}  // namespace

namespace {

// Directory headers are listed as directories and the listing goes on; links are passed over.
TEST(LhaReadDirectory, DirectoryHeadersAreListedAndLinksPassedOver)
{
    TempDir dir;
    const Bytes subExt = {2, 's', 'u', 'b', 0xFF};
    const Bytes linkExt = {2, 'd', 0xFF, 'l', 'n', 'k', '|', '.', '.', 0xFF};
    Bytes a = LhaHeader(1, "-lhd-", "", {}, {subExt});           // the path only in the extended header
    Append(a, LhaHeader(0, "-lhd-", "top\\", {}));
    Append(a, LhaHeader(1, "-lhd-", "target", {}, {linkExt}));     // a link named in its directory header
    Append(a, LhaHeader(0, "-lhd-", "l0link|target", {}));
    Append(a, LhaHeader(0, "-lh0-", "after.txt", TextBytes("after")));
    Append(a, {0});
    Opened o = Open(dir, a);
    ASSERT_EQ(o.status, 0);
    ASSERT_EQ(Info(o.handle, ARCINFO_COUNT), 3u);
    EXPECT_EQ(EntryText(o.handle, 0, ENTINFO_PATH), "sub\\");
    EXPECT_EQ(EntryText(o.handle, 0, ENTINFO_NAME), "");
    EXPECT_EQ(EntryText(o.handle, 1, ENTINFO_PATH), "top\\");
    EXPECT_EQ(EntryText(o.handle, 2, ENTINFO_NAME), "after.txt");
    uint8_t rec[600];
    uint16_t len;
    ASSERT_EQ(EntryGetInfo(o.handle, nullptr, 0, ENTINFO_RECORD, rec, sizeof rec, &len), 0);
    EntryInfo e;
    std::memcpy(&e, rec, sizeof e);
    EXPECT_EQ(static_cast<uint32_t>(e.attributes & 0x10), 0x10u);
    EXPECT_EQ(static_cast<uint32_t>(e.packedSize), 0u);
    EXPECT_EQ(static_cast<uint32_t>(e.unpackedSize), 0u);
    EXPECT_EQ(static_cast<uint32_t>(e.methodCode), static_cast<uint32_t>(MC_STORED));
    const std::string dest = dir.Path() + "/dest";
    EXPECT_EQ(EntryExtract(o.handle, nullptr, 0, dest.c_str(), nullptr, 1, nullptr), 0);
    EXPECT_TRUE(std::filesystem::is_directory(dest + "/sub"));
    EXPECT_EQ(EntryExtract(o.handle, nullptr, 2, dest.c_str(), nullptr, 0, nullptr), 0);
    EXPECT_EQ(ArchiveClose(o.handle), 0);
    // Nothing named like a link was made.
    for (const auto& d : std::filesystem::recursive_directory_iterator(dest))
        EXPECT_EQ(d.path().filename().string().find('|'), std::string::npos) << d.path();
}

// A file header that carries the directory attribute but holds data is a file.
TEST(LhaReadDirectory, DirectoryAttributeWithDataIsAFile)
{
    TempDir dir;
    Bytes a = LhaHeader(0, "-lh0-", "evil.exe", TextBytes("MZ payload"));
    a[19] = 0x10;
    a[1] = static_cast<uint8_t>(a[1] - 0x20 + 0x10);  // the checksum follows the attribute byte
    Append(a, {0});
    Opened o = Open(dir, a);
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(EntryExtract(o.handle, nullptr, 0, dir.Path().c_str(), nullptr, 0, nullptr), 0);
    EXPECT_EQ(std::filesystem::file_size(dir.Path() + "/evil.exe"), 10u);
    EXPECT_EQ(ArchiveClose(o.handle), 0);
}

}  // namespace
