// Worst-case cost of the codecs, against the fastest peer tool on the same archive, in one
// run. The archives are built at startup: 4 MB of tiny dynamic deflate blocks and of tiny
// -lh5- blocks (each block a full set of tables and one literal), the old-crunch collision
// storm (incompressible content, so that every string lands in a crowded hash table), and
// the maximum expansions of deflate and -lh5- (64 MB out of a few KB). Each benchmark
// reports the library's time per input and per output byte (in process: open and extract
// every entry), the whole-process time of `vldunarc test` and of each peer (median of three
// runs), the ratio of ours to the fastest peer, and the peak memory of one extraction (the
// resident high-water mark of a child process that does only that, less an idle child's).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "support/lzw_streams.h"
#include "vldunarc.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

void Le(Bytes& b, uint32_t v, int width)
{
    for (int i = 0; i < width; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint16_t Crc16(const Bytes& data)
{
    uint16_t crc = 0;
    for (uint8_t byte : data) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// Deflate's bit order: values least significant bit first, Huffman codes most significant
// bit first.
struct LsbWriter {
    Bytes out;
    uint32_t acc = 0;
    int n = 0;
    void Put(uint32_t v, int bits)
    {
        for (int i = 0; i < bits; ++i) {
            acc |= ((v >> i) & 1u) << n;
            if (++n == 8) Flush();
        }
    }
    void Code(uint32_t code, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) Put((code >> i) & 1u, 1);
    }
    void Flush()
    {
        out.push_back(static_cast<uint8_t>(acc));
        acc = 0;
        n = 0;
    }
    void End()
    {
        if (n) Flush();
    }
};

// LHA's bit order: most significant bit first throughout.
struct MsbWriter {
    Bytes out;
    uint32_t acc = 0;
    int n = 0;
    void Put(uint32_t v, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            acc = (acc << 1) | ((v >> i) & 1u);
            if (++n == 8) {
                out.push_back(static_cast<uint8_t>(acc));
                acc = 0;
                n = 0;
            }
        }
    }
    void End()
    {
        if (n) Put(0, 8 - n);
    }
};

// Dynamic blocks with all 286 literal/length and 30 distance codes (complete codes of 8
// and 9, and 4 and 5 bits, sent without repeat codes), each holding one literal.
Bytes DeflateTinyDynamic(size_t size, Bytes* content)
{
    LsbWriter w;
    const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    // Code-length codes: 4, 5, 8 and 9 get the two-bit codes 00, 01, 10, 11.
    auto clen = [&](int length) { w.Code(length == 4 ? 0 : length == 5 ? 1 : length == 8 ? 2 : 3, 2); };
    while (w.out.size() < size) {
        w.Put(0, 1);
        w.Put(2, 2);
        w.Put(29, 5);
        w.Put(29, 5);
        w.Put(15, 4);
        for (int s : order) w.Put(s == 4 || s == 5 || s == 8 || s == 9 ? 2 : 0, 3);
        for (int s = 0; s < 286; ++s) clen(s < 226 ? 8 : 9);
        for (int s = 0; s < 30; ++s) clen(s < 2 ? 4 : 5);
        const uint8_t literal = static_cast<uint8_t>('a' + content->size() % 26);
        w.Code(literal, 8);           // symbols 0 to 225 have the 8-bit codes 0 to 225
        w.Code(452 + (256 - 226), 9);  // end of block: 9-bit codes start at 226 << 1
        content->push_back(literal);
    }
    w.Put(1, 1);  // a final fixed block with only its end code
    w.Put(1, 2);
    w.Code(0, 7);
    w.End();
    return w.out;
}

// -lh4-/-lh5- blocks with full tables (19 temporary, 510 literal/length and 13 or 14
// position codes, all complete), each holding one literal.
Bytes LhaTinyBlocks(size_t size, int positions, Bytes* content)
{
    MsbWriter w;
    while (w.out.size() < size) {
        w.Put(1, 16);  // one symbol in the block
        // Temporary code: symbols 0 to 12 of four bits, 13 to 18 of five.
        w.Put(19, 5);
        for (int i = 0; i < 19; ++i) {
            w.Put(i < 13 ? 4 : 5, 3);
            if (i == 2) w.Put(0, 2);  // no zero run after the third length
        }
        // Literal/length code: symbols 0 and 1 of eight bits, the rest of nine; the lengths
        // are the temporary symbols 10 and 11, with the codes 1010 and 1011.
        w.Put(510, 9);
        for (int i = 0; i < 510; ++i) w.Put(i < 2 ? 10 : 11, 4);
        // Position code: the first 16 - positions symbols of three bits, the rest of four.
        w.Put(static_cast<uint32_t>(positions), 4);
        for (int i = 0; i < positions; ++i) w.Put(i < 16 - positions ? 3 : 4, 3);
        const uint8_t literal = static_cast<uint8_t>('a' + content->size() % 26);
        w.Put(4 + (literal - 2), 9);  // nine-bit codes start at 2 << 1
        content->push_back(literal);
    }
    w.End();
    return w.out;
}

// -lh5- at its largest expansion: blocks of 65535 one-bit matches of 256 bytes at
// distance 1, after one literal.
Bytes Lh5MaxExpansion(size_t outSize, Bytes* content)
{
    MsbWriter w;
    content->assign(outSize, 0);
    size_t produced = 0;
    bool first = true;
    while (produced < outSize) {
        const size_t matches = std::min<size_t>(65535 - (first ? 1 : 0), (outSize - produced - (first ? 1 : 0)) / 256);
        // No block for what is left below one match: a count field of 0 means 65536 codes,
        // which would decode far past the declared size.
        if (matches == 0 && !first) break;
        w.Put(static_cast<uint32_t>(matches + (first ? 1 : 0)), 16);
        // Temporary code: only the lengths 0 and 1 are used (symbols 0 and 3).
        w.Put(4, 5);
        w.Put(1, 3);  // symbol 0: length 1
        w.Put(0, 3);
        w.Put(0, 3);
        w.Put(0, 2);  // no zero run
        w.Put(1, 3);  // symbol 3: length 1
        // Literal/length code: symbol 0 (the byte 0) and 509 (a 256-byte match), one bit
        // each. Temporary codes: symbol 0 is "0", symbol 3 is "1"; a run of zero lengths
        // is symbol 2, which is unused, so the 508 zeros are sent one by one.
        w.Put(510, 9);
        for (int i = 0; i < 510; ++i) w.Put(i == 0 || i == 509 ? 1 : 0, 1);
        // Position code: the one symbol 0 (distance 1), zero bits.
        w.Put(0, 4);
        w.Put(0, 4);
        if (first) w.Put(0, 1);
        for (size_t i = 0; i < matches; ++i) w.Put(1, 1);
        produced += matches * 256 + (first ? 1 : 0);
        first = false;
        if (matches == 0) break;
    }
    w.End();
    content->resize(produced);
    return w.out;
}

Bytes ZipOf(const std::string& name, const Bytes& packed, const Bytes& content, uint16_t method)
{
    const uint32_t crc = static_cast<uint32_t>(crc32(0, content.data(), static_cast<uInt>(content.size())));
    Bytes z;
    auto header = [&](bool central) {
        Le(z, central ? 0x02014B50 : 0x04034B50, 4);
        if (central) Le(z, 20, 2);
        Le(z, 20, 2);
        Le(z, 0, 2);
        Le(z, method, 2);
        Le(z, 0x6000, 2);
        Le(z, 0x5821, 2);
        Le(z, crc, 4);
        Le(z, static_cast<uint32_t>(packed.size()), 4);
        Le(z, static_cast<uint32_t>(content.size()), 4);
        Le(z, static_cast<uint32_t>(name.size()), 2);
        Le(z, 0, 2);
        if (central) {
            Le(z, 0, 2);
            Le(z, 0, 2);
            Le(z, 0, 2);
            Le(z, 0, 4);
            Le(z, 0, 4);
        }
        z.insert(z.end(), name.begin(), name.end());
    };
    header(false);
    z.insert(z.end(), packed.begin(), packed.end());
    const auto dir = static_cast<uint32_t>(z.size());
    header(true);
    const auto dirSize = static_cast<uint32_t>(z.size()) - dir;
    Le(z, 0x06054B50, 4);
    Le(z, 0, 4);
    Le(z, 1, 2);
    Le(z, 1, 2);
    Le(z, dirSize, 4);
    Le(z, dir, 4);
    Le(z, 0, 2);
    return z;
}

Bytes LzhOf(const std::string& name, const Bytes& packed, const Bytes& content, const char* method = "-lh5-")
{
    Bytes h;
    h.push_back(0);  // header size and checksum, set below
    h.push_back(0);
    for (char c : std::string(method)) h.push_back(static_cast<uint8_t>(c));
    Le(h, static_cast<uint32_t>(packed.size()), 4);
    Le(h, static_cast<uint32_t>(content.size()), 4);
    Le(h, 0x6000, 2);
    Le(h, 0x5821, 2);
    h.push_back(0x20);
    h.push_back(0);  // level 0
    h.push_back(static_cast<uint8_t>(name.size()));
    h.insert(h.end(), name.begin(), name.end());
    Le(h, Crc16(content), 2);
    h[0] = static_cast<uint8_t>(h.size() - 2);
    uint8_t sum = 0;
    for (size_t i = 2; i < h.size(); ++i) sum = static_cast<uint8_t>(sum + h[i]);
    h[1] = sum;
    h.insert(h.end(), packed.begin(), packed.end());
    h.push_back(0);
    return h;
}

Bytes ArcOf(int method, const std::string& name, const Bytes& packed, const Bytes& content)
{
    Bytes b = {0x1A, static_cast<uint8_t>(method)};
    for (size_t i = 0; i < 13; ++i) b.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
    Le(b, static_cast<uint32_t>(packed.size()), 4);
    Le(b, 0x5821, 2);
    Le(b, 0x6000, 2);
    Le(b, Crc16(content), 2);
    Le(b, static_cast<uint32_t>(content.size()), 4);
    b.insert(b.end(), packed.begin(), packed.end());
    b.push_back(0x1A);
    b.push_back(0);
    return b;
}

struct Case {
    std::string name;
    std::string codec;
    std::vector<std::vector<std::string>> peers;  // argv of each peer; the archive is appended
    fs::path path;
    uint64_t inBytes = 0, outBytes = 0;
};

const fs::path& WorkDir()
{
    static const fs::path dir = [] {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vldworst.XXXXXX";
        if (!mkdtemp(tmpl.data())) std::abort();
        return fs::path(tmpl);
    }();
    // Registered once the path exists, so that it runs before the path is destroyed.
    static const bool removed = std::atexit([] {
        std::error_code ec;
        fs::remove_all(WorkDir(), ec);
    }) == 0;
    (void)removed;
    return dir;
}

void WriteFile(const fs::path& p, const Bytes& b)
{
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

const std::vector<std::string> UNZIP = {"unzip", "-tqq"};
const std::vector<std::string> SEVENZ = {"7z", "t", "-bso0", "-bsp0"};
const std::vector<std::string> LHASA = {"lhasa", "tq"};
const std::vector<std::string> ARC = {"arc", "t"};
const std::vector<std::string> NOMARCH = {"nomarch", "-t"};

std::vector<Case>& Cases()
{
    static std::vector<Case> cases = [] {
        std::vector<Case> all;
        auto add = [&](std::string name, std::string codec, std::vector<std::vector<std::string>> peers,
                       const std::string& file, const Bytes& archive, uint64_t in, uint64_t out) {
            Case c{std::move(name), std::move(codec), std::move(peers), WorkDir() / file, in, out};
            WriteFile(c.path, archive);
            all.push_back(std::move(c));
        };
        {
            Bytes content;
            const Bytes packed = DeflateTinyDynamic(4u << 20, &content);
            add("deflate_tiny_dynamic_blocks", "deflate", {UNZIP, SEVENZ}, "tiny.zip",
                ZipOf("tiny.txt", packed, content, 8), packed.size(), content.size());
        }
        {
            const Bytes content(64u << 20, 0);
            uLongf n = compressBound(static_cast<uLong>(content.size()));
            Bytes packed(n);
            z_stream s = {};
            deflateInit2(&s, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
            s.next_in = const_cast<Bytef*>(content.data());
            s.avail_in = static_cast<uInt>(content.size());
            s.next_out = packed.data();
            s.avail_out = static_cast<uInt>(packed.size());
            deflate(&s, Z_FINISH);
            packed.resize(s.total_out);
            deflateEnd(&s);
            add("deflate_max_expansion", "deflate", {UNZIP, SEVENZ}, "zeros.zip", ZipOf("zeros", packed, content, 8),
                packed.size(), content.size());
        }
        {
            Bytes content;
            const Bytes packed = LhaTinyBlocks(4u << 20, 14, &content);
            add("lh5_tiny_blocks", "lh5", {LHASA, SEVENZ}, "tiny.lzh", LzhOf("tiny.txt", packed, content),
                packed.size(), content.size());
        }
        {
            Bytes content;
            const Bytes packed = LhaTinyBlocks(4u << 20, 13, &content);
            add("lh4_tiny_blocks", "lh4", {LHASA, SEVENZ}, "tiny4.lzh", LzhOf("tiny.txt", packed, content, "-lh4-"),
                packed.size(), content.size());
        }
        {
            Bytes content;
            const Bytes packed = Lh5MaxExpansion(64u << 20, &content);
            add("lh5_max_expansion", "lh5", {LHASA, SEVENZ}, "zeros.lzh", LzhOf("zeros", packed, content),
                packed.size(), content.size());
        }
        for (int method : {5, 6, 7}) {
            // Incompressible content: every code adds a string until the table is full, and
            // each addition probes a crowded hash table.
            std::mt19937 rng(method);
            Bytes content(1u << 20);
            for (uint8_t& b : content) b = static_cast<uint8_t>(rng());
            const bool rle = method >= 6, newHash = method == 7;
            const Bytes packed = OldCrunchPack(OldCrunchCodes(rle ? Rle90Encode(content) : content, newHash));
            add("old_crunch" + std::to_string(method) + "_collision_storm", "crunch" + std::to_string(method),
                {ARC, NOMARCH}, "storm" + std::to_string(method) + ".arc",
                ArcOf(method, "STORM.BIN", packed, content), packed.size(), content.size());
        }
        // The codecs without a generator here: a large archive of the corpus for each.
        const char* env = std::getenv("VLDUNARC_FIXTURES");
        const fs::path root = env ? fs::path(env) : fs::path(VLD_SOURCE_DIR) / ".." / "shared" / "fixtures";
        const std::tuple<const char*, const char*, std::vector<std::vector<std::string>>> corpus[] = {
            {"shrink", "real/zip/sc_shrink.zip", {UNZIP, SEVENZ}},
            {"reduce", "real/zip/sc_reduce1.zip", {UNZIP, SEVENZ}},
            {"implode", "real/zip/sc_implode.zip", {UNZIP, SEVENZ}},
            {"squeeze_pack", "real/arc/sc_squeezed.arc", {ARC, NOMARCH}},
            {"crunch8", "gen/arc/crunch.arc", {ARC, NOMARCH}},
            {"squash", "gen/arc/squash.arc", {ARC, NOMARCH}},
            {"crush", "real/pak/ur_crushed.pak", {}}};
        for (const auto& [codec, rel, peers] : corpus) {
            const fs::path p = root / rel;
            if (!fs::exists(p)) continue;
            std::ifstream f(p, std::ios::binary);
            const Bytes bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            Case c{std::string("corpus_") + codec, codec, peers, WorkDir() / fs::path(rel).filename(), 0, 0};
            WriteFile(c.path, bytes);
            c.inBytes = bytes.size();
            c.outBytes = 0;  // what the extraction gives
            all.push_back(std::move(c));
        }
        return all;
    }();
    return cases;
}

// Opens the archive and extracts every entry into the work directory; the bytes written.
uint64_t ExtractAll(const fs::path& archive)
{
    int32_t h = 0;
    if (ArchiveOpen(archive.c_str(), &h, 1, nullptr, 0, 0, 0) != 0) return 0;
    uint16_t count = 0, len = 0;
    ArchiveGetInfo(h, ARCINFO_COUNT, &count, 2, &len);
    uint64_t total = 0;
    const fs::path out = WorkDir() / "out.bin";
    for (uint16_t i = 0; i < count; ++i) {
        if (EntryExtract(h, nullptr, i, WorkDir().c_str(), "out.bin", 0, nullptr) == 0) total += fs::file_size(out);
        fs::remove(out);
    }
    ArchiveClose(h);
    return total;
}

// Median wall seconds of three runs of a command (output discarded); negative when it
// cannot run or fails.
double ProcessSeconds(std::vector<std::string> argv, const fs::path& archive)
{
    argv.push_back(archive.string());
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, WorkDir().c_str());
    std::vector<double> times;
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) break;
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) break;
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    posix_spawn_file_actions_destroy(&actions);
    if (times.size() < 3) return -1;
    std::sort(times.begin(), times.end());
    return times[1];
}

// Resident high-water mark, in KB, of a child that runs `work`.
long ChildPeakKb(void (*work)(const fs::path&), const fs::path& archive)
{
    const pid_t pid = fork();
    if (pid == 0) {
        work(archive);
        _exit(0);
    }
    int status = 0;
    struct rusage usage = {};
    if (wait4(pid, &status, 0, &usage) != pid) return -1;
    return usage.ru_maxrss;
}

void Idle(const fs::path&) {}
void ExtractOnly(const fs::path& archive) { ExtractAll(archive); }

void BM_WorstCase(benchmark::State& state, size_t index)
{
    const Case& c = Cases()[index];
    uint64_t out = 0;
    for (auto _ : state) out = ExtractAll(c.path);
    if (c.outBytes != 0 && out != c.outBytes) {
        state.SkipWithError("the extraction did not give the whole content");
        return;
    }
    state.counters["in_bytes"] = static_cast<double>(c.inBytes);
    const uint64_t outBytes = c.outBytes ? c.outBytes : out;
    state.counters["out_bytes"] = static_cast<double>(outBytes);
    state.counters["ns_per_in_byte"] = benchmark::Counter(static_cast<double>(c.inBytes) * 1e-9,
                                                          benchmark::Counter::kIsIterationInvariantRate |
                                                              benchmark::Counter::kInvert);
    state.counters["ns_per_out_byte"] = benchmark::Counter(static_cast<double>(outBytes) * 1e-9,
                                                           benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
    const double ours = ProcessSeconds({VLD_TOOL_PATH, "test"}, c.path);
    double best = -1;
    for (const auto& peer : c.peers) {
        const double t = ProcessSeconds(peer, c.path);
        state.counters[peer[0] + "_s"] = t;
        if (t > 0 && (best < 0 || t < best)) best = t;
    }
    state.counters["vldunarc_test_s"] = ours;
    if (ours > 0 && best > 0) state.counters["vs_fastest_peer"] = ours / best;
    const long idle = ChildPeakKb(Idle, c.path);
    state.counters["peak_kb"] = static_cast<double>(ChildPeakKb(ExtractOnly, c.path) - idle);
}

// Peak memory of one extraction for each codec on a real archive of the corpus.
void BM_PeakMemory(benchmark::State& state, const std::string& rel)
{
    const char* env = std::getenv("VLDUNARC_FIXTURES");
    const fs::path root = env ? fs::path(env) : fs::path(VLD_SOURCE_DIR) / ".." / "shared" / "fixtures";
    const fs::path archive = root / rel;
    if (!fs::exists(archive)) {
        state.SkipWithError("fixture corpus not found: set VLDUNARC_FIXTURES");
        return;
    }
    long peak = 0;
    for (auto _ : state) peak = ChildPeakKb(ExtractOnly, archive) - ChildPeakKb(Idle, archive);
    state.counters["peak_kb"] = static_cast<double>(peak);
}

const int registered = [] {
    for (size_t i = 0; i < Cases().size(); ++i)
        benchmark::RegisterBenchmark(("WorstCase/" + Cases()[i].name).c_str(), BM_WorstCase, i)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
    const std::pair<const char*, const char*> fixtures[] = {
        {"stored", "real/zip/sc_entry_comment.zip"}, {"shrink", "real/zip/cc_shrunk.zip"},
        {"reduce", "real/zip/sc_reduce1.zip"},       {"implode", "real/zip/zip2_implode.zip"},
        {"deflate", "gen/zip/deflate-9.zip"},         {"squeeze_pack", "real/arc/sc_squeezed.arc"},
        {"crunch6", "real/arc/wc_tptutor1_m6.arc"},  {"crunch8", "gen/arc/crunch.arc"},
        {"squash", "gen/arc/squash.arc"},            {"crush", "real/pak/ur_crushed.pak"},
        {"lh4", "gen/lha/lh4-l1.lzh"},               {"lh5", "gen/lha/lh5-l1.lzh"}};
    for (const auto& [codec, rel] : fixtures)
        benchmark::RegisterBenchmark((std::string("PeakMemory/") + codec).c_str(), BM_PeakMemory, std::string(rel))
            ->Iterations(1);
    return 0;
}();

}  // namespace
