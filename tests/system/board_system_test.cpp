// The board program as a user runs it, without a viewer: sonarray on the emulated
// platform in the private network namespace, its packets received here. Needs no
// viewer, so it runs in the board's own (cross) build too.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "board_support.h"
#include "child_process.h"
#include "expected_packets.h"
#include "files.h"
#include "group_receiver.h"

namespace {

// Ten distinct frames replayed at full speed with every 7th capture failing: the
// packets that arrive are exactly those of the frames that did not fail, in order.
TEST(Faults, FailedCaptureEverySeventhFrameLosesExactlyThoseFrames) {
    constexpr uint32_t kFrames = 10;
    TempDir dir("sonar-system-faults");
    std::ofstream(dir.file("sonarray.cfg")) << default_config();
    const Words dump = distinct_frames_dump(kFrames);
    ASSERT_TRUE(write_words(dir.file("dump.bin"), dump));
    const ExpectedPackets expected(dir.path(), default_config());
    std::vector<Packet> want;
    for (uint32_t k = 0; k < kFrames; ++k)
        want.push_back(expected.packet(replay_frame(dump, k, expected.frame_words())));
    for (uint32_t k = 1; k < kFrames; ++k) ASSERT_NE(index_of(want, want[k]), int(k - 1));

    GroupReceiver rx;
    ASSERT_TRUE(rx.ok());
    ChildProcess board(dir.path());
    ASSERT_TRUE(board.start(SONARRAY_BIN, {},
                            {{"SONARRAY_REPLAY", dir.file("dump.bin")},
                             {"SONARRAY_PACE", "max"},
                             {"SONARRAY_FAIL_EVERY", "7"}}));
    // Frame k (from 1) replays dump frame (k - 1) mod 10; follow the frame count from
    // the packets' contents.
    std::vector<uint32_t> frames;  // frame numbers (from 1) of the packets received
    for (int n = 0; n < 40; ++n) {
        const Packet got = rx.receive_frame(10000);
        const int idx = index_of(want, got);
        ASSERT_GE(idx, 0) << "packet " << n << " is no frame of the dump\n" << board.log();
        if (frames.empty()) {
            frames.push_back(uint32_t(idx) + 1);
        } else {
            const uint32_t step = (uint32_t(idx) + kFrames - (frames.back() - 1) % kFrames) % kFrames;
            ASSERT_GE(step, 1u) << "packet " << n << " repeats a frame";
            frames.push_back(frames.back() + step);
        }
    }
    board.type("t\n");
    EXPECT_EQ(board.wait_exit(30), 0) << board.log();

    std::vector<uint32_t> want_frames;
    for (uint32_t k = 1; want_frames.size() < frames.size(); ++k)
        if (k % 7 != 0) want_frames.push_back(k);
    EXPECT_EQ(frames, want_frames);
    EXPECT_GE(count_of(board.log(), "error: failed chirp capture, skipping\n"), frames.back() / 7);
}

}  // namespace
