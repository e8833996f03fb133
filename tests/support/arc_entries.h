// Pulls entries out of ARC and PAK archives for codec tests and benchmarks, and the
// CRC-16 those archives store. Header-only, so that benchmarks can use it without the
// test support library.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ArcEntryData {
    std::string name;
    int method = 0;
    uint16_t crc = 0;
    uint32_t unpackedSize = 0;
    std::vector<uint8_t> data;  // the entry's compressed bytes
};

// Walks the 29-byte headers (marker 0x1A, method, 13-byte name, packed size at 15, CRC at
// 23, unpacked size at 25; method 1 has the 25-byte header without the unpacked size) until
// the end marker or the end of the bytes. An entry whose data runs past the end of the
// archive ends the walk.
inline std::vector<ArcEntryData> ArcEntriesRead(const std::vector<uint8_t>& archive)
{
    auto le16 = [&](size_t at) { return static_cast<uint32_t>(archive[at] | archive[at + 1] << 8); };
    auto le32 = [&](size_t at) { return le16(at) | le16(at + 2) << 16; };
    std::vector<ArcEntryData> entries;
    size_t pos = 0;
    while (pos + 2 <= archive.size() && archive[pos] == 0x1A && archive[pos + 1] != 0) {
        const size_t header = archive[pos + 1] == 1 ? 25 : 29;
        if (pos + header > archive.size()) break;
        ArcEntryData e;
        e.method = archive[pos + 1];
        for (size_t i = 0; i < 13 && archive[pos + 2 + i] != 0; ++i)
            e.name.push_back(static_cast<char>(archive[pos + 2 + i]));
        const uint32_t packed = le32(pos + 15);
        e.crc = static_cast<uint16_t>(le16(pos + 23));
        e.unpackedSize = e.method == 1 ? packed : le32(pos + 25);
        pos += header;
        if (packed > archive.size() - pos) break;
        e.data.assign(archive.begin() + static_cast<long>(pos),
                      archive.begin() + static_cast<long>(pos + packed));
        pos += packed;
        entries.push_back(std::move(e));
    }
    return entries;
}

// CRC-16 with the reflected polynomial 0xA001, start 0, no final step.
inline uint16_t Crc16Arc(const uint8_t* p, size_t n)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

inline uint16_t Crc16Arc(const std::vector<uint8_t>& v) { return Crc16Arc(v.data(), v.size()); }
