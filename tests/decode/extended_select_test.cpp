// The methods that only the extended rules decode, opened with and without them, and the
// entries stored without a check value, which extraction checks by their size alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/feed.h"
#include "support/fixtures.h"
#include "vldunarc.h"

namespace {

constexpr uint16_t PLAIN = ARCHIVE_OPEN_READ;
constexpr uint16_t EXTENDED = ARCHIVE_OPEN_READ | ARCHIVE_OPEN_EXTENDED;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Sets a little-endian field of an LHA header and makes its checksum hold again.
Bytes Patched(Bytes h, size_t at, uint32_t value, int width)
{
    for (int i = 0; i < width; ++i) h[at + i] = static_cast<uint8_t>(value >> (8 * i));
    uint8_t sum = 0;
    for (size_t i = 2; i < 2u + h[0]; ++i) sum = static_cast<uint8_t>(sum + h[i]);
    h[1] = sum;
    return h;
}

constexpr size_t LHA_ORIGINAL_SIZE = 11;

// A level-0 header for packed data that decodes to `original`: its size and CRC-16.
Bytes PackedLevel0(const std::string& method, const std::string& name, const Bytes& packed, const Bytes& original)
{
    Bytes h = LhaHeader(0, method, name, packed);
    h = Patched(h, LHA_ORIGINAL_SIZE, static_cast<uint32_t>(original.size()), 4);
    return Patched(h, 22 + name.size(), Crc16Of(original), 2);
}

Bytes Archive(const std::vector<Bytes>& headers)
{
    Bytes b;
    for (const Bytes& h : headers) Append(b, h);
    b.push_back(0);
    return b;
}

struct Opened {
    int32_t handle = 0;  // before status, which the open sets after it
    int32_t status;
    explicit Opened(const std::string& path, uint16_t flags)
        : status(ArchiveOpen(path.c_str(), &handle, flags, nullptr, 0, 0, 0))
    {
    }
    ~Opened()
    {
        if (status == 0) ArchiveClose(handle);
    }
};

int32_t VLD_CALL AppendBytes(const void* bytes, uint32_t count, uintptr_t user)
{
    auto* out = reinterpret_cast<std::string*>(user);
    out->append(static_cast<const char*>(bytes), count);
    return 0;
}

// -lh1- and -lz5- from real archivers, -lzs- built here: refused without the flag (the
// reader does not list LArc's methods then), decoded with it.
TEST(ExtendedSelection, NewMethodsDecodeOnlyUnderTheFlag)
{
    TempDir dir;
    BitWriter w(/*msbFirst=*/true);  // -lzs-: flag 1 and a literal, or flag 0, position, length - 2
    for (char c : std::string("ab")) {
        w.Put(1, 1);
        w.Put(static_cast<uint8_t>(c), 8);
    }
    w.Put(0, 1);
    w.Put(2031, 11);  // the first byte's position in the window
    w.Put(5 - 2, 4);
    const std::string lzs = dir.Write("lzs.lzh", Archive({PackedLevel0("-lzs-", "AB.TXT", w.Finish(), Text("abababa"))}));

    const struct {
        std::string path;
        int32_t method;
        uint32_t variant;
        bool plainLists;  // the Parts' LHA reader lists the archive
    } cases[] = {
        {FixturePath("real/lzh/lharc113_lh1.lzh"), MC_LHA, 1, true},
        {FixturePath("real/lzh/lhmelt_h1_lh1.lzh"), MC_LHA, 1, true},
        {FixturePath("real/lzh/larc333_lz5.lzs"), MC_LARC, 5, false},
        {lzs, MC_LARC, 0, false},
    };
    for (const auto& c : cases) {
        if (c.path.empty()) continue;  // fixtures absent
        SCOPED_TRACE(c.path);
        {
            Opened plain(c.path, PLAIN);
            if (c.plainLists) {
                ASSERT_EQ(plain.status, 0);
                EXPECT_EQ(EntryExtract(plain.handle, nullptr, 0, dir.Path().c_str(), "out", 0, nullptr), ERR_METHOD);
                std::string got;
                EXPECT_EQ(EntryRead(plain.handle, nullptr, 0, nullptr, AppendBytes, reinterpret_cast<uintptr_t>(&got)),
                          ERR_METHOD);
            } else {
                EXPECT_NE(plain.status, 0);
            }
        }
        Opened ext(c.path, EXTENDED);
        ASSERT_EQ(ext.status, 0);
        uint16_t count = 0, length = 0;
        ASSERT_EQ(ArchiveGetInfo(ext.handle, ARCINFO_COUNT, &count, 2, &length), 0);
        ASSERT_GT(count, 0);
        for (uint16_t i = 0; i < count; ++i) {
            uint8_t info[1024];
            ASSERT_EQ(EntryGetInfo(ext.handle, nullptr, i, ENTINFO_RECORD, info, sizeof info, &length), 0);
            EntryInfo e;
            std::memcpy(&e, info, sizeof e);
            const uint32_t method = e.methodCode, variant = e.methodVariant;  // the record is packed
            const auto unpacked = static_cast<size_t>(e.unpackedSize);
            EXPECT_EQ(method, static_cast<uint32_t>(c.method));
            EXPECT_EQ(variant, c.variant);
            uint8_t checked = 9;
            EXPECT_EQ(EntryGetInfo(ext.handle, nullptr, i, ENTINFO_CHECKED, &checked, 1, &length), 0);
            EXPECT_EQ(checked, 1);
            EXPECT_EQ(EntryExtract(ext.handle, nullptr, i, dir.Path().c_str(), "out", 0, nullptr), 0);
            std::string got;
            EXPECT_EQ(EntryRead(ext.handle, nullptr, i, nullptr, AppendBytes, reinterpret_cast<uintptr_t>(&got)), 0);
            EXPECT_EQ(got.size(), unpacked);
            if (c.path == lzs) {
                EXPECT_EQ(got, "abababa");
            }
        }
    }
    std::remove((dir.Path() + "/out").c_str());
}

// Data that decodes to other bytes than the header's CRC says still fails under the flag.
TEST(ExtendedSelection, DamagedNewMethodDataFailsItsCheck)
{
    TempDir dir;
    BitWriter w(/*msbFirst=*/true);
    for (char c : std::string("ab")) {
        w.Put(1, 1);
        w.Put(static_cast<uint8_t>(c), 8);
    }
    const Bytes packed = w.Finish();
    const std::string p = dir.Write("bad.lzh", Archive({PackedLevel0("-lzs-", "AB.TXT", packed, Text("ax"))}));
    Opened ext(p, EXTENDED);
    ASSERT_EQ(ext.status, 0);
    EXPECT_EQ(EntryExtract(ext.handle, nullptr, 0, dir.Path().c_str(), "out", 0, nullptr), ERR_CRC);
    std::string got;
    EXPECT_EQ(EntryRead(ext.handle, nullptr, 0, nullptr, AppendBytes, reinterpret_cast<uintptr_t>(&got)), ERR_CRC);
}

// A short level-0 header stores no CRC: its entry comes out when its size is exactly the
// declared one and fails otherwise, and ENTINFO_CHECKED tells it from a checked entry, whose
// CRC is still compared.
TEST(UncheckedEntry, SizeAloneDecidesAndTheEntrySaysSo)
{
    TempDir dir;
    const Bytes data = Text("no CRC field for this one");
    const auto size = static_cast<uint32_t>(data.size());
    const Bytes damaged = Text("no CRC field for this 0ne");
    const struct {
        const char* what;
        Bytes header;
        uint8_t checked;
        int32_t status;
    } cases[] = {
        {"short header, exact size", LhaShortHeader0("-lh0-", "A.TXT", data), 0, 0},
        {"short header, other bytes of that size", LhaShortHeader0("-lh0-", "A.TXT", damaged), 0, 0},
        {"short header, declared one byte more",
         Patched(LhaShortHeader0("-lh0-", "A.TXT", data), LHA_ORIGINAL_SIZE, size + 1, 4), 0, ERR_CRC},
        // The size is its only check: no byte may follow it.
        {"short header, declared one byte less",
         Patched(LhaShortHeader0("-lh0-", "A.TXT", data), LHA_ORIGINAL_SIZE, size - 1, 4), 0, ERR_CRC},
        {"full header, right CRC", LhaHeader(0, "-lh0-", "A.TXT", data), 1, 0},
        {"full header, wrong CRC", Patched(LhaHeader(0, "-lh0-", "A.TXT", data), 22 + 5, Crc16Of(damaged), 2), 1,
         ERR_CRC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string p = dir.Write("t.lzh", Archive({c.header}));
        Opened ext(p, EXTENDED);
        ASSERT_EQ(ext.status, 0);
        uint8_t checked = 9;
        uint16_t length = 0;
        EXPECT_EQ(EntryGetInfo(ext.handle, nullptr, 0, ENTINFO_CHECKED, &checked, 1, &length), 0);
        EXPECT_EQ(length, 1);
        EXPECT_EQ(checked, c.checked);
        EXPECT_EQ(EntryExtract(ext.handle, nullptr, 0, dir.Path().c_str(), "out", 0, nullptr), c.status);
        FILE* f = std::fopen((dir.Path() + "/out").c_str(), "rb");
        EXPECT_EQ(f != nullptr, c.status == 0);  // a failed extraction leaves no file
        if (f) std::fclose(f);
        std::remove((dir.Path() + "/out").c_str());
        std::string got;
        EXPECT_EQ(EntryRead(ext.handle, nullptr, 0, nullptr, AppendBytes, reinterpret_cast<uintptr_t>(&got)),
                  c.status);
        if (c.status == 0) {
            EXPECT_EQ(got.size(), data.size());
        }
    }
}

// Every entry of the Parts' formats is checked; a buffer too small for the byte is refused.
TEST(UncheckedEntry, CheckedByDefault)
{
    TempDir dir;
    ZipSpec z;
    ZipEntrySpec entry;
    entry.name = "a.txt";
    entry.data = Text("zip text");
    z.entries.push_back(entry);
    const std::string p = dir.Write("t.zip", BuildZip(z));
    Opened plain(p, PLAIN);
    ASSERT_EQ(plain.status, 0);
    uint8_t checked = 9;
    uint16_t length = 0;
    EXPECT_EQ(EntryGetInfo(plain.handle, nullptr, 0, ENTINFO_CHECKED, &checked, 1, &length), 0);
    EXPECT_EQ(checked, 1);
    EXPECT_EQ(EntryGetInfo(plain.handle, nullptr, 0, ENTINFO_CHECKED, &checked, 0, &length), ERR_PARAM);
    EXPECT_EQ(length, 1);
}

// The exported names are those of the one method table.
TEST(MethodGetName, NamesFromTheTable)
{
    const struct {
        int32_t type, method;
        uint32_t variant;
        const char* name;
    } cases[] = {
        {ARCTYPE_ZIP, MC_DEFLATE, 0, "deflated"}, {ARCTYPE_LHA, MC_STORED, 0, "-lh0-"},
        {ARCTYPE_ZIP, MC_STORED, 0, "stored"},    {ARCTYPE_ARC, MC_CRUNCH, 1, "crunched-6"},
        {ARCTYPE_LHA, MC_LHA, 1, "-lh1-"},       {ARCTYPE_LHA, MC_LARC, 5, "-lz5-"},
        {ARCTYPE_LHA, MC_LARC, 0, "-lzs-"},      {ARCTYPE_LHA, MC_LHA, 0x10005, "-lh?-"},
        {ARCTYPE_ZIP, 99, 0, "unknown"},         {ARCTYPE_ZIP, MC_UNSUPPORTED, 0, "unsupported"},
    };
    for (const auto& c : cases) EXPECT_STREQ(MethodGetName(c.type, c.method, c.variant), c.name) << c.name;
}

}  // namespace
