// The dynamic LZW and old crunch codecs driven as the decode driver drives them (8 KB reads,
// 8192-byte output blocks), and the command-line peers `arc t` and `nomarch -t` testing the
// same archives in the same run. The archives are made at startup in a temporary directory:
// 12 MiB of text and executables, crunched and squashed by Debian's arc, and crunched with the
// old hashed-table methods by the test-side compressor (no real archiver for them is at hand).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/codec.h"
#include "codecs/dyn_lzw.h"
#include "codecs/old_crunch.h"
#include "support/arc_entries.h"
#include "support/driver_loop.h"
#include "support/lzw_streams.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr size_t PIECE = 4u << 20;

struct BenchArchive {
    std::string path;
    std::vector<ArcEntryData> entries;  // the entries of the method measured
    size_t unpacked = 0;             // of every entry in the archive
};

struct BenchCorpus {
    std::string dir;
    std::string error;
    BenchArchive crunch, squash, old[3];
    ~BenchCorpus()
    {
        if (!dir.empty()) {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    }
};

// Which files a content piece takes: executables, or files with one of the extensions.
struct Keep {
    bool elf = false;
    std::vector<std::string> exts;
};

// Concatenates the files under root that `keep` accepts, in sorted order, up to PIECE bytes.
std::vector<uint8_t> ContentPiece(const char* root, const Keep& keep)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!it->is_regular_file(ec)) continue;
        const std::string ext = it->path().extension().string();
        if (keep.elf || std::find(keep.exts.begin(), keep.exts.end(), ext) != keep.exts.end())
            files.push_back(it->path().string());
    }
    std::sort(files.begin(), files.end());
    std::vector<uint8_t> out;
    for (const std::string& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (keep.elf && (bytes.size() < 16384 || std::memcmp(bytes.data(), "\x7f" "ELF", 4) != 0)) continue;
        out.insert(out.end(), bytes.begin(), bytes.end());
        if (out.size() >= PIECE) {
            out.resize(PIECE);
            break;
        }
    }
    return out;
}

int Run(const std::string& dir, const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void FileWrite(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> FileRead(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool ArchiveLoad(BenchArchive& a, const std::string& path, int method)
{
    a.path = path;
    for (ArcEntryData& e : ArcEntriesRead(FileRead(path))) {
        a.unpacked += e.unpackedSize;
        if (e.method == method) a.entries.push_back(std::move(e));
    }
    return !a.entries.empty();
}

// An ARC archive of one entry per piece, written with the given method.
std::vector<uint8_t> ArcBuild(const std::vector<std::vector<uint8_t>>& pieces, int method)
{
    std::vector<uint8_t> a;
    auto put32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) a.push_back(static_cast<uint8_t>(v >> (8 * i))); };
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::vector<uint8_t>& p = pieces[i];
        const bool rle = method >= 6;
        const std::vector<uint8_t> data = OldCrunchPack(OldCrunchCodes(rle ? Rle90Encode(p) : p, method == 7));
        a.push_back(0x1A);
        a.push_back(static_cast<uint8_t>(method));
        char name[13] = "PIECE0.DAT";
        name[5] = static_cast<char>('0' + i % 10);
        a.insert(a.end(), name, name + 13);
        put32(static_cast<uint32_t>(data.size()));
        put32(0x2B5A3A63);  // a DOS date and time
        const uint16_t crc = Crc16Arc(p);
        a.push_back(static_cast<uint8_t>(crc));
        a.push_back(static_cast<uint8_t>(crc >> 8));
        put32(static_cast<uint32_t>(p.size()));
        a.insert(a.end(), data.begin(), data.end());
    }
    a.push_back(0x1A);
    a.push_back(0);
    return a;
}

const BenchCorpus& Corpus()
{
    static BenchCorpus c = [] {
        BenchCorpus c;
        char tmpl[] = "/tmp/vld-lzw-bench-XXXXXX";
        if (!mkdtemp(tmpl)) {
            c.error = "cannot make a temporary directory";
            return c;
        }
        c.dir = tmpl;
        const std::vector<std::vector<uint8_t>> pieces = {
            ContentPiece("/usr/include", Keep{false, {".h"}}),
            ContentPiece("/usr/share", Keep{false, {".txt", ".pm", ".py", ".html", ".xml"}}),
            ContentPiece("/usr/bin", Keep{true, {}}),
        };
        const char* names[] = {"text0.txt", "text1.txt", "bin0.bin"};
        std::vector<std::string> arcArgs = {"arc", "an", "crunch.arc"};
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (pieces[i].size() < PIECE) {
                c.error = std::string("not enough content for ") + names[i];
                return c;
            }
            FileWrite(c.dir + "/" + names[i], pieces[i]);
            arcArgs.push_back(names[i]);
        }
        if (Run(c.dir, arcArgs) != 0) {
            c.error = "arc could not make crunch.arc (is Debian's arc installed?)";
            return c;
        }
        arcArgs[1] = "anq";
        arcArgs[2] = "squash.arc";
        if (Run(c.dir, arcArgs) != 0) {
            c.error = "arc could not make squash.arc";
            return c;
        }
        if (!ArchiveLoad(c.crunch, c.dir + "/crunch.arc", 8) || !ArchiveLoad(c.squash, c.dir + "/squash.arc", 9)) {
            c.error = "arc chose other methods";
            return c;
        }
        for (int m = 5; m <= 7; ++m) {
            const std::string path = c.dir + "/old" + std::to_string(m) + ".arc";
            FileWrite(path, ArcBuild(pieces, m));
            ArchiveLoad(c.old[m - 5], path, m);
        }
        return c;
    }();
    return c;
}

// One entry through the library's step driver (8 KB reads, 8192-byte blocks); returns the
// bytes produced.
size_t Drive(const CodecType& codec, void* state, const std::vector<uint8_t>& data, uint64_t size)
{
    return DriverLoop(codec, state, data.data(), data.size(), 8192, 8192, size,
                      [](const uint8_t* p, uint16_t) { benchmark::DoNotOptimize(p); });
}

std::string Label(const char* what, const BenchArchive& a)
{
    size_t in = 0, out = 0;
    for (const ArcEntryData& e : a.entries) {
        in += e.data.size();
        out += e.unpackedSize;
    }
    return std::string(what) + ", " + std::to_string(a.entries.size()) + " entries, " +
           std::to_string(out >> 20) + " MiB to " + std::to_string(in >> 10) + " KiB";
}

void BM_DynLzw(benchmark::State& state)
{
    const BenchCorpus& c = Corpus();
    if (!c.error.empty()) {
        state.SkipWithError(c.error.c_str());
        return;
    }
    const bool crunch = state.range(0) == 8;
    const BenchArchive& a = crunch ? c.crunch : c.squash;
    const CodecType& codec = crunch ? kCrunchCodec : kSquashCodec;
    std::vector<uint8_t> st(codec.stateSize);
    size_t bytes = 0;
    for (auto _ : state) {
        for (const ArcEntryData& e : a.entries) {
            std::fill(st.begin(), st.end(), 0);
            codec.init(st.data(), 0);
            // The caller strips the code-width byte of a crunched entry.
            const std::vector<uint8_t> data(e.data.begin() + (crunch ? 1 : 0), e.data.end());
            bytes += Drive(codec, st.data(), data, e.unpackedSize);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.SetLabel(Label(crunch ? "arc method 8 (crunched)" : "arc method 9 (squashed)", a));
}
BENCHMARK(BM_DynLzw)->Arg(8)->Arg(9)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OldCrunch(benchmark::State& state)
{
    const BenchCorpus& c = Corpus();
    if (!c.error.empty()) {
        state.SkipWithError(c.error.c_str());
        return;
    }
    const int method = static_cast<int>(state.range(0));
    const BenchArchive& a = c.old[method - 5];
    std::vector<uint8_t> st(kOldCrunchCodec.stateSize);
    size_t bytes = 0;
    for (auto _ : state) {
        for (const ArcEntryData& e : a.entries) {
            std::fill(st.begin(), st.end(), 0);
            kOldCrunchCodec.init(st.data(), static_cast<uint16_t>(method - 5));
            bytes += Drive(kOldCrunchCodec, st.data(), e.data, e.unpackedSize);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.SetLabel(Label(method == 5   ? "method 5 (test-side compressor)"
                         : method == 6 ? "method 6 (test-side compressor)"
                                       : "method 7 (test-side compressor)",
                         a));
}
BENCHMARK(BM_OldCrunch)->Arg(5)->Arg(6)->Arg(7)->Unit(benchmark::kMillisecond)->UseRealTime();

// A peer tool testing a whole archive (every entry decoded and its CRC checked).
void PeerRun(benchmark::State& state, const char* tool, const char* flag, const BenchArchive& a, const char* what)
{
    const BenchCorpus& c = Corpus();
    if (!c.error.empty()) {
        state.SkipWithError(c.error.c_str());
        return;
    }
    if (Run("", {tool, flag, a.path}) != 0) {
        state.SkipWithError((std::string(tool) + " cannot test " + a.path).c_str());
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(Run("", {tool, flag, a.path}));
    state.SetBytesProcessed(static_cast<int64_t>(a.unpacked * state.iterations()));
    state.SetLabel(std::string(tool) + " " + flag + ", " + what + ", " + std::to_string(a.unpacked >> 20) + " MiB");
}

const BenchArchive& ArchiveOf(int method)
{
    const BenchCorpus& c = Corpus();
    return method == 8 ? c.crunch : method == 9 ? c.squash : c.old[method - 5];
}

void BM_PeerArcTest(benchmark::State& state)
{
    const int m = static_cast<int>(state.range(0));
    PeerRun(state, "arc", "t", ArchiveOf(m), ("method " + std::to_string(m)).c_str());
}
BENCHMARK(BM_PeerArcTest)->DenseRange(5, 9)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeerNomarchTest(benchmark::State& state)
{
    // nomarch 1.4 does not read method 7; that run skips.
    const int m = static_cast<int>(state.range(0));
    PeerRun(state, "nomarch", "-t", ArchiveOf(m), ("method " + std::to_string(m)).c_str());
}
BENCHMARK(BM_PeerNomarchTest)->DenseRange(5, 9)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
