// InflateStep driven as the decode driver drives it (8 KB input chunks with the unconsumed
// tail carried, 8192-byte output blocks) against zlib's inflate fed the same 8 KB chunks
// with an 8 KB output buffer, and libdeflate's whole-buffer decompression, on 56 MB of
// mixed data deflated at levels 1, 6 and 9. MB/s of output; BM_InflateRatio reports the
// speed ratios measured side by side, for the fast loop the processor gets and for the one
// for the base instruction set. No peer decodes Deflate64 in process, so
// BM_Deflate64Ratio sets our Deflate64 against our plain Deflate on the same content, both
// written by 7z (when it is installed) at the same level.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "codecs/inflate.h"
#include "check/crc.h"
#include "support/driver_loop.h"
#include "support/zip_streams.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes TextData(size_t n, uint32_t seed)
{
    // Words of a small vocabulary with Zipf-like frequencies, lines and punctuation.
    static const char* words[] = {
        "the",     "of",      "and",    "to",      "in",       "a",       "is",       "that",
        "for",     "it",      "as",     "was",     "with",     "be",      "by",       "on",
        "not",     "he",      "this",   "are",     "or",       "his",     "from",     "at",
        "which",   "but",     "have",   "an",      "had",      "they",    "you",      "were",
        "archive", "entry",   "scanner", "header", "compressed", "window", "library",  "function",
        "return",  "status",  "buffer", "pointer", "record",   "length",  "distance", "symbol",
        "decoder", "virus",   "signature", "table", "stream",  "block",   "value",    "offset"};
    std::mt19937 rng(seed);
    Bytes v;
    v.reserve(n + 16);
    int col = 0;
    while (v.size() < n) {
        const uint32_t r = rng();
        const size_t i = (r % 7 < 4) ? r % 16 : (r % 7 < 6 ? r % 32 : r % 56);
        const char* w = words[i];
        v.insert(v.end(), w, w + std::strlen(w));
        col += static_cast<int>(std::strlen(w)) + 1;
        if (col > 70) {
            v.push_back(r % 5 == 0 ? '.' : ',');
            v.push_back('\n');
            col = 0;
        } else {
            v.push_back(' ');
        }
    }
    v.resize(n);
    return v;
}

Bytes BinaryData(size_t n, uint32_t seed)
{
    // Little-endian records with counters, small fields and occasional noise, like tables
    // and executables.
    std::mt19937 rng(seed);
    Bytes v;
    v.reserve(n + 32);
    for (uint32_t i = 0; v.size() < n; ++i) {
        const uint32_t rec[4] = {i * 16 + 0x401000, static_cast<uint32_t>(rng() % 256),
                                 static_cast<uint32_t>(0x8B550000u | (rng() % 64)), i & 0xFF};
        v.insert(v.end(), reinterpret_cast<const uint8_t*>(rec), reinterpret_cast<const uint8_t*>(rec + 4));
        if (rng() % 4 == 0)
            for (int k = 0; k < 6; ++k) v.push_back(static_cast<uint8_t>(rng()));
    }
    v.resize(n);
    return v;
}

Bytes RandomData(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// Segments of 256 KB: text, binary, incompressible, runs.
Bytes MixedData(size_t n)
{
    Bytes v;
    v.reserve(n);
    for (uint32_t seg = 0; v.size() < n; ++seg) {
        Bytes part;
        switch (seg % 6) {
        case 0: case 3: part = TextData(256 * 1024, seg); break;
        case 1: case 4: part = BinaryData(256 * 1024, seg); break;
        case 2: part = RandomData(256 * 1024, seg); break;
        default: part.assign(256 * 1024, static_cast<uint8_t>(seg)); break;
        }
        v.insert(v.end(), part.begin(), part.end());
    }
    v.resize(n);
    return v;
}

struct Input {
    std::string label;
    Bytes data;
    Bytes stream;
};

Bytes Deflate(const Bytes& data, int level)
{
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, data.size()));
    z.next_in = const_cast<uint8_t*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// 16 MB of text, 16 MB of binary and 24 MB mixed, each at levels 1, 6 and 9: index
// kind * 3 + level slot. Built once.
const Input& GetInput(int index)
{
    static std::map<int, Input> cache;
    auto it = cache.find(index);
    if (it != cache.end()) return it->second;
    static const char* kinds[] = {"text", "binary", "mixed"};
    static const int levels[] = {1, 6, 9};
    const int kind = index / 3, level = levels[index % 3];
    Input in;
    in.label = std::string(kinds[kind]) + " level " + std::to_string(level);
    in.data = kind == 0 ? TextData(16 << 20, 1) : kind == 1 ? BinaryData(16 << 20, 2) : MixedData(24 << 20);
    in.stream = Deflate(in.data, level);
    return cache.emplace(index, std::move(in)).first->second;
}

// The library's step driver over InflateStep. Returns the bytes produced.
size_t DriveInflateStep(const Bytes& stream, bool crc, uint32_t* crcOut, uint16_t variant = 0)
{
    uint32_t c = 0xFFFFFFFFu;
    const uint64_t total = DriverRunCodec(kInflateCodec, variant, stream.data(), stream.size(), 8192, 8192, uint64_t{1} << 40,
                                          [&](const uint8_t* p, uint16_t n) {
                                              if (crc) c = Crc32Update(p, n, c);
                                              benchmark::DoNotOptimize(p);
                                          });
    if (crcOut) *crcOut = ~c;
    return static_cast<size_t>(total);
}

size_t DriveZlib(const Bytes& stream, bool crc, uint32_t* crcOut)
{
    static Bytes inBuf(8192), outBuf(8192);
    z_stream z{};
    inflateInit2(&z, -15);
    size_t pos = 0, total = 0;
    uLong c = crc32(0, nullptr, 0);
    int rc = Z_OK;
    while (rc == Z_OK) {
        if (z.avail_in == 0) {
            const size_t n = std::min<size_t>(8192, stream.size() - pos);
            std::memcpy(inBuf.data(), stream.data() + pos, n);
            pos += n;
            z.next_in = inBuf.data();
            z.avail_in = static_cast<uInt>(n);
        }
        z.next_out = outBuf.data();
        z.avail_out = 8192;
        rc = inflate(&z, Z_NO_FLUSH);
        const size_t produced = 8192 - z.avail_out;
        total += produced;
        if (crc) c = crc32(c, outBuf.data(), static_cast<uInt>(produced));
        benchmark::DoNotOptimize(outBuf.data());
    }
    inflateEnd(&z);
    if (crcOut) *crcOut = static_cast<uint32_t>(c);
    return total;
}

size_t DriveLibdeflate(const Bytes& stream, size_t size)
{
    static libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    static Bytes out;
    if (out.size() < size) out.resize(size);
    size_t actual = 0;
    libdeflate_deflate_decompress(d, stream.data(), stream.size(), out.data(), size, &actual);
    benchmark::DoNotOptimize(out.data());
    return actual;
}

void Report(benchmark::State& state, const Input& in, size_t produced)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.data.size()));
    state.SetLabel(in.label);
    if (produced != in.data.size()) state.SkipWithError("decoded size differs");
}

void BM_InflateStep(benchmark::State& state)
{
    const Input& in = GetInput(static_cast<int>(state.range(0)));
    size_t n = 0;
    for (auto _ : state) n = DriveInflateStep(in.stream, false, nullptr);
    Report(state, in, n);
}

void BM_ZlibInflate(benchmark::State& state)
{
    const Input& in = GetInput(static_cast<int>(state.range(0)));
    size_t n = 0;
    for (auto _ : state) n = DriveZlib(in.stream, false, nullptr);
    Report(state, in, n);
}

void BM_LibdeflateInflate(benchmark::State& state)
{
    const Input& in = GetInput(static_cast<int>(state.range(0)));
    size_t n = 0;
    for (auto _ : state) n = DriveLibdeflate(in.stream, in.data.size());
    Report(state, in, n);
}

// With the CRC-32 over every output block, as an extraction does: ours against zlib's
// inflate and crc32.
void BM_InflateStepCrc(benchmark::State& state)
{
    const Input& in = GetInput(static_cast<int>(state.range(0)));
    size_t n = 0;
    uint32_t c = 0;
    for (auto _ : state) n = DriveInflateStep(in.stream, true, &c);
    Report(state, in, n);
    if (c != static_cast<uint32_t>(crc32(0, in.data.data(), static_cast<uInt>(in.data.size()))))
        state.SkipWithError("CRC differs");
}

void BM_ZlibInflateCrc(benchmark::State& state)
{
    const Input& in = GetInput(static_cast<int>(state.range(0)));
    size_t n = 0;
    uint32_t c = 0;
    for (auto _ : state) n = DriveZlib(in.stream, true, &c);
    Report(state, in, n);
}

// The decoders in turn on the same input in every iteration: ours as the processor gets it,
// ours with the fast loop for the base instruction set, zlib and libdeflate; counters give
// each one's MB/s of output and our speed over each peer's.
void BM_InflateRatio(benchmark::State& state)
{
    const Input& in = GetInput(static_cast<int>(state.range(0)));
    using Clock = std::chrono::steady_clock;
    double ours = 0, portable = 0, zlib = 0, ldf = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        const size_t a = DriveInflateStep(in.stream, false, nullptr);
        auto t1 = Clock::now();
        const size_t p = DriveInflateStep(in.stream, false, nullptr, INFLATE_PORTABLE);
        auto t2 = Clock::now();
        const size_t b = DriveZlib(in.stream, false, nullptr);
        auto t3 = Clock::now();
        const size_t c = DriveLibdeflate(in.stream, in.data.size());
        auto t4 = Clock::now();
        if (a != in.data.size() || p != a || b != a || c != a) {
            state.SkipWithError("decoded size differs");
            break;
        }
        ours += std::chrono::duration<double>(t1 - t0).count();
        portable += std::chrono::duration<double>(t2 - t1).count();
        zlib += std::chrono::duration<double>(t3 - t2).count();
        ldf += std::chrono::duration<double>(t4 - t3).count();
    }
    const double mb = static_cast<double>(in.data.size()) * static_cast<double>(state.iterations()) / 1e6;
    state.counters["ours_MBps"] = mb / ours;
    state.counters["portable_MBps"] = mb / portable;
    state.counters["zlib_MBps"] = mb / zlib;
    state.counters["libdeflate_MBps"] = mb / ldf;
    state.counters["vs_zlib"] = zlib / ours;
    state.counters["vs_libdeflate"] = ldf / ours;
    state.counters["portable_vs_libdeflate"] = ldf / portable;
    state.SetLabel(in.label);
}

// 8 MB of text, binary and mixed data written by 7z as Deflate64 and as Deflate at its
// default level; empty streams (and the reason) when 7z cannot run here.
struct SevenZipInput {
    std::string label;
    Bytes data, deflate64, deflate;
    std::string why;
};

const SevenZipInput& GetSevenZipInput(int kind)
{
    static std::map<int, SevenZipInput> cache;
    auto it = cache.find(kind);
    if (it != cache.end()) return it->second;
    static const char* kinds[] = {"text", "binary", "mixed"};
    SevenZipInput in;
    in.label = kinds[kind];
    in.data = kind == 0 ? TextData(8 << 20, 1) : kind == 1 ? BinaryData(8 << 20, 2) : MixedData(8 << 20);
    char dirTemplate[] = "/tmp/vld-inflate-bench-XXXXXX";
    if (!mkdtemp(dirTemplate)) {
        in.why = "cannot make a temporary directory";
        return cache.emplace(kind, std::move(in)).first->second;
    }
    const std::filesystem::path dir = dirTemplate;
    std::ofstream(dir / "data.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(in.data.data()), static_cast<std::streamsize>(in.data.size()));
    for (const char* method : {"Deflate64", "Deflate"}) {
        // The paths are our own temporary directory and fixed names.
        const std::string cmd = "cd '" + dir.string() + "' && 7z a -tzip -mm=" + method + " " + method +
                                ".zip data.bin >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) {
            in.why = "7z could not write the archives (install 7zip or p7zip-full)";
            break;
        }
        std::ifstream f(dir / (std::string(method) + ".zip"), std::ios::binary);
        const Bytes zip((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        const std::vector<ZipStream> entries = ZipStreamsOf(zip);
        if (entries.size() == 1) (method[7] == '6' ? in.deflate64 : in.deflate) = entries[0].data;
    }
    if (in.why.empty() && (in.deflate64.empty() || in.deflate.empty())) in.why = "7z wrote no entry";
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return cache.emplace(kind, std::move(in)).first->second;
}

// Our Deflate64 and our plain Deflate in turn on the same content in every iteration.
void BM_Deflate64Ratio(benchmark::State& state)
{
    const SevenZipInput& in = GetSevenZipInput(static_cast<int>(state.range(0)));
    if (!in.why.empty()) {
        state.SkipWithError(in.why.c_str());
        return;
    }
    using Clock = std::chrono::steady_clock;
    double wide = 0, plain = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        const size_t a = DriveInflateStep(in.deflate64, false, nullptr, INFLATE_DEFLATE64);
        auto t1 = Clock::now();
        const size_t b = DriveInflateStep(in.deflate, false, nullptr);
        auto t2 = Clock::now();
        if (a != in.data.size() || b != a) {
            state.SkipWithError("decoded size differs");
            break;
        }
        wide += std::chrono::duration<double>(t1 - t0).count();
        plain += std::chrono::duration<double>(t2 - t1).count();
    }
    const double mb = static_cast<double>(in.data.size()) * static_cast<double>(state.iterations()) / 1e6;
    state.counters["deflate64_MBps"] = mb / wide;
    state.counters["deflate_MBps"] = mb / plain;
    state.counters["vs_deflate"] = plain / wide;
    state.SetLabel(in.label);
}

void Inputs(benchmark::internal::Benchmark* b)
{
    for (int i = 0; i < 9; ++i) b->Arg(i);
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_InflateStep)->Apply(Inputs);
BENCHMARK(BM_ZlibInflate)->Apply(Inputs);
BENCHMARK(BM_LibdeflateInflate)->Apply(Inputs);
BENCHMARK(BM_InflateStepCrc)->Apply(Inputs);
BENCHMARK(BM_ZlibInflateCrc)->Apply(Inputs);
BENCHMARK(BM_InflateRatio)->Apply(Inputs);
BENCHMARK(BM_Deflate64Ratio)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
