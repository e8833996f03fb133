// The whole path of one deflated entry, archive file to temporary file: EntryExtract
// against the same work done with zlib (8 KB reads, inflate into 8 KB blocks, crc32 over
// every block, each block written). The archive holds 32 MB of headers, text and programs.
// And the streaming read of every deflated entry of the benchmark corpus's zip-1, zip-6 and
// zip-9 through EntryRead, against libdeflate decoding the same entries from memory with
// its CRC-32, in turn in one run.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/zip_streams.h"
#include "vldunarc.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

void Put(Bytes& b, uint32_t v, int width)
{
    for (int i = 0; i < width; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Real files of the machine, concatenated: C headers, shared text, executables.
Bytes Content(size_t n)
{
    Bytes v;
    for (const char* root : {"/usr/include", "/usr/share/doc", "/usr/bin"}) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator() && v.size() < n * (root[5] == 'b' ? 3 : root[5] == 's' ? 2 : 1) / 3;
             it.increment(ec)) {
            if (ec || !it->is_regular_file(ec) || it->is_symlink(ec)) continue;
            std::ifstream f(it->path(), std::ios::binary);
            v.insert(v.end(), std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        }
    }
    v.resize(std::min(v.size(), n));
    return v;
}

struct Fixture {
    std::string dir, archive, out;
    uint32_t dataOffset = 0, packed = 0, unpacked = 0, crc = 0;
    bool ok = false;
};

const Fixture& Get()
{
    static Fixture fx = [] {
        Fixture f;
        char tmpl[] = "/tmp/vldbench.XXXXXX";
        if (!mkdtemp(tmpl)) return f;
        f.dir = tmpl;
        f.archive = f.dir + "/entry.zip";
        f.out = f.dir + "/out.bin";
        const Bytes data = Content(32u << 20);
        if (data.size() < (8u << 20)) return f;
        z_stream z{};
        deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        Bytes packed(deflateBound(&z, data.size()));
        z.next_in = const_cast<uint8_t*>(data.data());
        z.avail_in = static_cast<uInt>(data.size());
        z.next_out = packed.data();
        z.avail_out = static_cast<uInt>(packed.size());
        deflate(&z, Z_FINISH);
        packed.resize(z.total_out);
        deflateEnd(&z);
        f.crc = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
        f.packed = static_cast<uint32_t>(packed.size());
        f.unpacked = static_cast<uint32_t>(data.size());
        const std::string name = "content.bin";
        Bytes zip;
        Put(zip, 0x04034B50, 4); Put(zip, 20, 2); Put(zip, 0, 2); Put(zip, 8, 2); Put(zip, 0, 4);
        Put(zip, f.crc, 4); Put(zip, f.packed, 4); Put(zip, f.unpacked, 4);
        Put(zip, static_cast<uint32_t>(name.size()), 2); Put(zip, 0, 2);
        zip.insert(zip.end(), name.begin(), name.end());
        f.dataOffset = static_cast<uint32_t>(zip.size());
        zip.insert(zip.end(), packed.begin(), packed.end());
        const uint32_t central = static_cast<uint32_t>(zip.size());
        Put(zip, 0x02014B50, 4); Put(zip, 20, 2); Put(zip, 20, 2); Put(zip, 0, 2); Put(zip, 8, 2);
        Put(zip, 0, 4); Put(zip, f.crc, 4); Put(zip, f.packed, 4); Put(zip, f.unpacked, 4);
        Put(zip, static_cast<uint32_t>(name.size()), 2); Put(zip, 0, 2); Put(zip, 0, 2); Put(zip, 0, 2);
        Put(zip, 0, 2); Put(zip, 0, 4); Put(zip, 0, 4);
        zip.insert(zip.end(), name.begin(), name.end());
        const uint32_t centralSize = static_cast<uint32_t>(zip.size()) - central;
        Put(zip, 0x06054B50, 4); Put(zip, 0, 4); Put(zip, 1, 2); Put(zip, 1, 2);
        Put(zip, centralSize, 4); Put(zip, central, 4); Put(zip, 0, 2);
        std::ofstream(f.archive, std::ios::binary).write(reinterpret_cast<const char*>(zip.data()),
                                                         static_cast<std::streamsize>(zip.size()));
        f.ok = true;
        return f;
    }();
    static const bool cleanup = [] {
        std::atexit([] {
            std::error_code ec;
            if (!fx.dir.empty()) fs::remove_all(fx.dir, ec);
        });
        return true;
    }();
    (void)cleanup;
    return fx;
}

void BM_EntryExtract(benchmark::State& state)
{
    const Fixture& f = Get();
    if (!f.ok) {
        state.SkipWithError("no benchmark archive");
        return;
    }
    for (auto _ : state) {
        int32_t h = 0;
        if (ArchiveOpen(f.archive.c_str(), &h, 1, nullptr, 0, 0, 0) != 0 ||
            EntryExtract(h, nullptr, 0, f.dir.c_str(), "out.bin", 0, nullptr) != 0) {
            state.SkipWithError("extraction failed");
            break;
        }
        ArchiveClose(h);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * f.unpacked);
    state.SetLabel("deflated entry, 32 MB");
}

void BM_ZlibEntry(benchmark::State& state)
{
    const Fixture& f = Get();
    if (!f.ok) {
        state.SkipWithError("no benchmark archive");
        return;
    }
    std::vector<uint8_t> in(8192), out(8192);
    for (auto _ : state) {
        FILE* a = std::fopen(f.archive.c_str(), "rb");
        FILE* o = std::fopen(f.out.c_str(), "wb");
        std::fseek(a, static_cast<long>(f.dataOffset), SEEK_SET);
        z_stream z{};
        inflateInit2(&z, -15);
        uint32_t crc = 0, left = f.packed;
        int rc = Z_OK;
        while (rc != Z_STREAM_END) {
            if (z.avail_in == 0 && left > 0) {
                const size_t n = std::fread(in.data(), 1, std::min<size_t>(8192, left), a);
                left -= static_cast<uint32_t>(n);
                z.next_in = in.data();
                z.avail_in = static_cast<uInt>(n);
            }
            z.next_out = out.data();
            z.avail_out = 8192;
            rc = inflate(&z, Z_NO_FLUSH);
            const size_t produced = 8192 - z.avail_out;
            crc = static_cast<uint32_t>(crc32(crc, out.data(), static_cast<uInt>(produced)));
            std::fwrite(out.data(), 1, produced, o);
            if (rc != Z_OK && rc != Z_STREAM_END) break;
        }
        inflateEnd(&z);
        std::fclose(a);
        std::fclose(o);
        if (crc != f.crc) state.SkipWithError("zlib CRC mismatch");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * f.unpacked);
    state.SetLabel("deflated entry, 32 MB");
}

// The corpus bench/end_to_end.sh builds, or the one $VLDUNARC_CORPUS names.
std::string CorpusPath(const std::string& name)
{
    const char* dir = std::getenv("VLDUNARC_CORPUS");
    return std::string(dir ? dir : VLD_SOURCE_DIR "/build-bench/corpus") + "/" + name;
}

struct CorpusZip {
    std::string path;
    std::vector<ZipStream> deflated;  // the method-8 entries, in directory order
    uint64_t unpacked = 0;
    uint32_t largest = 0;
};

// zip-1, zip-6 or zip-9 of the corpus, read once; no entries when it is not there.
const CorpusZip& GetCorpusZip(int level)
{
    static std::map<int, CorpusZip> cache;
    auto it = cache.find(level);
    if (it != cache.end()) return it->second;
    CorpusZip c;
    c.path = CorpusPath("zip-" + std::to_string(level) + ".zip");
    std::ifstream f(c.path, std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    for (ZipStream& z : ZipStreamsOf(file)) {
        if (z.method != 8 || (z.flags & 1)) continue;
        c.unpacked += z.unpackedSize;
        c.largest = std::max(c.largest, z.unpackedSize);
        c.deflated.push_back(std::move(z));
    }
    return cache.emplace(level, std::move(c)).first->second;
}

int32_t VLD_CALL CountBytes(const void* bytes, uint32_t count, uintptr_t user)
{
    benchmark::DoNotOptimize(bytes);
    *reinterpret_cast<uint64_t*>(user) += count;
    return 0;
}

// Every deflated entry through EntryRead (open, read with the CRC check, close), then the same
// entries through libdeflate from memory with libdeflate_crc32, in turn in every iteration.
// The archive is read once before timing, so it is in the page cache.
void BM_EntryReadRatio(benchmark::State& state)
{
    const CorpusZip& c = GetCorpusZip(static_cast<int>(state.range(0)));
    if (c.deflated.empty()) return state.SkipWithError("no benchmark corpus: set VLDUNARC_CORPUS");
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    Bytes out(c.largest);
    using Clock = std::chrono::steady_clock;
    double ours = 0, ldf = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        int32_t h = 0;
        uint64_t read = 0;
        if (ArchiveOpen(c.path.c_str(), &h, ARCHIVE_OPEN_READ, nullptr, 0, 0, 0) != 0) {
            state.SkipWithError("cannot open");
            break;
        }
        uint16_t count = 0;
        ArchiveGetInfo(h, ARCINFO_COUNT, &count, 2, nullptr);
        bool ok = true;
        for (uint16_t i = 0; i < count && ok; ++i) {
            uint32_t method = 0;
            EntryGetInfo(h, nullptr, i, ENTINFO_METHOD, &method, 4, nullptr);
            if (method == MC_DEFLATE) ok = EntryRead(h, nullptr, i, nullptr, CountBytes, reinterpret_cast<uintptr_t>(&read)) == 0;
        }
        ArchiveClose(h);
        const auto t1 = Clock::now();
        uint64_t decoded = 0;
        for (const ZipStream& z : c.deflated) {
            size_t actual = 0;
            ok = ok && libdeflate_deflate_decompress(d, z.data.data(), z.data.size(), out.data(), z.unpackedSize,
                                                     &actual) == LIBDEFLATE_SUCCESS &&
                 libdeflate_crc32(0, out.data(), actual) == z.crc;
            decoded += actual;
        }
        const auto t2 = Clock::now();
        if (!ok || read != c.unpacked || decoded != c.unpacked) {
            state.SkipWithError("an entry did not decode to its size and CRC");
            break;
        }
        ours += std::chrono::duration<double>(t1 - t0).count();
        ldf += std::chrono::duration<double>(t2 - t1).count();
    }
    libdeflate_free_decompressor(d);
    const double mb = static_cast<double>(c.unpacked) * static_cast<double>(state.iterations()) / 1e6;
    state.counters["ours_MBps"] = mb / ours;
    state.counters["libdeflate_MBps"] = mb / ldf;
    state.counters["vs_libdeflate"] = ldf / ours;
    state.SetLabel("zip-" + std::to_string(state.range(0)) + ", " + std::to_string(c.deflated.size()) + " entries");
}

BENCHMARK(BM_EntryExtract)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ZlibEntry)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_EntryReadRatio)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
