// The fast engine forming a frame while it is captured (BeamEngine's begin_frame,
// advance, finish_frame), its words landing one capture block of 2500 at a time:
// what is left after the block that brings the last word the engine reads (the
// tail, the time from the frame's last word to the packet ready), and the whole
// frame's work in that order, at the default configuration and on 101 directions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "engine/beam_engine.h"
#include "hardware/hardware.h"
#include "fastest_reporter.h"
#include "test_frames.h"

namespace {

using testframes::Params;

using benchsupport::fastest;

struct Stream {
    testframes::OwnedSetup owned;
    std::vector<uint32_t> frame;
    std::vector<uint8_t> packet;
    std::unique_ptr<BeamEngine> engine;
    explicit Stream(uint32_t directions, uint32_t env_sf) : owned(setup(directions, env_sf)) {
        frame = testframes::scene_frame(owned.setup.pdm_length + hw::kBlockWords,
                                        {{-20.0f, 9000, 1200, 0.6}, {25.0f, 30000, 800, 0.4}}, 5);
        packet = testframes::blank_packet(owned, 0, 0);
        engine = make_fast_engine(owned.setup);
    }
    static testframes::OwnedSetup setup(uint32_t directions, uint32_t env_sf) {
        Params p;
        p.directions = directions;
        p.env_sf = env_sf;
        p.maxval = 1000000;
        return testframes::make_setup(p);
    }
    // The blocks before the one that brings the last word finish_frame reads.
    uint32_t before_last_block() const {
        const uint32_t last = engine->words_for_finish();
        return (last - 1) / hw::kBlockWords * hw::kBlockWords;
    }
    // Advances block by block up to `landed` words, as the pipeline does: only at the
    // counts where advance has work.
    void land_until(uint32_t landed) {
        for (uint32_t want = engine->words_for_advance(); want != 0 && want <= landed;
             want = engine->words_for_advance()) {
            const uint32_t block_end = (want + hw::kBlockWords - 1) / hw::kBlockWords * hw::kBlockWords;
            engine->advance(std::min(block_end, landed));
        }
    }
};

// Timed: the last block's advance and finish_frame, after the blocks before it.
void BM_Tail(benchmark::State& state) {
    Stream st(uint32_t(state.range(0)), uint32_t(state.range(1)));
    const uint32_t before = st.before_last_block();
    for (auto _ : state) {
        st.engine->begin_frame(st.frame.data());
        st.land_until(before);
        const auto t0 = std::chrono::steady_clock::now();
        st.engine->advance(st.engine->words_for_finish());
        st.engine->finish_frame(st.packet.data());
        benchmark::DoNotOptimize(st.packet.data());
        benchmark::ClobberMemory();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}

// Timed: the whole frame, block by block then the finish (the streaming path's total
// work, beside engine_bench's BM_FastDefault for form_frame).
void BM_StreamedFrame(benchmark::State& state) {
    Stream st(uint32_t(state.range(0)), uint32_t(state.range(1)));
    for (auto _ : state) {
        st.engine->begin_frame(st.frame.data());
        st.land_until(st.engine->words_for_finish());
        st.engine->finish_frame(st.packet.data());
        benchmark::DoNotOptimize(st.packet.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_Tail)
    ->ArgNames({"dirs", "env_sf"})
    ->Args({25, 2})->Args({101, 4})
    ->UseManualTime()
    ->ComputeStatistics("min", fastest)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StreamedFrame)
    ->ArgNames({"dirs", "env_sf"})
    ->Args({25, 2})->Args({101, 4})
    ->UseRealTime()
    ->ComputeStatistics("min", fastest)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
