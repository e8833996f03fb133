// -lzs- decoding against liblhasa on the same entries (see lha_family_bench.h).
#include "codecs/lzs.h"
#include "lha_family_bench.h"

namespace {

const lha_family_bench::Corpus& LzsBenchCorpus()
{
    static const lha_family_bench::Corpus corpus = lha_family_bench::Make("lzs.lzs", "-lzs-", "");
    return corpus;
}

void BM_LzsStep(benchmark::State& state) { lha_family_bench::Ours(state, LzsBenchCorpus(), kLzsCodec); }

void BM_LzsLiblhasa(benchmark::State& state) { lha_family_bench::Liblhasa(state, LzsBenchCorpus(), "-lzs-"); }

}  // namespace

BENCHMARK(BM_LzsStep)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzsLiblhasa)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
