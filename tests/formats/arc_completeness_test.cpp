// ARC archives whose every entry must reach the caller: what follows the good entries (padding,
// junk, a missing end marker, a failing PAK block), headers whose data the file cannot hold,
// an empty archive in front of another, and what only the extended rules read. Each case is
// opened through the handle API without the extended rules and walked by the scan driver,
// which must offer every payload or report it failed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/archive_io.h"
#include "base/records.h"
#include "formats/readers.h"
#include "handles/handle_table.h"
#include "support/archive_builder.h"
#include "support/fixtures.h"
#include "vldunarc.h"

namespace {

Bytes T(const std::string& s) { return TextBytes(s); }
const Bytes END = {0x1A, 0};

const Bytes ALPHA = T("alpha: the first entry's text");
const Bytes BETA = T("beta: the second payload");
const Bytes GAMMA = T("gamma, third and last");

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const Bytes& p : parts) Append(b, p);
    return b;
}

Bytes Fill(size_t n, uint8_t byte) { return Bytes(n, byte); }

// Bytes without a marker, a method id or a signature in them by chance.
Bytes Junk(size_t n, uint8_t seed)
{
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 7;
    for (uint8_t& c : b) {
        x = x * 1103515245u + 12345u;
        c = static_cast<uint8_t>(x >> 16);
        if (c == 0x1A || c == 0x00 || c == '-' || c == 'P' || c == 0xFE) c = 0x33;
    }
    return b;
}

// An ARC header whose sizes say `declared` bytes, with `present` of them in the file.
Bytes ArcCut(uint8_t method, const std::string& name, uint32_t declared, size_t present)
{
    Bytes data(present, 'q');
    Bytes b = ArcEntry(method, name, data, declared);
    for (int i = 0; i < 4; ++i) b[15 + i] = static_cast<uint8_t>(declared >> (8 * i));
    return b;
}

Bytes Zip(const std::string& name, const Bytes& data)
{
    ZipSpec z;
    z.entries.push_back(ZipEntry(name, data));
    return BuildZip(z);
}

Bytes Lha(const std::string& name, const Bytes& data)
{
    Bytes b = LhaHeader(0, "-lh0-", name, data);
    b.push_back(0);
    return b;
}

// What the handle API gives without the extended rules.
struct Plain {
    int32_t status;
    int32_t type = 0;                   // ARCTYPE_ when opened
    std::vector<std::string> entries = {};  // "path=extraction status"
};

std::string Shown(const Plain& p)
{
    std::string s = "status " + std::to_string(p.status);
    if (p.status == 0) s += " type " + std::to_string(p.type);
    for (const std::string& e : p.entries) s += " | " + e;
    return s;
}

Plain ReadPlain(const TempDir& dir, const Bytes& bytes)
{
    const std::string p = dir.Write("plain.arc", bytes);
    Plain o{0};
    int32_t h = 0;
    o.status = ArchiveOpen(p.c_str(), &h, ARCHIVE_OPEN_READ, nullptr, 0, 0, 0);
    if (o.status != 0) return o;
    uint16_t count = 0, len = 0;
    ArchiveGetInfo(h, ARCINFO_TYPE, &o.type, 4, &len);
    ArchiveGetInfo(h, ARCINFO_COUNT, &count, 2, &len);
    for (uint16_t i = 0; i < count; ++i) {
        uint8_t info[1024] = {};
        EntryGetInfo(h, nullptr, i, ENTINFO_RECORD, info, sizeof info, &len);
        const std::string path(reinterpret_cast<const char*>(info) + offsetof(EntryInfo, path));
        const std::string name(reinterpret_cast<const char*>(info) + offsetof(EntryInfo, name));
        const int32_t st = EntryExtract(h, nullptr, i, dir.Path().c_str(), "x.out", 0, nullptr);
        std::remove((dir.Path() + "/x.out").c_str());
        o.entries.push_back(path + name + "=" + std::to_string(st));
    }
    EXPECT_EQ(ArchiveClose(h), 0);
    return o;
}

// What the scan driver offers the scanner, which asks for every entry.
struct Driver {
    int32_t result;
    std::vector<std::string> offers = {};  // "path 'content'" or "path failed STATUS"
};

std::string Shown(const Driver& d)
{
    std::string s = "result " + std::to_string(d.result);
    for (const std::string& o : d.offers) s += " | " + o;
    return s;
}

int32_t VLD_CALL TakeEverything(int32_t status, uint32_t, HostEntryInfo* info, uintptr_t user)
{
    auto& offers = *reinterpret_cast<std::vector<std::string>*>(user);
    if (status == SCAN_ENTRY) {
        offers.push_back(info->entryPath);
        return SCAN_EXTRACT;
    }
    if (status == SCAN_EXTRACTED) {
        const Bytes b = ReadFileBytes(info->filePath);
        offers.back() += " '" + std::string(b.begin(), b.end()) + "'";
    } else if (status == SCAN_FAILED) {
        offers.back() += " failed " + std::to_string(info->entryStatus);
    }
    return SCAN_SKIP;
}

Driver Scan(const TempDir& dir, const Bytes& bytes)
{
    const std::string p = dir.Write("scan.arc", bytes);
    Driver d{0, {}};
    ScanRequest req{};
    req.archivePath = p.c_str();
    req.callback = TakeEverything;
    req.userData = reinterpret_cast<uintptr_t>(&d.offers);
    d.result = ZipProcessFile(&req);
    return d;
}

std::string Ok(const std::string& path, const Bytes& data) { return path + " '" + std::string(data.begin(), data.end()) + "'"; }
std::string Failed(const std::string& path, int32_t st) { return path + " failed " + std::to_string(st); }
std::string Listed(const std::string& path, int32_t st) { return path + "=" + std::to_string(st); }

struct Case {
    const char* what;
    Bytes bytes;
    Plain plain;
    Driver driver;
};

void RunCases(const std::vector<Case>& cases)
{
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Shown(ReadPlain(dir, c.bytes)), Shown(c.plain)) << "through ArchiveOpen";
        EXPECT_EQ(Shown(Scan(dir, c.bytes)), Shown(c.driver)) << "through ZipProcessFile";
    }
}

const Bytes A = ArcEntry(2, "A.TXT", ALPHA);
const Bytes B = ArcEntry(2, "B.TXT", BETA);
const Bytes C = ArcEntry(2, "C.TXT", GAMMA);
const std::vector<std::string> AB_LISTED = {Listed("A.TXT", 0), Listed("B.TXT", 0)};
const std::vector<std::string> AB_OFFERED = {Ok("A.TXT", ALPHA), Ok("B.TXT", BETA)};

// Up to the next 128-byte record with 0x1A, as CP/M transfers leave an archive.
Bytes PaddedToARecord(Bytes b)
{
    b.resize((b.size() / 128 + 1) * 128, 0x1A);
    return b;
}

TEST(ArcReadDirectory, EmptyArchiveIsOneOnlyBeforePadding)
{
    RunCases({
        {"EndMarkerThenPadding", Cat({END, Fill(40, 0x1A), Fill(20, 0)}), {0, ARCTYPE_ARC}, {ZPF_OK}},
        {"EmptyPakThenPadding", Cat({END, {0xFE, 0}, Fill(9, 0)}), {0, ARCTYPE_PAK}, {ZPF_OK}},
        // Two bytes 0x1A, 0 in front of another archive are no archive of their own.
        {"EndMarkerBeforeZip", Cat({END, Zip("a.txt", ALPHA)}), {ERR_NO_ENTRIES}, {ZPF_OK, {Ok("a.txt", ALPHA)}}},
        {"EmptyPakBeforeZip", Cat({END, {0xFE, 0}, Zip("a.txt", ALPHA)}), {ERR_NO_ENTRIES},
         {ZPF_OK, {Ok("a.txt", ALPHA)}}},
        {"EndMarkerBeforeLha", Cat({END, Lha("b.txt", BETA)}), {ERR_NO_ENTRIES}, {ZPF_OK, {Ok("b.txt", BETA)}}},
        {"EndMarkerBeforeJunk", Cat({END, Junk(64, 1)}), {ERR_NO_ENTRIES}, {ZPF_NOT_OPENED}},
        {"EmptyPakWithAFailingRecord", Cat({END, PakRecord(1, 1, "no such entry"), {0xFE, 0}}), {ERR_NO_ENTRIES},
         {ZPF_NOT_OPENED}},
    });
}

// An LHA archive whose first header is 26 bytes long with header sum 0 starts with 1A 00,
// the ARC end marker: it is an LHA archive all the same.
TEST(ArcReadDirectory, LhaArchiveThatStartsLikeAnEndMarkerIsLha)
{
    TempDir dir;
    struct Shape {
        int level;
        size_t nameLength;
    } shapes[] = {{0, 4}, {1, 1}};
    for (const Shape& s : shapes) {
        SCOPED_TRACE("level " + std::to_string(s.level));
        Bytes lha, data;
        for (int i = 0; i < 100000 && (lha.empty() || lha[1] != 0); ++i) {  // a name and data whose sum is 0
            std::string name(s.nameLength, 'a');
            for (size_t k = 0; k < s.nameLength; ++k) name[k] = static_cast<char>('a' + (i >> (4 * k)) % 16);
            data = T("payload " + std::to_string(i));
            lha = LhaHeader(s.level, "-lh0-", name, data);
        }
        ASSERT_EQ(lha[0], 0x1A);
        ASSERT_EQ(lha[1], 0);
        lha.push_back(0);
        const std::string name(reinterpret_cast<const char*>(&lha[22]), s.nameLength);
        Plain want{0, ARCTYPE_LHA, {Listed(name, 0)}};
        EXPECT_EQ(Shown(ReadPlain(dir, lha)), Shown(want));
        Driver shown{ZPF_OK, {Ok(name, data)}};
        EXPECT_EQ(Shown(Scan(dir, lha)), Shown(shown));
    }
}

TEST(ArcReadDirectory, WhatFollowsTheGoodEntriesEndsTheListing)
{
    const Bytes missing = PakRecord(1, 3, "for an entry that is not there");
    Bytes pastTheEnd = PakRecord(1, 1, "c");
    pastTheEnd[4] = 0xFF, pastTheEnd[5] = 0xFF, pastTheEnd[6] = 0xFF;  // the record's length
    const Bytes ab = Cat({A, B});
    const Bytes abEnd = Cat({A, B, END});
    RunCases({
        // The last "header" is 0x1A bytes with a size of 437 MB: no entry.
        {"PaddingToARecord", PaddedToARecord(ab), {0, ARCTYPE_ARC, AB_LISTED}, {ZPF_OK, AB_OFFERED}},
        {"PaddingShorterThanAHeader", Cat({ab, Fill(5, 0x1A)}), {0, ARCTYPE_ARC, AB_LISTED}, {ZPF_OK, AB_OFFERED}},
        {"NulPadding", Cat({ab, Fill(50, 0)}), {0, ARCTYPE_ARC, AB_LISTED}, {ZPF_OK, AB_OFFERED}},
        {"Junk", Cat({ab, Junk(100, 2)}), {0, ARCTYPE_ARC, AB_LISTED}, {ZPF_OK, AB_OFFERED}},
        {"NoEndMarker", ab, {0, ARCTYPE_ARC, AB_LISTED}, {ZPF_OK, AB_OFFERED}},
        {"ForeignByteForTheMarker", Cat({ab, {0x1B, 0}}), {0, ARCTYPE_ARC, AB_LISTED}, {ZPF_OK, AB_OFFERED}},
        {"EndMarkerThenPadding", PaddedToARecord(abEnd), {0, ARCTYPE_ARC, AB_LISTED}, {ZPF_OK, AB_OFFERED}},
        // A PAK block that fails keeps the records read whole before it; one that fails at
        // its first record is no PAK block.
        {"PakRecordForAMissingEntry", Cat({abEnd, missing, {0xFE, 0}}), {0, ARCTYPE_ARC, AB_LISTED},
         {ZPF_OK, AB_OFFERED}},
        {"PakPathForTheArchive", Cat({abEnd, PakRecord(2, 0, "DIR"), {0xFE, 0}}), {0, ARCTYPE_ARC, AB_LISTED},
         {ZPF_OK, AB_OFFERED}},
        {"PakRecordPastTheEnd", Cat({abEnd, pastTheEnd}), {0, ARCTYPE_ARC, AB_LISTED}, {ZPF_OK, AB_OFFERED}},
        {"PakBlockWithoutItsClose", Cat({abEnd, PakRecord(2, 2, "SUB")}), {0, ARCTYPE_PAK,
         {Listed("A.TXT", 0), Listed("SUB\\B.TXT", 0)}}, {ZPF_OK, {Ok("A.TXT", ALPHA), Ok("SUB\\B.TXT", BETA)}}},
        // A path with a NUL inside is refused whole: it does not stay cut at the NUL.
        {"PakPathWithANul", Cat({abEnd, PakRecord(2, 2, "SUB"), PakRecord(2, 1, std::string("D\0X", 3)), {0xFE, 0}}),
         {0, ARCTYPE_PAK, {Listed("A.TXT", 0), Listed("SUB\\B.TXT", 0)}},
         {ZPF_OK, {Ok("A.TXT", ALPHA), Ok("SUB\\B.TXT", BETA)}}},
    });
}

TEST(ArcReadDirectory, HeaderWhoseDataRunsPastTheEnd)
{
    const Bytes cut = ArcCut(2, "C.TXT", 1000, 10);
    Bytes unnamed = ArcCut(2, "C.TXT", 1000, 10);
    unnamed[2] = 0x01;  // a control byte in the name
    Bytes noName = ArcCut(2, "", 1000, 10);
    Bytes crunched = ArcCut(8, "C.TXT", 5000, 30);
    crunched[29] = 12;  // the code width the data starts with
    RunCases({
        {"CutShortAfterEntries", Cat({A, cut}), {0, ARCTYPE_ARC, {Listed("A.TXT", 0), Listed("C.TXT", ERR_CRC)}},
         {ZPF_OK, {Ok("A.TXT", ALPHA), Failed("C.TXT", ERR_CRC)}}},
        {"CutShortAlone", cut, {0, ARCTYPE_ARC, {Listed("C.TXT", ERR_CRC)}}, {ZPF_OK, {Failed("C.TXT", ERR_CRC)}}},
        {"CutShortCrunched", Cat({A, crunched}),
         {0, ARCTYPE_ARC, {Listed("A.TXT", 0), Listed("C.TXT", ERR_CRC)}},
         {ZPF_OK, {Ok("A.TXT", ALPHA), Failed("C.TXT", ERR_CRC)}}},
        {"NoPrintableName", Cat({A, unnamed}), {0, ARCTYPE_ARC, {Listed("A.TXT", 0)}}, {ZPF_OK, {Ok("A.TXT", ALPHA)}}},
        {"NoName", Cat({A, noName}), {0, ARCTYPE_ARC, {Listed("A.TXT", 0)}}, {ZPF_OK, {Ok("A.TXT", ALPHA)}}},
        {"NoArcMethod", Cat({A, ArcCut(0x30, "C.TXT", 1000, 10)}), {0, ARCTYPE_ARC, {Listed("A.TXT", 0)}},
         {ZPF_OK, {Ok("A.TXT", ALPHA)}}},
        {"SizeOf2GB", Cat({A, ArcCut(2, "C.TXT", 0x80000000u, 10)}), {0, ARCTYPE_ARC, {Listed("A.TXT", 0)}},
         {ZPF_OK, {Ok("A.TXT", ALPHA)}}},
        {"NoPrintableNameAlone", unnamed, {ERR_NO_ENTRIES}, {ZPF_NOT_OPENED}},
    });
}

TEST(ArcReadDirectory, WhatOnlyTheExtendedRulesRead)
{
    const int32_t unsupported = ERR_METHOD;
    RunCases({
        {"JunkBetweenEntries", Cat({A, Junk(41, 3), B, END}), {0, ARCTYPE_ARC, {Listed("A.TXT", 0)}},
         {ZPF_OK, AB_OFFERED}},
        {"FirstNameStartsWithNul", Cat({ArcEntry(2, "", ALPHA), B, END}), {ERR_NO_ENTRIES},
         {ZPF_OK, {Ok("NONAME.001", ALPHA), Ok("B.TXT", BETA)}}},
        {"LaterNameStartsWithNul", Cat({A, ArcEntry(2, std::string("\0B.TXT", 6), BETA), C, END}),
         {0, ARCTYPE_ARC, {Listed("A.TXT", 0)}},
         {ZPF_OK, {Ok("A.TXT", ALPHA), Ok("NONAME.002", BETA), Ok("C.TXT", GAMMA)}}},
        // Without the extended rules method 1 has the 29-byte header: the listing goes astray
        // after it and ends there.
        {"OldStoredEntry", Cat({A, ArcOldEntry("OLD.TXT", BETA), C, END}),
         {0, ARCTYPE_ARC, {Listed("A.TXT", 0), Listed("OLD.TXT", unsupported)}},
         {ZPF_OK, {Ok("A.TXT", ALPHA), Ok("OLD.TXT", BETA), Ok("C.TXT", GAMMA)}}},
        {"OldStoredEntryFirst", Cat({ArcOldEntry("OLD.TXT", ALPHA), B, END}),
         {0, ARCTYPE_ARC, {Listed("OLD.TXT", unsupported)}}, {ZPF_OK, {Ok("OLD.TXT", ALPHA), Ok("B.TXT", BETA)}}},
        {"CutShortWithAHeaderInsideItsClaim", Cat({A, ArcCut(2, "B.TXT", 100000, 0), C, END}),
         {0, ARCTYPE_ARC, {Listed("A.TXT", 0), Listed("B.TXT", ERR_CRC)}},
         {ZPF_OK, {Ok("A.TXT", ALPHA), Failed("B.TXT", ERR_CRC), Ok("C.TXT", GAMMA)}}},
    });
}

// Opened with the extended rules, the reader says where its archive ends, so that another
// archive after it can be looked for.
TEST(ArcReadDirectory, ArchiveEndIsJustPastItsLastByte)
{
    TempDir dir;
    const Bytes zip = Zip("z.txt", BETA);
    const Bytes aEnd = Cat({A, END});
    const Bytes pak = Cat({aEnd, PakRecord(1, 1, "note"), {0xFE, 0}});
    const struct {
        const char* what;
        Bytes bytes;
        size_t end;
    } cases[] = {
        {"EndMarkerThenPadding", Cat({aEnd, Fill(10, 0x1A), Fill(10, 0)}), aEnd.size() + 20},
        {"EndMarkerThenAZip", Cat({aEnd, zip}), aEnd.size()},
        {"PaddingThenAZip", Cat({aEnd, Fill(10, 0), zip}), aEnd.size()},
        {"PakBlockThenAZip", Cat({pak, zip}), pak.size()},
        {"PakBlockUnclosedThenJunk", Cat({aEnd, PakRecord(1, 1, "note"), Junk(30, 4)}), pak.size() - 2},
        {"NoEndMarker", Cat({A, Junk(50, 5)}), A.size()},
        {"CutShort", Cat({A, ArcCut(2, "C.TXT", 1000, 10)}), A.size() + 29 + 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string p = dir.Write("end.arc", c.bytes);
        int32_t h = 0;
        ASSERT_EQ(ArchiveOpen(p.c_str(), &h, ARCHIVE_OPEN_READ | ARCHIVE_OPEN_EXTENDED, nullptr, 0, 0, 0), 0);
        const ArchiveRecord* a = g_handles.slots[h - 1].archive;
        EXPECT_GE(a->entryCount, 1);
        EXPECT_EQ(a->archiveEnd, c.end);
        EXPECT_EQ(ArchiveClose(h), 0);
    }
}

// A second archive read into the same record: its PAK records count its own entries, the
// archive's comment stays the first archive's, and a failure drops only what it attached.
TEST(ArcReadDirectory, ASecondArchiveLeavesTheFirstAlone)
{
    TempDir dir;
    const Bytes first = Cat({A, END, PakRecord(1, 0, "first note"), {0xFE, 0}});
    const Bytes second = Cat({B, C, END, PakRecord(1, 1, "for B"), PakRecord(2, 2, "SUB"),
                              PakRecord(1, 0, "second note"), {0xFE, 0}});
    const Bytes broken = Cat({END, Junk(40, 6)});
    const std::string p = dir.Write("two.arc", Cat({first, second, broken}));
    int32_t h = 0;
    ASSERT_EQ(ArchiveOpen(p.c_str(), &h, ARCHIVE_OPEN_READ, nullptr, 0, 0, 0), 0);  // the first archive alone
    HandleSlot* slot = &g_handles.slots[h - 1];
    ArchiveRecord* a = slot->archive;
    a->extended = 1;  // the rules under which further archives are read
    ASSERT_GE(a->entryCount, 1);
    EXPECT_STREQ(a->comment, "first note");

    const auto readAt = [&](size_t at) {
        a->partFirst = a->entryCount;
        a->archiveStart = static_cast<uint32_t>(at);
        EXPECT_EQ(SeekTo(a->file, static_cast<int32_t>(at), 0), static_cast<int32_t>(at));
        return ArcReadDirectory(slot);
    };
    const uint16_t before = a->entryCount;
    EntryRecord* const firstEntry = a->entries[0];
    ASSERT_EQ(readAt(first.size()), 0);
    ASSERT_EQ(a->entryCount, before + 2);
    EXPECT_STREQ(a->entries[before]->name, "B.TXT");
    EXPECT_STREQ(a->entries[before]->comment, "for B");
    EXPECT_STREQ(a->entries[before + 1]->path, "SUB\\");
    EXPECT_EQ(a->entries[0], firstEntry);
    EXPECT_STREQ(firstEntry->comment, "");
    EXPECT_STREQ(a->comment, "first note");
    EXPECT_EQ(a->archiveEnd, first.size() + second.size());

    EXPECT_EQ(readAt(first.size() + second.size()), ERR_NO_ENTRIES);
    EXPECT_EQ(a->entryCount, before + 2);
    EXPECT_EQ(a->entries[0], firstEntry);
    EXPECT_STREQ(a->comment, "first note");
    EXPECT_EQ(ArchiveClose(h), 0);
}

// Real archives of a public CP/M collection, listed as nomarch and arc list them: names and
// sizes as stored. One ends in 0x1A padding to a 128-byte record without an end marker; in
// the others three crunched entries decode past their size after the packer's last record.
struct RealEntry {
    const char* name;
    uint32_t size;
};
struct RealArchive {
    const char* file;
    std::vector<RealEntry> entries;
};

const RealArchive REAL_ARCHIVES[] = {
    {"real/arc/wc_chalk21_padding.arc",
     {{"CHALK.COM", 10368}, {"CHALK.CTL", 128},     {"CHALK.DOC", 30208},    {"CHALK1.OVL", 13312},
      {"CHALK2.OVL", 11008}, {"CHALK3.OVL", 12928}, {"CHALKA2B.SUB", 128},  {"CHALKCTL.COM", 11648},
      {"CHALKEX.DOC", 4224}, {"CHALKUSR.DOC", 384}, {"CHKCASH.BRD", 9216},  {"CHKCHECK.BRD", 7168},
      {"CHKCLASS.BRD", 1792}, {"CHKMETER.BRD", 1024}, {"CHKPHONE.BRD", 384}, {"CHKSALES.BRD", 3456},
      {"CHKSIMP.BRD", 256},  {"README.CRS", 1024}}},
    {"real/arc/wc_blackjac_crunch_tail.arc",
     {{"BJ.C", 9728}, {"BJ.CMP", 128}, {"BJ.COM", 17536}, {"BJ1.C", 7936}, {"BJ1.CMP", 128}, {"BJ2.C", 9856},
      {"BJ2.CMP", 128}, {"BJLINK.INS", 128}, {"CARDS.FON", 2048}, {"CARDS80.C", 2432}, {"CARDS80.INS", 128},
      {"CARDS80.OBJ", 1664}}},
    {"real/arc/wc_zcpc01_crunch_tail.ark",
     {{"ALIAS.COM", 8192}, {"CD.COM", 1280}, {"CP.COM", 3072}, {"DA.COM", 1024}, {"DEFAULT.KEY", 1024},
      {"E.COM", 1024}, {"HP+.COM", 2432}, {"LOADKEY2.COM", 384}, {"LS.COM", 7808}, {"M.COM", 8704},
      {"MKDIR.COM", 1408}, {"RM.COM", 3328}, {"ZDE.KEY", 1024}, {"ZDE16.COM", 16896}}},
};

TEST(ArcReadDirectory, RealArchivesListAsTheOraclesDo)
{
    VLD_REQUIRE_FIXTURES();
    TempDir dir;
    for (const RealArchive& r : REAL_ARCHIVES) {
        SCOPED_TRACE(r.file);
        const std::string p = FixturePath(r.file);
        ASSERT_FALSE(p.empty());
        int32_t h = 0;
        ASSERT_EQ(ArchiveOpen(p.c_str(), &h, ARCHIVE_OPEN_READ, nullptr, 0, 0, 0), 0);
        uint16_t count = 0, len = 0;
        ArchiveGetInfo(h, ARCINFO_COUNT, &count, 2, &len);
        ASSERT_EQ(count, r.entries.size());  // no phantom after the last entry
        for (uint16_t i = 0; i < count; ++i) {
            SCOPED_TRACE(r.entries[i].name);
            uint8_t info[1024] = {};
            ASSERT_EQ(EntryGetInfo(h, nullptr, i, ENTINFO_RECORD, info, sizeof info, &len), 0);
            EntryInfo e;
            std::memcpy(&e, info, sizeof e);
            EXPECT_STREQ(e.name, r.entries[i].name);
            const uint32_t size = e.unpackedSize;  // a packed field: no reference to it
            EXPECT_EQ(size, r.entries[i].size);
            EXPECT_EQ(EntryExtract(h, nullptr, i, dir.Path().c_str(), "x.out", 0, nullptr), 0);
            EXPECT_EQ(ReadFileBytes(dir.Path() + "/x.out").size(), r.entries[i].size);
            std::remove((dir.Path() + "/x.out").c_str());
        }
        EXPECT_EQ(ArchiveClose(h), 0);

        std::vector<std::string> offers;
        ScanRequest req{};
        req.archivePath = p.c_str();
        req.callback = TakeEverything;
        req.userData = reinterpret_cast<uintptr_t>(&offers);
        EXPECT_EQ(ZipProcessFile(&req), ZPF_OK);
        ASSERT_EQ(offers.size(), r.entries.size());
        for (size_t i = 0; i < offers.size(); ++i)
            EXPECT_EQ(offers[i].rfind(std::string(r.entries[i].name) + " '", 0), 0u) << offers[i].substr(0, 40);
    }
}

}  // namespace
