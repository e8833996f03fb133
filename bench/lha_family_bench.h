// Shared by the -lh1-, -lzs- and -lz5- benchmarks: the decoder driven as the decode driver
// drives it, against liblhasa on the same entries in the same binary. The entries are the
// text and the program of scripts/make-lha-family-fixtures.sh (made with jlha at startup),
// and for -lh1- also LHarc's largest entry of the shared corpus when it is there.
#pragma once
#include <benchmark/benchmark.h>
#include <lha_decoder.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "codecs/codec.h"
#include "check/crc.h"
#include "support/driver_loop.h"
#include "support/lha_family_entries.h"

namespace lha_family_bench {

struct Corpus {
    std::vector<LhaFamilyEntry> entries;
    std::string why;  // when there are none
};

inline Corpus Make(const std::string& archive, const std::string& method, const std::string& corpusFile)
{
    Corpus c;
    char dirTemplate[] = "/tmp/vld-lha-family-bench-XXXXXX";
    if (!mkdtemp(dirTemplate)) {
        c.why = "cannot make a temporary directory";
        return c;
    }
    const std::string dir = LhaFamilyJlhaDir(VLD_SOURCE_DIR, dirTemplate, c.why);
    if (!dir.empty()) {
        for (LhaFamilyEntry& e : LhaFamilyEntriesOf(LhaFamilyRead(dir + "/" + archive), method))
            if (e.complete && (e.name == "gpl3.txt" || e.name == "bash.bin")) c.entries.push_back(std::move(e));
    }
    std::error_code ec;
    std::filesystem::remove_all(dirTemplate, ec);
    if (!corpusFile.empty()) {
        const std::string path = std::string(VLD_SOURCE_DIR) + "/../shared/fixtures/" + corpusFile;
        std::vector<LhaFamilyEntry> real = LhaFamilyEntriesOf(LhaFamilyRead(path), method);
        auto largest = std::max_element(real.begin(), real.end(),
                                        [](const auto& a, const auto& b) { return a.size < b.size; });
        if (largest != real.end() && largest->complete) {
            largest->name = corpusFile + ": " + largest->name;
            c.entries.push_back(std::move(*largest));
        }
    }
    if (c.entries.empty() && c.why.empty()) c.why = "no " + method + " entries";
    return c;
}

inline const LhaFamilyEntry* Pick(benchmark::State& state, const Corpus& corpus)
{
    const size_t i = static_cast<size_t>(state.range(0));
    if (i >= corpus.entries.size()) {
        state.SkipWithError(corpus.why.empty() ? "no such entry in the corpus" : corpus.why.c_str());
        return nullptr;
    }
    state.SetLabel(corpus.entries[i].name);
    return &corpus.entries[i];
}

// The decode driver's call rule over 8 KB reads, CRC-16 over every block.
inline void Ours(benchmark::State& state, const Corpus& corpus, const CodecType& type)
{
    const LhaFamilyEntry* e = Pick(state, corpus);
    if (!e) return;
    std::vector<uint8_t> block(type.stateSize);
    for (auto _ : state) {
        type.init(block.data(), 0);
        uint16_t crc = 0;
        DriverLoop(type, block.data(), e->data.data(), e->data.size(), 8192, 8192, e->size,
                   [&](const uint8_t* p, uint16_t n) { crc = Crc16Update(p, n, crc); });
        if (crc != e->crc) {
            state.SkipWithError("CRC mismatch");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * e->size);
}

struct Source {
    const std::vector<uint8_t>* data;
    size_t pos;
};

inline size_t SourceRead(void* buf, size_t len, void* user)
{
    auto& src = *static_cast<Source*>(user);
    const size_t n = std::min(len, src.data->size() - src.pos);
    std::memcpy(buf, src.data->data() + src.pos, n);
    src.pos += n;
    return n;
}

// One liblhasa pass over an entry's stored bytes, in 8 KB reads: its CRC-16.
inline uint16_t LiblhasaPass(LHADecoderType* type, const std::vector<uint8_t>& data, uint32_t size,
                             std::vector<uint8_t>& output)
{
    Source src{&data, 0};
    LHADecoder* d = lha_decoder_new(type, SourceRead, &src, size);
    while (lha_decoder_read(d, output.data(), output.size()) > 0) {
    }
    const uint16_t crc = lha_decoder_get_crc(d);
    lha_decoder_free(d);
    return crc;
}

inline LHADecoderType* LiblhasaType(benchmark::State& state, const char* method)
{
    std::string name = method;
    LHADecoderType* type = lha_decoder_for_name(name.data());
    if (!type) state.SkipWithError("liblhasa has no decoder for the method");
    return type;
}

// liblhasa alone on an entry (data, size, crc), for the method named like "-lh5-".
inline void LiblhasaLoop(benchmark::State& state, const std::vector<uint8_t>& data, uint32_t size, uint16_t crc,
                         const char* method)
{
    LHADecoderType* type = LiblhasaType(state, method);
    if (!type) return;
    std::vector<uint8_t> output(8192);
    for (auto _ : state) {
        if (LiblhasaPass(type, data, size, output) != crc) {
            state.SkipWithError("liblhasa CRC mismatch");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

// Ours (a pass that returns its CRC-16) and liblhasa in turn on the same entry in every
// iteration, both CRC-checked; the counters give each one's MB/s and our speed over
// liblhasa's, measured side by side.
template <typename OursPass>
inline void RatioLoop(benchmark::State& state, const std::vector<uint8_t>& data, uint32_t size, uint16_t crc,
                      const char* method, OursPass&& oursPass)
{
    LHADecoderType* type = LiblhasaType(state, method);
    if (!type) return;
    std::vector<uint8_t> output(8192);
    using Clock = std::chrono::steady_clock;
    double ours = 0, peer = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const uint16_t got = oursPass();
        const auto t1 = Clock::now();
        const uint16_t peerCrc = LiblhasaPass(type, data, size, output);
        const auto t2 = Clock::now();
        if (got != crc || peerCrc != crc) {
            state.SkipWithError("CRC mismatch");
            return;
        }
        ours += std::chrono::duration<double>(t1 - t0).count();
        peer += std::chrono::duration<double>(t2 - t1).count();
    }
    const double mb = static_cast<double>(size) * static_cast<double>(state.iterations()) / 1e6;
    state.counters["ours_MBps"] = mb / ours;
    state.counters["liblhasa_MBps"] = mb / peer;
    state.counters["vs_liblhasa"] = peer / ours;
}

inline void Liblhasa(benchmark::State& state, const Corpus& corpus, const char* method)
{
    const LhaFamilyEntry* e = Pick(state, corpus);
    if (e) LiblhasaLoop(state, e->data, e->size, e->crc, method);
}

}  // namespace lha_family_bench
