// Frames per second of the simulated array at the default configuration: a 10 cm
// chirp at 40 kHz, 21 blocks = 52500 words x 25 microphones per frame; back to back,
// and at the board program's pace.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "kernels/wavgen.h"
#include "platform/platform.h"
#include "platform/scene.h"

namespace {

void run(benchmark::State& state, const platform::Scene& scene) {
    platform::TransmitterPort tx;
    tx.begin_burst();
    chirp2s_hw(40000, 2500, 12, 0, tx);
    tx.end_burst();
    auto src = platform::make_scene_source(scene, 1);
    src->start_cycle(21);
    std::vector<uint32_t> frame(21 * 2500);
    for (auto _ : state) {
        src->begin_frame(tx.last_burst().data(), tx.last_burst().size());
        for (uint32_t b = 0; b < 21; ++b) src->read_block(&frame[b * 2500]);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
    // Fraction of one core that synthesis takes at 30 frames a second.
    state.counters["core@30fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 30.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_BuiltInScene(benchmark::State& state) { run(state, platform::builtin_scene()); }

// The same frames as the board program meets them: the blocks 2500 clocks of
// 4.8 MHz apart (the thread sleeps between them, as the microphone port paces it)
// and a frame every 1/30 s; only the synthesis is timed. The caches go cold while
// the thread sleeps, so a frame costs more than back to back.
void BM_BuiltInSceneAtFrameRate(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    platform::TransmitterPort tx;
    tx.begin_burst();
    chirp2s_hw(40000, 2500, 12, 0, tx);
    tx.end_burst();
    auto src = platform::make_scene_source(platform::builtin_scene(), 1);
    src->start_cycle(21);
    std::vector<uint32_t> frame(21 * 2500);
    for (auto _ : state) {
        const auto t0 = clock::now();
        clock::duration work{};
        src->begin_frame(tx.last_burst().data(), tx.last_burst().size());
        for (uint32_t b = 0; b < 21; ++b) {
            const auto w0 = clock::now();
            src->read_block(&frame[b * 2500]);
            work += clock::now() - w0;
            std::this_thread::sleep_until(t0 + std::chrono::nanoseconds((b + 1) * 520833));
        }
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
        state.SetIterationTime(std::chrono::duration<double>(work).count());
        std::this_thread::sleep_until(t0 + std::chrono::microseconds(33333));
    }
}

void BM_TenReflectorsWithNoise(benchmark::State& state) {
    platform::Scene s;
    for (int i = 0; i < 10; ++i) s.targets.push_back({0.3 + 0.14 * i, -45.0 + 10.0 * i, 0.005, 0.0});
    s.noise = 0.01;
    s.direct = 0.001;
    run(state, s);
}

void BM_SilentScene(benchmark::State& state) { run(state, platform::Scene{}); }

BENCHMARK(BM_BuiltInScene)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuiltInSceneAtFrameRate)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TenReflectorsWithNoise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SilentScene)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
