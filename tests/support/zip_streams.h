// Pulls every entry's compressed bytes out of a ZIP archive (also one behind a
// self-extractor) for codec tests, benchmarks and fuzz seeds. Header-only, so that targets
// that do not link the test support can use it too.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct ZipStream {
    std::string name;
    uint16_t flags = 0;   // general-purpose bits; bit 0 encrypted, bit 3 data descriptor
    uint16_t method = 0;
    uint32_t crc = 0;
    uint32_t packedSize = 0;
    uint32_t unpackedSize = 0;
    std::vector<uint8_t> data;
};

namespace zip_streams_detail {
inline uint32_t Le16(const std::vector<uint8_t>& b, size_t at) { return b[at] | b[at + 1] << 8; }
inline uint32_t Le32(const std::vector<uint8_t>& b, size_t at)
{
    return Le16(b, at) | Le16(b, at + 2) << 16;
}
}  // namespace zip_streams_detail

// The entries in central-directory order. Sizes and CRC come from the local header, or from
// the central directory when bit 3 says the local one is not filled in. Anything malformed
// ends the list early: the caller checks that it found what it expected.
inline std::vector<ZipStream> ZipStreamsOf(const std::vector<uint8_t>& file)
{
    using namespace zip_streams_detail;
    std::vector<ZipStream> result;
    if (file.size() < 22) return result;
    size_t eocd = file.size() - 22;
    for (;;) {
        if (std::memcmp(&file[eocd], "PK\5\6", 4) == 0) break;
        if (eocd == 0 || file.size() - eocd > 22 + 65535) return result;
        --eocd;
    }
    const uint32_t count = Le16(file, eocd + 10);
    const uint32_t cdSize = Le32(file, eocd + 12);
    const uint32_t cdOffset = Le32(file, eocd + 16);
    if (static_cast<uint64_t>(cdSize) + cdOffset > eocd) return result;
    // A self-extractor's program shifts every offset by the same amount.
    const size_t shift = eocd - cdSize - cdOffset;
    size_t at = shift + cdOffset;
    for (uint32_t i = 0; i < count; ++i) {
        if (at + 46 > eocd || std::memcmp(&file[at], "PK\1\2", 4) != 0) break;
        ZipStream z;
        z.flags = static_cast<uint16_t>(Le16(file, at + 8));
        z.method = static_cast<uint16_t>(Le16(file, at + 10));
        const uint32_t cdCrc = Le32(file, at + 16);
        const uint32_t cdPacked = Le32(file, at + 20);
        const uint32_t cdUnpacked = Le32(file, at + 24);
        const size_t nameLen = Le16(file, at + 28);
        const size_t next = at + 46 + nameLen + Le16(file, at + 30) + Le16(file, at + 32);
        const size_t local = shift + Le32(file, at + 42);
        if (next > eocd || local + 30 > file.size() ||
            std::memcmp(&file[local], "PK\3\4", 4) != 0)
            break;
        z.name.assign(reinterpret_cast<const char*>(&file[at + 46]), nameLen);
        const bool descriptor = (Le16(file, local + 6) & 8) != 0;
        z.crc = descriptor ? cdCrc : Le32(file, local + 14);
        z.packedSize = descriptor ? cdPacked : Le32(file, local + 18);
        z.unpackedSize = descriptor ? cdUnpacked : Le32(file, local + 22);
        const size_t data = local + 30 + Le16(file, local + 26) + Le16(file, local + 28);
        if (data + z.packedSize > file.size()) break;
        z.data.assign(file.begin() + static_cast<std::ptrdiff_t>(data),
                      file.begin() + static_cast<std::ptrdiff_t>(data + z.packedSize));
        result.push_back(std::move(z));
        at = next;
    }
    return result;
}
