// Fuzz target through the public API: open the input as an archive, query every entry
// and extract each one (with and without a password) into a private directory. A leading
// byte 0 or 1, which begins no archive, chooses the rules (1: ARCHIVE_OPEN_EXTENDED) for
// the bytes after it; any other input, such as a seed archive, is read under both.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vldunarc.h"

namespace {

std::string& WorkDir()
{
    static std::string dir = [] {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vldfuzz.XXXXXX";
        const char* d = mkdtemp(tmpl.data());
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

}  // namespace

namespace {

void ReadArchive(const std::string& archive, uint16_t flags)
{
    const std::string out = WorkDir() + "/entry.out";
    int32_t handle = 0;
    if (ArchiveOpen(archive.c_str(), &handle, flags, nullptr, 0, 0, 0) != 0) return;
    uint16_t count = 0, length = 0;
    ArchiveGetInfo(handle, ARCINFO_COUNT, &count, 2, &length);
    char comment[64];
    ArchiveGetInfo(handle, ARCINFO_COMMENT, comment, sizeof comment, &length);
    ArchiveGetInfo(handle, ARCINFO_EXTRA, comment, sizeof comment, &length);
    for (uint16_t i = 0; i < count && i < 64; ++i) {
        uint8_t info[1024];
        EntryGetInfo(handle, nullptr, i, ENTINFO_RECORD, info, sizeof info, &length);
        EntryGetInfo(handle, nullptr, i, ENTINFO_EXTRA, info, sizeof info, &length);
        EntryGetInfo(handle, nullptr, i, ENTINFO_CHECKED, info, sizeof info, &length);
        EntryExtract(handle, nullptr, i, WorkDir().c_str(), "entry.out", 0, nullptr);
        EntryExtract(handle, nullptr, i, WorkDir().c_str(), "entry.out", 0, "password");
        unlink(out.c_str());
    }
    ArchiveClose(handle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string archive = WorkDir() + "/input.bin";
    const bool chosen = size > 0 && data[0] <= 1;
    const size_t skip = chosen ? 1 : 0;
    FILE* f = std::fopen(archive.c_str(), "wb");
    if (!f) return 0;
    if (size > skip) std::fwrite(data + skip, 1, size - skip, f);
    std::fclose(f);
    if (!chosen || data[0] == 1) ReadArchive(archive, ARCHIVE_OPEN_READ | ARCHIVE_OPEN_EXTENDED);
    if (!chosen || data[0] == 0) ReadArchive(archive, ARCHIVE_OPEN_READ);
    unlink(archive.c_str());
    return 0;
}
