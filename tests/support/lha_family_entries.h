// Pulls the entries of any method out of LHA archives (header levels 0, 1 and 2), and makes
// the -lh1-, -lzs- and -lz5- archives of scripts/make-lha-family-fixtures.sh, for the tests
// and benchmarks of those codecs. Header-only, so that benchmarks can use it without the
// test support library.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct LhaFamilyEntry {
    std::string name;
    std::string method;     // e.g. "-lh1-"
    std::vector<uint8_t> data;
    uint32_t size = 0;      // uncompressed size from the header
    uint16_t crc = 0;
    bool complete = false;  // the archive holds all of the entry's packed bytes
};

inline std::vector<uint8_t> LhaFamilyRead(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The entries of `method`, from the first header on (the files used start with one).
inline std::vector<LhaFamilyEntry> LhaFamilyEntriesOf(const std::vector<uint8_t>& f, const std::string& method)
{
    auto le16 = [&](size_t at) { return static_cast<uint32_t>(f[at] | f[at + 1] << 8); };
    auto le32 = [&](size_t at) { return le16(at) | le16(at + 2) << 16; };
    std::vector<LhaFamilyEntry> entries;
    size_t pos = 0;
    while (pos + 24 <= f.size() && f[pos] != 0) {
        const int level = f[pos + 20];
        uint64_t packed = le32(pos + 7);
        LhaFamilyEntry e;
        e.method.assign(reinterpret_cast<const char*>(&f[pos + 2]), 5);
        e.size = le32(pos + 11);
        size_t data;
        if (level == 0 || level == 1) {
            const size_t nameLen = f[pos + 21];
            if (pos + 24 + nameLen > f.size()) break;
            e.name.assign(reinterpret_cast<const char*>(&f[pos + 22]), nameLen);
            e.crc = static_cast<uint16_t>(le16(pos + 22 + nameLen));
            data = pos + 2 + f[pos];
            if (level == 1) {  // extended headers follow, counted in the packed size
                for (uint32_t next = le16(data - 2); next != 0 && data + next <= f.size() && next <= packed;
                     next = le16(data - 2)) {
                    data += next;
                    packed -= next;
                }
            }
        } else if (level == 2) {
            e.crc = static_cast<uint16_t>(le16(pos + 21));
            data = pos + le16(pos);
            e.name = "(level 2)";
        } else {
            break;
        }
        if (data > f.size()) break;
        e.complete = data + packed <= f.size();
        const size_t end = e.complete ? data + packed : f.size();
        e.data.assign(f.begin() + static_cast<long>(data), f.begin() + static_cast<long>(end));
        if (e.method == method) entries.push_back(std::move(e));
        pos = end;
    }
    return entries;
}

// The directory of the script's archives under `parent`, made on first use; empty (with the
// reason in `why`) when the script cannot run here (it needs Java and jlha-utils).
inline std::string LhaFamilyJlhaDir(const std::string& sourceDir, const std::string& parent, std::string& why)
{
    const std::string dir = parent + "/lha-family-fixtures";
    if (!std::filesystem::is_directory(dir)) {
        // Fixed paths of our own tree: the script and the build directory.
        const std::string cmd = "bash '" + sourceDir + "/scripts/make-lha-family-fixtures.sh' '" + dir + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0 || !std::filesystem::is_directory(dir)) {
            why = "scripts/make-lha-family-fixtures.sh could not run (it needs javac and jlha-utils)";
            return {};
        }
    }
    return dir;
}
