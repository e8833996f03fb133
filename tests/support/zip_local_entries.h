// Pulls the raw data of ZIP entries out of an archive (also one behind a self-extractor
// stub) by their local headers, each confirmed by a central directory record of the same
// name and method. Header-only, so that benchmarks can use it too.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct ZipLocalEntry {
    std::string name;
    uint16_t flags = 0;   // general-purpose flag of the local header
    uint16_t method = 0;
    uint32_t crc = 0;     // from the local header, or the central directory with flag bit 3
    uint32_t packedSize = 0;
    uint32_t unpackedSize = 0;
    std::vector<uint8_t> data;
};

namespace zip_local_detail {
inline uint32_t Le16(const std::vector<uint8_t>& b, size_t at) { return b[at] | b[at + 1] << 8; }
inline uint32_t Le32(const std::vector<uint8_t>& b, size_t at)
{
    return Le16(b, at) | Le16(b, at + 2) << 16;
}
inline bool SignatureAt(const std::vector<uint8_t>& b, size_t at, uint8_t third, uint8_t fourth)
{
    return b[at] == 'P' && b[at + 1] == 'K' && b[at + 2] == third && b[at + 3] == fourth;
}
}  // namespace zip_local_detail

inline std::vector<ZipLocalEntry> ZipLocalEntries(const std::vector<uint8_t>& file)
{
    using namespace zip_local_detail;
    struct Central {
        std::string name;
        uint32_t method, crc, packedSize, unpackedSize;
    };
    std::vector<Central> central;
    for (size_t at = 0; at + 46 <= file.size(); ++at) {
        if (!SignatureAt(file, at, 1, 2)) continue;
        const size_t nameLength = Le16(file, at + 28);
        if (at + 46 + nameLength > file.size()) continue;
        central.push_back({std::string(file.begin() + at + 46, file.begin() + at + 46 + nameLength),
                           Le16(file, at + 10), Le32(file, at + 16), Le32(file, at + 20),
                           Le32(file, at + 24)});
    }
    std::vector<ZipLocalEntry> entries;
    for (size_t at = 0; at + 30 <= file.size(); ++at) {
        if (!SignatureAt(file, at, 3, 4)) continue;
        ZipLocalEntry e;
        e.flags = static_cast<uint16_t>(Le16(file, at + 6));
        e.method = static_cast<uint16_t>(Le16(file, at + 8));
        e.crc = Le32(file, at + 14);
        e.packedSize = Le32(file, at + 18);
        e.unpackedSize = Le32(file, at + 22);
        const size_t nameLength = Le16(file, at + 26);
        const size_t extraLength = Le16(file, at + 28);
        if (at + 30 + nameLength > file.size()) continue;
        e.name.assign(file.begin() + at + 30, file.begin() + at + 30 + nameLength);
        const Central* match = nullptr;
        for (const Central& c : central)
            if (c.name == e.name && c.method == e.method) match = &c;
        if (!match) continue;  // bytes that only look like a header (inside a stub program)
        if (e.flags & 8) {
            e.crc = match->crc;
            e.packedSize = match->packedSize;
            e.unpackedSize = match->unpackedSize;
        }
        const size_t dataAt = at + 30 + nameLength + extraLength;
        if (dataAt > file.size() || file.size() - dataAt < e.packedSize) continue;
        e.data.assign(file.begin() + dataAt, file.begin() + dataAt + e.packedSize);
        entries.push_back(std::move(e));
    }
    return entries;
}
