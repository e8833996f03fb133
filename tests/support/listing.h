// Opens an archive, lists every entry by its full stored name and extracts each one: what the
// reader tests compare with what they expect. Header-only: the support library links the
// codecs alone, and this needs the whole library.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vldunarc.h"

struct ListedEntry {
    std::string name;  // directory part, then the name, as stored
    int32_t methodCode;
    int32_t methodVariant;
    int32_t extract;   // EntryExtract's status, into outDir under a name of its own (removed)
};

struct Listing {
    int32_t status;  // ArchiveOpen's; no entries unless 0
    std::vector<ListedEntry> entries;
};

inline Listing ListAndExtract(const std::string& path, uint16_t flags, const std::string& outDir)
{
    Listing o{0, {}};
    int32_t h = 0;
    o.status = ArchiveOpen(path.c_str(), &h, flags, nullptr, 0, 0, 0);
    if (o.status != 0) return o;
    uint16_t count = 0, len = 0;
    ArchiveGetInfo(h, ARCINFO_COUNT, &count, 2, &len);
    for (uint16_t i = 0; i < count; ++i) {
        uint8_t info[1024] = {};
        EntryGetInfo(h, nullptr, i, ENTINFO_RECORD, info, sizeof info, &len);
        EntryInfo e;
        std::memcpy(&e, info, sizeof e);
        const std::string name = std::string(reinterpret_cast<const char*>(info) + offsetof(EntryInfo, path)) + e.name;
        const int32_t st = EntryExtract(h, nullptr, i, outDir.c_str(), "x.out", 0, nullptr);
        std::remove((outDir + "/x.out").c_str());
        o.entries.push_back({name, static_cast<int32_t>(e.methodCode), static_cast<int32_t>(e.methodVariant), st});
    }
    EXPECT_EQ(ArchiveClose(h), 0);
    return o;
}
