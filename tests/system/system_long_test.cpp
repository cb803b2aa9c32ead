// The board program held for a long run: the real-time frame rate over twenty
// seconds of the simulated scene, and a soak of ten thousand frames at full speed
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

// Twenty seconds at cps 30 in real time on the built-in scene with the fast engine:
// every one-second window holds 30 +- 1 packets, every packet sent arrives, and the
// CPU share the board program used (user + system time over elapsed time, from
// /usr/bin/time) is reported.
TEST(RealTime, ThirtyFramesASecondForTwentySecondsNoneLost) {
    TempDir dir("sonar-system-rate");
    std::ofstream(dir.file("sonarray.cfg")) << default_config();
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
    for (int w = 0; w < 19; ++w) {
        std::size_t n = 0;
        for (double t : arrivals) n += t >= w && t < w + 1;
        EXPECT_GE(n, 29u) << "second " << w;
        EXPECT_LE(n, 31u) << "second " << w;
    }
    const double rate = (arrivals.size() - 1) / arrivals.back();
    double elapsed = 0, user = 0, sys = 0;
    std::ifstream times(dir.file("time.txt"));
    ASSERT_TRUE(times >> elapsed >> user >> sys) << read_file(dir.file("time.txt"));
    const double share = (user + sys) / elapsed;
    std::printf("frame rate %.2f packets/s over %.1f s; %zu packets, none lost; "
                "sonarray used %.1f %% of one core (user %.2f s, system %.2f s, elapsed %.2f s)\n",
                rate, arrivals.back(), received, 100.0 * share, user, sys, elapsed);
    RecordProperty("cpu_share_percent", std::to_string(100.0 * share));
    EXPECT_NEAR(rate, 30.0, 1.0);
}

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
