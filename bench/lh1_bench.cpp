// -lh1- decoding against liblhasa on the same entries (see lha_family_bench.h).
#include <cstring>
#include <string>
#include <vector>

#include "codecs/lh1.h"
#include "lha_family_bench.h"

namespace {

const lha_family_bench::Corpus& Lh1BenchCorpus()
{
    static const lha_family_bench::Corpus corpus = lha_family_bench::Make("lh1.lzh", "-lh1-", "real/lzh/dfa_lharc113_lh1.lzh");
    return corpus;
}

void BM_Lh1Step(benchmark::State& state) { lha_family_bench::Ours(state, Lh1BenchCorpus(), kLh1Codec); }

void BM_Lh1Liblhasa(benchmark::State& state) { lha_family_bench::Liblhasa(state, Lh1BenchCorpus(), "-lh1-"); }

void BM_Lh1Ratio(benchmark::State& state)
{
    const LhaFamilyEntry* e = lha_family_bench::Pick(state, Lh1BenchCorpus());
    if (!e) return;
    std::vector<uint8_t> block(kLh1Codec.stateSize);
    lha_family_bench::RatioLoop(state, e->data, e->size, e->crc, "-lh1-", [&] {
        kLh1Codec.init(std::memset(block.data(), 0, block.size()), 0);
        uint16_t crc = 0;
        DriverLoop(kLh1Codec, block.data(), e->data.data(), e->data.size(), 8192, 8192, e->size,
                   [&](const uint8_t* p, uint16_t n) { crc = Crc16Update(p, n, crc); });
        return crc;
    });
}

}  // namespace

BENCHMARK(BM_Lh1Step)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lh1Liblhasa)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lh1Ratio)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
