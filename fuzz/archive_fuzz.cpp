// Fuzz target through the public API: open the input as an archive, query every entry
// and extract each one (with and without a password) into a private directory.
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string archive = WorkDir() + "/input.bin";
    const std::string out = WorkDir() + "/entry.out";
    FILE* f = std::fopen(archive.c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    int32_t handle = 0;
    if (ArchiveOpen(archive.c_str(), &handle, 1, nullptr, 0, 0, 0) == 0) {
        uint16_t count = 0, length = 0;
        ArchiveGetInfo(handle, ARCINFO_COUNT, &count, 2, &length);
        char comment[64];
        ArchiveGetInfo(handle, ARCINFO_COMMENT, comment, sizeof comment, &length);
        ArchiveGetInfo(handle, ARCINFO_EXTRA, comment, sizeof comment, &length);
        for (uint16_t i = 0; i < count && i < 64; ++i) {
            uint8_t info[1024];
            EntryGetInfo(handle, nullptr, i, ENTINFO_RECORD, info, sizeof info, &length);
            EntryGetInfo(handle, nullptr, i, ENTINFO_EXTRA, info, sizeof info, &length);
            EntryExtract(handle, nullptr, i, WorkDir().c_str(), "entry.out", 0, nullptr);
            EntryExtract(handle, nullptr, i, WorkDir().c_str(), "entry.out", 0, "password");
            unlink(out.c_str());
        }
        ArchiveClose(handle);
    }
    unlink(archive.c_str());
    return 0;
}
