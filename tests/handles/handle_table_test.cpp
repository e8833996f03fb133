// Handle slots, shared archive records and sharing rules.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "handles/handle_table.h"
#include "host/memory.h"
#include "support/archive_builder.h"

namespace {

// Checks the process-wide handle table through the public open and close calls, and looks into its
// slots directly where the calls alone would not show the state. An open takes a slot, and the
// slot points to an archive record that may serve several handles; a close gives the slot back
// and, with the last handle, ends the use of the record. Because the table is global, each fixture
// test must close whatever it opened, and the teardown verifies that. The last test covers the
// growable array on its own, without the fixture.
class HandleTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZipSpec layout;
        layout.entries.push_back(ZipEntry("a.txt", TextBytes("alpha")));
        path_ = dir_.Write("a.zip", BuildZip(layout));
        other_ = dir_.Write("b.zip", BuildZip(layout));
    }
    void TearDown() override
    {
        // The table outlives the test, so a leaked handle would shift the slot numbers the next
        // test expects.
        EXPECT_EQ(g_handles.openCount, 0);
        EXPECT_EQ(g_handles.highWater, 0);
    }
    int32_t Open(const std::string& p, uint16_t flags = ARCHIVE_OPEN_READ)
    {
        // A successful open that failed to set the handle would return -7 and not pass for a valid
        // one. Callers tell the two kinds of result apart by sign: handles are above zero.
        int32_t h = -7;
        const int32_t st = ArchiveOpen(p.c_str(), &h, flags, nullptr, 0, 0, 0);
        return st == 0 ? h : st;
    }
    TempDir dir_;
    std::string path_, other_;
};

TEST_F(HandleTableTest, SlotsAreReusedFromTheLowestAndTheMarkDrops)
{
    // The three initialisers run from left to right, which is why the handle numbers below can be
    // fixed.
    const int32_t h1 = Open(path_), h2 = Open(other_), h3 = Open(path_);
    EXPECT_EQ(h1, 1);
    EXPECT_EQ(h2, 2);
    EXPECT_EQ(h3, 3);
    EXPECT_EQ(ArchiveClose(h2), 0);
    // Closing the middle handle leaves the mark alone, since slot 3 is still in use above it.
    EXPECT_EQ(g_handles.highWater, 3);
    EXPECT_EQ(Open(other_), 2);
    EXPECT_EQ(ArchiveClose(2), 0);
    EXPECT_EQ(ArchiveClose(h3), 0);
    EXPECT_EQ(g_handles.highWater, 1);  // the free slot 2 drops below the mark too
    EXPECT_EQ(ArchiveClose(h1), 0);
    EXPECT_EQ(Open(path_), 1);
    EXPECT_EQ(ArchiveClose(1), 0);
}

TEST_F(HandleTableTest, OpensOfOnePathShareOneRecord)
{
    const int32_t h1 = Open(path_), h2 = Open(path_);
    ASSERT_GT(h1, 0);
    ASSERT_GT(h2, 0);
    // Handles count from 1 and slots from 0, so handle 1 is slots[0].
    EXPECT_EQ(g_handles.slots[0].archive, g_handles.slots[1].archive);
    EXPECT_EQ(g_handles.slots[0].archive->handleCount, 2);
    EXPECT_EQ(ArchiveClose(h1), 0);
    uint16_t count = 0, len = 0;
    // The first close only takes handleCount from 2 to 1; the record must survive for the second
    // handle.
    EXPECT_EQ(ArchiveGetInfo(h2, ARCINFO_COUNT, &count, 2, &len), 0);  // the file stays open
    EXPECT_EQ(count, 1);
    EXPECT_EQ(ArchiveClose(h2), 0);
}

TEST_F(HandleTableTest, WriteOrExclusiveOpensRefuseSharing)
{
    // Flag 1 is read, 2 write and 4 exclusive. Both orders are tried: a write or exclusive open
    // blocks a later read, and an earlier read blocks them.
    const struct {
        uint16_t first, second;
    } cases[] = {{1, 2}, {4, 1}, {2, 1}, {1, 4}};
    for (const auto& c : cases) {
        const int32_t h = Open(path_, c.first);
        ASSERT_GT(h, 0);
        int32_t out = 99;
        EXPECT_EQ(ArchiveOpen(path_.c_str(), &out, c.second, nullptr, 0, 0, 0), ERR_SHARING);
        EXPECT_EQ(out, 99);  // the handle out is not touched
        EXPECT_EQ(ArchiveClose(h), 0);
    }
}

TEST_F(HandleTableTest, TheEleventhOpenFindsNoSlot)
{
    std::vector<int32_t> handles;
    // These opens share one record but take ten slots, so the limit counts handles and not
    // archives.
    for (int i = 0; i < 10; ++i) handles.push_back(Open(path_));
    int32_t out = 5;
    EXPECT_EQ(ArchiveOpen(other_.c_str(), &out, 1, nullptr, 0, 0, 0), ERR_NO_SLOT);
    // This failure clears the handle, while a sharing refusal leaves it as it was.
    EXPECT_EQ(out, 0);
    for (int32_t h : handles) EXPECT_EQ(ArchiveClose(h), 0);
}

TEST_F(HandleTableTest, BadArgumentsAndHandlesAreRefused)
{
    int32_t out = 3;
    EXPECT_EQ(ArchiveOpen(nullptr, &out, 1, nullptr, 0, 0, 0), ERR_PARAM);
    EXPECT_EQ(ArchiveOpen(path_.c_str(), nullptr, 1, nullptr, 0, 0, 0), ERR_PARAM);
    EXPECT_EQ(ArchiveOpen(std::string(300, 'x').c_str(), &out, 1, nullptr, 0, 0, 0), ERR_PARAM);
    EXPECT_EQ(ArchiveOpen((dir_.Path() + "/missing.zip").c_str(), &out, 1, nullptr, 0, 0, 0), -1);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(ArchiveOpen(dir_.Path().c_str(), &out, 1, nullptr, 0, 0, 0), -1);  // a directory
    // Nothing is open here. 0 and 11 lie outside the slots 1 to 10, 1 is in range but free, and
    // 65537 would look like handle 1 if cut to 16 bits.
    for (int32_t h : {0, 11, 1, -1, 65537}) EXPECT_EQ(ArchiveClose(h), ERR_PARAM) << h;
    const int32_t h = Open(path_);
    EXPECT_EQ(ArchiveClose(h), 0);
    EXPECT_EQ(ArchiveClose(h), ERR_PARAM);
}

TEST_F(HandleTableTest, ANonArchiveClosesItsFileAndReleasesTheSlot)
{
    const std::string junk = dir_.Write("junk.bin", TextBytes("Plainly not an archive at all"));
    int32_t out = 0;
    // The release of the slot is checked by the teardown, which wants no open handle and a mark of
    // 0.
    EXPECT_EQ(ArchiveOpen(junk.c_str(), &out, 1, nullptr, 0, 0, 0), ERR_NO_ENTRIES);
    EXPECT_EQ(out, 0);
}

TEST_F(HandleTableTest, HandlesOfOtherThreadsNeverShareARecord)
{
    // A shared record shares one file position, so only opens on one thread share it; the
    // sharing rules for write and exclusive opens still hold across threads.
    const int32_t h1 = Open(path_);
    ASSERT_GT(h1, 0);
    int32_t h2 = 0, refused = 0, exclusive = 0;
    // The thread is joined at once, so its results can be read below without a lock. They are
    // carried out in variables and checked on the main thread.
    std::thread([&] {
        h2 = Open(path_);
        refused = Open(path_, ARCHIVE_OPEN_WRITE);
    }).join();
    ASSERT_GT(h2, 0);
    EXPECT_EQ(refused, ERR_SHARING);
    EXPECT_NE(g_handles.slots[h1 - 1].archive, g_handles.slots[h2 - 1].archive);
    EXPECT_EQ(g_handles.slots[h1 - 1].archive->handleCount, 1);
    EXPECT_EQ(g_handles.slots[h2 - 1].archive->handleCount, 1);
    const int32_t h3 = Open(path_);  // this thread's record is shared as before
    ASSERT_GT(h3, 0);
    EXPECT_EQ(g_handles.slots[h3 - 1].archive, g_handles.slots[h1 - 1].archive);
    // A handle may be used and closed on any thread.
    EXPECT_EQ(ArchiveClose(h2), 0);
    EXPECT_EQ(ArchiveClose(h3), 0);
    EXPECT_EQ(ArchiveClose(h1), 0);
    // The opening thread has already ended when the next open runs, and its exclusive handle still
    // counts.
    std::thread([&] { exclusive = Open(other_, 4); }).join();
    ASSERT_GT(exclusive, 0);
    EXPECT_EQ(Open(other_), ERR_SHARING);
    EXPECT_EQ(ArchiveClose(exclusive), 0);
}

TEST_F(HandleTableTest, OpensAndClosesOnManyThreadsKeepTheTable)
{
    // Eight threads holding up to two handles each contend for ten slots.
    std::atomic<int> opened{0}, noSlot{0}, wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                int32_t held[2] = {0, 0};
                for (int32_t& h : held) {
                    // Both opens of a round use the same path, while the neighbouring thread uses
                    // the other one, so shared and separate records mix.
                    const int32_t r = Open((i + t) % 2 ? path_ : other_);
                    if (r > 0) {
                        h = r;
                        ++opened;
                    } else if (r == ERR_NO_SLOT) {
                        ++noSlot;
                    } else {
                        ++wrong;
                    }
                }
                for (int32_t h : held) {
                    if (h == 0) continue;
                    uint16_t count = 0, len = 0;
                    // Both archives hold one entry, so another count would mean a handle reached a
                    // damaged or foreign record.
                    if (ArchiveGetInfo(h, ARCINFO_COUNT, &count, 2, &len) != 0 || count != 1) ++wrong;
                    if (ArchiveClose(h) != 0) ++wrong;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    // Each of the 3200 attempts must have ended in a handle or in a full table.
    EXPECT_EQ(opened.load() + noSlot.load(), 8 * 200 * 2);
}

TEST(BlockArray, GrowsByHalvesAndStopsAtItsLimit)
{
    // The last argument makes each item pointer-sized. The limit still counts 4 bytes per item:
    // 15996 × 4 is 63984, just under 64000, although the pointers take more on a 64-bit build.
    void* a = BlockArrayCreate(100, 4, 3, sizeof(void*));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(BlockArrayCapacity(a), 122);
    std::vector<uint16_t> caps;
    uint32_t inserted = 0;
    for (uintptr_t i = 0;; ++i) {
        // The counter is stored as a pointer value and never dereferenced. The first one is null,
        // so a null item is valid.
        void* v = reinterpret_cast<void*>(i);
        // The array is passed by address because growing may move the block; pointers taken into
        // it earlier must not be used after an insert.
        if (BlockArrayInsert(&a, BLOCK_ARRAY_APPEND, &v) == BLOCK_ARRAY_FAIL) break;
        ++inserted;
        if (caps.empty() || caps.back() != BlockArrayCapacity(a)) caps.push_back(BlockArrayCapacity(a));
    }
    EXPECT_EQ(inserted, 15996u);
    EXPECT_EQ(caps[0], 122);
    // Half is added and rounded down: 122 + 61 is 183, and 183 + 91 is 274.
    EXPECT_EQ(caps[1], 183);
    EXPECT_EQ(caps[2], 274);
    auto** items = static_cast<void**>(a);
    EXPECT_EQ(items[0], reinterpret_cast<void*>(0));
    EXPECT_EQ(items[15995], reinterpret_cast<void*>(15995));
    void* front = reinterpret_cast<void*>(0x77);
    // A full array refuses again and stays intact, so it can still be freed.
    EXPECT_EQ(BlockArrayInsert(&a, BLOCK_ARRAY_APPEND, &front), BLOCK_ARRAY_FAIL);
    EXPECT_EQ(BlockArrayFree(a), 1);
    // The items alone take 16000 × 4 = 64000 bytes, so anything the block stores beside them
    // exceeds the limit.
    EXPECT_EQ(BlockArrayCreate(16000, 4, 3), nullptr);  // more than 64000 bytes
    void* b = BlockArrayCreate(2, 4, 2);
    uint32_t one = 1, two = 2, zero = 0;
    BlockArrayInsert(&b, BLOCK_ARRAY_APPEND, &one);
    BlockArrayInsert(&b, BLOCK_ARRAY_APPEND, &two);
    // Inserting at index 0 returns that index and moves the rest up: 1, 2 becomes 0, 1, 2.
    EXPECT_EQ(BlockArrayInsert(&b, 0, &zero), 0);
    EXPECT_EQ(static_cast<uint32_t*>(b)[0], 0u);
    EXPECT_EQ(static_cast<uint32_t*>(b)[2], 2u);
    EXPECT_EQ(BlockArrayFree(b), 1);
    EXPECT_EQ(BlockArrayFree(nullptr), 0);
}

}  // namespace
