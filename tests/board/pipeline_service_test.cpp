// Under a service manager: the notifications, the watchdog, the status lines.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>

#include "notify_socket.h"

#include "pipeline_fixture.h"

namespace pipeline {
namespace {

// sonarray on kConfigA under a service manager with a watchdog of 0.1 s.
class PipelineService : public Pipeline {
protected:
    // Started with `extra` settings; the manager has its READY=1.
    void start(ChildProcess& s, std::map<std::string, std::string> extra = {}) {
        ASSERT_TRUE(manager_.ok());
        on_config(kConfigA, 2);
        extra["NOTIFY_SOCKET"] = dir_ + "/notify";
        extra["WATCHDOG_USEC"] = "100000";
        ASSERT_TRUE(s.start(SONARRAY_BIN, {}, replay(extra)));
        EXPECT_EQ(manager_.receive(kPacketTimeoutMs), "READY=1") << s.log();
    }
    NotifySocket manager_{dir_ + "/notify"};
};

// Under a service manager: READY=1 once the first frame has left, WATCHDOG=1 while
// frames keep leaving, RELOADING=1 and READY=1 again around a SIGHUP, STOPPING=1 at
// the end.
TEST_F(PipelineService, NotifiesReadyAndTheWatchdogWhileFramesLeave) {
    NotifySocket& manager = manager_;
    ChildProcess s(dir_);
    ASSERT_NO_FATAL_FAILURE(start(s));
    ASSERT_FALSE(rx_.receive(kPacketTimeoutMs).empty()) << s.log();  // a frame had left
    for (int n = 0; n < 3; ++n) ASSERT_EQ(manager.receive(kPacketTimeoutMs), "WATCHDOG=1") << n;

    s.signal_it(SIGHUP);
    std::string m;
    for (int n = 0; n < 1000 && m != "RELOADING=1"; ++n) m = manager.receive(kPacketTimeoutMs);
    ASSERT_EQ(m, "RELOADING=1") << s.log();
    EXPECT_EQ(manager.receive(kPacketTimeoutMs), "READY=1") << s.log();
    s.signal_it(SIGTERM);
    ASSERT_EQ(s.wait_exit(), 0) << s.log();
    for (int n = 0; n < 1000 && m != "STOPPING=1" && !m.empty(); ++n) m = manager.receive(1000);
    EXPECT_EQ(m, "STOPPING=1");
}

// A capture that never completes (the interface stalls after frame 5): the frames
// stop, and so do the watchdog's messages, so that the service manager restarts it.
TEST_F(PipelineService, StalledCaptureStopsTheWatchdog) {
    NotifySocket& manager = manager_;
    ChildProcess s(dir_);
    ASSERT_NO_FATAL_FAILURE(start(s, {{"SONARRAY_STALL_AFTER", "5"}}));
    // Frames 1 to 5 leave; then nothing, neither frames nor messages, for ten
    // watchdog periods and more.
    int frames = 0;
    while (!rx_.receive(1000).empty()) ++frames;
    EXPECT_EQ(frames, 5) << s.log();
    int pings = 0;
    std::string m;
    while ((m = manager.receive(1000)) == "WATCHDOG=1") ++pings;
    EXPECT_EQ(m, "") << "after " << pings << " pings";
    EXPECT_GE(pings, 1);
    EXPECT_EQ(s.wait_exit(0.1), -1) << "the stalled board is still there, as systemd would find it";
    s.signal_it(SIGKILL);
    EXPECT_EQ(s.wait_exit(), 128 + SIGKILL);
}

// With standard output not a terminal and SONARRAY_STATUS_EVERY set, the frame-rate
// line is a whole line, the first frame's and then one a period, not one per frame.
TEST_F(Pipeline, StatusLinesAreWholeLinesOnePerPeriod) {
    const ExpectedPackets a = on_config(kConfigA, 2);
    ChildProcess s(dir_);
    ASSERT_TRUE(s.start(SONARRAY_BIN, {}, replay({{"SONARRAY_STATUS_EVERY", "1"}})));
    ASSERT_FALSE(rx_.receive(kPacketTimeoutMs).empty()) << s.log();
    // Run for at least 2.5 s, many frames a period at full pace.
    const auto t0 = std::chrono::steady_clock::now();
    int frames = 1;
    while (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(2500))
        frames += !rx_.receive(kPacketTimeoutMs).empty();
    ASSERT_NO_FATAL_FAILURE(end_with_t(s));
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    // After the delay table: "FPS: N   FPSmax: N\n" lines, nothing else.
    const std::string out = s.out().substr(s.out().find("FPS: "));
    const std::size_t lines = count_of(out, "FPS: ");
    EXPECT_EQ(count_of(out, "\r"), 0u);
    EXPECT_EQ(count_of(out, "\n"), lines);
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        EXPECT_EQ(line.rfind("FPS: ", 0), 0u) << line;
    // The first frame's line, then at most one a second while it ran.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    EXPECT_GE(lines, 2u);
    EXPECT_LE(lines, std::size_t(seconds) + 2u) << frames << " frames";
    EXPECT_GT(frames, int(lines) * 5);
}

}  // namespace
}  // namespace pipeline
