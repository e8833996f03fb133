// The readers' extended rules, archive by archive, each opened with and without them:
// without, the outcome is the one the scanner has always had.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/records.h"
#include "handles/handle_table.h"
#include "support/archive_builder.h"
#include "support/fixtures.h"
#include "support/listing.h"
#include "vldunarc.h"

namespace {

constexpr uint16_t PLAIN = ARCHIVE_OPEN_READ;
constexpr uint16_t EXTENDED = ARCHIVE_OPEN_READ | ARCHIVE_OPEN_EXTENDED;

struct Outcome {
    int32_t status;
    std::vector<std::string> names;                    // path and name as listed
    std::vector<int32_t> extracts;                     // status of each entry's extraction
    std::vector<std::pair<int32_t, int32_t>> methods;  // method code and variant; compared only when given
    Outcome(int32_t st = 0, std::vector<std::string> n = {}, std::vector<int32_t> x = {},
            std::vector<std::pair<int32_t, int32_t>> m = {})
        : status(st), names(std::move(n)), extracts(std::move(x)), methods(std::move(m))
    {
    }
};

std::string Shown(const Outcome& o)
{
    std::string s = "status " + std::to_string(o.status) + "; entries:";
    for (size_t i = 0; i < o.names.size(); ++i) {
        s += " " + o.names[i];
        if (i < o.extracts.size()) s += "=" + std::to_string(o.extracts[i]);
        if (i < o.methods.size()) s += " (" + std::to_string(o.methods[i].first) + "/" +
                                       std::to_string(o.methods[i].second) + ")";
    }
    return s;
}

// Opens the bytes, lists every entry and extracts each one.
Outcome Read(const TempDir& dir, const Bytes& bytes, uint16_t flags)
{
    const Listing l = ListAndExtract(dir.Write("t.bin", bytes), flags, dir.Path());
    Outcome o;
    o.status = l.status;
    for (const ListedEntry& e : l.entries) {
        o.names.push_back(e.name);
        o.methods.emplace_back(e.methodCode, e.methodVariant);
        o.extracts.push_back(e.extract);
    }
    return o;
}

void ExpectOutcome(const Outcome& got, const Outcome& want)
{
    Outcome shown = got;
    if (want.methods.empty()) shown.methods.clear();
    EXPECT_EQ(Shown(shown), Shown(want));
}

Bytes T(const std::string& s) { return TextBytes(s); }

Bytes Lha(std::vector<Bytes> headers, bool endByte = true)
{
    Bytes b;
    for (const Bytes& h : headers) Append(b, h);
    if (endByte) b.push_back(0);
    return b;
}

Bytes Junk(size_t n, uint8_t seed)
{
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& c : b) {
        x = x * 1103515245u + 12345u;
        c = static_cast<uint8_t>(x >> 16);
        if (c == 0x1A || c == '-') c = 0x33;  // no markers or method ids by chance
    }
    b[0] = 0x33;
    return b;
}

ZipSpec TwoStored()
{
    ZipSpec z;
    z.entries.push_back(ZipEntry("a.txt", T("first entry's text")));
    z.entries.push_back(ZipEntry("dir/b.txt", T("second entry's text")));
    return z;
}

// An ARC entry whose stored size says `packed` though the data it carries is as given.
Bytes ArcWithPackedSize(const std::string& name, const Bytes& data, uint32_t packed)
{
    Bytes b = ArcEntry(2, name, data);
    for (int i = 0; i < 4; ++i) b[15 + i] = static_cast<uint8_t>(packed >> (8 * i));
    return b;
}

struct Case {
    const char* what;
    Bytes bytes;
    Outcome plain, extended;
};

std::vector<Case> Cases()
{
    std::vector<Case> cases;
    const Bytes alpha = T("alpha text"), beta = T("beta text, a little longer");

    cases.push_back({"LhaLevel2", Lha({LhaHeader23(2, "-lh0-", "a.txt", "sub\\", alpha),
                                       LhaHeader23(2, "-lh0-", "b.txt", "", beta)}),
                     {ERR_NO_ENTRIES}, {0, {"sub\\a.txt", "b.txt"}, {0, 0}}});
    cases.push_back({"LhaLevel3", Lha({LhaHeader23(3, "-lh0-", "a.txt", "one\\two", alpha),
                                       LhaHeader23(3, "-lh0-", "b.txt", "", beta)}),
                     {ERR_NO_ENTRIES}, {0, {"one\\two\\a.txt", "b.txt"}, {0, 0}}});
    cases.push_back({"LhaLevel2WithoutHeaderCrc", Lha({LhaHeader23(2, "-lh0-", "a.txt", "", alpha, false)}),
                     {ERR_NO_ENTRIES}, {0, {"a.txt"}, {0}}});
    // A header whose CRC fails is skipped by its size fields when the next header holds; it
    // is listed, and its data is judged by its own check value.
    cases.push_back({"LhaLevel2HeaderCrcMismatch",
                     Lha({LhaHeader23(2, "-lh0-", "a.txt", "", alpha),
                          LhaHeader23(2, "-lh0-", "b.txt", "", beta, true, 1),
                          LhaHeader23(2, "-lh0-", "c.txt", "", alpha)}),
                     {ERR_NO_ENTRIES}, {0, {"a.txt", "b.txt", "c.txt"}, {0, 0, 0}}});
    cases.push_back({"LhaLevel0WithUnixExtension", Lha({LhaHeader(0, "-lh0-", "a.txt", alpha, {}, 12)}),
                     {ERR_FORMAT}, {0, {"a.txt"}, {0}}});
    Bytes cut = LhaHeader(1, "-lh0-", "junk.txt", beta);
    cut.resize(30);  // a header that the file ends inside
    cases.push_back({"LhaJunkAfterTheLastHeader", Lha({LhaHeader(1, "-lh0-", "a.txt", alpha), cut}, false),
                     {ERR_FORMAT}, {0, {"a.txt"}, {0}}});
    Bytes tooLong = LhaHeader(1, "-lh0-", "b.txt", beta, {}, 4);  // a level-1 header longer than it may be
    cases.push_back({"LhaBadHeaderAfterTheLast", Lha({LhaHeader(0, "-lh0-", "a.txt", alpha), tooLong}),
                     {ERR_FORMAT}, {0, {"a.txt"}, {0}}});
    Bytes pe = PeStub(3000);
    Append(pe, Lha({LhaHeader(1, "-lh0-", "a.txt", alpha), LhaHeader(0, "-lh0-", "b.txt", beta)}));
    cases.push_back({"LhaBehindAWindowsProgram", pe, {ERR_NO_ENTRIES}, {0, {"a.txt", "b.txt"}, {0, 0}}});
    Bytes junkLha = Junk(777, 1);
    Append(junkLha, Lha({LhaHeader(0, "-lh0-", "a.txt", alpha)}));
    cases.push_back({"LhaBehindJunk", junkLha, {ERR_NO_ENTRIES}, {0, {"a.txt"}, {0}}});
    cases.push_back({"LarcMethods",
                     Lha({LhaHeader(0, "-lzs-", "S.TXT", alpha), LhaHeader(0, "-lz5-", "F.TXT", alpha),
                          LhaHeader(0, "-lz4-", "STORED.TXT", beta)}),
                     {ERR_NO_ENTRIES},
                     // Decoded under the extended rules: text is no valid -lzs- or -lz5- data.
                     {0, {"S.TXT", "F.TXT", "STORED.TXT"}, {ERR_CRC, ERR_CRC, 0},
                      {{MC_LARC, 0}, {MC_LARC, 5}, {MC_STORED, 0}}}});
    cases.push_back({"LhaNewLhMethods",
                     Lha({LhaHeader(1, "-lh1-", "one", alpha), LhaHeader(1, "-lh6-", "six", alpha),
                          LhaHeader23(2, "-lh7-", "seven", "", alpha)}, true),
                     {0, {"one", "six"}, {ERR_METHOD, ERR_METHOD}, {{MC_LHA, 1}, {MC_LHA, 6}}},
                     // Every one is decoded: the stand-in data fails its CRC.
                     {0, {"one", "six", "seven"}, {ERR_CRC, ERR_CRC, ERR_CRC},
                      {{MC_LHA, 1}, {MC_LHA, 6}, {MC_LHA, 7}}}});

    ZipSpec bit3 = TwoStored();
    for (ZipEntrySpec& e : bit3.entries) e.descriptor = true;
    cases.push_back({"ZipBit3ZerosInTheLocalHeader", BuildZip(bit3),
                     {0, {"a.txt", "dir\\b.txt"}, {ERR_FORMAT, ERR_FORMAT}}, {0, {"a.txt", "dir\\b.txt"}, {0, 0}}});
    ZipSpec badDescriptor = bit3;
    badDescriptor.entries[1].descriptorCrc = 0x12345678;
    cases.push_back({"ZipBit3DescriptorDisagrees", BuildZip(badDescriptor),
                     {0, {"a.txt", "dir\\b.txt"}, {ERR_FORMAT, ERR_FORMAT}},
                     {0, {"a.txt", "dir\\b.txt"}, {0, ERR_FORMAT}}});
    ZipSpec behindPe = TwoStored();
    behindPe.prefix = PeStub(5000);
    cases.push_back({"ZipBehindAWindowsProgram", BuildZip(behindPe), {ERR_NO_ENTRIES},
                     {0, {"a.txt", "dir\\b.txt"}, {0, 0}}});
    ZipSpec behindJunk = TwoStored();
    behindJunk.prefix = Junk(1024, 2);
    behindJunk.relativeOffsets = true;
    cases.push_back({"ZipBehindJunkWithItsOwnOffsets", BuildZip(behindJunk), {ERR_NO_ENTRIES},
                     {0, {"a.txt", "dir\\b.txt"}, {0, 0}}});
    ZipSpec unadjusted = TwoStored();
    unadjusted.prefix = DosStub(2048);
    unadjusted.relativeOffsets = true;
    cases.push_back({"ZipBehindADosProgramWithItsOwnOffsets", BuildZip(unadjusted),
                     {0, {"a.txt", "dir\\b.txt"}, {ERR_FORMAT, ERR_FORMAT}}, {0, {"a.txt", "dir\\b.txt"}, {0, 0}}});

    const Bytes forty = T("forty bytes of stored data, no markers!!");
    Bytes understated = ArcEntry(2, "A.TXT", alpha);
    Append(understated, ArcWithPackedSize("B.TXT", forty, 20));
    Append(understated, ArcEntry(2, "C.TXT", beta));
    Append(understated, {0x1A, 0});
    cases.push_back({"ArcSizeUnderstated", understated, {0, {"A.TXT", "B.TXT"}, {0, ERR_CRC}},
                     {0, {"A.TXT", "B.TXT", "C.TXT"}, {0, ERR_CRC, 0}}});
    Bytes overstated = ArcEntry(2, "A.TXT", alpha);
    Append(overstated, ArcWithPackedSize("B.TXT", forty, 100000));
    Append(overstated, ArcEntry(2, "C.TXT", beta));
    Append(overstated, {0x1A, 0});
    // The next header is found inside the data the damaged size claims, so C comes out; B
    // itself fails: its stored data runs far past its declared size.
    cases.push_back({"ArcSizeBeyondTheFile", overstated, {0, {"A.TXT", "B.TXT"}, {0, ERR_CRC}},
                     {0, {"A.TXT", "B.TXT", "C.TXT"}, {0, ERR_CRC, 0}}});
    Bytes damagedHeader = ArcEntry(2, "A.TXT", alpha);
    Append(damagedHeader, Junk(29 + 12, 3));
    Append(damagedHeader, ArcEntry(2, "C.TXT", beta));
    Append(damagedHeader, {0x1A, 0});
    cases.push_back({"ArcDamagedHeader", damagedHeader, {0, {"A.TXT"}, {0}}, {0, {"A.TXT", "C.TXT"}, {0, 0}}});
    Bytes nothingAfter = ArcEntry(2, "A.TXT", alpha);
    Append(nothingAfter, Junk(100, 4));
    cases.push_back({"ArcJunkAndNoHeaderAfter", nothingAfter, {0, {"A.TXT"}, {0}}, {0, {"A.TXT"}, {0}}});
    return cases;
}

TEST(ExtendedRules, EachArchiveWithAndWithoutThem)
{
    TempDir dir;
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        {
            SCOPED_TRACE("without the extended rules");
            ExpectOutcome(Read(dir, c.bytes, PLAIN), c.plain);
        }
        {
            SCOPED_TRACE("with the extended rules");
            ExpectOutcome(Read(dir, c.bytes, EXTENDED), c.extended);
        }
    }
}

TEST(ExtendedRules, LhaLevel2FieldsAndTime)
{
    TempDir dir;
    const std::string p = dir.Write("t.lzh", Lha({LhaHeader23(2, "-lh0-", "a.txt", "sub\\", T("alpha"))}));
    int32_t h = 0;
    ASSERT_EQ(ArchiveOpen(p.c_str(), &h, EXTENDED, nullptr, 0, 0, 0), 0);
    uint8_t info[1024];
    uint16_t len = 0;
    ASSERT_EQ(EntryGetInfo(h, nullptr, 0, ENTINFO_RECORD, info, sizeof info, &len), 0);
    EntryInfo e;
    std::memcpy(&e, info, sizeof e);
    const uint16_t date = e.dosDate, time = e.dosTime;
    EXPECT_EQ(date, (40 << 9) | (9 << 5) | 13);  // 1600000000: 2020-09-13 12:26:40 UTC
    EXPECT_EQ(time, (12 << 11) | (26 << 5) | 20);
    const uint32_t crc = e.crc, packed = e.packedSize, dataOffset = e.dataOffset;
    EXPECT_EQ(crc, Crc16Of(T("alpha")));
    EXPECT_EQ(packed, 5u);
    EXPECT_EQ(dataOffset, 26u + (1 + 5 + 2) + (1 + 4 + 2) + (1 + 2 + 2));
    EXPECT_EQ(ArchiveClose(h), 0);
}

TEST(ExtendedRules, ShortLevel0HeaderIsListedWithoutACheckValue)
{
    TempDir dir;
    const Bytes data = T("no CRC field for this one");
    const std::string p =
        dir.Write("t.lzh", Lha({LhaShortHeader0("-lh0-", "OLD.TXT", data), LhaHeader(0, "-lh0-", "NEW.TXT", data)}));
    int32_t h = 0;
    EXPECT_EQ(ArchiveOpen(p.c_str(), &h, PLAIN, nullptr, 0, 0, 0), ERR_NO_ENTRIES);
    ASSERT_EQ(ArchiveOpen(p.c_str(), &h, EXTENDED, nullptr, 0, 0, 0), 0);
    const ArchiveRecord* a = g_handles.slots[h - 1].archive;
    ASSERT_EQ(a->entryCount, 2);
    EXPECT_STREQ(a->entries[0]->name, "OLD.TXT");
    EXPECT_EQ(a->entries[0]->crcAbsent, 1);
    EXPECT_EQ(a->entries[0]->crc, 0u);
    EXPECT_EQ(a->entries[0]->unpackedSize, static_cast<int32_t>(data.size()));
    EXPECT_EQ(a->entries[0]->dataOffset, 2u + 20u + 7u);
    EXPECT_EQ(a->entries[1]->crcAbsent, 0);
    EXPECT_EQ(a->entries[1]->crc, Crc16Of(data));
    EXPECT_EQ(ArchiveClose(h), 0);
}

// A record read under one set of rules never serves an open under the other.
TEST(ExtendedRules, RecordsAreNotSharedAcrossTheFlag)
{
    TempDir dir;
    const std::string p = dir.Write("t.lzh", Lha({LhaHeader(0, "-lh0-", "a.txt", T("a")),
                                                  LhaHeader23(2, "-lh0-", "b.txt", "", T("b"))}));
    const uint16_t order[][4] = {{PLAIN, EXTENDED, PLAIN, EXTENDED}, {EXTENDED, PLAIN, EXTENDED, PLAIN}};
    for (const auto& flags : order) {
        int32_t h[4] = {};
        for (int i = 0; i < 4; ++i) ASSERT_EQ(ArchiveOpen(p.c_str(), &h[i], flags[i], nullptr, 0, 0, 0), 0);
        for (int i = 0; i < 4; ++i) {
            uint16_t count = 0, len = 0;
            ASSERT_EQ(ArchiveGetInfo(h[i], ARCINFO_COUNT, &count, 2, &len), 0);
            EXPECT_EQ(count, flags[i] == EXTENDED ? 2 : 1);
        }
        const ArchiveRecord* first = g_handles.slots[h[0] - 1].archive;
        const ArchiveRecord* second = g_handles.slots[h[1] - 1].archive;
        EXPECT_NE(first, second);
        EXPECT_EQ(g_handles.slots[h[2] - 1].archive, first);
        EXPECT_EQ(g_handles.slots[h[3] - 1].archive, second);
        EXPECT_EQ(first->handleCount, 2);
        EXPECT_EQ(second->handleCount, 2);
        for (int32_t x : h) EXPECT_EQ(ArchiveClose(x), 0);
    }
    // Write or exclusive access still refuses any second open of the path.
    int32_t a = 0, b = 0;
    ASSERT_EQ(ArchiveOpen(p.c_str(), &a, ARCHIVE_OPEN_EXCLUSIVE, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(ArchiveOpen(p.c_str(), &b, EXTENDED, nullptr, 0, 0, 0), ERR_SHARING);
    EXPECT_EQ(ArchiveClose(a), 0);
    EXPECT_EQ(g_handles.openCount, 0);
}

struct Offered {
    std::vector<std::string> paths;
    std::vector<std::string> data;
};

int32_t VLD_CALL ExtractEverything(int32_t status, uint32_t, HostEntryInfo* info, uintptr_t user)
{
    auto& o = *reinterpret_cast<Offered*>(user);
    if (status == SCAN_ENTRY) {
        o.paths.push_back(info->entryPath);
        return SCAN_EXTRACT;
    }
    if (status == SCAN_EXTRACTED) {
        const Bytes b = ReadFileBytes(info->filePath);
        o.data.emplace_back(b.begin(), b.end());
    }
    return SCAN_SKIP;
}

// The scanner is shown what the library can read: a level-2 archive and a -lh1- entry
// (read only by the extended rules) reach it, with the entry's stored path.
TEST(ExtendedRules, ZipProcessFileUsesThem)
{
    TempDir dir;
    const std::string p = dir.Write("t.lzh", Lha({LhaHeader23(2, "-lh0-", "a.txt", "sub\\", T("payload"))}));
    Offered o;
    ScanRequest req{};
    req.archivePath = p.c_str();
    req.callback = ExtractEverything;
    req.userData = reinterpret_cast<uintptr_t>(&o);
    EXPECT_EQ(ZipProcessFile(&req), ZPF_OK);
    ASSERT_EQ(o.paths.size(), 1u);
    EXPECT_EQ(o.paths[0], "sub\\a.txt");
    ASSERT_EQ(o.data.size(), 1u);
    EXPECT_EQ(o.data[0], "payload");
}

}  // namespace
