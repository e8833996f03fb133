// -lh1- decoding against liblhasa on the same entries (see lha_family_bench.h).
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

}  // namespace

BENCHMARK(BM_Lh1Step)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lh1Liblhasa)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
