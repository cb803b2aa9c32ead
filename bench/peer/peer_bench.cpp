// The fast engine beside the chain written the way a user would write it with
// Debian's libraries, on the same scene frame, one frame formed per iteration on one
// core: the fast engine, the reference chain (the kernels one after the other, per
// direction), liquid-dsp's filter objects per microphone and direction (firdecim,
// fdelay, iirfilt, firfilt), and a plain integer CIC per microphone with FFTW's
// frequency-domain steering (peer_chains.h). At the default configuration (25
// directions, pcm_length 2000) and at a 1-degree fan (101 directions; the reference
// chain at 25 only, 0.4 s a frame there).
// Each peer's "corr" counter is the correlation of its picture with the fast engine's
// packet and "peak_ok" 1 when it finds the engine's peak cell within one range bin
// (peer_check holds both). After the runs a table gives each one's time per frame and
// its ratio to the fast engine at the same number of directions, from the fastest
// repetition (run with --benchmark_repetitions=10: on a shared machine the others'
// load only ever adds time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fastest_reporter.h"
#include "reference/reference_engine.h"
#include "peer_chains.h"
#include "peer_scene.h"

namespace {

using benchsupport::fastest;

void engine(benchmark::State& state, bool fast) {
    peer::Scene scene(uint32_t(state.range(0)));
    auto e = fast ? make_fast_engine(scene.setup()) : make_reference_engine(scene.setup());
    std::vector<uint8_t> packet = scene.packet;
    for (auto _ : state) {
        e->form_frame(scene.frame.data(), packet.data());
        benchmark::DoNotOptimize(packet.data());
        benchmark::ClobberMemory();
    }
}
void BM_Fast(benchmark::State& state) { engine(state, true); }
void BM_Reference(benchmark::State& state) { engine(state, false); }

void run_peer(benchmark::State& state, std::unique_ptr<peer::Chain> (*make)(const peer::PeerSetup&)) {
    peer::Scene scene(uint32_t(state.range(0)));
    const auto chain = make(scene.peer());
    peer::Picture picture;
    for (auto _ : state) {
        chain->form(scene.frame.data(), picture);
        benchmark::DoNotOptimize(picture.env.data());
        benchmark::ClobberMemory();
    }
    const peer::Agreement a = peer::compare(scene.setup(), scene.packet.data(), picture);
    state.counters["corr"] = a.correlation;
    state.counters["peak_ok"] = a.same_peak() ? 1 : 0;
}
void BM_Liquid(benchmark::State& state) { run_peer(state, peer::make_liquid_chain); }
void BM_Fftw(benchmark::State& state) { run_peer(state, peer::make_fftw_chain); }

BENCHMARK(BM_Fast)->ArgName("dirs")->Arg(25)->Arg(101)->ComputeStatistics("min", fastest)
    ->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Reference)->ArgName("dirs")->Arg(25)->ComputeStatistics("min", fastest)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Liquid)->ArgName("dirs")->Arg(25)->Arg(101)->ComputeStatistics("min", fastest)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fftw)->ArgName("dirs")->Arg(25)->Arg(101)->ComputeStatistics("min", fastest)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// The console's rows, then each run's time per frame (its "min" row when there are
// repetitions) against BM_Fast's at the same number of directions.
class RatioReporter : public benchsupport::FastestReporter {
    void summary() override {
        std::printf("\n%-14s %-10s %14s %12s\n", "chain", "args", "us per frame", "x fast");
        for (const Key& key : order()) {
            const double fast = seconds({"BM_Fast", key.second});
            const double t = seconds(key);
            if (fast <= 0)
                std::printf("%-14s %-10s %14.1f\n", key.first.c_str(), key.second.c_str(), t * 1e6);
            else
                std::printf("%-14s %-10s %14.1f %12.1f\n", key.first.c_str(), key.second.c_str(),
                            t * 1e6, t / fast);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    RatioReporter reporter;
    return benchsupport::run_benchmarks(argc, argv, reporter);
}
