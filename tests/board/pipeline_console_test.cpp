// The console's keys (w, r, t and the others), the end of its input, the stop
// signals and the frame limit, as sonarray runs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "hardware/hardware.h"

#include "pipeline_fixture.h"

namespace pipeline {
namespace {

// Runs a real sonarray child process and steers it through its console input, signals and
// environment, then judges it by its log, standard output, exit code and received packets. Each
// test first has the fixture write a configuration and a dump, since the child reads both from its
// working directory, and mostly waits for a first packet before it types or signals. Log counts
// cover the whole run, so a test that repeats an action waits for a growing count. Every run must
// end with exit code 0, by t, by a stop signal or by the frame limit.
TEST_F(Pipeline, SighupDuringARawDumpLeavesAWholeFile) {
    ChildProcess s(dir_);
    ASSERT_NO_FATAL_FAILURE(start_on_config_a(s, 1));
    const std::string bin = dir_ + "/test.bin";
    constexpr int kTries = 25;
    for (int n = 0; n < kTries; ++n) {
        s.type("w\n");
        // The delays run from 0 to 24 * 397 = 9528 us, just under the 10 ms of one frame at 100
        // chirps/s.
        std::this_thread::sleep_for(std::chrono::microseconds(397 * n));  // spread over a frame
        s.signal_it(SIGHUP);
        // The first start logged one "Starting", and each try adds one: try 0 waits for the
        // second, try 24 for the 26th.
        ASSERT_TRUE(s.wait_log("Starting\n", std::size_t(n) + 2)) << "try " << n << "\n" << s.log();
        ASSERT_TRUE(s.wait_log("Writing captured data to file test.bin\n", std::size_t(n) + 1))
            << "try " << n << "\n" << s.log();
    }
    ASSERT_FALSE(rx_.receive_frame(kPacketTimeoutMs).empty()) << s.log();
    ASSERT_NO_FATAL_FAILURE(end_with_t(s));
    // 25 dumps went to the same name, yet the size is that of one frame, 5 blocks of 10000 bytes:
    // each dump replaces the one before it.
    EXPECT_EQ(read_file(bin).size(), 5u * 10000u);
    EXPECT_EQ(count_of(s.log(), "error:"), 0u) << s.log();
}

TEST_F(Pipeline, RawDumpIsOneCapturedFrame) {
    Words dump;
    // Three frames with their bursts at different clocks, so that the comparison below can tell
    // which one was dumped.
    const ExpectedPackets e = on_config(kConfigA, 3, &dump);
    ChildProcess s(dir_);
    ASSERT_TRUE(s.start(SONARRAY_BIN, {}, replay()));
    ASSERT_FALSE(rx_.receive(kPacketTimeoutMs).empty()) << s.log();
    s.type("w\n");
    ASSERT_TRUE(s.wait_log("Writing captured data to file test.bin\n")) << s.log();
    // Packets keep coming after the dump.
    ASSERT_FALSE(rx_.receive(kPacketTimeoutMs).empty());
    ASSERT_FALSE(rx_.receive(kPacketTimeoutMs).empty());
    ASSERT_NO_FATAL_FAILURE(end_with_t(s));
    EXPECT_EQ(count_of(s.log(), "Writing captured data"), 1u);

    const std::string bin = read_file(dir_ + "/test.bin");
    ASSERT_EQ(bin.size(), 5u * 10000u);
    int matches = 0;
    for (uint32_t k = 0; k < 3; ++k) {
        const Words f = replay_frame(dump, k, e.frame_words());
        std::string bytes;
        for (uint32_t v : f) {
            // The file holds each word lowest byte first: 0x01FFFFFF becomes FF FF FF 01.
            const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
            bytes.append(b, 4);
        }
        matches += bytes == bin;
    }
    // 0 would mean a torn or altered frame; 2 or more would mean that the dump's frames cannot be
    // told apart.
    EXPECT_EQ(matches, 1) << "test.bin is not one frame of the dump";
}

TEST_F(Pipeline, UnwritableRawDumpIsReported) {
    // A directory of that name stops the open even for root, whom a read-only file mode would not
    // stop.
    ASSERT_EQ(mkdir((dir_ + "/test.bin").c_str(), 0755), 0);  // cannot be opened as a file
    ChildProcess s(dir_);
    ASSERT_NO_FATAL_FAILURE(start_on_config_a(s, 1));
    s.type("w\n");
    ASSERT_TRUE(s.wait_log("error: test.bin could not be written")) << s.log();
    ASSERT_FALSE(rx_.receive(kPacketTimeoutMs).empty());
    end_with_t(s);
}

TEST_F(Pipeline, OtherKeysOnlyShowTheMenuAgain) {
    ChildProcess s(dir_);
    ASSERT_NO_FATAL_FAILURE(start_on_config_a(s, 1));
    // Capitals are not commands: the counts below show that W wrote no dump and R did not restart,
    // and the run goes on after T.
    s.type("W R T 7 x\n");
    // The first menu and prompt, then one more for each of the five keys.
    ASSERT_TRUE(s.wait_log("Control menu:\n    w - write raw binary data to file\n"
                           "    r - restart capture process (after update of cfg file)\n"
                           "    t - terminate application\n",
                           1 + 1 + 5))
        << s.log();
    // Each prompt follows its menu: wait for the last one before counting them.
    ASSERT_TRUE(s.wait_log("\n>\n", 1 + 5)) << s.log();
    // Equality also rules out a seventh prompt, which a space or the newline would bring if it
    // counted as a key.
    EXPECT_EQ(count_of(s.log(), "\n>\n"), 1u + 5u);
    ASSERT_FALSE(rx_.receive(kPacketTimeoutMs).empty());
    EXPECT_EQ(count_of(s.log(), "Starting\n"), 1u);
    EXPECT_EQ(count_of(s.log(), "Writing captured data"), 0u);
    end_with_t(s);
}

// SONARRAY_FRAMES=N: exactly N packets, then the end of t (the closing report, exit
// code 0), whether the console still reads (a pipe kept open) or its input has
// ended (as under a service manager); across a restart the count goes on.
class PipelineFrames : public Pipeline, public ::testing::WithParamInterface<bool> {};

TEST_P(PipelineFrames, EndsLikeTAfterExactlyThatManyPackets) {
    const bool input_open = GetParam();
    Words dump;
    const ExpectedPackets e = on_config(kConfigA, 3, &dump);
    // The limit of 5 is larger than the dump's 3 frames, so the replay wraps: 0, 1, 2, 0, 1.
    const std::vector<Packet> want = expected_run(e, dump, {0, 1, 2, 0, 1});
    ChildProcess s(dir_);
    ASSERT_TRUE(s.start(SONARRAY_BIN, {}, replay({{"SONARRAY_FRAMES", "5"}}, "fast")));
    // Closed right after the start, so the input may end before the first frame has left.
    if (!input_open) s.close_input();
    for (std::size_t n = 0; n < want.size(); ++n) {
        const Packet got = rx_.receive_frame(kPacketTimeoutMs);
        ASSERT_EQ(got.size(), e.blen()) << "packet " << n << "\n" << s.log();
        EXPECT_EQ(got, want[n]) << "packet " << n;
    }
    ASSERT_EQ(s.wait_exit(), 0) << s.log();
    EXPECT_TRUE(rx_.receive(300).empty()) << "a packet after the last one counted";
    EXPECT_EQ(count_of(s.out(), "FPS: "), 5u);
    const std::string log = s.log();
    // Once at the start and once in the closing report.
    EXPECT_EQ(count_of(log, "Parameters:\n"), 2u);
    EXPECT_TRUE(ends_with(log, kReportTailA)) << log;
}

TEST_F(Pipeline, FrameCountGoesOnAcrossARestart) {
    constexpr std::size_t kFrames = 1000;  // some seconds: time enough to restart midway
    const ExpectedPackets e = on_config(kConfigA, 2);
    ChildProcess s(dir_);
    ASSERT_TRUE(s.start(SONARRAY_BIN, {},
                        replay({{"SONARRAY_FRAMES", std::to_string(kFrames)},
                                {"SONARRAY_PACE", "realtime"}},
                               "fast")));
    std::size_t received = 0;
    // Two packets are counted before the restart, so a count that began again at r would give more
    // than kFrames in all.
    for (; received < 2; ++received) ASSERT_EQ(rx_.receive_frame(kPacketTimeoutMs).size(), e.blen());
    s.type("r\n");
    while (received < kFrames && !rx_.receive(kPacketTimeoutMs).empty()) ++received;
    ASSERT_EQ(s.wait_exit(), 0) << s.log();
    EXPECT_TRUE(rx_.receive(300).empty()) << "a packet after the last one counted";
    EXPECT_EQ(received, kFrames);
    EXPECT_EQ(count_of(s.out(), "FPS: "), kFrames);
    // Shows that the restart came before the limit was reached; without it the counts above would
    // prove nothing about restarts.
    EXPECT_EQ(count_of(s.log(), "Starting\n"), 2u) << s.log();
}

INSTANTIATE_TEST_SUITE_P(Input, PipelineFrames, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             // Gives test names such as
                             // Input/PipelineFrames.EndsLikeTAfterExactlyThatManyPackets/InputOpen.
                             return std::string(i.param ? "InputOpen" : "InputEnded");
                         });

// The parameter is the number of the signal to send.
class PipelineSignal : public Pipeline, public ::testing::WithParamInterface<int> {};

TEST_P(PipelineSignal, EndOfInputRunsOnAndTheSignalEndsLikeT) {
    const ExpectedPackets e = on_config(kConfigA, 2);
    ChildProcess s(dir_);
    ASSERT_TRUE(s.start(SONARRAY_BIN, {}, replay()));
    ASSERT_FALSE(rx_.receive(kPacketTimeoutMs).empty()) << s.log();
    s.close_input();
    for (int n = 0; n < 5; ++n) ASSERT_EQ(rx_.receive_frame(kPacketTimeoutMs).size(), e.blen()) << n;
    s.signal_it(GetParam());
    ASSERT_EQ(s.wait_exit(), 0) << s.log();
    const std::string log = s.log();
    EXPECT_EQ(count_of(log, "Parameters:\n"), 2u);
    // The default action of either signal would kill the process with no closing report, so this
    // tail shows that the signal was handled.
    EXPECT_TRUE(ends_with(log, kReportTailA)) << log;
}

// SIGHUP is not among them, as it reloads the configuration instead of ending the run.
INSTANTIATE_TEST_SUITE_P(Signals, PipelineSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return std::string(i.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

}  // namespace
}  // namespace pipeline
