// Crush decoding driven as the decode driver drives it. No archiver on this system writes
// crushed entries, so the input is the largest real one in the fixture corpus, decoded
// repeatedly; no peer reads it in-process either, so this reports a rate without a ratio.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/crush.h"
#include "check/crc.h"
#include "support/arc_entries.h"
#include "support/driver_loop.h"

namespace {

constexpr int CRUSH_REPEATS = 1000;  // about 11 MiB of output per iteration

std::vector<ArcEntryData> CrushEntriesLoad()
{
    const char* env = std::getenv("VLDUNARC_FIXTURES");
    const std::string root = env ? env : std::string(VLD_SOURCE_DIR) + "/../shared/fixtures";
    std::ifstream f(root + "/real/pak/ur_crushed.pak", std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<ArcEntryData> crushed;
    for (ArcEntryData& e : ArcEntriesRead(bytes))
        if (e.method == 10) crushed.push_back(std::move(e));
    return crushed;
}

void BM_Crush(benchmark::State& state)
{
    static const std::vector<ArcEntryData> entries = CrushEntriesLoad();
    if (entries.empty()) {
        state.SkipWithError("real/pak/ur_crushed.pak not found: set VLDUNARC_FIXTURES");
        return;
    }
    const ArcEntryData& e = entries.front();
    std::vector<uint8_t> block(kCrushCodec.stateSize);
    uint64_t bytes = 0;
    bool allGood = true;
    for (auto _ : state) {
        for (int i = 0; i < CRUSH_REPEATS; ++i) {
            kCrushCodec.init(std::memset(block.data(), 0, block.size()), 0);
            uint16_t crc = 0;
            bytes += DriverLoop(kCrushCodec, block.data(), e.data.data(), e.data.size(), 8192, 8192, e.unpackedSize,
                               [&](const uint8_t* p, uint16_t n) { crc = Crc16Update(p, n, crc); });
            allGood = allGood && crc == e.crc;
        }
    }
    if (!allGood) state.SkipWithError("the entry decoded with a wrong CRC");
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.SetLabel("ur_crushed.pak LICENSE (" + std::to_string(e.unpackedSize) + " bytes) x " +
                   std::to_string(CRUSH_REPEATS) + ", with CRC-16");
}
BENCHMARK(BM_Crush)->Unit(benchmark::kMillisecond);

}  // namespace
