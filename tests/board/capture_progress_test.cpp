// The capture's progress from the capture thread to the beamformer: a wait returns
// the capture's buffer once its count is reached, and counts of an earlier capture
// never satisfy a wait for a later one.
#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <thread>
#include <vector>

#include "main/capture_progress.h"

namespace {

TEST(CaptureProgress, AReachedCountReturnsTheCapturesBufferAndWordsLanded) {
    capture_progress p;
    p.start_cycle();
    const uint32_t frame[1] = {0};
    p.begin(frame);
    p.landed(7500);
    const capture_progress::seen at = p.wait_for(1, 5000);
    EXPECT_EQ(at.frame, frame);
    EXPECT_EQ(at.words, 7500u);
    EXPECT_EQ(p.wait_for(1, 0).words, 7500u);
}

// The waiter asks for each count of a table in turn, capture by capture; the capture
// thread lands every block of three captures into two buffers, and begins the next
// capture only when the waiter is done with the last (the hand-over's part in the
// pipeline). Whatever the threads' interleaving, each wait sees its own capture's
// buffer and at least its count.
TEST(CaptureProgress, WaitsAcrossCapturesSeeTheirOwnCapture) {
    capture_progress p;
    p.start_cycle();
    std::vector<uint32_t> buffers[2] = {std::vector<uint32_t>(4), std::vector<uint32_t>(4)};
    const struct {
        uint64_t number;
        uint32_t words;
    } waits[] = {{1, 0}, {1, 2500}, {1, 50000}, {2, 0}, {2, 47500}, {3, 2500}, {3, 52500}};
    std::promise<void> handed_over[2];
    std::thread capture([&] {
        for (uint32_t c = 0; c < 3; ++c) {
            if (c > 0) handed_over[c - 1].get_future().wait();
            p.begin(buffers[c % 2].data());
            for (uint32_t words = 2500; words <= 52500; words += 2500)
                p.landed(words);
        }
    });
    uint64_t last = 1;
    for (const auto& w : waits) {
        if (w.number != last) handed_over[last - 1].set_value();
        last = w.number;
        const capture_progress::seen at = p.wait_for(w.number, w.words);
        EXPECT_EQ(at.frame, buffers[(w.number - 1) % 2].data()) << "capture " << w.number;
        EXPECT_GE(at.words, w.words) << "capture " << w.number;
    }
    capture.join();
}

}  // namespace
