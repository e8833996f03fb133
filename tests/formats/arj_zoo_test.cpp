// The ARJ and ZOO readers: archives made by the ARJ archiver (every method, directories, a
// self-extractor, garbled entries, volumes) read back to their files, and hostile archives
// built here (cut headers, bad header checks, chains that loop or point back, sizes past
// the file). Without the extended rules neither form is read.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/fixtures.h"
#include "vldunarc.h"

namespace {

constexpr uint16_t PLAIN = ARCHIVE_OPEN_READ;
constexpr uint16_t EXTENDED = ARCHIVE_OPEN_READ | ARCHIVE_OPEN_EXTENDED;

struct Listed {
    std::string path;  // path and name, separators as `/`
    int32_t method;
    uint32_t variant;
    bool directory;
    int32_t extract;   // status of extracting it
    Bytes content;     // what came out when that was 0
};

struct Read {
    int32_t status = 0;
    int32_t type = 0;
    std::vector<Listed> entries;
};

Read ReadFile(const TempDir& dir, const std::string& path, uint16_t flags, const char* password = nullptr)
{
    Read r;
    int32_t h = 0;
    r.status = ArchiveOpen(path.c_str(), &h, flags, nullptr, 0, 0, 0);
    if (r.status != 0) return r;
    uint16_t count = 0, len = 0;
    ArchiveGetInfo(h, ARCINFO_COUNT, &count, 2, &len);
    ArchiveGetInfo(h, ARCINFO_TYPE, &r.type, 4, &len);
    for (uint16_t i = 0; i < count; ++i) {
        uint8_t info[1024];
        EntryGetInfo(h, nullptr, i, ENTINFO_RECORD, info, sizeof info, &len);
        EntryInfo e;
        std::memcpy(&e, info, sizeof e);
        Listed l;
        l.path = std::string(reinterpret_cast<const char*>(info) + offsetof(EntryInfo, path)) + e.name;
        for (char& c : l.path)
            if (c == '\\') c = '/';
        l.method = static_cast<int32_t>(e.methodCode);
        l.variant = e.methodVariant;
        l.directory = (e.attributes & VLD_ATTR_DIRECTORY) != 0;
        const std::string out = dir.Path() + "/x.out";
        l.extract = l.directory ? 0 : EntryExtract(h, nullptr, i, dir.Path().c_str(), "x.out", 0, password);
        if (l.extract == 0 && !l.directory) l.content = ReadFileBytes(out);
        std::remove(out.c_str());
        r.entries.push_back(l);
    }
    EXPECT_EQ(ArchiveClose(h), 0);
    return r;
}

Read ReadBytes(const TempDir& dir, const Bytes& bytes, uint16_t flags = EXTENDED)
{
    return ReadFile(dir, dir.Write("t.bin", bytes), flags);
}

// ---- Archives made by the ARJ archiver ----

bool HaveArj() { return std::system("command -v arj >/dev/null 2>&1") == 0; }

int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

struct SourceFile {
    std::string path;
    Bytes bytes;
};

// A small tree: text that packs well, noise that does not, an empty file, and a directory
// with nothing in it.
std::vector<SourceFile> MakeTree(const std::string& root)
{
    std::vector<SourceFile> files;
    std::string text;
    for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of the tree\n";
    Bytes noise(70000);
    uint32_t x = 99;
    for (uint8_t& b : noise) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 24);
    files.push_back({"tree/text.txt", TextBytes(text)});
    files.push_back({"tree/sub/noise.bin", noise});
    files.push_back({"tree/sub/empty.txt", {}});
    EXPECT_EQ(Shell("mkdir -p '" + root + "/tree/sub' '" + root + "/tree/hollow'"), 0);
    for (const SourceFile& f : files) {
        std::FILE* out = std::fopen((root + "/" + f.path).c_str(), "wb");
        EXPECT_NE(out, nullptr);
        if (!out) continue;
        if (!f.bytes.empty()) std::fwrite(f.bytes.data(), 1, f.bytes.size(), out);
        std::fclose(out);
    }
    return files;
}

TEST(ArjRead, EveryMethodOfTheArchiverReadsBackToItsFiles)
{
    if (!HaveArj()) GTEST_SKIP() << "arj is not installed (scripts/setup-deps.sh installs it)";
    TempDir src, out;
    const std::vector<SourceFile> files = MakeTree(src.Path());
    for (int method = 0; method <= 4; ++method) {
        SCOPED_TRACE("method " + std::to_string(method));
        const std::string arj = src.Path() + "/m" + std::to_string(method) + ".arj";
        ASSERT_EQ(Shell("cd '" + src.Path() + "' && arj a -m" + std::to_string(method) + " -r -a1 -y " + arj + " tree"), 0);
        const Read r = ReadFile(out, arj, EXTENDED);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.type, ARCTYPE_ARJ);
        size_t matched = 0;
        bool hollow = false;
        for (const Listed& l : r.entries) {
            SCOPED_TRACE(l.path);
            if (l.directory) {
                hollow |= l.path == "tree/hollow/";
                continue;
            }
            EXPECT_EQ(l.extract, 0);
            for (const SourceFile& f : files)
                if (f.path == l.path) {
                    EXPECT_TRUE(l.content == f.bytes);
                    ++matched;
                    // Noise is stored whatever the method asked; the rest is packed.
                    if (method != 0 && !f.bytes.empty() && f.path != "tree/sub/noise.bin") {
                        EXPECT_EQ(l.method, MC_ARJ);
                    }
                    if (l.method == MC_ARJ) {
                        EXPECT_EQ(l.variant, method == 4 ? 4u : 7u);
                    }
                }
        }
        EXPECT_EQ(matched, files.size());
        EXPECT_TRUE(hollow);  // the empty directory is listed as one
        EXPECT_EQ(ReadFile(out, arj, PLAIN).status, ERR_NO_ENTRIES);
    }
}

TEST(ArjRead, SelfExtractorGarbledEntriesAndVolumes)
{
    if (!HaveArj()) GTEST_SKIP() << "arj is not installed (scripts/setup-deps.sh installs it)";
    TempDir src, out;
    const std::vector<SourceFile> files = MakeTree(src.Path());
    const std::string cd = "cd '" + src.Path() + "' && ";

    // The archive behind the self-extracting program is found by its main header.
    ASSERT_EQ(Shell(cd + "arj a -je -y sfx tree/text.txt"), 0);
    Read r = ReadFile(out, src.Path() + "/sfx", EXTENDED);
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_EQ(r.entries[0].extract, 0);
    EXPECT_TRUE(r.entries[0].content == files[0].bytes);

    // Garbled entries are listed and refused: as encrypted without a password, as a cipher
    // not decoded here with one.
    ASSERT_EQ(Shell(cd + "arj a -gsecret -y g.arj tree/text.txt"), 0);
    r = ReadFile(out, src.Path() + "/g.arj", EXTENDED);
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_EQ(r.entries[0].extract, ERR_PASSWORD_REQUIRED);
    r = ReadFile(out, src.Path() + "/g.arj", EXTENDED, "secret");
    EXPECT_EQ(r.entries.at(0).extract, ERR_METHOD);

    // Each volume lists what it holds: the noise split across volumes comes out piece by
    // piece, each piece checked by its own CRC.
    ASSERT_EQ(Shell(cd + "arj a -m0 -v30k -y v.arj tree/sub/noise.bin"), 0);
    Bytes joined;
    for (const char* volume : {"v.arj", "v.a01", "v.a02"}) {
        SCOPED_TRACE(volume);
        r = ReadFile(out, src.Path() + "/" + volume, EXTENDED);
        ASSERT_EQ(r.status, 0);
        ASSERT_EQ(r.entries.size(), 1u);
        EXPECT_EQ(r.entries[0].path, "tree/sub/noise.bin");
        EXPECT_EQ(r.entries[0].extract, 0);
        joined.insert(joined.end(), r.entries[0].content.begin(), r.entries[0].content.end());
    }
    EXPECT_TRUE(joined == files[1].bytes);
}

// A header from a Unix host holds a Unix time (UTC) where others hold DOS date and time.
TEST(ArjRead, UnixHostTimesBecomeDosDateAndTime)
{
    VLD_REQUIRE_FIXTURES();
    int32_t h = 0;
    ASSERT_EQ(ArchiveOpen(FixturePath("real/dos/ur_stored.arj").c_str(), &h, EXTENDED, nullptr, 0, 0, 0), 0);
    uint8_t info[1024];
    uint16_t len = 0;
    ASSERT_EQ(EntryGetInfo(h, nullptr, 0, ENTINFO_RECORD, info, sizeof info, &len), 0);
    EntryInfo e;
    std::memcpy(&e, info, sizeof e);
    const uint16_t date = e.dosDate, time = e.dosTime;  // the record is packed: copied out first
    EXPECT_EQ(date, (44 << 9) | (5 << 5) | 16);        // 0x66460118: 2024-05-16
    EXPECT_EQ(time, (12 << 11) | (50 << 5) | 16);      // 12:50:32
    EXPECT_EQ(ArchiveClose(h), 0);
}

// ---- Hostile ARJ archives built here ----

struct ArjFile {
    std::string name;
    Bytes data;            // stored (method 0)
    uint8_t type = 0;      // 3: a directory
    uint8_t flags = 0;
    int64_t packedOverride = -1;
};

Bytes ArjHeader(uint8_t type, uint8_t flags, uint8_t method, uint32_t packed, uint32_t unpacked, uint32_t crc,
                const std::string& name)
{
    Bytes h;
    h.push_back(30);  // first-header size
    h.push_back(11);  // archiver version
    h.push_back(1);   // to extract
    h.push_back(0);   // MS-DOS
    h.push_back(flags);
    h.push_back(method);
    h.push_back(type);
    h.push_back(0);           // password modifier
    PutLe(h, 0x58216000, 4);  // DOS date and time
    PutLe(h, packed, 4);
    PutLe(h, unpacked, 4);
    PutLe(h, crc, 4);
    PutLe(h, 0, 2);  // where the name starts after its directory part
    PutLe(h, 0, 2);  // access mode
    PutLe(h, 0, 2);  // host data
    h.insert(h.end(), name.begin(), name.end());
    h.push_back(0);
    h.push_back(0);  // no comment
    Bytes b = {0x60, 0xEA};
    PutLe(b, static_cast<uint32_t>(h.size()), 2);
    Append(b, h);
    PutLe(b, Crc32Of(h), 4);
    PutLe(b, 0, 2);  // no extended headers
    return b;
}

Bytes ArjArchive(const std::vector<ArjFile>& files, bool end = true)
{
    Bytes b = ArjHeader(2, 0, 0, 0, 0, 0, "built.arj");
    for (const ArjFile& f : files) {
        const auto packed = f.packedOverride >= 0 ? static_cast<uint32_t>(f.packedOverride)
                                                  : static_cast<uint32_t>(f.data.size());
        Append(b, ArjHeader(f.type, f.flags, 0, packed, static_cast<uint32_t>(f.data.size()), Crc32Of(f.data), f.name));
        Append(b, f.data);
    }
    if (end) Append(b, {0x60, 0xEA, 0, 0});
    return b;
}

std::vector<std::string> Paths(const Read& r)
{
    std::vector<std::string> p;
    for (const Listed& l : r.entries) p.push_back(l.path + "=" + std::to_string(l.extract));
    return p;
}

using Strings = std::vector<std::string>;

TEST(ArjRead, HostileArchives)
{
    TempDir dir;
    const std::vector<ArjFile> two = {{"a.txt", TextBytes("first file")}, {"b.txt", TextBytes("second")}};
    const Bytes good = ArjArchive(two);
    EXPECT_EQ(Paths(ReadBytes(dir, good)), (Strings{"a.txt=0", "b.txt=0"}));
    EXPECT_EQ(ReadBytes(dir, good, PLAIN).status, ERR_NO_ENTRIES);

    // Cut at every length: never more than was there, the first entry good once it is whole.
    for (size_t n = 0; n < good.size(); ++n) {
        SCOPED_TRACE("cut at " + std::to_string(n));
        const Read r = ReadBytes(dir, Bytes(good.begin(), good.begin() + static_cast<long>(n)));
        if (r.status != 0 || r.entries.empty()) continue;  // an empty file opens with no entries
        ASSERT_LE(r.entries.size(), 2u);
        if (r.entries.size() == 2) {
            EXPECT_EQ(r.entries[1].extract == 0, n >= good.size() - 4);
        }
        EXPECT_EQ(r.entries[0].path, "a.txt");
    }

    // A main header whose CRC fails is no archive; a file header whose CRC fails ends the listing.
    Bytes badMain = good;
    badMain[10] ^= 1;
    EXPECT_EQ(ReadBytes(dir, badMain).status, ERR_NO_ENTRIES);
    Bytes badSecond = good;
    const size_t second = ArjHeader(2, 0, 0, 0, 0, 0, "built.arj").size() +
                          ArjHeader(0, 0, 0, 10, 10, 0, "a.txt").size() + 10;
    badSecond[second + 10] ^= 1;
    EXPECT_EQ(Paths(ReadBytes(dir, badSecond)), (Strings{"a.txt=0"}));

    // Data that runs past the file is listed and fails as cut.
    std::vector<ArjFile> past = two;
    past[1].packedOverride = 100000;
    EXPECT_EQ(Paths(ReadBytes(dir, ArjArchive(past, false))), (Strings{"a.txt=0", "b.txt=" + std::to_string(ERR_CRC)}));

    // A basic header larger than the archiver writes is no header.
    Bytes huge = {0x60, 0xEA, 0x29, 0x0A};  // 2601
    huge.resize(2601 + 4 + 4);
    EXPECT_EQ(ReadBytes(dir, huge).status, ERR_NO_ENTRIES);

    // Behind junk; a directory; a path kept as stored; a garbled entry.
    Bytes behind = TextBytes(std::string(3000, 'j'));
    Append(behind, ArjArchive({{"dir", {}, 3}, {"../up.txt", TextBytes("up")}, {"x", TextBytes("xx"), 0, 1}}));
    EXPECT_EQ(Paths(ReadBytes(dir, behind)),
              (Strings{"dir/=0", "../up.txt=0", "x=" + std::to_string(ERR_PASSWORD_REQUIRED)}));
}

// ---- Hostile ZOO archives built here ----

struct ZooFile {
    std::string name;
    Bytes data;  // stored (method 0)
    std::string longName = {}, dirName = {};
    uint8_t deleted = 0;
};

constexpr uint32_t ZOO_TAG = 0xFDC4A7DC;
constexpr size_t ZOO_HEAD = 34;
constexpr size_t ZOO_NEXT = 6;

// A type-2 directory entry with its CRC; the data goes where `dataAt` says.
Bytes ZooEntry(const ZooFile& f, uint32_t next, uint32_t dataAt)
{
    Bytes e;
    PutLe(e, ZOO_TAG, 4);
    e.push_back(2);  // type
    e.push_back(0);  // stored
    PutLe(e, next, 4);
    PutLe(e, dataAt, 4);
    PutLe(e, 0x5821, 2);
    PutLe(e, 0x6000, 2);
    PutLe(e, Crc16Of(f.data), 2);
    PutLe(e, static_cast<uint32_t>(f.data.size()), 4);
    PutLe(e, static_cast<uint32_t>(f.data.size()), 4);
    e.push_back(2);
    e.push_back(1);
    e.push_back(f.deleted);
    e.push_back(0);
    PutLe(e, 0, 4);  // comment
    PutLe(e, 0, 2);
    std::string shortName = f.name.substr(0, 12);
    shortName.resize(13, '\0');
    e.insert(e.end(), shortName.begin(), shortName.end());
    Bytes var;
    var.push_back(static_cast<uint8_t>(f.longName.empty() ? 0 : f.longName.size() + 1));
    var.push_back(static_cast<uint8_t>(f.dirName.empty() ? 0 : f.dirName.size() + 1));
    if (!f.longName.empty()) {
        var.insert(var.end(), f.longName.begin(), f.longName.end());
        var.push_back(0);
    }
    if (!f.dirName.empty()) {
        var.insert(var.end(), f.dirName.begin(), f.dirName.end());
        var.push_back(0);
    }
    var.resize(var.size() + 8, 0);  // system id, attributes, version flag and number
    PutLe(e, static_cast<uint32_t>(var.size()), 2);
    e.push_back(0x7F);  // time zone unknown
    PutLe(e, 0, 2);     // the entry's CRC, taken with this field zero
    Append(e, var);
    const uint16_t crc = Crc16Of(e);
    e[54] = static_cast<uint8_t>(crc);
    e[55] = static_cast<uint8_t>(crc >> 8);
    return e;
}

// Archive header, then each entry followed by its data, then the closing entry. `at` gets the
// offset of each entry (the closing one last).
Bytes ZooArchive(const std::vector<ZooFile>& files, std::vector<size_t>* at = nullptr)
{
    Bytes b = TextBytes("ZOO 2.10 Archive.\x1a");
    b.resize(20, 0);
    PutLe(b, ZOO_TAG, 4);
    PutLe(b, ZOO_HEAD, 4);
    PutLe(b, static_cast<uint32_t>(-static_cast<int32_t>(ZOO_HEAD)), 4);
    b.push_back(2);
    b.push_back(0);
    for (const ZooFile& f : files) {
        const size_t entryAt = b.size();
        if (at) at->push_back(entryAt);
        const size_t size = ZooEntry(f, 0, 0).size();
        const auto dataAt = static_cast<uint32_t>(entryAt + size);
        Append(b, ZooEntry(f, static_cast<uint32_t>(dataAt + f.data.size()), dataAt));
        Append(b, f.data);
    }
    if (at) at->push_back(b.size());
    Append(b, ZooEntry({}, 0, 0));
    return b;
}

// Points the entry at `entryAt` on to `next`, keeping its CRC good.
void ZooRelink(Bytes& b, size_t entryAt, uint32_t next)
{
    for (int i = 0; i < 4; ++i) b[entryAt + ZOO_NEXT + i] = static_cast<uint8_t>(next >> (8 * i));
    b[entryAt + 54] = b[entryAt + 55] = 0;
    const size_t var = b[entryAt + 51] | b[entryAt + 52] << 8;
    const uint16_t crc = Crc16Of(Bytes(b.begin() + static_cast<long>(entryAt), b.begin() + static_cast<long>(entryAt + 56 + var)));
    b[entryAt + 54] = static_cast<uint8_t>(crc);
    b[entryAt + 55] = static_cast<uint8_t>(crc >> 8);
}

TEST(ZooRead, HostileArchives)
{
    TempDir dir;
    std::vector<size_t> at;
    const std::vector<ZooFile> three = {{"a.txt", TextBytes("alpha")},
                                        {"b.txt", TextBytes("beta"), "a longer name.txt", "sub/dir"},
                                        {"c.txt", TextBytes("gamma")}};
    const Bytes good = ZooArchive(three, &at);
    const Read r = ReadBytes(dir, good);
    EXPECT_EQ(r.type, ARCTYPE_ZOO);
    EXPECT_EQ(Paths(r), (Strings{"a.txt=0", "sub/dir/a longer name.txt=0", "c.txt=0"}));
    EXPECT_EQ(ReadBytes(dir, good, PLAIN).status, ERR_NO_ENTRIES);

    // A deleted entry is passed over.
    std::vector<ZooFile> deleted = three;
    deleted[1].deleted = 1;
    EXPECT_EQ(Paths(ReadBytes(dir, ZooArchive(deleted))), (Strings{"a.txt=0", "c.txt=0"}));

    // Chains that loop, point back, into the entry itself or past the file end the listing
    // after the entries read.
    for (uint32_t next : {static_cast<uint32_t>(at[0]), static_cast<uint32_t>(at[1]), static_cast<uint32_t>(at[1] + 3),
                          static_cast<uint32_t>(good.size()), 0x7FFFFFF0u, 0xFFFFFFF0u}) {
        SCOPED_TRACE("second entry's next " + std::to_string(next));
        Bytes b = good;
        ZooRelink(b, at[1], next);
        EXPECT_EQ(Paths(ReadBytes(dir, b)), (Strings{"a.txt=0", "sub/dir/a longer name.txt=0"}));
    }

    // An entry CRC that fails: on the first entry no archive, later the end of the listing.
    Bytes badFirst = good;
    badFirst[at[0] + 40] ^= 1;
    EXPECT_EQ(ReadBytes(dir, badFirst).status, ERR_NO_ENTRIES);
    Bytes badThird = good;
    badThird[at[2] + 40] ^= 1;
    EXPECT_EQ(Paths(ReadBytes(dir, badThird)), (Strings{"a.txt=0", "sub/dir/a longer name.txt=0"}));

    // Cut at every length: nothing read past the end, entries whose data is cut fail.
    for (size_t n = 0; n < good.size(); ++n) {
        SCOPED_TRACE("cut at " + std::to_string(n));
        const Read c = ReadBytes(dir, Bytes(good.begin(), good.begin() + static_cast<long>(n)));
        if (c.status != 0) continue;
        ASSERT_LE(c.entries.size(), 3u);
        for (size_t i = 0; i < c.entries.size(); ++i)
            if (c.entries[i].extract == 0) {
                EXPECT_LE(at[i + 1], n);
            }
    }

    // Data past the file is listed and fails as cut; a variable part longer than any real one
    // is damage.
    const Bytes last = ZooEntry({"d.txt", TextBytes("delta")}, 0, 0x100000);
    Bytes pastData = ZooArchive({{"a.txt", TextBytes("alpha")}});
    ZooRelink(pastData, ZOO_HEAD, static_cast<uint32_t>(pastData.size()));
    Bytes d = ZooEntry({"d.txt", TextBytes("delta")}, static_cast<uint32_t>(pastData.size() + last.size()), 0x100000);
    Append(pastData, d);
    Append(pastData, ZooEntry({}, 0, 0));
    EXPECT_EQ(Paths(ReadBytes(dir, pastData)), (Strings{"a.txt=0", "d.txt=" + std::to_string(ERR_CRC)}));
    Bytes longVar = good;
    longVar[at[0] + 51] = 0x01;
    longVar[at[0] + 52] = 0x20;  // 8193 bytes
    EXPECT_EQ(ReadBytes(dir, longVar).status, ERR_NO_ENTRIES);
}

}  // namespace
