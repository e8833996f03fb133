// Hostile containers built byte by byte: every one gives a status (never a crash), names may
// hold any byte but never lead outside the destination, and no entry hands out another's data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "support/archive_builder.h"
#include "vldunarc.h"

namespace {

void Set32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Set16(Bytes& b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

struct Outcome {
    int32_t open;
    uint32_t count;
    int32_t extract;  // of entry 0, into the destination under an override name
};

Outcome Run(const TempDir& dir, const Bytes& bytes)
{
    const std::string p = dir.Write("hostile.bin", bytes);
    int32_t h = 0;
    Outcome o{ArchiveOpen(p.c_str(), &h, ARCHIVE_OPEN_READ, nullptr, 0, 0, 0), 0, 0};
    if (o.open != 0) return o;
    uint16_t len = 0;
    ArchiveGetInfo(h, ARCINFO_COUNT, &o.count, 4, &len);
    const std::string out = dir.Path() + "/out";
    std::filesystem::create_directory(out);
    o.extract = o.count ? EntryExtract(h, nullptr, 0, out.c_str(), "e.out", 0, nullptr) : 0;
    std::filesystem::remove_all(out);
    EXPECT_EQ(ArchiveClose(h), 0);
    return o;
}

struct HostileCase {
    const char* name;
    std::function<Bytes()> build;
    Outcome expected;
};

void RunTable(const std::vector<HostileCase>& cases)
{
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Outcome got = Run(dir, c.build());
        EXPECT_EQ(got.open, c.expected.open);
        if (got.open != 0 || c.expected.open != 0) continue;
        EXPECT_EQ(got.count, c.expected.count);
        EXPECT_EQ(got.extract, c.expected.extract);
    }
}

// One stored entry "a.txt" holding "hello": local header at 0, central header at 40, end at 91.
constexpr size_t ZIP_CENTRAL = 40, ZIP_END = 91;
Bytes OneZip() { return BuildZip({{ZipEntry("a.txt", TextBytes("hello"))}, "", {}}); }
Bytes ZipWith(const std::function<void(Bytes&)>& damage)
{
    Bytes b = OneZip();
    damage(b);
    return b;
}
Bytes ZipNamed(const std::string& name) { return BuildZip({{ZipEntry(name, TextBytes("hello"))}, "", {}}); }
Bytes ZipOfCount(uint32_t n)
{
    ZipSpec s;
    for (uint32_t i = 0; i < n; ++i) s.entries.push_back(ZipEntry(std::to_string(i), {}));
    return BuildZip(s);
}

TEST(HostileZip, SizesOffsetsNamesAndCounts)
{
    RunTable({
        {"PackedSizeTopBit", [] { return ZipWith([](Bytes& b) { Set32(b, 18, 0x80000005); Set32(b, ZIP_CENTRAL + 20, 0x80000005); }); }, {0, 1, ERR_FORMAT}},
        {"UnpackedSizeTopBit", [] { return ZipWith([](Bytes& b) { Set32(b, 22, 0xFFFFFFFF); Set32(b, ZIP_CENTRAL + 24, 0xFFFFFFFF); }); }, {0, 1, ERR_CRC}},
        {"LocalOffsetPastTheFile", [] { return ZipWith([](Bytes& b) { Set32(b, ZIP_CENTRAL + 42, 0x00FFFFFF); }); }, {0, 1, ERR_FORMAT}},
        {"LocalOffsetTopBit", [] { return ZipWith([](Bytes& b) { Set32(b, ZIP_CENTRAL + 42, 0x80000000); }); }, {0, 1, ERR_FORMAT}},
        {"DirectoryOffsetPastTheFile", [] { return ZipWith([](Bytes& b) { Set32(b, ZIP_END + 16, 0x00FFFFFF); }); }, {0, 1, 0}},
        {"DirectoryOffsetTopBit", [] { return ZipWith([](Bytes& b) { Set32(b, ZIP_END + 16, 0xFFFFFFF0); }); }, {0, 1, 0}},
        {"CentralExtraPastTheEnd", [] { return ZipWith([](Bytes& b) { Set16(b, ZIP_CENTRAL + 30, 0xFFFF); }); }, {ERR_NO_ENTRIES, 0, 0}},
        {"CentralCommentPastTheEnd", [] { return ZipWith([](Bytes& b) { Set16(b, ZIP_CENTRAL + 32, 0xFFFF); }); }, {ERR_NO_ENTRIES, 0, 0}},
        {"ArchiveCommentPastTheEnd", [] { return ZipWith([](Bytes& b) { Set16(b, ZIP_END + 20, 0x0100); }); }, {ERR_NO_ENTRIES, 0, 0}},
        {"LocalExtraPastTheEnd", [] { return ZipWith([](Bytes& b) { Set16(b, 28, 0xFFFF); }); }, {0, 1, ERR_CRC}},
        {"Name259Bytes", [] { return ZipNamed(std::string(259, 'n')); }, {0, 1, 0}},
        {"Name260Bytes", [] { return ZipNamed(std::string(260, 'n')); }, {ERR_NO_ENTRIES, 0, 0}},
        {"Name300Bytes", [] { return ZipNamed(std::string(300, 'n')); }, {ERR_NO_ENTRIES, 0, 0}},
        {"NameOfNulOnly", [] { return ZipNamed(std::string(1, '\0')); }, {ERR_NO_ENTRIES, 0, 0}},
        {"NameWithNulInside", [] { return ZipNamed(std::string("a.txt\0junk", 10)); }, {0, 1, 0}},
        {"NameWithControlBytes", [] { return ZipNamed("a\tb\x01\x7f.txt"); }, {0, 1, 0}},
        {"Entries15996", [] { return ZipOfCount(15996); }, {0, 15996, 0}},
        // The entry list holds at most 15996 entries; a longer directory is refused as a whole.
        {"Entries15997", [] { return ZipOfCount(15997); }, {ERR_NO_ENTRIES, 0, 0}},
        {"Entries65535", [] { return ZipOfCount(65535); }, {ERR_NO_ENTRIES, 0, 0}},
    });
}

// Entries whose local header another entry's header and data already hold.
TEST(HostileZip, SharedDataIsRefusedForAllButItsOwner)
{
    TempDir dir;
    const ZipEntrySpec owner = ZipEntry("owner.txt", TextBytes("the one stored stream"));
    ZipEntrySpec copy = owner;
    copy.name = "copy.txt";
    copy.noLocal = true;
    copy.offsetOverride = 0;
    // An entry whose local header and data sit inside the outer entry's data.
    const ZipEntrySpec inner = ZipEntry("in.txt", TextBytes("inner data"));
    Bytes innerLocal = BuildZip({{inner}, "", {}});
    innerLocal.resize(30 + 6 + 10);
    ZipEntrySpec outer = ZipEntry("out.txt", innerLocal);
    ZipEntrySpec nested = inner;
    nested.noLocal = true;
    nested.offsetOverride = 30 + 7;
    ZipEntrySpec plain = ZipEntry("plain.txt", TextBytes("x"));
    struct Case {
        const char* name;
        ZipSpec layout;
        std::vector<int32_t> statuses;  // per entry in directory order
    } cases[] = {
        {"SameOffsetAfterTheOwner", {{owner, copy, copy, plain}, "", {}}, {0, ERR_FORMAT, ERR_FORMAT, 0}},
        {"SameOffsetBeforeTheOwner", {{copy, owner, plain}, "", {}}, {0, ERR_FORMAT, 0}},
        {"InsideAnotherEntrysData", {{nested, outer, plain}, "", {}}, {ERR_FORMAT, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = dir.Write("shared.zip", BuildZip(c.layout));
        for (bool backwards : {false, true}) {  // the outcome does not depend on the order of extraction
            int32_t h = 0;
            ASSERT_EQ(ArchiveOpen(p.c_str(), &h, ARCHIVE_OPEN_READ, nullptr, 0, 0, 0), 0);
            const auto n = static_cast<uint16_t>(c.statuses.size());
            for (uint16_t k = 0; k < n; ++k) {
                const uint16_t i = backwards ? static_cast<uint16_t>(n - 1 - k) : k;
                EXPECT_EQ(EntryExtract(h, nullptr, i, dir.Path().c_str(), "e.out", 0, nullptr), c.statuses[i]) << i;
            }
            EXPECT_EQ(ArchiveClose(h), 0);
        }
    }
}

// Stored paths: names with "..", drive letters and leading separators stay inside the destination.
TEST(HostileZip, StoredPathsStayInsideTheDestination)
{
    struct Case {
        const char* name;
        int32_t withStoredPath;  // status
        const char* lands;       // relative to the destination, when written
    } cases[] = {
        {"../evil.txt", ERR_PARAM, nullptr},
        {"a/../../evil.txt", ERR_PARAM, nullptr},
        {"C:/evil.txt", 0, "evil.txt"},
        {"C:evil.txt", 0, "evil.txt"},
        {"/abs/evil.txt", -1, nullptr},  // under the destination, whose "abs" does not exist
        {"..", -1, nullptr},             // nothing but dots: no file name, nothing made
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string p = dir.Write("paths.zip", ZipNamed(c.name));
        const std::string dest = dir.Path() + "/dest/";
        std::filesystem::create_directory(dest);
        int32_t h = 0;
        const int32_t open = ArchiveOpen(p.c_str(), &h, ARCHIVE_OPEN_READ, nullptr, 0, 0, 0);
        ASSERT_EQ(open, 0);
        EXPECT_EQ(EntryExtract(h, nullptr, 0, dest.c_str(), nullptr, 1, nullptr), c.withStoredPath);
        if (c.lands) {
            std::string rel = c.lands;
            EXPECT_TRUE(std::filesystem::exists(dest + rel)) << rel;
        }
        EXPECT_EQ(ArchiveClose(h), 0);
        // Nothing was written beside the destination.
        std::vector<std::string> names = dir.List();
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"dest", "paths.zip"}));
    }
}

Bytes ArcOne() { return ArcEntry(2, "A.TXT", TextBytes("arc data")); }
Bytes ArcClosed(Bytes b)
{
    Append(b, {0x1A, 0});
    return b;
}

TEST(HostileArc, SizesMarkersAndRecords)
{
    RunTable({
        {"NoEndMarker", [] { return ArcOne(); }, {0, 1, 0}},
        {"ForeignByteForEndMarker", [] { Bytes b = ArcOne(); Append(b, {0x1B, 0}); return b; }, {0, 1, 0}},
        {"PackedSizePastTheFile", [] { Bytes b = ArcClosed(ArcOne()); Set32(b, 15, 0x00FFFFFF); return b; }, {0, 1, ERR_CRC}},
        {"PackedSizeTopBit", [] { Bytes b = ArcClosed(ArcOne()); Set32(b, 15, 0x80000000); return b; }, {ERR_NO_ENTRIES, 0, 0}},
        {"UnpackedSizeTopBit", [] { Bytes b = ArcClosed(ArcOne()); Set32(b, 25, 0x80000000); return b; }, {0, 1, ERR_CRC}},
        {"NameOf13BytesWithoutNul", [] { return ArcClosed(ArcEntry(2, "ABCDEFGH.IJKL", TextBytes("x"))); }, {0, 1, 0}},
        {"NameWithControlBytes", [] { return ArcClosed(ArcEntry(2, "A\tB\x01.TXT", TextBytes("x"))); }, {0, 1, 0}},
        {"EmptyName", [] { return ArcClosed(ArcEntry(2, "", TextBytes("x"))); }, {ERR_NO_ENTRIES, 0, 0}},
        {"DotDotName", [] { return ArcClosed(ArcEntry(2, "..\\X", TextBytes("x"))); }, {0, 1, 0}},  // override name used
        {"PakRecordForAMissingEntry", [] { Bytes b = ArcClosed(ArcOne()); Append(b, PakRecord(1, 2, "c")); Append(b, {0xFE, 0}); return b; }, {0, 1, 0}},
        {"PakPathForTheArchive", [] { Bytes b = ArcClosed(ArcOne()); Append(b, PakRecord(2, 0, "D\\")); Append(b, {0xFE, 0}); return b; }, {0, 1, 0}},
        {"PakRecordPastTheEnd", [] { Bytes b = ArcClosed(ArcOne()); Append(b, PakRecord(1, 1, "c")); Set32(b, b.size() - 5, 0x00FFFFFF); return b; }, {0, 1, 0}},
        {"PakPathWithControlBytes", [] { Bytes b = ArcClosed(ArcOne()); Append(b, PakRecord(2, 1, "D\t\\")); Append(b, {0xFE, 0}); return b; }, {0, 1, 0}},
        {"PakBlockWithoutItsEnd", [] { Bytes b = ArcClosed(ArcOne()); Append(b, PakRecord(1, 1, "c")); return b; }, {0, 1, 0}},
    });
}

TEST(HostileArc, StoredNamesAndPathsStayInsideTheDestination)
{
    TempDir dir;
    Bytes b = ArcClosed(ArcEntry(2, "..\\X", TextBytes("x")));
    Append(b, PakRecord(2, 1, "..\\..\\"));
    Append(b, {0xFE, 0});
    const std::string p = dir.Write("paths.arc", b);
    const std::string dest = dir.Path() + "/dest/";
    std::filesystem::create_directory(dest);
    int32_t h = 0;
    ASSERT_EQ(ArchiveOpen(p.c_str(), &h, ARCHIVE_OPEN_READ, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(EntryExtract(h, nullptr, 0, dest.c_str(), nullptr, 0, nullptr), ERR_PARAM);  // ".." in the name
    EXPECT_EQ(EntryExtract(h, nullptr, 0, dest.c_str(), "x.out", 1, nullptr), ERR_PARAM);  // ".." in the path
    EXPECT_EQ(ArchiveClose(h), 0);
    EXPECT_TRUE(std::filesystem::is_empty(dest));
}

// Sets a level-0 or level-1 header's checksum after a change.
Bytes LhaResum(Bytes b)
{
    uint8_t sum = 0;
    for (int i = 2; i < b[0] + 2; ++i) sum = static_cast<uint8_t>(sum + b[i]);
    b[1] = sum;
    return b;
}
Bytes LhaEnded(Bytes b)
{
    b.push_back(0);
    return b;
}
Bytes LhaExtSized(uint16_t size)
{
    // A level-1 header whose first extended header claims `size` bytes; the header holds 3.
    Bytes b = LhaHeader(1, "-lh0-", "e.txt", TextBytes("data"), {{0x7E}});
    Set16(b, 2 + 25 + 5 - 2 + 2, size);
    return LhaEnded(LhaResum(b));
}

TEST(HostileLha, SizesExtendedHeadersAndNames)
{
    RunTable({
        {"ExtendedHeaderSize1", [] { return LhaExtSized(1); }, {ERR_FORMAT, 0, 0}},
        {"ExtendedHeaderSize2", [] { return LhaExtSized(2); }, {ERR_FORMAT, 0, 0}},
        {"ExtendedHeaderSize3", [] { return LhaExtSized(3); }, {ERR_FORMAT, 0, 0}},
        {"ExtendedHeaderSize65535", [] { return LhaExtSized(65535); }, {ERR_FORMAT, 0, 0}},
        {"ExtendedHeadersLargerThanTheData", [] { return LhaExtSized(40); }, {ERR_FORMAT, 0, 0}},
        {"PackedSizePastTheFile", [] { Bytes b = LhaHeader(0, "-lh0-", "p.txt", TextBytes("data")); Set32(b, 7, 0x00FFFFFF); return LhaResum(b); }, {0, 1, ERR_CRC}},
        // A size with the top bit set would be a step backwards: refused, not followed.
        {"PackedSizeTopBit", [] { Bytes b = LhaHeader(0, "-lh0-", "p.txt", TextBytes("data")); Set32(b, 7, 0xFFFFFFC0); return LhaResum(b); }, {ERR_FORMAT, 0, 0}},
        {"NameWithNulAndMore", [] { return LhaEnded(LhaHeader(0, "-lh0-", std::string("instructions\0P", 14), TextBytes("i"))); }, {0, 1, 0}},
        {"NameOfNulOnly", [] { return LhaEnded(LhaHeader(0, "-lh0-", std::string("\0", 1), TextBytes("i"))); }, {ERR_FORMAT, 0, 0}},
        {"NameWithControlBytes", [] { return LhaEnded(LhaHeader(0, "-lh0-", "a\tb\x1b.txt", TextBytes("i"))); }, {0, 1, 0}},
        {"LinkBarInAFileName", [] { return LhaEnded(LhaHeader(0, "-lh0-", "a|b", TextBytes("i"))); }, {0, 1, 0}},
        {"DirectoryWithoutAnyName", [] { return LhaEnded(LhaHeader(1, "-lhd-", "", {})); }, {ERR_FORMAT, 0, 0}},
        {"DirectoryNameOfNulOnly", [] { return LhaEnded(LhaHeader(0, "-lhd-", std::string("\0", 1), {})); }, {ERR_FORMAT, 0, 0}},
    });
}

}  // namespace
