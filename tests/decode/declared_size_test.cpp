// An entry is good when its data decodes to its declared size, at most 4096 bytes more, and
// its declared bytes match its check value: the declared bytes are what extraction and the
// streaming read give, and the surplus is counted (ENTINFO_TRAILING), never hidden. Also
// the streaming read, which shares the decode with extraction.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>

#include "support/archive_builder.h"
#include "support/fixtures.h"
#include "vldunarc.h"

namespace {

namespace fs = std::filesystem;

Bytes Payload(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>('a' + i % 26);  // no 0x90
    return b;
}

Bytes RawDeflate(const Bytes& data)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out(compressBound(static_cast<uLong>(data.size())) + 64);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Bytes Prefix(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }

// One ARC entry and the end marker.
Bytes ArcWith(uint8_t method, const Bytes& data, uint32_t unpacked, uint16_t crc)
{
    Bytes b = {0x1A, method};
    Bytes name(13, 0);
    std::memcpy(name.data(), "PAYLOAD.EXE", 11);
    b.insert(b.end(), name.begin(), name.end());
    PutLe(b, static_cast<uint32_t>(data.size()), 4);
    PutLe(b, 0x5821, 2);
    PutLe(b, 0x6000, 2);
    PutLe(b, crc, 2);
    PutLe(b, unpacked, 4);
    b.insert(b.end(), data.begin(), data.end());
    b.push_back(0x1A);
    b.push_back(0);
    return b;
}

Bytes ZipWith(uint16_t method, const Bytes& data, uint32_t unpacked, uint32_t crc)
{
    ZipSpec layout;
    ZipEntrySpec e = ZipEntry("payload.exe", data, method);
    e.unpackedOverride = unpacked;
    e.crcOverride = crc;
    layout.entries.push_back(e);
    return BuildZip(layout);
}

int32_t VLD_CALL Collect(const void* bytes, uint32_t count, uintptr_t user)
{
    auto& out = *reinterpret_cast<Bytes*>(user);
    const auto* p = static_cast<const uint8_t*>(bytes);
    out.insert(out.end(), p, p + count);
    return 0;
}

int32_t VLD_CALL StopAtOnce(const void*, uint32_t, uintptr_t) { return 1; }

struct Opened {
    TempDir dir;
    int32_t handle = 0;
    explicit Opened(const Bytes& archive, const char* name = "a.bin")
    {
        const std::string p = dir.Write(name, archive);
        EXPECT_EQ(ArchiveOpen(p.c_str(), &handle, 1, nullptr, 0, 0, 0), 0);
    }
    Opened(const std::string& path, int) { EXPECT_EQ(ArchiveOpen(path.c_str(), &handle, 1, nullptr, 0, 0, 0), 0); }
    ~Opened() { ArchiveClose(handle); }
};

uint32_t Trailing(int32_t handle)
{
    uint32_t n = 0xFFFFFFFF;
    uint16_t len = 0;
    EXPECT_EQ(EntryGetInfo(handle, nullptr, 0, ENTINFO_TRAILING, &n, sizeof n, &len), 0);
    return n;
}

TEST(DeclaredSize, TheDeclaredBytesAreTheEntryAndTheSurplusIsCounted)
{
    const Bytes payload = Payload(136);
    const Bytes deflated = RawDeflate(payload);
    const struct {
        const char* name;
        Bytes archive;
        int32_t status;
        size_t declared;   // bytes extraction gives
        uint32_t trailing; // bytes decoded past them
    } cases[] = {
        {"ZipStoredDeclaredEmpty", ZipWith(0, payload, 0, 0), 0, 0, 136},
        {"ZipDeflatedDeclaredAsItsPrefix", ZipWith(8, deflated, 16, Crc32Of(Prefix(payload, 16))), 0, 16, 120},
        {"ArcStoredDeclaredEmpty", ArcWith(2, payload, 0, 0), 0, 0, 136},
        {"ArcPackedDeclaredAsItsPrefix", ArcWith(3, payload, 16, Crc16Of(Prefix(payload, 16))), 0, 16, 120},
        {"PrefixWithTheWholeDataCrc", ZipWith(8, deflated, 16, Crc32Of(payload)), ERR_CRC, 0, 0},
        {"ZipDeflatedDeclaredLonger", ZipWith(8, deflated, 137, Crc32Of(payload)), ERR_CRC, 0, 0},
        {"ZipDeflatedWhole", ZipWith(8, deflated, 136, Crc32Of(payload)), 0, 136, 0},
        {"ArcPackedWhole", ArcWith(3, payload, 136, Crc16Of(payload)), 0, 136, 0},
        {"ZipDeflated4096Beyond", ZipWith(8, RawDeflate(Payload(136 + 4096)), 136, Crc32Of(payload)), 0, 136, 4096},
        {"ZipDeflated4097Beyond", ZipWith(8, RawDeflate(Payload(136 + 4097)), 136, Crc32Of(payload)), ERR_CRC, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Opened o(c.archive, c.name[0] == 'Z' ? "a.zip" : "a.arc");
        TempDir out;
        EXPECT_EQ(EntryExtract(o.handle, nullptr, 0, out.Path().c_str(), "x", 0, nullptr), c.status);
        if (c.status == 0) {
            EXPECT_EQ(ReadFileBytes(out.Path() + "/x"), Prefix(payload, c.declared));
            EXPECT_EQ(Trailing(o.handle), c.trailing);
        } else {
            EXPECT_TRUE(out.List().empty());  // a failed entry leaves no file
        }
        Bytes read;
        EXPECT_EQ(EntryRead(o.handle, nullptr, 0, nullptr, Collect, reinterpret_cast<uintptr_t>(&read)), c.status);
        if (c.status == 0) {
            EXPECT_EQ(read, Prefix(payload, c.declared));
            EXPECT_EQ(Trailing(o.handle), c.trailing);
        }
    }
}

TEST(EntryRead, GivesWhatExtractionWritesForRealArchives)
{
    VLD_REQUIRE_FIXTURES();
    int entries = 0;
    for (const char* rel : {"real/zip/pkz204_defl_es.zip", "real/zip/sc_implode.zip", "real/zip/sc_reduce3.zip",
                            "real/zip/cc_shrunk.zip"}) {
        SCOPED_TRACE(rel);
        const std::string path = FixturesRoot() + "/" + rel;
        if (!fs::exists(path)) continue;
        Opened o(path, 0);
        uint16_t count = 0;
        for (uint16_t i = 0; i < 200; ++i) {
            TempDir out;
            const int32_t st = EntryExtract(o.handle, nullptr, i, out.Path().c_str(), "x", 0, nullptr);
            if (st == ERR_PARAM) break;
            Bytes read;
            EXPECT_EQ(EntryRead(o.handle, nullptr, i, nullptr, Collect, reinterpret_cast<uintptr_t>(&read)), st) << i;
            if (st == 0) {
                EXPECT_EQ(read, ReadFileBytes(out.Path() + "/x")) << i;
                ++count;
            }
        }
        entries += count;
    }
    EXPECT_GT(entries, 0);
}

TEST(EntryRead, RefusesBadArgumentsAndStopsWhenAsked)
{
    Opened o(ZipWith(0, Payload(20000), 20000, Crc32Of(Payload(20000))), "a.zip");
    Bytes read;
    const auto user = reinterpret_cast<uintptr_t>(&read);
    EXPECT_EQ(EntryRead(o.handle, nullptr, 0, nullptr, nullptr, 0), ERR_PARAM);
    EXPECT_EQ(EntryRead(o.handle, nullptr, 1, nullptr, Collect, user), ERR_PARAM);
    EXPECT_EQ(EntryRead(o.handle + 1000, nullptr, 0, nullptr, Collect, user), ERR_PARAM);
    EXPECT_EQ(EntryRead(o.handle, "missing", 0, nullptr, Collect, user), ERR_PARAM);
    EXPECT_EQ(EntryRead(o.handle, nullptr, 0, nullptr, StopAtOnce, 0), ERR_CANCELLED);
    EXPECT_EQ(EntryRead(o.handle, "payload.exe", 0, nullptr, Collect, user), 0);
    EXPECT_EQ(read, Payload(20000));
}

}  // namespace
