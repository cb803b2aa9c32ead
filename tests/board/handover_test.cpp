// The hand-over between the capture and the beamformer thread, in process: which
// frame buffer and which packet buffer each frame uses, and that both threads end
// together whenever the console asks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "main/pipeline.h"
#include "offload/sds_lib.h"
#include "platform/platform.h"
#include "src/ctrl_params.h"
#include "src/eth_server_mcast.h"

namespace {

// 100 chirps/s, 5 blocks per frame, 5 directions.
const char* const kConfig = "100 25 4 400 10 40000 0 -50.0 5 50 2 0 2000 0\n";
constexpr uint32_t kFrameWords = 5 * 2500;
constexpr uint32_t kDumpFrames = 12;

// Wraps the cycle's engine and notes what every work pass was given; asks for
// termination after `stop_after` frames, as the console would.
class RecordingEngine final : public BeamEngine {
public:
    struct Pass {
        const uint32_t* frame;
        const uint8_t* packet;
        uint32_t first_word;
    };
    RecordingEngine(board_state& board, std::unique_ptr<BeamEngine> inner, std::size_t stop_after,
                    std::chrono::microseconds extra = {})
        : board_(board), inner_(std::move(inner)), stop_after_(stop_after), extra_(extra) {}
    const char* name() const override { return "recording"; }
    void form_frame(const uint32_t* frame, uint8_t* packet) override {
        passes.push_back({frame, packet, frame[0]});
        inner_->form_frame(frame, packet);
        std::this_thread::sleep_for(extra_);  // a slower beamformer, when asked
        if (passes.size() == stop_after_) board_.console.terminate = true;
    }
    std::vector<Pass> passes;

private:
    board_state& board_;
    std::unique_ptr<BeamEngine> inner_;
    std::size_t stop_after_;
    std::chrono::microseconds extra_;
};

// A working directory with the configuration and a dump whose frame k holds the
// value k + 1 in every word, and an open device replaying it.
class Handover : public ::testing::Test {
protected:
    void open(uint32_t fail_every) {
        ASSERT_FALSE(dir_.path().empty());
        board_.config_file = dir_.file("sonarray.cfg");
        std::ofstream(board_.config_file) << kConfig;
        {
            std::ofstream dump(dir_.file("dump.bin"), std::ios::binary);
            for (uint32_t k = 0; k < kDumpFrames; ++k)
                for (uint32_t t = 0; t < kFrameWords; ++t) {
                    const uint32_t v = k + 1;
                    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
                    dump.write(b, 4);
                }
        }
        platform::Settings device;
        device.replay = dir_.file("dump.bin");
        device.pace = platform::Pace::max;
        device.fail_every = fail_every;
        board_.settings.engine = engine_kind::reference;
        std::string err;
        ASSERT_TRUE(board_.offload.open(device, err)) << err;
        eth_setup_mcast(board_.sender);
        prepare_cycle(board_);
    }
    RecordingEngine& record(std::size_t stop_after, std::chrono::microseconds extra = {}) {
        auto rec = std::make_unique<RecordingEngine>(board_, std::move(board_.engine), stop_after,
                                                     extra);
        RecordingEngine& r = *rec;
        board_.engine = std::move(rec);
        return r;
    }
    TempDir dir_{"sonar-handover"};
    board_state board_;
};

TEST_F(Handover, FramesAndPacketsAlternateBetweenTheirTwoBuffers) {
    open(0);
    RecordingEngine& rec = record(8);
    run_workers(board_);
    ASSERT_EQ(rec.passes.size(), 8u);
    for (std::size_t n = 0; n < rec.passes.size(); ++n) {
        EXPECT_EQ(rec.passes[n].first_word, n + 1) << "frame " << n + 1 << " in order";
        EXPECT_EQ(rec.passes[n].frame, board_.frame_buffers[n % 2]) << "frame " << n + 1;
        EXPECT_EQ(rec.passes[n].packet, board_.packet_buffers[n % 2]) << "frame " << n + 1;
    }
}

TEST_F(Handover, FailedFrameIsSkippedAndItsBufferTakesTheNextFrame) {
    open(5);
    RecordingEngine& rec = record(8);
    run_workers(board_);
    ASSERT_EQ(rec.passes.size(), 8u);
    // Frames 1 to 4, then 6 to 9: frame 5 failed, and frame 6 went into its buffer.
    const uint32_t frames[] = {1, 2, 3, 4, 6, 7, 8, 9};
    const int buffers[] = {0, 1, 0, 1, 0, 1, 0, 1};
    for (std::size_t n = 0; n < 8; ++n) {
        EXPECT_EQ(rec.passes[n].first_word, frames[n]) << "pass " << n;
        EXPECT_EQ(rec.passes[n].frame, board_.frame_buffers[buffers[n]]) << "pass " << n;
        EXPECT_EQ(rec.passes[n].packet, board_.packet_buffers[n % 2]) << "pass " << n;
    }
}

// Runs the worker threads of one cycle and reports whether both ended within
// `deadline`. When they did not, the threads are stuck at a barrier and cannot be
// stopped or cleaned up, so the test program reports the failure and ends at once.
bool workers_end_within(board_state& board, std::chrono::seconds deadline, int cycle) {
    std::promise<void> ended;
    std::future<void> ended_f = ended.get_future();
    std::thread runner([&ended, &board] {
        run_workers(board);
        ended.set_value();
    });
    if (ended_f.wait_for(deadline) != std::future_status::ready) {
        ADD_FAILURE() << "cycle " << cycle << ": the worker threads did not end within "
                      << deadline.count() << " s of the restart";
        std::fflush(stdout);
        std::_Exit(1);
    }
    runner.join();
    return true;
}

TEST_F(Handover, RestartAtAnyMomentEndsBothThreadsTogether) {
    // A beamformer slower than a frame period keeps the capture thread waiting at the
    // hand-over, the moment where a flag read twice could split the two threads.
    open(0);
    record(SIZE_MAX, std::chrono::milliseconds(12));
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> delay_us(0, 30000);
    for (int cycle = 0; cycle < 40; ++cycle) {
        board_.console.restart = false;
        const int us = delay_us(rng);
        std::thread console([this, us] {
            std::this_thread::sleep_for(std::chrono::microseconds(us));
            board_.console.restart = true;
        });
        // run_workers returns only when both threads have ended: a restart that only
        // one of them acted on leaves the other waiting at a barrier for ever.
        ASSERT_TRUE(workers_end_within(board_, std::chrono::seconds(30), cycle));
        console.join();
    }
}

}  // namespace
