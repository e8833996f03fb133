// Files that hold more than one archive: a decoy in front of the payload's archive, two
// archives one after the other, an archive after a program. The scanner's driver is shown
// every entry of every archive in the file; the plain rules keep reading one archive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/fixtures.h"
#include "vldunarc.h"

namespace {

Bytes T(const std::string& s) { return TextBytes(s); }

Bytes Zip(const std::string& name, const std::string& text)
{
    ZipSpec z;
    z.entries.push_back(ZipEntry(name, T(text)));
    return BuildZip(z);
}

Bytes Arc(const std::string& name, const std::string& text)
{
    Bytes b = ArcEntry(2, name, T(text));
    Append(b, {0x1A, 0x00});
    return b;
}

Bytes Lha(const std::string& name, const std::string& text)
{
    Bytes b = LhaHeader(1, "-lh0-", name, T(text));
    b.push_back(0);
    return b;
}

int32_t VLD_CALL AppendText(const void* b, uint32_t n, uintptr_t user)
{
    reinterpret_cast<std::string*>(user)->append(static_cast<const char*>(b), n);
    return 0;
}

// The text the ARJ fixtures hold.
std::string ArjLicense()
{
    const std::string p = FixturePath("real/dos/ur_stored.arj");
    if (p.empty()) return "";
    int32_t h = 0;
    std::string text;
    if (ArchiveOpen(p.c_str(), &h, ARCHIVE_OPEN_READ | ARCHIVE_OPEN_EXTENDED, nullptr, 0, 0, 0) != 0) return "";
    EntryRead(h, nullptr, 0, nullptr, AppendText, reinterpret_cast<uintptr_t>(&text));
    ArchiveClose(h);
    return text;
}

Bytes Cat(std::vector<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts) Append(all, p);
    return all;
}

struct Offer {
    std::vector<std::string> paths;  // every SCAN_ENTRY, in order
    std::vector<std::string> data;   // every SCAN_EXTRACTED file
    std::vector<int32_t> failed;     // entryStatus of every SCAN_FAILED
};

int32_t VLD_CALL TakeAll(int32_t status, uint32_t, HostEntryInfo* info, uintptr_t user)
{
    auto& o = *reinterpret_cast<Offer*>(user);
    if (status == SCAN_ENTRY) {
        o.paths.push_back(info->entryPath);
        return SCAN_EXTRACT;
    }
    if (status == SCAN_EXTRACTED) {
        const Bytes b = ReadFileBytes(info->filePath);
        o.data.emplace_back(b.begin(), b.end());
    }
    if (status == SCAN_FAILED) o.failed.push_back(info->entryStatus);
    return SCAN_SKIP;
}

Offer Scan(const std::string& path, int32_t* result)
{
    Offer o;
    ScanRequest req{};
    req.archivePath = path.c_str();
    req.callback = TakeAll;
    req.userData = reinterpret_cast<uintptr_t>(&o);
    *result = ZipProcessFile(&req);
    return o;
}

// Entry names of the listing, and its parts, under the given open flags.
std::string Listing(const std::string& path, uint16_t flags)
{
    int32_t h = 0;
    const int32_t st = ArchiveOpen(path.c_str(), &h, flags, nullptr, 0, 0, 0);
    if (st != 0) return "status " + std::to_string(st);
    uint16_t count = 0, parts = 0, len = 0;
    ArchiveGetInfo(h, ARCINFO_COUNT, &count, 2, &len);
    ArchiveGetInfo(h, ARCINFO_PARTS, &parts, 2, &len);
    std::string s = std::to_string(parts) + ":";
    for (uint16_t i = 0; i < count; ++i) {
        char name[300] = {};
        uint16_t part = 9;
        EntryGetInfo(h, nullptr, i, ENTINFO_NAME, name, sizeof name, &len);
        EntryGetInfo(h, nullptr, i, ENTINFO_PART, &part, 2, &len);
        s += " " + std::string(name) + "@" + std::to_string(part);
    }
    ArchiveClose(h);
    return s;
}

TEST(MultiArchive, EveryArchiveInTheFileIsShownToTheScanner)
{
    VLD_REQUIRE_FIXTURES();
    const struct {
        const char* name;
        Bytes file;
        std::string extended;  // the listing with ARCHIVE_OPEN_EXTENDED
        std::vector<std::string> offered;
    } cases[] = {
        {"EmptyArcBeforeZip", Cat({{0x1A, 0x00}, Zip("pay.txt", "zip payload")}), "1: pay.txt@0", {"zip payload"}},
        {"ArcBeforeZip", Cat({Arc("DECOY.TXT", "decoy"), Zip("pay.txt", "zip payload")}),
         "2: DECOY.TXT@0 pay.txt@1", {"decoy", "zip payload"}},
        {"ArcBeforeLha", Cat({Arc("DECOY.TXT", "decoy"), Lha("pay.txt", "lha payload")}),
         "2: DECOY.TXT@0 pay.txt@1", {"decoy", "lha payload"}},
        {"LhaBeforeZip", Cat({Lha("decoy.txt", "decoy"), Zip("pay.txt", "zip payload")}),
         "2: decoy.txt@0 pay.txt@1", {"decoy", "zip payload"}},
        {"LhaBeforeArc", Cat({Lha("decoy.txt", "decoy"), Arc("PAY.TXT", "arc payload")}),
         "2: decoy.txt@0 PAY.TXT@1", {"decoy", "arc payload"}},
        {"ZipBeforeArc", Cat({Zip("decoy.txt", "decoy"), Arc("PAY.TXT", "arc payload")}),
         "2: decoy.txt@0 PAY.TXT@1", {"decoy", "arc payload"}},
        {"DosProgramLhaDecoyThenZip", Cat({DosStub(64), Lha("decoy.txt", "decoy"), Zip("pay.txt", "zip payload")}),
         "2: decoy.txt@0 pay.txt@1", {"decoy", "zip payload"}},
        {"PaddingAfterTheArchiveIsNoArchive", Cat({Arc("ONLY.TXT", "only"), Bytes(300, 0x1A), Bytes(40, 0)}),
         "1: ONLY.TXT@0", {"only"}},
        {"ZipBeforeArj", Cat({Zip("decoy.txt", "decoy"), ReadFileBytes(FixturePath("real/dos/ur_stored.arj"))}),
         "2: decoy.txt@0 LICENSE@1", {"decoy", ArjLicense()}},
        {"JunkBetweenArchives", Cat({Arc("A.TXT", "first"), T("some junk, no header here"), Arc("B.TXT", "second")}),
         "2: A.TXT@0 B.TXT@1", {"first", "second"}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = dir.Write("t.bin", c.file);
        EXPECT_EQ(Listing(p, ARCHIVE_OPEN_READ | ARCHIVE_OPEN_EXTENDED), c.extended);
        int32_t result = 0;
        const Offer o = Scan(p, &result);
        EXPECT_EQ(result, ZPF_OK);
        EXPECT_EQ(o.data, c.offered);
        EXPECT_TRUE(o.failed.empty());
    }
}

// Without the flag one archive is read, as the scanner's rules of old read it.
TEST(MultiArchive, ThePlainRulesReadOneArchive)
{
    TempDir dir;
    const std::string p = dir.Write("t.bin", Cat({Arc("DECOY.TXT", "decoy"), Zip("pay.txt", "zip payload")}));
    EXPECT_EQ(Listing(p, ARCHIVE_OPEN_READ), "1: DECOY.TXT@0");
}

// Past the budget of archives per file, what was not read is reported to the scanner.
TEST(MultiArchive, ArchivesBeyondTheBudgetAreReportedNotDropped)
{
    std::vector<Bytes> parts;
    for (int i = 0; i < 20; ++i) parts.push_back(Arc("F" + std::to_string(i) + ".TXT", "part " + std::to_string(i)));
    TempDir dir;
    const std::string p = dir.Write("t.arc", Cat(parts));
    int32_t h = 0;
    ASSERT_EQ(ArchiveOpen(p.c_str(), &h, ARCHIVE_OPEN_READ | ARCHIVE_OPEN_EXTENDED, nullptr, 0, 0, 0), 0);
    uint16_t n = 0, len = 0;
    ArchiveGetInfo(h, ARCINFO_PARTS, &n, 2, &len);
    EXPECT_EQ(n, 16);
    ArchiveGetInfo(h, ARCINFO_PARTS_MISSED, &n, 2, &len);
    EXPECT_GE(n, 1);
    ArchiveClose(h);
    int32_t result = 0;
    const Offer o = Scan(p, &result);
    EXPECT_EQ(result, ZPF_OK);
    EXPECT_EQ(o.data.size(), 16u);
    EXPECT_EQ(o.failed, std::vector<int32_t>{ERR_LIMIT});
}

}  // namespace
