// LHA archives with one header the plain rules do not take, among good ones: without the
// extended rules each keeps its old outcome; the scan driver, which reads by them, is offered
// every entry and gets its data, or is told the entry failed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/archive_io.h"
#include "base/records.h"
#include "formats/readers.h"
#include "handles/handle_table.h"
#include "support/archive_builder.h"
#include "support/fixtures.h"
#include "support/listing.h"
#include "vldunarc.h"

namespace {

Bytes T(const std::string& s) { return TextBytes(s); }

Bytes Cat(const std::vector<Bytes>& parts)
{
    Bytes b;
    for (const Bytes& p : parts) Append(b, p);
    return b;
}

// The level-0/1 checksum over the header's bytes from offset 2, after a field was changed.
void FixSum(Bytes& h)
{
    uint8_t sum = 0;
    for (int i = 2; i < h[0] + 2; ++i) sum = static_cast<uint8_t>(sum + h[i]);
    h[1] = sum;
}

Bytes WithLevel(Bytes h, uint8_t level)
{
    h[20] = level;
    FixSum(h);
    return h;
}

Bytes BadSum(Bytes h)
{
    h[1] ^= 0x55;
    return h;
}

// A level-2 header given another level byte; its header CRC is left as it was.
Bytes Level23As(Bytes h, uint8_t level)
{
    h[20] = level;
    return h;
}

// The plain outcome: open status, each entry's path and name and its extraction status.
struct Plain {
    int32_t status;
    std::vector<std::pair<std::string, int32_t>> entries;
};

Plain ReadPlain(const TempDir& dir, const std::string& path)
{
    const Listing l = ListAndExtract(path, ARCHIVE_OPEN_READ, dir.Path());
    Plain o{l.status, {}};
    for (const ListedEntry& e : l.entries) o.entries.emplace_back(e.name, e.extract);
    return o;
}

// What the scanner saw of one entry: its path, then the data it got or the status it was told.
struct Seen {
    std::string path;
    std::string data;     // when extracted
    int32_t failed = 0;   // the entry's status when it was reported failed
    bool operator==(const Seen& o) const { return path == o.path && data == o.data && failed == o.failed; }
};

std::string Shown(const std::vector<Seen>& v)
{
    std::string s;
    for (const Seen& e : v)
        s += "[" + e.path + (e.failed ? " failed " + std::to_string(e.failed) : " = \"" + e.data + "\"") + "] ";
    return s;
}

int32_t VLD_CALL ExtractAll(int32_t status, uint32_t, HostEntryInfo* info, uintptr_t user)
{
    auto& seen = *reinterpret_cast<std::vector<Seen>*>(user);
    if (status == SCAN_END) return 0;
    if (status == SCAN_ENTRY) {
        seen.push_back({info->entryPath, "", 0});
        return SCAN_EXTRACT;
    }
    if (seen.empty()) return SCAN_STOP;  // a result for an entry never offered
    if (status == SCAN_EXTRACTED) {
        const Bytes b = ReadFileBytes(info->filePath);
        seen.back().data.assign(b.begin(), b.end());
    } else {
        seen.back().failed = info->entryStatus != 0 ? info->entryStatus : -1;
    }
    return SCAN_SKIP;
}

struct Case {
    const char* what;
    Bytes bytes;
    Plain plain;
    std::vector<Seen> scanned;  // every entry in order, ZPF_OK
};

std::vector<Case> Cases()
{
    const Bytes alpha = T("alpha payload"), beta = T("beta payload, longer"), gamma = T("gamma payload");
    const Bytes a = LhaHeader(0, "-lh0-", "a.txt", alpha);
    const Bytes c = LhaHeader(1, "-lh0-", "c.txt", gamma);
    const Bytes end = {0};
    const Plain onlyA{0, {{"a.txt", 0}}};
    const Seen seenA{"a.txt", "alpha payload"}, seenC{"c.txt", "gamma payload"};
    const Bytes dirExt = {2, 's', 'u', 'b', 0xFF};
    std::vector<Case> cases;

    // Headers whose check fails: passed over by their size fields, listed, and their data
    // judged by its own check value (intact here, so it reaches the scanner).
    cases.push_back({"BadChecksumLevel0", Cat({a, BadSum(LhaHeader(0, "-lh0-", "b.txt", beta)), c, end}), onlyA,
                     {seenA, {"b.txt", "beta payload, longer"}, seenC}});
    // At level 1 the extended headers are counted in the stored size; their types are not
    // taken from a damaged header, so the directory is left out.
    cases.push_back({"BadChecksumLevel1WithExtendedHeaders",
                     Cat({a, BadSum(LhaHeader(1, "-lh0-", "b.txt", beta, {dirExt, {0x40, 0x20, 0}})), c, end}), onlyA,
                     {seenA, {"b.txt", "beta payload, longer"}, seenC}});
    cases.push_back({"Level2HeaderCrcFails", Cat({a, LhaHeader23(2, "-lh0-", "b.txt", "sub\\", beta, true, 1), c, end}),
                     onlyA, {seenA, {"sub\\b.txt", "beta payload, longer"}, seenC}});
    // A damaged header whose stored CRC no longer matches its data: reported failed.
    Bytes badCrc = LhaHeader(0, "-lh0-", "b.txt", beta);
    badCrc[22 + 5] ^= 1;
    cases.push_back({"BadChecksumAndDataCrc", Cat({a, BadSum(badCrc), c, end}), onlyA,
                     {seenA, {"b.txt", "", ERR_CRC}, seenC}});
    // Levels no archiver defines, in either layout a level may have.
    cases.push_back({"Level7InTheLevel0Layout", Cat({a, WithLevel(LhaHeader(0, "-lh0-", "b.txt", beta), 7), c, end}),
                     onlyA, {seenA, {"b.txt", "beta payload, longer"}, seenC}});
    cases.push_back({"Level5InTheLevel2Layout", Cat({a, Level23As(LhaHeader23(2, "-lh0-", "b.txt", "", beta), 5), c, end}),
                     onlyA, {seenA, {"unnamed-1", "beta payload, longer"}, seenC}});
    // Methods: PMarc's stored -pm0- and LArc's -lz4- are decoded, other ids are listed and refused.
    cases.push_back({"Pm0IsStored", Cat({a, LhaHeader(0, "-pm0-", "b.txt", beta), c, end}), onlyA,
                     {seenA, {"b.txt", "beta payload, longer"}, seenC}});
    cases.push_back({"Lz4IsStored", Cat({a, LhaHeader(1, "-lz4-", "b.txt", beta), c, end}), onlyA,
                     {seenA, {"b.txt", "beta payload, longer"}, seenC}});
    cases.push_back({"Pm2IsListedAndRefused", Cat({a, LhaHeader(0, "-pm2-", "b.txt", beta), c, end}), onlyA,
                     {seenA, {"b.txt", "", ERR_METHOD}, seenC}});
    cases.push_back({"UnknownLhIdIsListedAndRefused", Cat({a, LhaHeader(1, "-lhx-", "b.txt", beta), c}), onlyA,
                     {seenA, {"b.txt", "", ERR_METHOD}, seenC}});
    // Headers malformed after good entries, which the plain rules refuse with the archive.
    // An extended header of only its type and the next size holds no data (as peers read it).
    cases.push_back({"Level1ExtendedHeaderWithoutData",
                     Cat({a, LhaHeader(1, "-lh0-", "b.txt", beta, {{0x7F}}), c, end}), {ERR_FORMAT, {}},
                     {seenA, {"b.txt", "beta payload, longer"}, seenC}});
    Bytes shortExt = LhaHeader(1, "-lh0-", "b.txt", beta, {{0x7F}});
    shortExt[shortExt[0]] = 2;  // the first extended header's size, the base header's last field
    FixSum(shortExt);
    cases.push_back({"Level1ExtendedHeaderTooShort", Cat({a, shortExt, c, end}), {ERR_FORMAT, {}},
                     // The chain does not hold: the data is taken from the end of the base
                     // header, extended header included, and fails its check.
                     {seenA, {"b.txt", "", ERR_CRC}, seenC}});
    cases.push_back({"NulInALevel1DirectoryHeader",
                     Cat({a, LhaHeader(1, "-lh0-", "b.txt", beta, {{2, 's', 'u', 0, 'b', 0xFF}}), c, end}),
                     {ERR_FORMAT, {}}, {seenA, {"su\\b.txt", "beta payload, longer"}, seenC}});
    cases.push_back({"NulFirstInALevel1DirectoryHeader",
                     Cat({a, LhaHeader(1, "-lh0-", "sub\\b.txt", beta, {{2, 0, 'x', 0xFF}}), c, end}),
                     {ERR_FORMAT, {}}, {seenA, {"b.txt", "beta payload, longer"}, seenC}});
    // Names the reader cannot keep.
    cases.push_back({"FirstNameStartsWithNul", Cat({LhaHeader(0, "-lh0-", std::string("\0b.txt", 6), beta), c, end}),
                     {ERR_FORMAT, {}}, {{"unnamed-0", "beta payload, longer"}, seenC}});
    cases.push_back({"EmptyNameInADirectory", Cat({a, LhaHeader(1, "-lh0-", "", beta, {dirExt}), c, end}),
                     {ERR_FORMAT, {}}, {seenA, {"sub\\unnamed-1", "beta payload, longer"}, seenC}});
    const std::string longName(300, 'n');
    cases.push_back({"Level2NameCutToTheLimit", Cat({a, LhaHeader23(2, "-lh0-", longName, "", beta), c, end}), onlyA,
                     {seenA, {std::string(259, 'n'), "beta payload, longer"}, seenC}});
    // A first header whose size and checksum bytes read "MZ": the DOS-program reading fails.
    Bytes mz = LhaHeader(0, "-lh0-", std::string(0x4D - 22, 'm'), alpha);
    mz[19] = static_cast<uint8_t>(mz[19] + 0x5A - mz[1]);  // the attribute byte brings the sum to 'Z'
    FixSum(mz);
    EXPECT_EQ(mz[0], 'M');
    EXPECT_EQ(mz[1], 'Z');
    cases.push_back({"FirstHeaderReadsMZ", Cat({mz, c, end}), {ERR_FORMAT, {}},
                     {{std::string(0x4D - 22, 'm'), "alpha payload"}, seenC}});
    // Where the size fields lead to no header, the listing ends with the good entries.
    Bytes wrongSize = BadSum(LhaHeader(0, "-lh0-", "b.txt", beta));
    wrongSize[7] ^= 0x40;
    cases.push_back({"DamagedHeaderLeadingNowhere", Cat({a, wrongSize, Bytes(100, 0x33)}), onlyA, {seenA}});
    cases.push_back({"DamagedLastHeader", Cat({a, BadSum(LhaHeader(0, "-lh0-", "b.txt", beta)), end}), onlyA,
                     {seenA}});
    return cases;
}

TEST(LhaCompleteness, PlainOutcomeAndEverythingOfferedToTheScanner)
{
    TempDir dir;
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.Write("t.lzh", c.bytes);
        const Plain plain = ReadPlain(dir, path);
        EXPECT_EQ(plain.status, c.plain.status);
        EXPECT_EQ(plain.entries, c.plain.entries);

        std::vector<Seen> seen;
        ScanRequest req{};
        req.archivePath = path.c_str();
        req.callback = ExtractAll;
        req.userData = reinterpret_cast<uintptr_t>(&seen);
        EXPECT_EQ(ZipProcessFile(&req), ZPF_OK);
        EXPECT_EQ(Shown(seen), Shown(c.scanned));
    }
}

// The method an entry is listed with under the extended rules.
TEST(LhaCompleteness, MethodsOfEntriesTheExtendedRulesAdd)
{
    TempDir dir;
    const Bytes data = T("stored data");
    const std::string path =
        dir.Write("t.lzh", Cat({LhaHeader(0, "-pm0-", "p0", data), LhaHeader(0, "-pm2-", "p2", data),
                                WithLevel(LhaHeader(0, "-lh5-", "l5", data), 9), LhaHeader(0, "-lhx-", "lx", data),
                                {0}}));
    int32_t h = 0;
    ASSERT_EQ(ArchiveOpen(path.c_str(), &h, ARCHIVE_OPEN_READ | ARCHIVE_OPEN_EXTENDED, nullptr, 0, 0, 0), 0);
    const std::pair<int32_t, uint16_t> want[] = {{MC_STORED, 0}, {MC_UNSUPPORTED, 0}, {MC_LHA, 5}, {MC_UNSUPPORTED, 0}};
    uint16_t count = 0, len = 0;
    ASSERT_EQ(ArchiveGetInfo(h, ARCINFO_COUNT, &count, 2, &len), 0);
    ASSERT_EQ(count, 4);
    for (uint16_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        uint8_t info[1024];
        ASSERT_EQ(EntryGetInfo(h, nullptr, i, ENTINFO_RECORD, info, sizeof info, &len), 0);
        EntryInfo e;
        std::memcpy(&e, info, sizeof e);
        EXPECT_EQ(static_cast<int32_t>(e.methodCode), want[i].first);
        EXPECT_EQ(static_cast<uint16_t>(e.methodVariant), want[i].second);
    }
    EXPECT_EQ(ArchiveClose(h), 0);
}

// The archive's end, for the search of another archive after it: after the zero byte that
// ends the headers, else after the last entry's data (including entries passed over).
TEST(LhaCompleteness, ArchiveEndIsWhereTheLastByteEnds)
{
    TempDir dir;
    const Bytes a = LhaHeader(0, "-lh0-", "a.txt", T("alpha")), b = LhaHeader(1, "-lh0-", "b.txt", T("beta"));
    const Bytes junk(64, 0x33);
    struct EndCase {
        const char* what;
        Bytes bytes;
        uint32_t end;
    } cases[] = {
        {"ZeroByteAndJunk", Cat({a, b, {0}, junk}), static_cast<uint32_t>(a.size() + b.size() + 1)},
        {"NoZeroByte", Cat({a, b, junk}), static_cast<uint32_t>(a.size() + b.size())},
        {"EndOfFile", Cat({a, b}), static_cast<uint32_t>(a.size() + b.size())},
        {"LastEntryPassedOver", Cat({a, BadSum(b), a, {0}}), static_cast<uint32_t>(2 * a.size() + b.size() + 1)},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.Write("t.lzh", c.bytes);
        int32_t h = 0;
        ASSERT_EQ(ArchiveOpen(path.c_str(), &h, ARCHIVE_OPEN_READ | ARCHIVE_OPEN_EXTENDED, nullptr, 0, 0, 0), 0);
        EXPECT_EQ(g_handles.slots[h - 1].archive->archiveEnd, c.end);
        EXPECT_EQ(ArchiveClose(h), 0);
    }
}

// A second archive read into the same record: the entries of the first stay, and a reading
// that fails drops only its own.
TEST(LhaCompleteness, ASecondArchiveKeepsTheEntriesBeforeIt)
{
    TempDir dir;
    const Bytes first = Cat({LhaHeader(0, "-lh0-", "one.txt", T("one")), {0}});
    const Bytes second = Cat({LhaHeader(0, "-lh0-", "two.txt", T("two")), LhaHeader(0, "-lh0-", "three.txt", T("3")), {0}});
    const Bytes junk(40, 0x33);
    const std::string path = dir.Write("t.lzh", Cat({first, second, junk}));
    int32_t h = 0;
    ASSERT_EQ(ArchiveOpen(path.c_str(), &h, ARCHIVE_OPEN_READ | ARCHIVE_OPEN_EXTENDED, nullptr, 0, 0, 0), 0);
    HandleSlot* slot = &g_handles.slots[h - 1];
    ArchiveRecord* a = slot->archive;
    const uint16_t before = a->entryCount;  // the first archive's, and any the library found after it
    ASSERT_GE(before, 1);
    const std::string firstName = a->entries[0]->name;

    struct Run {
        const char* what;
        uint32_t start;
        int32_t status;
        uint16_t added;
    } runs[] = {{"AtJunk", static_cast<uint32_t>(first.size() + second.size()), ERR_NO_ENTRIES, 0},
                {"AtTheSecondArchive", static_cast<uint32_t>(first.size()), 0, 2}};
    for (const Run& r : runs) {
        SCOPED_TRACE(r.what);
        const uint16_t count = a->entryCount;
        a->partFirst = count;
        a->archiveStart = r.start;
        ASSERT_EQ(SeekTo(a->file, static_cast<int32_t>(r.start), 0), static_cast<int32_t>(r.start));
        EXPECT_EQ(LhaReadDirectory(slot), r.status);
        ASSERT_EQ(a->entryCount, count + r.added);
        EXPECT_EQ(a->entries[0]->name, firstName);
        if (r.added) {
            EXPECT_STREQ(a->entries[count]->name, "two.txt");
            EXPECT_STREQ(a->entries[count + 1]->name, "three.txt");
            EXPECT_EQ(a->archiveEnd, first.size() + second.size());
        }
    }
    EXPECT_EQ(ArchiveClose(h), 0);
}

}  // namespace
