// -lz5- decoding against liblhasa on the same entries (see lha_family_bench.h).
#include "codecs/lz5.h"
#include "lha_family_bench.h"

namespace {

const lha_family_bench::Corpus& Lz5BenchCorpus()
{
    static const lha_family_bench::Corpus corpus = lha_family_bench::Make("lz5.lzs", "-lz5-", "real/lzh/larc333_lz5.lzs");
    return corpus;
}

void BM_Lz5Step(benchmark::State& state) { lha_family_bench::Ours(state, Lz5BenchCorpus(), kLz5Codec); }

void BM_Lz5Liblhasa(benchmark::State& state) { lha_family_bench::Liblhasa(state, Lz5BenchCorpus(), "-lz5-"); }

}  // namespace

BENCHMARK(BM_Lz5Step)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lz5Liblhasa)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
