// The scan driver on many threads at once: every thread, with callbacks of its own, gets
// exactly the results a serial run gets, over every file of the fixture corpus.
#include <gtest/gtest.h>

#include <cctype>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"
#include "vldunarc.h"

namespace {

constexpr int kThreads = 8;

// One callback as the scanner saw it. The temporary file's name differs from call to call,
// so a path is kept by its last component, with a temporary name as "<temp>".
struct Call {
    int32_t status;
    uint32_t index;
    std::string leaf;
    uint16_t method;
    uint32_t crc, packed, unpacked, dataOffsetLow;
    uint16_t attributes;
    size_t contentHash;  // of the temporary file, read during SCAN_EXTRACTED
    bool operator==(const Call&) const = default;
};

struct Scan {
    int32_t result;
    std::vector<Call> calls;
    bool operator==(const Scan&) const = default;
};

std::string Leaf(const char* path)
{
    std::string p = path;
    const size_t cut = p.find_last_of("/\\");
    if (cut != std::string::npos) p.erase(0, cut + 1);
    // The temporary name's case is the system's (".tmp" under some Windows layers).
    std::string upper = p;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (upper.rfind("VLD", 0) == 0 && upper.size() > 4 && upper.compare(upper.size() - 4, 4, ".TMP") == 0)
        return "<temp>";
    return p;
}

int32_t VLD_CALL Record(int32_t status, uint32_t index, HostEntryInfo* info, uintptr_t user)
{
    auto* scan = reinterpret_cast<Scan*>(user);
    Call c{status, index, "", 0, 0, 0, 0, 0, 0, 0};
    if (info) {
        c.leaf = Leaf(info->filePath);
        c.method = info->methodCode;
        c.crc = info->crc;
        c.packed = info->packedSize;
        c.unpacked = info->unpackedSize;
        c.dataOffsetLow = info->dataOffsetLow;
        c.attributes = info->attributes;
        if (status == SCAN_EXTRACTED) {
            std::ifstream f(info->filePath, std::ios::binary);
            const std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            c.contentHash = std::hash<std::string>{}(data);
        }
    }
    scan->calls.push_back(c);
    return status == SCAN_ENTRY ? SCAN_EXTRACT : SCAN_SKIP;
}

Scan RunScan(const std::string& path)
{
    Scan scan{0, {}};
    ScanRequest request{};
    request.archivePath = path.c_str();
    request.callback = Record;
    request.userData = reinterpret_cast<uintptr_t>(&scan);
    scan.result = ZipProcessFile(&request);
    return scan;
}

// Every file of the corpus but its tables and notes, in a fixed order.
std::vector<std::string> CorpusFiles()
{
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(FixturesRoot())) {
        if (!e.is_regular_file()) continue;
        const std::string ext = e.path().extension().string();
        if (ext == ".tsv" || ext == ".md" || ext == ".sh" || ext == ".py") continue;
        files.push_back(e.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string Describe(const Scan& s)
{
    std::string d = "result " + std::to_string(s.result) + ":";
    for (const Call& c : s.calls)
        d += " [" + std::to_string(c.status) + " #" + std::to_string(c.index) + " " + c.leaf + " h" +
             std::to_string(c.contentHash % 100000) + "]";
    return d;
}

TEST(Threads, ScansOnEightThreadsGiveTheSerialResults)
{
    VLD_REQUIRE_FIXTURES();
    const std::vector<std::string> files = CorpusFiles();
    ASSERT_GT(files.size(), 100u);
    std::vector<Scan> serial;
    for (const std::string& f : files) serial.push_back(RunScan(f));

    // Each thread scans the whole corpus from its own starting point, so that different
    // formats and codecs run side by side as well as the same ones.
    std::mutex mu;
    std::vector<std::string> mismatches;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const size_t n = files.size();
            for (size_t k = 0; k < n; ++k) {
                const size_t i = (k + static_cast<size_t>(t) * n / kThreads) % n;
                const Scan got = RunScan(files[i]);
                if (got == serial[i]) continue;
                std::lock_guard<std::mutex> lock(mu);
                mismatches.push_back("thread " + std::to_string(t) + " " + files[i] + "\n  got  " +
                                     Describe(got) + "\n  want " + Describe(serial[i]));
            }
        });
    }
    for (auto& th : threads) th.join();
    std::string report;
    for (size_t i = 0; i < std::min<size_t>(mismatches.size(), 10); ++i) report += mismatches[i] + "\n";
    EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " scans differ from the serial run:\n" << report;
}

}  // namespace
