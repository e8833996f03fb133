// The CRCs over 8192-byte blocks, as the decode driver calls them, against zlib's and
// libdeflate's crc32 on the same 16 MB; CRC-16 against a one-lookup-per-byte table loop.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "check/crc.h"

namespace {

constexpr size_t CRC_BENCH_SIZE = 16 << 20;
constexpr size_t BLOCK = 8192;

const std::vector<uint8_t>& Data()
{
    static const std::vector<uint8_t> data = [] {
        std::mt19937 rng(1);
        std::vector<uint8_t> v(CRC_BENCH_SIZE);
        for (auto& b : v) b = static_cast<uint8_t>(rng());
        return v;
    }();
    return data;
}

void BM_Crc32Update(benchmark::State& state)
{
    const auto& d = Data();
    for (auto _ : state) {
        uint32_t c = 0xFFFFFFFFu;
        for (size_t at = 0; at < d.size(); at += BLOCK) c = Crc32Update(d.data() + at, BLOCK, c);
        benchmark::DoNotOptimize(c);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
    state.SetLabel("8192-byte blocks");
}

void BM_ZlibCrc32(benchmark::State& state)
{
    const auto& d = Data();
    for (auto _ : state) {
        uLong c = 0;
        for (size_t at = 0; at < d.size(); at += BLOCK) c = crc32(c, d.data() + at, BLOCK);
        benchmark::DoNotOptimize(c);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
    state.SetLabel("8192-byte blocks");
}

void BM_LibdeflateCrc32(benchmark::State& state)
{
    const auto& d = Data();
    for (auto _ : state) {
        uint32_t c = 0;
        for (size_t at = 0; at < d.size(); at += BLOCK) c = libdeflate_crc32(c, d.data() + at, BLOCK);
        benchmark::DoNotOptimize(c);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
    state.SetLabel("8192-byte blocks");
}

void BM_Crc16Update(benchmark::State& state)
{
    const auto& d = Data();
    for (auto _ : state) {
        uint16_t c = 0;
        for (size_t at = 0; at < d.size(); at += BLOCK) c = Crc16Update(d.data() + at, BLOCK, c);
        benchmark::DoNotOptimize(c);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
    state.SetLabel("8192-byte blocks");
}

void BM_Crc16Bytewise(benchmark::State& state)
{
    static const auto table = [] {
        std::vector<uint16_t> t(256);
        for (uint32_t i = 0; i < 256; ++i) {
            uint16_t c = static_cast<uint16_t>(i);
            for (int k = 0; k < 8; ++k) c = static_cast<uint16_t>((c & 1) ? (c >> 1) ^ 0xA001 : c >> 1);
            t[i] = c;
        }
        return t;
    }();
    const auto& d = Data();
    for (auto _ : state) {
        uint16_t c = 0;
        for (uint8_t b : d) c = static_cast<uint16_t>(table[(c ^ b) & 0xFF] ^ (c >> 8));
        benchmark::DoNotOptimize(c);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
    state.SetLabel("one lookup per byte");
}

BENCHMARK(BM_Crc32Update);
BENCHMARK(BM_ZlibCrc32);
BENCHMARK(BM_LibdeflateCrc32);
BENCHMARK(BM_Crc16Update);
BENCHMARK(BM_Crc16Bytewise);

}  // namespace
