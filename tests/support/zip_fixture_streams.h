// Small helpers shared by codec tests: a state block as codec selection makes it, the
// shrunk and reduced entries of the real archives, and the CRC-32 of a result.
#pragma once
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/zip_streams.h"

// A zero-filled block of exactly the codec's state size, so that ASan sees any overrun.
inline std::vector<uint8_t> ZeroBlock(size_t size) { return std::vector<uint8_t>(size); }

inline uint32_t Crc32Of(const std::vector<uint8_t>& bytes)
{
    return static_cast<uint32_t>(
        crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

struct FixtureStream {
    std::string archive;  // relative to the fixture root
    ZipStream entry;
};

// Every unencrypted entry with one of the given ZIP methods in the real ZIP archives and
// self-extractors, in a fixed order. Empty when the corpus is absent.
inline std::vector<FixtureStream> FixtureZipStreams(std::initializer_list<uint16_t> methods)
{
    std::vector<FixtureStream> found;
    const std::string root = FixturesRoot();
    if (root.empty()) return found;
    std::vector<std::string> files;
    for (const char* dir : {"real/zip", "real/sfx"}) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(root + "/" + dir, ec))
            if (e.is_regular_file()) files.push_back(std::string(dir) + "/" + e.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    for (const auto& rel : files) {
        for (auto& z : ZipStreamsOf(ReadFileBytes(root + "/" + rel))) {
            if ((z.flags & 1) != 0) continue;
            if (std::find(methods.begin(), methods.end(), z.method) == methods.end()) continue;
            found.push_back({rel, std::move(z)});
        }
    }
    return found;
}

// The first n bytes of v.
inline std::vector<uint8_t> PrefixOf(const std::vector<uint8_t>& v, size_t n)
{
    return std::vector<uint8_t>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));
}
