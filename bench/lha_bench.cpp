// -lh5-, -lh6- and -lh7- decoding: the LHA codecs driven as the decode driver drives them,
// against liblhasa on the same entries. The -lh5- entries come from the archive named by
// $VLDUNARC_BENCH_LZH, else from an archive that jlha makes at startup from about 24 MB of
// headers, text and programs; the -lh6- and -lh7- entries from the same files, always made by
// jlha.
#include <benchmark/benchmark.h>
#include <lha_decoder.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/lha.h"
#include "check/crc.h"
#include "support/driver_loop.h"
#include "lha_family_bench.h"
#include "support/lha_entries.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> LhaBenchRead(const fs::path& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The complete entries of one variant in an archive.
std::vector<LhaEntry> LhaBenchEntries(const std::vector<uint8_t>& f, int variant = 5)
{
    std::vector<LhaEntry> entries;
    for (LhaEntry& e : LhaEntriesOf(f, variant >= 6))
        if (e.variant == variant && e.complete) entries.push_back(std::move(e));
    return entries;
}

// Concatenates the files under dir whose names pass keep, in sorted order, up to limit bytes.
template <typename Keep>
bool LhaBenchGather(const fs::path& dir, Keep keep, size_t limit, const fs::path& out)
{
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->is_regular_file(ec) && !it->is_symlink(ec) && keep(it->path())) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    std::vector<uint8_t> all;
    for (const fs::path& p : files) {
        if (all.size() >= limit) break;
        std::vector<uint8_t> bytes = LhaBenchRead(p);
        all.insert(all.end(), bytes.begin(), bytes.begin() + std::min(bytes.size(), limit - all.size()));
    }
    if (all.size() < limit / 2) return false;
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(all.data()),
                                               static_cast<std::streamsize>(all.size()));
    return true;
}

std::vector<LhaEntry> LhaBenchMake(int variant, std::string& why)
{
    const char* path = std::getenv("VLDUNARC_BENCH_LZH");
    if (path && variant == 5) {
        std::vector<LhaEntry> e = LhaBenchEntries(LhaBenchRead(path));
        if (e.empty()) why = std::string("no -lh5- entries in ") + path;
        return e;
    }
    char dirTemplate[] = "/tmp/vld-lha-bench-XXXXXX";
    if (!mkdtemp(dirTemplate)) {
        why = "cannot make a temporary directory";
        return {};
    }
    const fs::path dir = dirTemplate;
    constexpr size_t kPart = 8u << 20;
    auto ext = [](const fs::path& p, std::initializer_list<const char*> list) {
        const std::string e = p.extension().string();
        return std::any_of(list.begin(), list.end(), [&](const char* x) { return e == x; });
    };
    const bool made =
        LhaBenchGather("/usr/include", [&](const fs::path& p) { return ext(p, {".h"}); }, kPart,
                       dir / "headers.txt") &&
        LhaBenchGather("/usr/share", [&](const fs::path& p) { return ext(p, {".txt", ".html", ".py", ".pm", ".xml"}); },
                       kPart, dir / "share.txt") &&
        LhaBenchGather("/usr/bin", [](const fs::path&) { return true; }, kPart, dir / "programs.bin");
    std::vector<LhaEntry> entries;
    if (!made) {
        why = "not enough content under /usr to build the corpus";
    } else {
        // The paths are our own temporary directory and fixed names.
        const std::string v = std::to_string(variant);
        const std::string cmd = "cd '" + dir.string() + "' && jlha a1o" + v +
                                "q bench.lzh headers.txt share.txt programs.bin >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0)
            why = "jlha could not make the archive (set VLDUNARC_BENCH_LZH to an -lh5- archive)";
        else
            entries = LhaBenchEntries(LhaBenchRead(dir / "bench.lzh"), variant);
        if (entries.empty() && why.empty()) why = "jlha wrote no -lh" + v + "- entries";
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return entries;
}

const std::vector<LhaEntry>& LhaBenchCorpus(int variant, std::string& why)
{
    static std::string reasons[8];
    static std::vector<LhaEntry> corpora[8];
    static bool made[8];
    if (!made[variant]) {
        corpora[variant] = LhaBenchMake(variant, reasons[variant]);
        made[variant] = true;
    }
    why = reasons[variant];
    return corpora[variant];
}

// Range 0 is the entry.
const LhaEntry* LhaBenchPick(benchmark::State& state, int variant)
{
    std::string why;
    const std::vector<LhaEntry>& corpus = LhaBenchCorpus(variant, why);
    const size_t i = static_cast<size_t>(state.range(0));
    if (i >= corpus.size()) {
        state.SkipWithError(why.empty() ? "no such entry in the corpus" : why.c_str());
        return nullptr;
    }
    state.SetLabel(corpus[i].name);
    return &corpus[i];
}

// The decode driver's call rule over 8 KB reads, CRC-16 over every block.
uint16_t LhaBenchDecode(const CodecType& codec, const LhaEntry& e, std::vector<uint8_t>& state)
{
    codec.init(state.data(), static_cast<uint16_t>(e.variant));
    uint16_t crc = 0;
    DriverLoop(codec, state.data(), e.data.data(), e.data.size(), 8192, 8192, e.size,
               [&](const uint8_t* p, uint16_t n) { crc = Crc16Update(p, n, crc); });
    return crc;
}

void LhaBenchOurs(benchmark::State& state, int variant)
{
    const LhaEntry* e = LhaBenchPick(state, variant);
    if (!e) return;
    const CodecType& codec = e->variant >= 6 ? kLhaWideCodec : kLhaCodec;
    std::vector<uint8_t> codecState(codec.stateSize);
    for (auto _ : state) {
        const uint16_t crc = LhaBenchDecode(codec, *e, codecState);
        if (crc != e->crc) {
            state.SkipWithError("CRC mismatch");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * e->size);
}

void LhaBenchLiblhasa(benchmark::State& state, int variant)
{
    const LhaEntry* e = LhaBenchPick(state, variant);
    if (!e) return;
    char method[] = "-lh5-";
    method[3] = static_cast<char>('0' + e->variant);
    lha_family_bench::LiblhasaLoop(state, e->data, e->size, e->crc, method);
}

void LhaBenchRatio(benchmark::State& state, int variant)
{
    const LhaEntry* e = LhaBenchPick(state, variant);
    if (!e) return;
    const CodecType& codec = e->variant >= 6 ? kLhaWideCodec : kLhaCodec;
    std::vector<uint8_t> codecState(codec.stateSize);
    char method[] = "-lh5-";
    method[3] = static_cast<char>('0' + e->variant);
    lha_family_bench::RatioLoop(state, e->data, e->size, e->crc, method,
                                [&] { return LhaBenchDecode(codec, *e, codecState); });
}

void BM_LhaStep(benchmark::State& state) { LhaBenchOurs(state, 5); }
void BM_LhaRatio(benchmark::State& state) { LhaBenchRatio(state, 5); }
void BM_Lh7Ratio(benchmark::State& state) { LhaBenchRatio(state, 7); }
void BM_LhaLiblhasa(benchmark::State& state) { LhaBenchLiblhasa(state, 5); }
void BM_Lh6Step(benchmark::State& state) { LhaBenchOurs(state, 6); }
void BM_Lh6Liblhasa(benchmark::State& state) { LhaBenchLiblhasa(state, 6); }
void BM_Lh7Step(benchmark::State& state) { LhaBenchOurs(state, 7); }
void BM_Lh7Liblhasa(benchmark::State& state) { LhaBenchLiblhasa(state, 7); }

}  // namespace

BENCHMARK(BM_LhaStep)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LhaLiblhasa)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lh6Step)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lh6Liblhasa)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lh7Step)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lh7Liblhasa)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LhaRatio)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lh7Ratio)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
