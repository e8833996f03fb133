// Pulls the -lh4- and -lh5- streams (or, wide, the -lh6- and -lh7- ones) out of LHA archives (header levels 0, 1 and 2, also
// after a self-extractor) for codec tests and benchmarks. Header-only, so that benchmarks can
// use it without the test support library.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct LhaEntry {
    std::string name;
    int variant = 0;     // 4 to 7
    std::vector<uint8_t> data;
    uint32_t size = 0;   // uncompressed size from the header
    uint16_t crc = 0;
    bool complete = false;  // the archive holds all of the entry's packed bytes
};

namespace lha_entries_detail {
inline uint32_t Le16(const std::vector<uint8_t>& f, size_t at) { return f[at] | f[at + 1] << 8; }
inline uint32_t Le32(const std::vector<uint8_t>& f, size_t at) { return Le16(f, at) | Le16(f, at + 2) << 16; }
}  // namespace lha_entries_detail

// Walks the headers from the first one found in the file (skipping a self-extractor's program).
inline std::vector<LhaEntry> LhaEntriesOf(const std::vector<uint8_t>& f, bool wide = false)
{
    using namespace lha_entries_detail;
    std::vector<LhaEntry> entries;
    size_t pos = 0;
    while (pos + 22 <= f.size() &&
           !(std::memcmp(&f[pos + 2], "-lh", 3) == 0 && f[pos + 6] == '-' && f[pos + 20] <= 2))
        ++pos;
    while (pos + 22 <= f.size() && f[pos] != 0) {
        const int level = f[pos + 20];
        const std::string method(reinterpret_cast<const char*>(&f[pos + 2]), 5);
        uint64_t packed = Le32(f, pos + 7);
        const uint32_t size = Le32(f, pos + 11);
        size_t data;
        uint16_t crc;
        std::string name;
        if (level == 0 || level == 1) {
            const size_t nameLen = f[pos + 21];
            if (pos + 24 + nameLen > f.size()) break;
            name.assign(reinterpret_cast<const char*>(&f[pos + 22]), nameLen);
            crc = static_cast<uint16_t>(Le16(f, pos + 22 + nameLen));
            data = pos + 2 + f[pos];
            if (level == 1) {  // extended headers follow, counted in the packed size
                for (uint32_t next = Le16(f, data - 2); next != 0 && data + next <= f.size();
                     next = Le16(f, data - 2)) {
                    data += next;
                    packed -= next;
                }
            }
        } else if (level == 2) {
            crc = static_cast<uint16_t>(Le16(f, pos + 21));
            data = pos + Le16(f, pos);
            name = "(level 2)";
        } else {
            break;
        }
        if (wide ? method == "-lh6-" || method == "-lh7-" : method == "-lh4-" || method == "-lh5-") {
            LhaEntry e;
            e.complete = data + packed <= f.size();
            const size_t end = e.complete ? data + packed : f.size();
            e.name = name;
            e.variant = method[3] - '0';
            e.data.assign(f.begin() + static_cast<long>(std::min(data, end)), f.begin() + static_cast<long>(end));
            e.size = size;
            e.crc = crc;
            entries.push_back(std::move(e));
        }
        pos = data + packed;
    }
    return entries;
}
