// What the beamformer thread's frame costs in the board program against the engine
// benchmark's back-to-back frames: the fast engine on the default configuration, one
// frame timed per iteration, in four situations.
//   Warm              frames back to back on one thread (as engine_bench)
//   FrameFromOtherCore the frame's words written by another thread (another core)
//                     just before: the capture thread's hand-over
//   AfterIdle         33 ms of sleep before each frame: the engine's tables and
//                     scratch, and the frame, go cold as between two chirps at 30/s
//   AfterIdleFromOtherCore both, as in the program at 30 frames a second
// Only form_frame is timed (manual time); the writer thread and the sleep are not.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/beam_engine.h"
#include "test_frames.h"

namespace {

struct Frames {
    testframes::OwnedSetup owned;
    std::vector<uint32_t> pristine, frame;
    std::vector<uint8_t> packet;
    Frames() : owned(testframes::make_setup(params())) {
        pristine = testframes::scene_frame(owned.setup.pdm_length + 2500,
                                           {{-20.0f, 9000, 1200, 0.6}, {25.0f, 30000, 800, 0.4}}, 5);
        frame = pristine;
        packet = testframes::blank_packet(owned, 0, 0);
    }
    static testframes::Params params() {
        testframes::Params p;
        p.maxval = 1000000;
        return p;
    }
};

// A thread that rewrites the frame from its pristine copy on request, as the capture
// thread writes each frame before it hands it over.
class Writer {
public:
    explicit Writer(Frames& f) : f_(f), thread_([this] { loop(); }) {}
    ~Writer() {
        {
            std::lock_guard<std::mutex> g(m_);
            quit_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void write_frame() {
        std::unique_lock<std::mutex> g(m_);
        ++asked_;
        cv_.notify_all();
        cv_.wait(g, [this] { return done_ == asked_; });
    }

private:
    void loop() {
        std::unique_lock<std::mutex> g(m_);
        for (;;) {
            cv_.wait(g, [this] { return quit_ || done_ != asked_; });
            if (quit_) return;
            std::memcpy(f_.frame.data(), f_.pristine.data(), f_.frame.size() * sizeof(uint32_t));
            ++done_;
            cv_.notify_all();
        }
    }
    Frames& f_;
    std::mutex m_;
    std::condition_variable cv_;
    uint64_t asked_ = 0, done_ = 0;
    bool quit_ = false;
    std::thread thread_;
};

void run(benchmark::State& state, bool other_core, bool idle) {
    Frames f;
    auto engine = make_fast_engine(f.owned.setup);
    std::unique_ptr<Writer> writer;
    if (other_core) writer = std::make_unique<Writer>(f);
    for (auto _ : state) {
        if (idle) std::this_thread::sleep_for(std::chrono::milliseconds(33));
        if (writer) writer->write_frame();
        const auto t0 = std::chrono::steady_clock::now();
        engine->form_frame(f.frame.data(), f.packet.data());
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(f.packet.data());
        benchmark::ClobberMemory();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}

void BM_Warm(benchmark::State& s) { run(s, false, false); }
void BM_FrameFromOtherCore(benchmark::State& s) { run(s, true, false); }
void BM_AfterIdle(benchmark::State& s) { run(s, false, true); }
void BM_AfterIdleFromOtherCore(benchmark::State& s) { run(s, true, true); }

BENCHMARK(BM_Warm)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameFromOtherCore)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AfterIdle)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(60);
BENCHMARK(BM_AfterIdleFromOtherCore)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(60);

}  // namespace

BENCHMARK_MAIN();
