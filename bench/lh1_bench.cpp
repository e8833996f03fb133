// -lh1- decoding against liblhasa on the same entries (see lha_family_bench.h).
#include <chrono>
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

// Ours and liblhasa in turn on the same entry in every iteration, both CRC-checked; the
// counters give each one's MB/s and our speed over liblhasa's, measured side by side.
void BM_Lh1Ratio(benchmark::State& state)
{
    const LhaFamilyEntry* e = lha_family_bench::Pick(state, Lh1BenchCorpus());
    if (!e) return;
    std::string name = "-lh1-";
    LHADecoderType* type = lha_decoder_for_name(name.data());
    if (!type) {
        state.SkipWithError("liblhasa has no decoder for the method");
        return;
    }
    std::vector<uint8_t> block(kLh1Codec.stateSize);
    std::vector<uint8_t> output(8192);
    using Clock = std::chrono::steady_clock;
    double ours = 0, peer = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        kLh1Codec.init(std::memset(block.data(), 0, block.size()), 0);
        uint16_t crc = 0;
        DriverLoop(kLh1Codec, block.data(), e->data.data(), e->data.size(), 8192, 8192, e->size,
                   [&](const uint8_t* p, uint16_t n) { crc = Crc16Update(p, n, crc); });
        const auto t1 = Clock::now();
        lha_family_bench::Source src{&e->data, 0};
        LHADecoder* d = lha_decoder_new(type, lha_family_bench::SourceRead, &src, e->size);
        while (lha_decoder_read(d, output.data(), output.size()) > 0) {
        }
        const uint16_t peerCrc = lha_decoder_get_crc(d);
        lha_decoder_free(d);
        const auto t2 = Clock::now();
        if (crc != e->crc || peerCrc != e->crc) {
            state.SkipWithError("CRC mismatch");
            return;
        }
        ours += std::chrono::duration<double>(t1 - t0).count();
        peer += std::chrono::duration<double>(t2 - t1).count();
    }
    const double mb = static_cast<double>(e->size) * static_cast<double>(state.iterations()) / 1e6;
    state.counters["ours_MBps"] = mb / ours;
    state.counters["liblhasa_MBps"] = mb / peer;
    state.counters["vs_liblhasa"] = peer / ours;
}

}  // namespace

BENCHMARK(BM_Lh1Step)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lh1Liblhasa)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lh1Ratio)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
