// The scanner's path in process: ZipProcessFile extracting every entry into its temporary
// file, against the streaming read of every entry through EntryRead (what `vldunarc test`
// does), on the same archive: many small deflated entries, and the corpus's zip-6 when the
// benchmark corpus is there. Ratio = scan time / read time (1.0: the scanner's path
// costs no more than a test).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "vldunarc.h"

namespace {

// n deflated text entries of 100 to 3,000 bytes, built once.
const std::string& SmallEntriesArchive(int n)
{
    static TempDir dir;
    static std::string path;
    static int built = 0;
    if (built == n) return path;
    ZipSpec z;
    uint32_t seed = 12345;
    for (int i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        const size_t size = 100 + (seed >> 8) % 2900;
        std::string text;
        while (text.size() < size) text += "entry " + std::to_string(i) + " holds some ordinary text, line after line. ";
        text.resize(size);
        Bytes data(text.begin(), text.end());
        Bytes packed(compressBound(static_cast<uLong>(data.size())) + 16);
        z_stream s{};
        deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        s.next_in = data.data();
        s.avail_in = static_cast<uInt>(data.size());
        s.next_out = packed.data();
        s.avail_out = static_cast<uInt>(packed.size());
        deflate(&s, Z_FINISH);
        packed.resize(s.total_out);
        deflateEnd(&s);
        ZipEntrySpec e = ZipEntry("dir/f" + std::to_string(i) + ".txt", packed, 8);
        e.unpackedOverride = static_cast<uint32_t>(data.size());
        e.crcOverride = Crc32Of(data);
        z.entries.push_back(e);
    }
    path = dir.Write("small.zip", BuildZip(z));
    built = n;
    return path;
}

std::string CorpusZip6()
{
    // The corpus bench/end_to_end.sh builds, or the one $VLDUNARC_CORPUS names.
    const char* dir = std::getenv("VLDUNARC_CORPUS");
    const std::string p = std::string(dir ? dir : VLD_SOURCE_DIR "/build-bench/corpus") + "/zip-6.zip";
    if (FILE* f = std::fopen(p.c_str(), "rb")) {
        std::fclose(f);
        return p;
    }
    return "";
}

int32_t VLD_CALL Everything(int32_t status, uint32_t, HostEntryInfo*, uintptr_t user)
{
    if (status == SCAN_EXTRACTED) ++*reinterpret_cast<int64_t*>(user);
    return status == SCAN_ENTRY ? SCAN_EXTRACT : SCAN_SKIP;
}

int32_t VLD_CALL Count(const void*, uint32_t count, uintptr_t user)
{
    *reinterpret_cast<int64_t*>(user) += count;
    return 0;
}

void RunScan(benchmark::State& state, const std::string& path)
{
    int64_t entries = 0;
    for (auto _ : state) {
        ScanRequest req{};
        req.archivePath = path.c_str();
        req.callback = Everything;
        req.userData = reinterpret_cast<uintptr_t>(&entries);
        benchmark::DoNotOptimize(ZipProcessFile(&req));
    }
    state.counters["entries/s"] = benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsRate);
}

void RunRead(benchmark::State& state, const std::string& path)
{
    int64_t entries = 0, bytes = 0;
    for (auto _ : state) {
        int32_t h = 0;
        if (ArchiveOpen(path.c_str(), &h, ARCHIVE_OPEN_READ | ARCHIVE_OPEN_EXTENDED, nullptr, 0, 0, 0) != 0) {
            state.SkipWithError("cannot open");
            return;
        }
        uint16_t count = 0, len = 0;
        ArchiveGetInfo(h, ARCINFO_COUNT, &count, 2, &len);
        for (uint16_t i = 0; i < count; ++i)
            if (EntryRead(h, nullptr, i, nullptr, Count, reinterpret_cast<uintptr_t>(&bytes)) == 0) ++entries;
        ArchiveClose(h);
    }
    state.counters["entries/s"] = benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsRate);
}

void BM_ScanSmallEntries(benchmark::State& state) { RunScan(state, SmallEntriesArchive(static_cast<int>(state.range(0)))); }
void BM_ReadSmallEntries(benchmark::State& state) { RunRead(state, SmallEntriesArchive(static_cast<int>(state.range(0)))); }

void BM_ScanZip6(benchmark::State& state)
{
    const std::string p = CorpusZip6();
    if (p.empty()) return state.SkipWithError("no benchmark corpus: set VLDUNARC_CORPUS");
    RunScan(state, p);
}
void BM_ReadZip6(benchmark::State& state)
{
    const std::string p = CorpusZip6();
    if (p.empty()) return state.SkipWithError("no benchmark corpus: set VLDUNARC_CORPUS");
    RunRead(state, p);
}

BENCHMARK(BM_ScanSmallEntries)->Arg(1000)->Arg(15000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadSmallEntries)->Arg(1000)->Arg(15000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanZip6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadZip6)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
