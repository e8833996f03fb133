// Fuzzes the scan driver: the input is the archive, and the scanner's answer to
// each offered entry comes from the input's own bytes (taken from its end,
// where they change the directory least). Every run has its own private
// temporary directory, made once.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vldunarc.h"

namespace {

struct Run {
    const uint8_t* data;
    size_t size;
    uint32_t offered;
};

const std::string& WorkDir()
{
    static const std::string dir = [] {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vldscanfuzz.XXXXXX";
        if (!mkdtemp(tmpl.data())) std::abort();
        // The driver's temporary file goes inside the private directory too.
        setenv("TMPDIR", tmpl.c_str(), 1);
        return tmpl;
    }();
    return dir;
}

int32_t VLD_CALL Answer(int32_t status, uint32_t, HostEntryInfo* info, uintptr_t user)
{
    auto* run = reinterpret_cast<Run*>(user);
    if (status == SCAN_EXTRACTED) {
        // The file the scanner is shown exists, is a regular file and lies in our
        // directory.
        struct stat st;
        if (!info || !info->filePath || stat(info->filePath, &st) != 0 || !S_ISREG(st.st_mode)) std::abort();
        if (std::strncmp(info->filePath, WorkDir().c_str(), WorkDir().size()) != 0) std::abort();
        return SCAN_SKIP;
    }
    if (status != SCAN_ENTRY) return SCAN_SKIP;
    const uint8_t b = run->data[run->size - 1 - run->offered % run->size];
    ++run->offered;
    if (b % 11 == 10) return SCAN_STOP;
    return (b & 3) == 3 ? SCAN_SKIP : SCAN_EXTRACT;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const std::string archive = WorkDir() + "/input.bin";
    FILE* f = std::fopen(archive.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    Run run = {data, size, 0};
    ScanRequest req = {};
    req.archivePath = archive.c_str();
    req.callback = Answer;
    req.userData = reinterpret_cast<uintptr_t>(&run);
    ZipProcessFile(&req);
    unlink(archive.c_str());
    return 0;
}
