// Frames per second of the fast and the reference beamformer on the same scene frame
// (one frame formed per iteration; the "fps" counter is frames per second of wall
// time), the default configuration and how the cost grows with directions and
// pcm_length.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "engine/beam_engine.h"
#include "engine/reference_engine.h"
#include "test_frames.h"

namespace {

using testframes::Params;

struct Bench {
    testframes::OwnedSetup owned;
    std::vector<uint32_t> frame;
    std::vector<uint8_t> packet;
    explicit Bench(const Params& p) : owned(testframes::make_setup(p)) {
        frame = testframes::scene_frame(owned.setup.pdm_length + 2500,
                                        {{-20.0f, 9000, 1200, 0.6}, {25.0f, 30000, 800, 0.4}}, 5);
        packet = testframes::blank_packet(owned, 0, 0);
    }
};

Params config(uint32_t directions, uint32_t pcm_length) {
    Params p;
    p.directions = directions;
    p.pcm_length = pcm_length;
    p.maxval = 1000000;
    return p;
}

template <bool Fast>
void run(benchmark::State& state, const Params& p) {
    Bench b(p);
    auto engine = Fast ? make_fast_engine(b.owned.setup) : make_reference_engine(b.owned.setup);
    for (auto _ : state) {
        engine->form_frame(b.frame.data(), b.packet.data());
        benchmark::DoNotOptimize(b.packet.data());
        benchmark::ClobberMemory();
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FastDefault(benchmark::State& s) { run<true>(s, config(25, 2000)); }
void BM_ReferenceDefault(benchmark::State& s) { run<false>(s, config(25, 2000)); }
void BM_FastDirections(benchmark::State& s) { run<true>(s, config(uint32_t(s.range(0)), 2000)); }
void BM_FastPcmLength(benchmark::State& s) { run<true>(s, config(25, uint32_t(s.range(0)))); }

BENCHMARK(BM_FastDefault)->Unit(benchmark::kMicrosecond)->UseRealTime();
// Independent engines on every core at once (the fps counter is their sum): how much
// frame throughput the machine has, not one frame formed faster.
int cores() { return int(std::max(1u, std::thread::hardware_concurrency())); }
BENCHMARK(BM_FastDefault)->Threads(cores())->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ReferenceDefault)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FastDirections)->Arg(1)->Arg(8)->Arg(25)->Arg(40)->Arg(65)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FastPcmLength)->Arg(500)->Arg(1000)->Arg(2000)->Arg(3000)->Arg(4096)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
