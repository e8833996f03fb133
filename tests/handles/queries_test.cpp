// Archive and entry queries: classes, copy rules and buffer sizes.
#include <gtest/gtest.h>

#include <cstring>

#include "support/archive_builder.h"
#include "vldunarc.h"

namespace {

class QueriesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZipSpec layout;
        layout.comment = "archive comment";
        layout.entries.push_back(ZipEntry("top.txt", TextBytes("12345")));
        layout.entries.back().comment = "entry note";
        layout.entries.back().dosTime = 0x1234;
        layout.entries.back().dosDate = 0x5678;
        layout.entries.push_back(ZipEntry("dir/file.txt", TextBytes("abc")));
        layout.entries.push_back(ZipEntry("Dir/File.txt", TextBytes("second of that name")));
        const std::string p = dir_.Write("q.zip", BuildZip(layout));
        ASSERT_EQ(ArchiveOpen(p.c_str(), &h_, 1, nullptr, 0, 0, 0), 0);
    }
    void TearDown() override { EXPECT_EQ(ArchiveClose(h_), 0); }
    TempDir dir_;
    int32_t h_ = 0;
};

TEST_F(QueriesTest, ArchiveClasses)
{
    uint32_t v = 0;
    uint16_t len = 0;
    EXPECT_EQ(ArchiveGetInfo(h_, ARCINFO_TYPE, &v, 4, &len), 0);
    EXPECT_EQ(v, static_cast<uint32_t>(ARCTYPE_ZIP));
    v = 0;
    EXPECT_EQ(ArchiveGetInfo(h_, ARCINFO_COUNT, &v, 4, &len), 0);
    EXPECT_EQ(v, 3u);  // the high half stays 0
    EXPECT_EQ(len, 2);
    EXPECT_EQ(ArchiveGetInfo(h_, ARCINFO_UNPACKED_TOTAL, &v, 4, &len), 0);
    EXPECT_EQ(v, 27u);
    v = 7;
    EXPECT_EQ(ArchiveGetInfo(h_, ARCINFO_ZERO, &v, 4, &len), 0);
    EXPECT_EQ(v, 0u);
    char c[64];
    EXPECT_EQ(ArchiveGetInfo(h_, ARCINFO_COMMENT, c, sizeof c, &len), 0);
    EXPECT_STREQ(c, "archive comment");
    EXPECT_EQ(len, 15);
    c[0] = 'x';
    EXPECT_EQ(ArchiveGetInfo(h_, ARCINFO_COMMENT, c, 1, &len), 0);
    EXPECT_EQ(c[0], '\0');
    EXPECT_EQ(len, 15);
    EXPECT_EQ(ArchiveGetInfo(h_, ARCINFO_EXTRA, c, sizeof c, &len), 0);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(ArchiveGetInfo(h_, 4, c, sizeof c, &len), ERR_PARAM);
    EXPECT_EQ(ArchiveGetInfo(h_ + 1, ARCINFO_TYPE, c, sizeof c, &len), ERR_PARAM);
}

TEST_F(QueriesTest, EntryPlainValuesNeedTheirWholeLength)
{
    char name[16];
    uint16_t len = 0;
    EXPECT_EQ(EntryGetInfo(h_, nullptr, 0, ENTINFO_NAME, name, 8, &len), 0);  // "top.txt" + NUL
    EXPECT_STREQ(name, "top.txt");
    EXPECT_EQ(EntryGetInfo(h_, nullptr, 0, ENTINFO_NAME, name, 7, &len), ERR_PARAM);
    EXPECT_EQ(len, 8);  // the size needed is reported
    uint32_t v = 0;
    EXPECT_EQ(EntryGetInfo(h_, nullptr, 0, ENTINFO_TIME_DATE, &v, 4, &len), 0);
    EXPECT_EQ(v, 0x56781234u);
    EXPECT_EQ(EntryGetInfo(h_, nullptr, 1, ENTINFO_PATH, name, sizeof name, &len), 0);
    EXPECT_STREQ(name, "dir\\");
    char comment[32];
    EXPECT_EQ(EntryGetInfo(h_, nullptr, 0, ENTINFO_COMMENT, comment, sizeof comment, &len), 0);
    EXPECT_STREQ(comment, "entry note");
    EXPECT_EQ(len, 11);
    EXPECT_EQ(EntryGetInfo(h_, nullptr, 0, ENTINFO_METHOD, nullptr, 4, &len), ERR_PARAM);  // no buffer
    for (int32_t cls : {0, 1, 4, 6, 14, 23, 40}) EXPECT_EQ(EntryGetInfo(h_, nullptr, 0, cls, &v, 4, &len), ERR_PARAM) << cls;
    EXPECT_EQ(EntryGetInfo(h_, nullptr, 3, ENTINFO_METHOD, &v, 4, &len), ERR_PARAM);
}

TEST_F(QueriesTest, LookupByNameFindsTheLastMatchIgnoringCase)
{
    uint16_t index = 99, len = 0;
    EXPECT_EQ(EntryGetInfo(h_, "DIR\\FILE.TXT", 0, ENTINFO_INDEX, &index, 2, &len), 0);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(EntryGetInfo(h_, "top.txt", 0, ENTINFO_INDEX, &index, 2, &len), 0);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(EntryGetInfo(h_, "dir/file.txt", 0, ENTINFO_INDEX, &index, 2, &len), ERR_PARAM);  // `\` only
}

TEST_F(QueriesTest, EntryRecordAndTheLocalHeaderCheck)
{
    uint8_t buf[400];
    uint16_t len = 9;
    EXPECT_EQ(EntryGetInfo(h_, nullptr, 0, ENTINFO_RECORD, buf, 302, &len), 0);
    EXPECT_EQ(len, 0);
    EntryInfo e;
    std::memcpy(&e, buf, sizeof e);
    EXPECT_EQ(static_cast<uint32_t>(e.recordLength), 302u);
    EXPECT_EQ(buf[301], 0);
    EXPECT_EQ(static_cast<uint32_t>(e.dataOffset), 0u);  // not known until the local header is checked
    EXPECT_EQ(EntryGetInfo(h_, nullptr, 1, ENTINFO_RECORD, buf, 305, &len), ERR_PARAM);
    EXPECT_EQ(EntryGetInfo(h_, nullptr, 1, ENTINFO_RECORD, buf, 306, &len), 0);
    char extra[8];
    EXPECT_EQ(EntryGetInfo(h_, nullptr, 0, ENTINFO_EXTRA, extra, sizeof extra, &len), 0);
    EXPECT_EQ(len, 0);
    uint32_t offset = 0;
    EXPECT_EQ(EntryGetInfo(h_, nullptr, 0, ENTINFO_DATA_OFFSET, &offset, 4, &len), 0);
    EXPECT_EQ(offset, 30u + 7u);  // local header and name
}

}  // namespace
