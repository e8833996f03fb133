// Squeeze decoding driven as the decode driver drives it, against `arc t` (the archiver
// that wrote the entries) on the same archive in the same run. The corpus is made here:
// 12 files of 1 MiB with different byte statistics, which arc squeezes rather than crunches.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/squeeze.h"
#include "check/crc.h"
#include "support/arc_entries.h"
#include "support/driver_loop.h"

namespace {

namespace fs = std::filesystem;

struct SqueezeCorpus {
    std::string error;         // why the corpus could not be made
    fs::path dir;              // holds the archive while the benchmarks run
    fs::path archive;
    std::vector<ArcEntryData> entries;  // the squeezed ones
    uint64_t unpackedTotal = 0;
};

// One file of independent bytes: `kind` picks the statistics.
std::vector<uint8_t> SqueezeContentMake(int kind, uint32_t seed, size_t size)
{
    static const char LETTERS[] = "      eeeeeetttttaaaaooooiiiinnnnsssshhhrrrdddllcumwfgypbvk\n";
    std::vector<uint8_t> out;
    out.reserve(size);
    uint32_t s = seed;
    auto next = [&] { return (s = 1664525u * s + 1013904223u) >> 16; };
    while (out.size() < size) {
        const uint32_t x = next() % 1000;
        switch (kind % 4) {
        case 0:  // a few very common bytes and a tail of 30 rarer ones
            out.push_back(static_cast<uint8_t>(x < 400 ? 0x41 : x < 600 ? 0x42 : x < 720 ? 0x43
                                               : x < 800 ? 0x44 : x < 900 ? 0x45 : 0x47 + x % 30));
            break;
        case 1:  // letters with English-like frequencies, no repeated words
            out.push_back(static_cast<uint8_t>(LETTERS[x % (sizeof(LETTERS) - 1)]));
            break;
        case 2:  // binary-looking: mostly zeros and small values, all 256 values present
            out.push_back(static_cast<uint8_t>(x < 500 ? 0 : x < 800 ? x % 16 : next() & 0xFF));
            break;
        default:  // skewed bytes with occasional runs, which pass through RLE90
            if (x < 10) {
                out.insert(out.end(), 20 + next() % 100, static_cast<uint8_t>(0x30 + x));
            } else {
                out.push_back(static_cast<uint8_t>(x < 600 ? 0x61 + x % 4 : 0x20 + x % 64));
            }
            break;
        }
    }
    out.resize(size);
    return out;
}

const SqueezeCorpus& SqueezeCorpusGet()
{
    static SqueezeCorpus corpus = [] {
        SqueezeCorpus c;
        if (std::system("command -v arc >/dev/null 2>&1") != 0) {
            c.error = "arc is not installed";
            return c;
        }
        char tmpl[] = "/tmp/vld-squeeze-bench-XXXXXX";
        if (!mkdtemp(tmpl)) {
            c.error = "no temporary directory";
            return c;
        }
        c.dir = tmpl;
        std::string names;
        for (int i = 0; i < 12; ++i) {
            const std::string name = "f" + std::to_string(i) + ".bin";
            const auto bytes = SqueezeContentMake(i, 12345u + static_cast<uint32_t>(i), 1 << 20);
            std::ofstream(c.dir / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
            names += " " + name;
        }
        c.archive = c.dir / "squeeze.arc";
        const std::string cmd = "cd '" + c.dir.string() + "' && arc an squeeze.arc" + names + " >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) {
            c.error = "arc could not make the archive";
            return c;
        }
        std::ifstream f(c.archive, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        for (ArcEntryData& e : ArcEntriesRead(bytes)) {
            if (e.method != 4) continue;
            c.unpackedTotal += e.unpackedSize;
            c.entries.push_back(std::move(e));
        }
        for (int i = 0; i < 12; ++i) fs::remove(c.dir / ("f" + std::to_string(i) + ".bin"));
        if (c.entries.empty()) c.error = "arc squeezed none of the files";
        return c;
    }();
    return corpus;
}

// Removes the scratch directory when the benchmark binary exits.
struct SqueezeCorpusCleanup {
    ~SqueezeCorpusCleanup()
    {
        const SqueezeCorpus& c = SqueezeCorpusGet();
        if (!c.dir.empty()) fs::remove_all(c.dir);
    }
};

std::string SqueezeLabel(const SqueezeCorpus& c)
{
    return std::to_string(c.entries.size()) + " entries squeezed by arc, " +
           std::to_string(c.unpackedTotal >> 20) + " MiB of output";
}

// Every squeezed entry of the corpus through the step driver, CRC-16 checked; variant 1 walks
// the tree node by node instead of using the lookup table. Returns the bytes produced.
uint64_t SqueezeDecodeAll(const SqueezeCorpus& c, std::vector<uint8_t>& block, uint16_t variant, bool& allGood)
{
    uint64_t bytes = 0;
    for (const ArcEntryData& e : c.entries) {
        kSqueezeCodec.init(std::memset(block.data(), 0, block.size()), variant);
        uint16_t crc = 0;
        bytes += DriverLoop(kSqueezeCodec, block.data(), e.data.data(), e.data.size(), 8192, 8192, e.unpackedSize,
                            [&](const uint8_t* p, uint16_t n) { crc = Crc16Update(p, n, crc); });
        allGood = allGood && crc == e.crc;
    }
    return bytes;
}

void BM_Squeeze(benchmark::State& state)
{
    static SqueezeCorpusCleanup cleanup;
    const SqueezeCorpus& c = SqueezeCorpusGet();
    if (!c.error.empty()) {
        state.SkipWithError(c.error.c_str());
        return;
    }
    std::vector<uint8_t> block(kSqueezeCodec.stateSize);
    uint64_t bytes = 0;
    bool allGood = true;
    for (auto _ : state) bytes += SqueezeDecodeAll(c, block, 0, allGood);
    if (!allGood) state.SkipWithError("an entry decoded with a wrong CRC");
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.SetLabel(SqueezeLabel(c) + ", with CRC-16");
}
BENCHMARK(BM_Squeeze)->Unit(benchmark::kMillisecond);

// The peer: `arc t` on the same archive, one process per iteration (start-up included).
void BM_SqueezePeerArcTest(benchmark::State& state)
{
    static SqueezeCorpusCleanup cleanup;
    const SqueezeCorpus& c = SqueezeCorpusGet();
    if (!c.error.empty()) {
        state.SkipWithError(c.error.c_str());
        return;
    }
    const std::string cmd = "arc t '" + c.archive.string() + "' >/dev/null 2>&1";
    uint64_t bytes = 0;
    int lastStatus = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int rc = std::system(cmd.c_str());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // arc t counts CRC failures in its exit status, and arc 5.21q fails some of the
        // entries it squeezed itself; only a command that did not run is an error here.
        if (rc == -1 || !WIFEXITED(rc) || WEXITSTATUS(rc) == 127) {
            state.SkipWithError("arc t did not run");
            return;
        }
        lastStatus = WEXITSTATUS(rc);
        bytes += c.unpackedTotal;
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.SetLabel(SqueezeLabel(c) + ", arc t (exit status " + std::to_string(lastStatus) + ")");
}
BENCHMARK(BM_SqueezePeerArcTest)->UseManualTime()->Unit(benchmark::kMillisecond);

// In every iteration, in turn: our decoder with its lookup table, the same decoder walking
// the tree node by node (variant 1), and `arc t` as a whole process on the same archive.
// Counters give each one's MB/s and the speed ratios measured side by side.
void BM_SqueezeRatio(benchmark::State& state)
{
    static SqueezeCorpusCleanup cleanup;
    const SqueezeCorpus& c = SqueezeCorpusGet();
    if (!c.error.empty()) {
        state.SkipWithError(c.error.c_str());
        return;
    }
    using Clock = std::chrono::steady_clock;
    const std::string cmd = "arc t '" + c.archive.string() + "' >/dev/null 2>&1";
    std::vector<uint8_t> block(kSqueezeCodec.stateSize);
    bool allGood = true;
    double table = 0, walk = 0, arc = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        SqueezeDecodeAll(c, block, 0, allGood);
        const auto t1 = Clock::now();
        SqueezeDecodeAll(c, block, 1, allGood);
        const auto t2 = Clock::now();
        const int rc = std::system(cmd.c_str());
        const auto t3 = Clock::now();
        if (rc == -1 || !WIFEXITED(rc) || WEXITSTATUS(rc) == 127) {
            state.SkipWithError("arc t did not run");
            return;
        }
        table += std::chrono::duration<double>(t1 - t0).count();
        walk += std::chrono::duration<double>(t2 - t1).count();
        arc += std::chrono::duration<double>(t3 - t2).count();
    }
    if (!allGood) state.SkipWithError("an entry decoded with a wrong CRC");
    const double mb = static_cast<double>(c.unpackedTotal) * static_cast<double>(state.iterations()) / 1e6;
    state.counters["table_MBps"] = mb / table;
    state.counters["walk_MBps"] = mb / walk;
    state.counters["arc_t_MBps"] = mb / arc;
    state.counters["table_vs_walk"] = walk / table;
    state.counters["table_vs_arc_t"] = arc / table;
    state.counters["walk_vs_arc_t"] = arc / walk;
    state.SetLabel(SqueezeLabel(c));
}
BENCHMARK(BM_SqueezeRatio)->Unit(benchmark::kMillisecond);

}  // namespace
