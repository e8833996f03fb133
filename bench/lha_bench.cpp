// -lh5- decoding: LhaStep driven as the decode driver drives it, against liblhasa on the same
// entries. The entries come from the archive named by $VLDUNARC_BENCH_LZH, else from an
// archive that jlha makes at startup from about 24 MB of headers, text and programs.
#include <benchmark/benchmark.h>
#include <lha_decoder.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/lha.h"
#include "decode/crc.h"

namespace {

namespace fs = std::filesystem;

struct LhaBenchEntry {
    std::string name;
    std::vector<uint8_t> packed;
    uint32_t size;
    uint16_t crc;
};

std::vector<uint8_t> LhaBenchRead(const fs::path& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

uint32_t LhaBenchLe16(const std::vector<uint8_t>& f, size_t at) { return f[at] | f[at + 1] << 8; }
uint32_t LhaBenchLe32(const std::vector<uint8_t>& f, size_t at)
{
    return LhaBenchLe16(f, at) | LhaBenchLe16(f, at + 2) << 16;
}

// The -lh5- entries of an archive with level 0, 1 or 2 headers.
std::vector<LhaBenchEntry> LhaBenchEntries(const std::vector<uint8_t>& f)
{
    std::vector<LhaBenchEntry> entries;
    size_t pos = 0;
    while (pos + 24 <= f.size() && f[pos] != 0) {
        const int level = f[pos + 20];
        uint64_t packed = LhaBenchLe32(f, pos + 7);
        size_t data;
        uint16_t crc;
        std::string name;
        if (level == 0 || level == 1) {
            const size_t nameLen = f[pos + 21];
            if (pos + 24 + nameLen > f.size()) break;
            name.assign(reinterpret_cast<const char*>(&f[pos + 22]), nameLen);
            crc = static_cast<uint16_t>(LhaBenchLe16(f, pos + 22 + nameLen));
            data = pos + 2 + f[pos];
            if (level == 1) {
                for (uint32_t next = LhaBenchLe16(f, data - 2); next != 0 && data + next <= f.size();
                     next = LhaBenchLe16(f, data - 2)) {
                    data += next;
                    packed -= next;
                }
            }
        } else if (level == 2) {
            crc = static_cast<uint16_t>(LhaBenchLe16(f, pos + 21));
            data = pos + LhaBenchLe16(f, pos);
            name = "entry" + std::to_string(entries.size());
        } else {
            break;
        }
        if (data + packed > f.size()) break;
        if (std::memcmp(&f[pos + 2], "-lh5-", 5) == 0)
            entries.push_back({name, std::vector<uint8_t>(f.begin() + data, f.begin() + data + packed),
                               LhaBenchLe32(f, pos + 11), crc});
        pos = data + packed;
    }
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

std::vector<LhaBenchEntry> LhaBenchMake(std::string& why)
{
    if (const char* path = std::getenv("VLDUNARC_BENCH_LZH")) {
        std::vector<LhaBenchEntry> e = LhaBenchEntries(LhaBenchRead(path));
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
    std::vector<LhaBenchEntry> entries;
    if (!made) {
        why = "not enough content under /usr to build the corpus";
    } else {
        // The paths are our own temporary directory and fixed names.
        const std::string cmd = "cd '" + dir.string() +
                                "' && jlha a1o5q bench.lzh headers.txt share.txt programs.bin >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0)
            why = "jlha could not make the archive (set VLDUNARC_BENCH_LZH to an -lh5- archive)";
        else
            entries = LhaBenchEntries(LhaBenchRead(dir / "bench.lzh"));
        if (entries.empty() && why.empty()) why = "jlha wrote no -lh5- entries";
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return entries;
}

const std::vector<LhaBenchEntry>& LhaBenchCorpus(std::string& why)
{
    static std::string reason;
    static const std::vector<LhaBenchEntry> corpus = LhaBenchMake(reason);
    why = reason;
    return corpus;
}

const LhaBenchEntry* LhaBenchPick(benchmark::State& state)
{
    std::string why;
    const std::vector<LhaBenchEntry>& corpus = LhaBenchCorpus(why);
    const size_t i = static_cast<size_t>(state.range(0));
    if (i >= corpus.size()) {
        state.SkipWithError(why.empty() ? "no such entry in the corpus" : why.c_str());
        return nullptr;
    }
    state.SetLabel(corpus[i].name);
    return &corpus[i];
}

// The decode driver's loop: 8 KB reads with the unconsumed bytes carried to the front, one
// step call per read (repeated after the last read until done), CRC-16 over every block.
uint16_t LhaBenchDecode(const LhaBenchEntry& e, std::vector<uint8_t>& state, uint8_t* input, uint8_t* output)
{
    LhaInit(state.data(), 5);
    size_t pos = 0, carry = 0;
    uint32_t remaining = e.size;
    uint16_t crc = 0;
    bool done = false;
    while (!done) {
        const size_t n = std::min(8192 - carry, e.packed.size() - pos);
        std::memcpy(input + carry, e.packed.data() + pos, n);
        pos += n;
        const bool last = pos == e.packed.size();
        size_t avail = carry + n, at = 0;
        uint16_t outCount = 0;
        do {
            uint16_t inCount = static_cast<uint16_t>(avail);
            outCount = 8192;
            done = LhaStep(input + at, &inCount, output, &outCount, state.data(), last) != 0;
            if (outCount > remaining) {
                outCount = static_cast<uint16_t>(remaining);
                done = true;
            }
            remaining -= outCount;
            avail -= inCount;
            at += inCount;
            crc = Crc16Update(output, outCount, crc);
        } while (last && !done);
        std::memmove(input, input + at, avail);
        carry = avail;
        if (last && !done) break;
    }
    return crc;
}

void BM_LhaStep(benchmark::State& state)
{
    const LhaBenchEntry* e = LhaBenchPick(state);
    if (!e) return;
    std::vector<uint8_t> codecState(LhaStateSize()), input(8194), output(8192);
    for (auto _ : state) {
        const uint16_t crc = LhaBenchDecode(*e, codecState, input.data(), output.data());
        if (crc != e->crc) {
            state.SkipWithError("CRC mismatch");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * e->size);
}

struct LhaBenchSource {
    const std::vector<uint8_t>* data;
    size_t pos;
};

size_t LhaBenchSourceRead(void* buf, size_t len, void* user)
{
    auto& src = *static_cast<LhaBenchSource*>(user);
    const size_t n = std::min(len, src.data->size() - src.pos);
    std::memcpy(buf, src.data->data() + src.pos, n);
    src.pos += n;
    return n;
}

void BM_LhaLiblhasa(benchmark::State& state)
{
    const LhaBenchEntry* e = LhaBenchPick(state);
    if (!e) return;
    char method[] = "-lh5-";
    LHADecoderType* type = lha_decoder_for_name(method);
    std::vector<uint8_t> output(8192);
    for (auto _ : state) {
        LhaBenchSource src{&e->packed, 0};
        LHADecoder* d = lha_decoder_new(type, LhaBenchSourceRead, &src, e->size);
        while (lha_decoder_read(d, output.data(), output.size()) > 0) {
        }
        const uint16_t crc = lha_decoder_get_crc(d);
        lha_decoder_free(d);
        if (crc != e->crc) {
            state.SkipWithError("liblhasa CRC mismatch");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * e->size);
}

}  // namespace

BENCHMARK(BM_LhaStep)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LhaLiblhasa)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
