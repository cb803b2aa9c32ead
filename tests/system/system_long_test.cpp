// The board program held for a long run: the real-time frame rate over twenty
// seconds of the simulated scene at cps 30 and 7, and a soak of ten thousand frames at full speed
// with a restart every thousand. Both count every packet against the frame-rate
// lines the board printed (one per packet sent), so a lost datagram shows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"
#include "expected_packets.h"
#include "files.h"
#include "group_receiver.h"
#include "system_support.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_between(clock_type::time_point a, clock_type::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// The configuration file with its first number, cps, replaced.
std::string config_with_cps(uint32_t cps) {
    const std::string cfg = default_config();
    const std::size_t start = cfg.find_first_not_of(" \t\r\n");
    const std::size_t end = cfg.find_first_of(" \t\r\n", start);
    return cfg.substr(0, start) + std::to_string(cps) + cfg.substr(end);
}

class RealTime : public ::testing::TestWithParam<uint32_t> {};

// Twenty seconds at a chirp rate in real time on the built-in scene with the fast
// engine: the mean rate from the first packet to the last is cps to within 0.05
// frames a second, every packet sent arrives, and the count of every one-second
// window and the CPU share the board program used (user + system time over
// elapsed time, from /usr/bin/time) are reported. A single window is not held to
// a count: on a loaded machine one second says little; the mean over twenty does.
TEST_P(RealTime, TwentySecondsAtTheChirpRateNoneLost) {
    const uint32_t cps = GetParam();
    TempDir dir("sonar-system-rate");
    std::ofstream(dir.file("sonarray.cfg")) << config_with_cps(cps);
    GroupReceiver rx;
    ASSERT_TRUE(rx.ok());
    ChildProcess board(dir.path());
    ASSERT_TRUE(board.start("/usr/bin/time", {"-f", "%e %U %S", "-o", dir.file("time.txt"), SONARRAY_BIN},
                            {{"SONARRAY_PACE", "realtime"}, {"SONARRAY_ENGINE", "fast"}}));

    ASSERT_FALSE(rx.receive(10000).empty()) << board.log();
    const clock_type::time_point t0 = clock_type::now();
    std::vector<double> arrivals{0.0};
    while (seconds_between(t0, clock_type::now()) < 20.0) {
        const Packet got = rx.receive_frame(1000);
        ASSERT_EQ(got.size(), 25017u) << "after " << arrivals.size() << " packets";
        arrivals.push_back(seconds_between(t0, clock_type::now()));
    }
    board.type("t\n");
    std::size_t received = arrivals.size();
    while (!rx.receive(500).empty()) ++received;
    ASSERT_EQ(board.wait_exit(30), 0) << board.log();

    EXPECT_EQ(count_of(board.out(), "FPS: "), received) << "packets sent and received differ";
    EXPECT_EQ(count_of(board.log(), "sendto"), 0u);
    std::string windows;
    for (int w = 0; w < 20; ++w) {
        std::size_t n = 0;
        for (double t : arrivals) n += t >= w && t < w + 1;
        windows += (w ? " " : "") + std::to_string(n);
    }
    const double rate = (arrivals.size() - 1) / arrivals.back();
    double elapsed = 0, user = 0, sys = 0;
    std::ifstream times(dir.file("time.txt"));
    ASSERT_TRUE(times >> elapsed >> user >> sys) << read_file(dir.file("time.txt"));
    const double share = (user + sys) / elapsed;
    std::printf("cps %u: frame rate %.3f packets/s over %.3f s; %zu packets, none lost; "
                "packets in each second: %s; sonarray used %.1f %% of one core (user %.2f s, "
                "system %.2f s, elapsed %.2f s)\n",
                cps, rate, arrivals.back(), received, windows.c_str(), 100.0 * share, user, sys,
                elapsed);
    RecordProperty("frame_rate", std::to_string(rate));
    RecordProperty("packets_per_second_window", windows);
    RecordProperty("cpu_share_percent", std::to_string(100.0 * share));
    EXPECT_NEAR(rate, double(cps), 0.05);
}

INSTANTIATE_TEST_SUITE_P(ChirpRates, RealTime, ::testing::Values(30u, 7u),
                         [](const ::testing::TestParamInfo<uint32_t>& i) {
                             return "cps" + std::to_string(i.param);
                         });

// Ten thousand frames of a seven-frame dump at full speed, with r every thousand:
// within each start-up cycle the packets are the dump's frames in order with none
// missing, each restart begins again at the dump's first frame, every packet sent
// arrives, and the resident size does not grow.
TEST(Soak, TenThousandFramesWithARestartEveryThousand) {
    constexpr uint32_t kFrames = 7;
    constexpr int kPackets = 10000;
    TempDir dir("sonar-system-soak");
    std::ofstream(dir.file("sonarray.cfg")) << default_config();
    const Words dump = distinct_frames_dump(kFrames);
    ASSERT_TRUE(write_words(dir.file("dump.bin"), dump));
    const ExpectedPackets expected(dir.path(), default_config());
    std::map<Packet, int> index_of;
    for (uint32_t k = 0; k < kFrames; ++k)
        index_of[expected.packet(replay_frame(dump, k, expected.frame_words()))] = int(k);
    ASSERT_EQ(index_of.size(), std::size_t(kFrames));

    GroupReceiver rx;
    ASSERT_TRUE(rx.ok());
    ChildProcess board(dir.path());
    ASSERT_TRUE(board.start(SONARRAY_BIN, {},
                            {{"SONARRAY_REPLAY", dir.file("dump.bin")},
                             {"SONARRAY_PACE", "max"},
                             {"SONARRAY_ENGINE", "fast"}}));
    long rss_start = 0, rss_mid = 0, rss_end = 0;
    int previous = -1, restarts_asked = 0, cycle_starts = 1;
    const clock_type::time_point t0 = clock_type::now();
    for (int n = 0; n < kPackets; ++n) {
        const Packet got = rx.receive_frame(10000);
        const auto it = index_of.find(got);
        ASSERT_NE(it, index_of.end()) << "packet " << n << " is no frame of the dump\n" << board.log();
        const int idx = it->second;
        if (previous < 0) {
            ASSERT_EQ(idx, 0) << "the first packet is the dump's first frame";
        } else if (idx != (previous + 1) % int(kFrames)) {
            // Only a restart may break the sequence, and it starts at the first frame.
            ASSERT_EQ(idx, 0) << "packet " << n << ": frame " << idx << " after " << previous;
            ASSERT_LT(cycle_starts, restarts_asked + 1) << "packet " << n << ": a frame is missing";
            ++cycle_starts;
        }
        previous = idx;
        if (n == 1000) rss_start = board.resident_kib();
        if (n == 5000) rss_mid = board.resident_kib();
        if (n % 1000 == 999 && n + 1 < kPackets) {
            board.type("r\n");
            ++restarts_asked;
        }
    }
    rss_end = board.resident_kib();
    const double elapsed = seconds_between(t0, clock_type::now());
    board.type("t\n");
    std::size_t received = kPackets;
    while (!rx.receive(500).empty()) ++received;
    ASSERT_EQ(board.wait_exit(60), 0) << board.log();

    EXPECT_EQ(count_of(board.out(), "FPS: "), received) << "packets sent and received differ";
    EXPECT_EQ(count_of(board.log(), "Starting\n"), std::size_t(restarts_asked) + 1);
    std::printf("%d packets in %.1f s (%.0f per second), %d restarts; resident size %ld KiB after "
                "1000 packets, %ld KiB after 5000, %ld KiB at the end\n",
                kPackets, elapsed, kPackets / elapsed, restarts_asked, rss_start, rss_mid, rss_end);
    EXPECT_GT(rss_mid, 0);
    // The first restarts settle the allocator's arenas and the threads' stacks;
    // after that a leak of two hundred bytes a frame would add a megabyte.
    EXPECT_LE(rss_end, rss_mid + 1024) << "resident size grew";
}

}  // namespace
