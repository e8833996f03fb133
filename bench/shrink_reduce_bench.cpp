// Shrink and reduce speed on the largest real entries of each method. Each codec is driven
// as the decode driver drives it (8 KB reads, 8192-byte output blocks, CRC-32 over every
// block). The peer is Debian's unzip extracting the same shrunk entry to /dev/null in a child
// process, timed in the same run; Debian's unzip, unar and 7z are built without reduce, so
// reduce has no peer here. Rates are output bytes per second of wall time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/reduce.h"
#include "codecs/shrink.h"
#include "support/driver_loop.h"
#include "support/zip_streams.h"

extern char** environ;

namespace {

struct BenchEntry {
    const char* label;
    const char* archive;  // relative to the fixture corpus
    const char* name;
};

// Shrink first, then reduce by factor; the largest entries of each.
const BenchEntry ENTRIES[] = {
    {"shrink sc_shrink TEST.EXE", "real/zip/sc_shrink.zip", "TEST.EXE"},
    {"shrink sc_shrink TECT.TXT", "real/zip/sc_shrink.zip", "TECT.TXT"},
    {"reduce1 sc_reduce1 TEST.EXE", "real/zip/sc_reduce1.zip", "TEST.EXE"},
    {"reduce2 sc_reduce2 TEST.EXE", "real/zip/sc_reduce2.zip", "TEST.EXE"},
    {"reduce3 sc_reduce3 TEST.EXE", "real/zip/sc_reduce3.zip", "TEST.EXE"},
    {"reduce4 sc_reduce4 TEST.EXE", "real/zip/sc_reduce4.zip", "TEST.EXE"},
    {"reduce4 pkz90_reduce4 TEST.EXE", "real/zip/pkz90_reduce4.zip", "TEST.EXE"},
    {"reduce4 pkz90_reduce4 TEST.BMP", "real/zip/pkz90_reduce4.zip", "TEST.BMP"},
};
constexpr int SHRINK_FIRST = 0, SHRINK_LAST = 1, REDUCE_FIRST = 2;
constexpr int ENTRY_COUNT = static_cast<int>(sizeof(ENTRIES) / sizeof(ENTRIES[0]));

std::string FixturesRootDir()
{
    if (const char* env = std::getenv("VLDUNARC_FIXTURES"); env && *env) return env;
    return std::string(VLD_SOURCE_DIR) + "/../shared/fixtures";
}

struct Loaded {
    bool found = false;
    std::string path;
    ZipStream entry;
};

const Loaded& LoadEntry(int index)
{
    static Loaded cache[ENTRY_COUNT];
    static bool tried[ENTRY_COUNT];
    Loaded& l = cache[index];
    if (tried[index]) return l;
    tried[index] = true;
    l.path = FixturesRootDir() + "/" + ENTRIES[index].archive;
    std::ifstream f(l.path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    for (auto& z : ZipStreamsOf(bytes)) {
        if (z.name == ENTRIES[index].name) {
            l.entry = std::move(z);
            l.found = true;
        }
    }
    return l;
}

void RunCodec(benchmark::State& state, const CodecType& codec, uint16_t (*variant)(const ZipStream&))
{
    const int index = static_cast<int>(state.range(0));
    const Loaded& l = LoadEntry(index);
    state.SetLabel(ENTRIES[index].label);
    if (!l.found) {
        state.SkipWithError("fixture entry not found: set VLDUNARC_FIXTURES");
        return;
    }
    uint64_t produced = 0;
    uint32_t crc = 0;
    for (auto _ : state) {
        // The state block is allocated zero-filled and initialised per entry, as selection does.
        std::vector<uint8_t> block(codec.stateSize);
        codec.init(block.data(), variant(l.entry));
        crc = static_cast<uint32_t>(crc32(0L, Z_NULL, 0));
        produced = DriverLoop(codec, block.data(), l.entry.data.data(), l.entry.data.size(), 8192,
                              8192, l.entry.unpackedSize, [&](const uint8_t* p, size_t n) {
                                  crc = static_cast<uint32_t>(crc32(crc, p, static_cast<uInt>(n)));
                              });
        benchmark::DoNotOptimize(crc);
    }
    if (produced != l.entry.unpackedSize || crc != l.entry.crc) {
        state.SkipWithError("decoded output does not match the entry");
        return;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(produced));
}

void BM_Shrink(benchmark::State& state)
{
    RunCodec(state, kShrinkCodec, [](const ZipStream&) { return uint16_t{0}; });
}

void BM_Reduce(benchmark::State& state)
{
    RunCodec(state, kReduceCodec, [](const ZipStream& z) { return static_cast<uint16_t>(z.method - 2); });
}

// unzip -p -qq ARCHIVE NAME > /dev/null, start to finish, process start included.
void BM_UnzipPeer(benchmark::State& state)
{
    const int index = static_cast<int>(state.range(0));
    const Loaded& l = LoadEntry(index);
    state.SetLabel(std::string(ENTRIES[index].label) + " (unzip -p)");
    if (!l.found) {
        state.SkipWithError("fixture entry not found: set VLDUNARC_FIXTURES");
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string archive = l.path, name = ENTRIES[index].name;
    char arg0[] = "unzip", arg1[] = "-p", arg2[] = "-qq";
    char* argv[] = {arg0, arg1, arg2, archive.data(), name.data(), nullptr};
    for (auto _ : state) {
        pid_t pid;
        int status = 0;
        if (posix_spawnp(&pid, "unzip", &actions, nullptr, argv, environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("unzip is not installed or cannot extract the entry");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(l.entry.unpackedSize));
}

BENCHMARK(BM_Shrink)->DenseRange(SHRINK_FIRST, SHRINK_LAST)->UseRealTime();
BENCHMARK(BM_Reduce)->DenseRange(REDUCE_FIRST, ENTRY_COUNT - 1)->UseRealTime();
BENCHMARK(BM_UnzipPeer)->DenseRange(SHRINK_FIRST, SHRINK_LAST)->UseRealTime();

}  // namespace
