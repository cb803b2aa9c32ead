// Frames per second of the fast and the reference beamformer on the same scene frame
// (one frame formed per iteration; the "fps" counter is frames per second of wall
// time), the default configuration and how the cost grows with directions and
// pcm_length; and the end of the fast engine's chain alone (envelope, peak search and
// image conversion over 25 band-passed rows) on each machine variant.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/beam_engine.h"
#include "engine/variants.h"
#include "reference/reference_engine.h"
#include "engine/row_finish.h"
#include "kernels/bp_iir.h"
#include "fastest_reporter.h"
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

using benchsupport::fastest;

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
    // Time per beam sample (directions x pcm_length of them): flat when nothing
    // falls off a cliff as the lengths change.
    state.counters["ns_per_sample"] = benchmark::Counter(
        double(state.iterations()) * p.directions * p.pcm_length * 1e-9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The fast engine on each machine variant that runs here, default configuration,
// delay-and-sum or (Cf) coherence-weighted beams.
template <bool Cf>
void BM_FastVariant(benchmark::State& state, const fastbeam::EngineVariant* v) {
    Params p = config(25, 2000);
    if (Cf) p.imaging = beam_imaging::cf;
    Bench b(p);
    auto engine = fastbeam::make_fast_engine(b.owned.setup, *v);
    for (auto _ : state) {
        engine->form_frame(b.frame.data(), b.packet.data());
        benchmark::DoNotOptimize(b.packet.data());
        benchmark::ClobberMemory();
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// Envelope, peak and bytes of the default configuration's 25 rows (one frame's worth
// per iteration) from band-passed rows: beams of 34 kHz bursts of a few amplitudes
// over a little noise, through the band-pass kernel. `v` null: the rows one by one
// in the scalar pass.
void BM_RowFinish(benchmark::State& state, const fastbeam::EngineVariant* v) {
    testframes::OwnedSetup owned = testframes::make_setup(config(25, 2000));
    const BeamSetup& s = owned.setup;
    const size_t stride = 2048 + 24;
    std::vector<int32_t> rows(stride * s.directions, 0);
    std::vector<int32_t> beam(s.pcm_length);
    uint32_t r = 1;
    for (uint32_t d = 0; d < s.directions; ++d) {
        for (uint32_t i = 0; i < s.pcm_length; ++i) {
            r = r * 1664525u + 1013904223u;
            const double noise = ((r >> 8) / 16777216.0 - 0.5) * 40000.0;
            const double burst = (i / 100 + d) % 7 == 0 ? 3e5 * (1 + d % 5) : 0.0;
            beam[i] = static_cast<int32_t>(burst * std::sin(i * (2 * 3.14159265 * 34.0 / 192.0)) + noise);
        }
        bp_iir(beam.data(), rows.data() + d * stride, 0, s.pcm_length);
    }
    std::vector<uint8_t> out(size_t{s.directions} * s.eth_out_len);
    fastbeam::RowFinish finish(s, v ? v->finish_lanes : nullptr);
    for (auto _ : state) {
        fastbeam::Peak peak;
        finish.rows(rows.data(), stride, s.directions, peak, out.data(), s.eth_out_len);
        benchmark::DoNotOptimize(peak);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

int register_variants() {
    for (const fastbeam::EngineVariant& v : fastbeam::engine_variants())
        if (v.runs_here())
            for (bool cf : {false, true})
                benchmark::RegisterBenchmark(
                    (std::string(cf ? "BM_FastVariantCf/" : "BM_FastVariant/") + v.name).c_str(),
                    cf ? BM_FastVariant<true> : BM_FastVariant<false>, &v)
                    ->ComputeStatistics("min", fastest)
                    ->Unit(benchmark::kMicrosecond)
                    ->UseRealTime();
    benchmark::RegisterBenchmark("BM_RowFinish/scalar", BM_RowFinish, nullptr)
        ->ComputeStatistics("min", fastest)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    for (const fastbeam::EngineVariant& v : fastbeam::engine_variants())
        if (v.runs_here() && v.finish_lanes)
            benchmark::RegisterBenchmark((std::string("BM_RowFinish/") + v.name).c_str(),
                                         BM_RowFinish, &v)
                ->ComputeStatistics("min", fastest)
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
    return 0;
}
const int kVariantsRegistered = register_variants();

void BM_FastDefault(benchmark::State& s) { run<true>(s, config(25, 2000)); }

// One frame after a pause of range(0) ms (sleeping, or with range(1) busy-waiting on
// the clock), as the board program forms its frames at 30 a second; only the frame
// is timed. A frame formed after the sleeping program's pause can take much longer
// than back to back, and so can one after a busy wait that leaves the caches alone:
// what it shows is the machine's (how long an idle or switched core takes to come
// back), not the engine's work. With range(2) an untimed frame goes first, right
// after the pause: where the timed one is still slow, what the pause cost is not
// the engine's own tables and scratch gone cold (that frame has brought them back)
// but the core being slower for a while after it.
void BM_FastAfterPause(benchmark::State& state) {
    Bench b(config(25, 2000));
    auto engine = make_fast_engine(b.owned.setup);
    const auto pause = std::chrono::milliseconds(state.range(0));
    const bool spin = state.range(1) != 0;
    const bool warm_up = state.range(2) != 0;
    for (auto _ : state) {
        if (spin) {
            const auto until = std::chrono::steady_clock::now() + pause;
            while (std::chrono::steady_clock::now() < until) {
            }
        } else {
            std::this_thread::sleep_for(pause);
        }
        if (warm_up) engine->form_frame(b.frame.data(), b.packet.data());
        const auto t0 = std::chrono::steady_clock::now();
        engine->form_frame(b.frame.data(), b.packet.data());
        benchmark::DoNotOptimize(b.packet.data());
        benchmark::ClobberMemory();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}
// The bytes one frame goes through (engine/variants.h: fast_engine_working_set), as
// counters in KiB: each step's (every buffer it reads or writes) and the frame's
// (every buffer once). range(0) directions, range(1) env_sf, range(2) 1 for
// coherence-weighted beams; the variant make_fast_engine runs.
void BM_WorkingSet(benchmark::State& state) {
    Params p = config(uint32_t(state.range(0)), 2000);
    p.env_sf = uint32_t(state.range(1));
    if (state.range(2)) p.imaging = beam_imaging::cf;
    const testframes::OwnedSetup owned = testframes::make_setup(p);
    std::vector<fastbeam::WorkingSetBuffer> ws;
    for (auto _ : state) {
        ws = fastbeam::fast_engine_working_set(owned.setup, fastbeam::chosen_engine_variant());
        benchmark::DoNotOptimize(ws.data());
    }
    const struct {
        const char* name;
        unsigned step;
    } steps[] = {{"beams", fastbeam::step_beams},
                 {"bandpass", fastbeam::step_bandpass},
                 {"finish", fastbeam::step_finish},
                 {"weights", fastbeam::step_weights}};
    double total = 0;
    for (const auto& b : ws) {
        state.counters[std::string("buf_") + b.name] = double(b.bytes) / 1024.0;
        total += double(b.bytes);
    }
    for (const auto& st : steps) {
        double bytes = 0;
        for (const auto& b : ws)
            if (b.steps & st.step) bytes += double(b.bytes);
        if (bytes > 0) state.counters[std::string("step_") + st.name] = bytes / 1024.0;
    }
    state.counters["total_KiB"] = total / 1024.0;
}

void BM_ReferenceDefault(benchmark::State& s) { run<false>(s, config(25, 2000)); }
void BM_FastDirections(benchmark::State& s) { run<true>(s, config(uint32_t(s.range(0)), 2000)); }
void BM_FastPcmLength(benchmark::State& s) { run<true>(s, config(25, uint32_t(s.range(0)))); }

BENCHMARK(BM_FastDefault)->ComputeStatistics("min", fastest)->Unit(benchmark::kMicrosecond)->UseRealTime();
// Independent engines on every core at once (the fps counter is their sum): how much
// frame throughput the machine has, not one frame formed faster.
int cores() { return int(std::max(1u, std::thread::hardware_concurrency())); }
BENCHMARK(BM_FastDefault)->Threads(cores())->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FastAfterPause)
    ->ArgNames({"pause_ms", "spin", "warm_up"})
    ->Args({0, 0, 0})->Args({33, 0, 0})->Args({33, 1, 0})->Args({33, 0, 1})
    ->Iterations(150)
    ->UseManualTime()
    ->ComputeStatistics("min", fastest)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorkingSet)
    ->ArgNames({"dirs", "env_sf", "cf"})
    ->Args({25, 2, 0})->Args({101, 4, 0})->Args({201, 4, 0})->Args({25, 2, 1})
    ->Iterations(1);
BENCHMARK(BM_ReferenceDefault)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FastDirections)->ComputeStatistics("min", fastest)->Arg(1)->Arg(8)->Arg(25)->Arg(40)->Arg(65)->Unit(benchmark::kMicrosecond)->UseRealTime();
// Around the lengths whose rows would be a power of two apart (504, 1016, 2040) too.
BENCHMARK(BM_FastPcmLength)
    ->ComputeStatistics("min", fastest)
    ->Arg(400)->Arg(500)->Arg(504)->Arg(1000)->Arg(1012)->Arg(1016)->Arg(2000)->Arg(2036)
    ->Arg(2040)->Arg(3000)->Arg(4096)
    ->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

// main() is floor_bench.cpp's: the console's table, then the floor beside BM_FastDefault.
