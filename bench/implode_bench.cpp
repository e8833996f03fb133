// Implode decoding speed on the largest real imploded entries, driven as the decode
// driver drives it, and whole archives against `unzip -t` in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/implode.h"
#include "support/driver_loop.h"
#include "support/zip_streams.h"

extern char** environ;

namespace {

std::string FixtureFile(const std::string& rel)
{
    namespace fs = std::filesystem;
    const char* env = std::getenv("VLDUNARC_FIXTURES");
    const fs::path root = env && *env ? fs::path(env) : fs::path(VLD_SOURCE_DIR) / ".." / "shared" / "fixtures";
    const fs::path p = root / rel;
    return fs::exists(p) ? p.lexically_normal().string() : std::string();
}

std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
        std::fclose(f);
    }
    return bytes;
}

// One entry through the library's step driver, CRC-32 over every block.
uint32_t DriveImplode(const ZipStream& e, std::vector<uint8_t>& state)
{
    std::memset(state.data(), 0, state.size());
    // The variant: bit 1 the literal tree (flag bit 2), bit 0 the 8K window (flag bit 1).
    const auto variant = static_cast<uint16_t>(((e.flags >> 2) & 1) << 1 | ((e.flags >> 1) & 1));
    kImplodeCodec.init(state.data(), variant);
    uLong crc = crc32(0, nullptr, 0);
    DriverLoop(kImplodeCodec, state.data(), e.data.data(), e.data.size(), 8192, 8192, e.unpackedSize,
               [&](const uint8_t* p, uint16_t n) { crc = crc32(crc, p, n); });
    return static_cast<uint32_t>(crc);
}

struct BenchInput {
    std::vector<ZipStream> entries;  // the archive's unencrypted entries
    std::string path;
    bool ok = false;
};

BenchInput LoadArchive(const std::string& rel)
{
    BenchInput b;
    b.path = FixtureFile(rel);
    if (b.path.empty()) return b;
    for (ZipStream& e : ZipStreamsOf(ReadAll(b.path)))
        if (!(e.flags & 1)) b.entries.push_back(std::move(e));
    b.ok = !b.entries.empty();
    return b;
}

void BM_Implode(benchmark::State& state, const std::string& rel, const std::string& name)
{
    const BenchInput b = LoadArchive(rel);
    const ZipStream* entry = nullptr;
    for (const ZipStream& e : b.entries)
        if (e.name == name && e.method == 6) entry = &e;
    if (!entry) {
        state.SkipWithError(("fixture missing: " + rel + ":" + name).c_str());
        return;
    }
    std::vector<uint8_t> st(kImplodeCodec.stateSize);
    for (auto _ : state) {
        const uint32_t crc = DriveImplode(*entry, st);
        if (crc != entry->crc) {
            state.SkipWithError("CRC mismatch");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * entry->unpackedSize);
    state.SetLabel(name + ((entry->flags & 6) == 6 ? " 8k3t" : " 4k2t"));
}

// Every entry of the archive as a test run does: imploded ones decoded, stored ones copied,
// CRC-32 over all output.
void BM_ImplodeArchive(benchmark::State& state, const std::string& rel)
{
    const BenchInput b = LoadArchive(rel);
    if (!b.ok) {
        state.SkipWithError(("fixture missing: " + rel).c_str());
        return;
    }
    std::vector<uint8_t> st(kImplodeCodec.stateSize);
    int64_t bytes = 0;
    for (const ZipStream& e : b.entries) bytes += e.unpackedSize;
    for (auto _ : state) {
        for (const ZipStream& e : b.entries) {
            uint32_t crc;
            if (e.method == 6) {
                crc = DriveImplode(e, st);
            } else {
                crc = static_cast<uint32_t>(crc32(0, e.data.data(), static_cast<uInt>(e.data.size())));
            }
            benchmark::DoNotOptimize(crc);
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.SetLabel(std::filesystem::path(rel).filename().string());
}

// The peer: Debian's unzip testing the same archive (process start included).
void BM_UnzipTest(benchmark::State& state, const std::string& rel)
{
    const BenchInput b = LoadArchive(rel);
    if (!b.ok) {
        state.SkipWithError(("fixture missing: " + rel).c_str());
        return;
    }
    int64_t bytes = 0;
    for (const ZipStream& e : b.entries) bytes += e.unpackedSize;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string path = b.path;
    char arg0[] = "unzip", arg1[] = "-tqq";
    char* argv[] = {arg0, arg1, path.data(), nullptr};
    for (auto _ : state) {
        pid_t pid;
        if (posix_spawnp(&pid, "unzip", &actions, nullptr, argv, environ) != 0) {
            state.SkipWithError("unzip not found");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) > 2) {  // 1 and 2: warnings (a stub)
            state.SkipWithError("unzip failed");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    state.SetBytesProcessed(state.iterations() * bytes);
    state.SetLabel(std::filesystem::path(rel).filename().string());
}

BENCHMARK_CAPTURE(BM_Implode, manual_doc, "real/sfx/wc_pkzip11_pksfx.exe", "MANUAL.DOC")->UseRealTime();
BENCHMARK_CAPTURE(BM_Implode, test_exe, "real/zip/sc_implode.zip", "EXE/TEST.EXE")->UseRealTime();
BENCHMARK_CAPTURE(BM_Implode, pkzip_exe, "real/sfx/wc_pkzip11_pksfx.exe", "PKZIP.EXE")->UseRealTime();
BENCHMARK_CAPTURE(BM_Implode, appnote_txt, "real/sfx/wc_pkzip11_pksfx.exe", "APPNOTE.TXT")->UseRealTime();
BENCHMARK_CAPTURE(BM_ImplodeArchive, pksfx, "real/sfx/wc_pkzip11_pksfx.exe")->UseRealTime();
BENCHMARK_CAPTURE(BM_UnzipTest, pksfx, "real/sfx/wc_pkzip11_pksfx.exe")->UseRealTime();
BENCHMARK_CAPTURE(BM_ImplodeArchive, sc_implode, "real/zip/sc_implode.zip")->UseRealTime();
BENCHMARK_CAPTURE(BM_UnzipTest, sc_implode, "real/zip/sc_implode.zip")->UseRealTime();

}  // namespace
