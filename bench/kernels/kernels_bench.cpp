// Speed of the reference kernels on one direction of a full-length frame: 102400 PDM
// words, 4096 beam samples, range bins of 8 samples.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kernels/bf_adjust_phase.h"
#include "kernels/bf_dec2sum.h"
#include "kernels/bp_iir.h"
#include "kernels/convert.h"
#include "kernels/findmax.h"
#include "kernels/uenv.h"
#include "kernels/wavgen.h"

namespace {

constexpr uint32_t kPcm = 4096;
constexpr uint32_t kPdm = kPcm * 25;
constexpr uint32_t kSubF = 8;
constexpr uint32_t kBins = kPcm / kSubF;

// Buffers shared by the benchmarks, where one kernel's output can be a later one's input. The
// fixed seed repeats the same data in each run. beam starts with random samples from -100000 to
// 100000, so the band-pass and envelope have input even when BM_BeamSum is filtered out.
struct Frame {
    std::vector<uint32_t> words = std::vector<uint32_t>(kPdm);
    std::vector<uint32_t> delays = std::vector<uint32_t>(25);
    std::vector<uint32_t> steered = std::vector<uint32_t>(kPdm);
    std::vector<int32_t> stream = std::vector<int32_t>(kPdm);
    std::vector<int32_t> beam = std::vector<int32_t>(kPcm);
    std::vector<int32_t> filtered = std::vector<int32_t>(kPcm);
    std::vector<uint32_t> env = std::vector<uint32_t>(kBins + 1);
    std::vector<uint32_t> env_copy = std::vector<uint32_t>(kBins + 1);
    std::vector<float> comp = std::vector<float>(kBins, 1000.0f);
    std::vector<uint8_t> row = std::vector<uint8_t>(kBins);

    Frame()
    {
        std::mt19937 rng(1);
        for (auto& w : words)
            w = rng();
        // The delays rise by 41 words per microphone, from 0 to 984.
        for (uint32_t k = 0; k < 25; ++k)
            delays[k] = 40 * k + k;
        for (auto& s : beam)
            s = static_cast<int32_t>(rng() % 200001) - 100000;
    }
};

// Built on the first call and shared from then on. The benchmarks call it before their timed
// loops, so filling the buffers is not measured.
Frame& frame()
{
    static Frame f;
    return f;
}

void BM_Steering(benchmark::State& state)
{
    Frame& f = frame();
    for (auto _ : state) {
        bf_adjust_phase(f.words.data(), f.delays.data(), f.steered.data(), kPdm);
        benchmark::DoNotOptimize(f.steered.data());
    }
    // Items are PDM words here, but beam samples or range bins in some later benchmarks, 25 and
    // 200 times fewer per frame, so the item rates do not compare directly.
    state.SetItemsProcessed(state.iterations() * kPdm);
}

// Takes the raw words, not the steered ones, so it does not depend on BM_Steering having run.
void BM_Decimation(benchmark::State& state)
{
    Frame& f = frame();
    for (auto _ : state) {
        bf_dec2stream(f.words.data(), f.stream.data(), kPdm, 4, 1000);
        benchmark::DoNotOptimize(f.stream.data());
    }
    state.SetItemsProcessed(state.iterations() * kPdm);
}

// Sums the stream BM_Decimation left, or the initial zeros when run alone.
void BM_BeamSum(benchmark::State& state)
{
    Frame& f = frame();
    for (auto _ : state) {
        bf_sumstream(f.stream.data(), f.beam.data(), kPdm, 25, 3500);
        benchmark::DoNotOptimize(f.beam.data());
    }
    state.SetItemsProcessed(state.iterations() * kPdm);
}

void BM_BandPass(benchmark::State& state)
{
    Frame& f = frame();
    for (auto _ : state) {
        bp_iir(f.beam.data(), f.filtered.data(), 0, kPcm);
        benchmark::DoNotOptimize(f.filtered.data());
    }
    state.SetItemsProcessed(state.iterations() * kPcm);
}

void BM_Envelope(benchmark::State& state)
{
    Frame& f = frame();
    for (auto _ : state) {
        uenvs(f.beam.data(), f.env.data(), kPcm, 64, kSubF);
        benchmark::DoNotOptimize(f.env.data());
    }
    state.SetItemsProcessed(state.iterations() * kPcm);
}

void BM_PeakAndImage(benchmark::State& state)
{
    Frame& f = frame();
    for (auto _ : state) {
        // Cleared on each pass so that the previous iteration's peak cannot carry into findMax.
        uint32_t val = 0;
        uint16_t r = 0, c = 0;
        // findMax comes first because toImgComp reads env_copy. The division is an integer one:
        // 300 / 8 gives 37.
        findMax(f.env.data(), f.env_copy.data(), kBins, 300 / kSubF, 0, &val, &r, &c);
        toImgComp(f.env_copy.data(), f.row.data(), kBins, 1, f.comp.data(), 0.1f, 1.0f / 0.9f, 0,
                  0);
        benchmark::DoNotOptimize(f.row.data());
    }
    state.SetItemsProcessed(state.iterations() * kBins);
}

class NullStream : public TxWordStream {
public:
    // The volatile store keeps the compiler from dropping the writes.
    void write(uint16_t word) override { last = word; }
    volatile uint16_t last = 0;
};

void BM_Chirp(benchmark::State& state)
{
    NullStream out;
    for (auto _ : state)
        chirp2s_hw(40000, 2500, 8, 2, out);
    // Comes to 20102 items per chirp.
    state.SetItemsProcessed(state.iterations() * (102 + 8 * 2500));
}

}  // namespace

// Benchmarks run in the order registered, which follows the data from PDM words to image row.
BENCHMARK(BM_Steering)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decimation)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BeamSum)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BandPass)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Envelope)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeakAndImage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Chirp)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
