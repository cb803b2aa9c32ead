// The board program as a service: the frame-rate line paced for a journal, and the
// notify messages (ready, watchdog, reloading, stopping) on a socket bound here.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "env_lookup.h"
#include "files.h"
#include "main/service.h"
#include "notify_socket.h"

namespace {

using settings_test::Env;
using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Whole lines at the first frame, then at most one every period: frames every 300 ms
// over 4 s with a period of 1 s give lines at 0, 1.2, 2.4 and 3.6 s.
TEST(StatusPacer, TheFirstFrameAndThenOneAPeriod) {
    status_pacer p(1);
    const clock_type::time_point t0{};
    std::vector<int> due_at;
    for (int ms = 0; ms <= 4000; ms += 300)
        if (p.due(t0 + milliseconds(ms))) due_at.push_back(ms);
    EXPECT_EQ(due_at, (std::vector<int>{0, 1200, 2400, 3600}));
}

TEST(StatusPacer, TheLineEndsAsTheStreamNeeds) {
    EXPECT_EQ(format_frame_rate(29.97f, 512.0f, false), "FPS: 29.97   FPSmax: 512.00\r");
    EXPECT_EQ(format_frame_rate(29.97f, 512.0f, true), "FPS: 29.97   FPSmax: 512.00\n");
}

class Notifier : public ::testing::Test {
protected:
    TempDir dir_{"sonar-notify"};
    const std::string path_ = dir_.file("notify");
    NotifySocket manager_{path_};
    std::string warning_;
    // Everything that arrived, one message a line, until 50 ms pass without one.
    std::string drain() {
        std::string all;
        for (std::string m; !(m = manager_.receive(50)).empty();) all += m + "\n";
        return all;
    }
};

// READY=1 with the first frame; WATCHDOG=1 at most once every half period, only
// when a frame leaves; RELOADING=1, then READY=1 with the next frame; STOPPING=1.
TEST_F(Notifier, ReadyAfterTheFirstFrameAndTheWatchdogOnlyWhileFramesLeave) {
    ASSERT_TRUE(manager_.ok());
    const Env env{{"NOTIFY_SOCKET", path_}, {"WATCHDOG_USEC", "1000000"}};
    service_notifier n;
    ASSERT_TRUE(n.open(settings_test::lookup_in(env), warning_)) << warning_;
    EXPECT_EQ(n.watchdog_period(), std::chrono::seconds(1));
    EXPECT_EQ(drain(), "");  // nothing before the first frame
    const clock_type::time_point t0 = clock_type::now();
    n.frame_sent(t0);
    EXPECT_EQ(drain(), "READY=1\nWATCHDOG=1\n");
    n.frame_sent(t0 + milliseconds(300));
    n.frame_sent(t0 + milliseconds(499));
    EXPECT_EQ(drain(), "");
    n.frame_sent(t0 + milliseconds(500));
    n.frame_sent(t0 + milliseconds(700));
    EXPECT_EQ(drain(), "WATCHDOG=1\n");
    // No frame for 5 s: nothing is sent meanwhile, and the next frame pings at once.
    n.reloading();
    EXPECT_EQ(drain(), "RELOADING=1\n");
    n.frame_sent(t0 + milliseconds(5700));
    EXPECT_EQ(drain(), "READY=1\nWATCHDOG=1\n");
    n.stopping();
    EXPECT_EQ(drain(), "STOPPING=1\n");
    EXPECT_EQ(n.send_error(), "");
}

TEST_F(Notifier, AbstractSocketAndAWatchdogForAnotherProcess) {
    const std::string name = "@sonar-notify-test-" + std::to_string(getpid());
    NotifySocket manager(name);
    ASSERT_TRUE(manager.ok());
    const Env env{{"NOTIFY_SOCKET", name},
                  {"WATCHDOG_USEC", "1000000"},
                  {"WATCHDOG_PID", std::to_string(getpid() + 1)}};
    service_notifier n;
    ASSERT_TRUE(n.open(settings_test::lookup_in(env), warning_)) << warning_;
    EXPECT_EQ(n.watchdog_period(), clock_type::duration::zero());
    n.frame_sent(clock_type::now());
    EXPECT_EQ(manager.receive(1000), "READY=1");
    EXPECT_EQ(manager.receive(50), "");
}

TEST_F(Notifier, WithoutASocketNothingIsSentAndBadValuesSayWhy) {
    service_notifier off;
    ASSERT_TRUE(off.open(settings_test::lookup_in({}), warning_));
    EXPECT_FALSE(off.enabled());
    off.frame_sent(clock_type::now());  // harmless

    struct Case {
        Env env;
        bool enabled;
        const char* warning;
    };
    const Case cases[] = {
        {{{"NOTIFY_SOCKET", "notify"}}, false,
         "NOTIFY_SOCKET: \"notify\" is no socket address (an absolute path or @name): no notifications"},
        {{{"NOTIFY_SOCKET", "@"}}, false,
         "NOTIFY_SOCKET: \"@\" is no socket address (an absolute path or @name): no notifications"},
        {{{"NOTIFY_SOCKET", path_}, {"WATCHDOG_USEC", "0"}}, true,
         "WATCHDOG_USEC: \"0\" is no period: no watchdog"},
        {{{"NOTIFY_SOCKET", path_}, {"WATCHDOG_USEC", "5s"}}, true,
         "WATCHDOG_USEC: \"5s\" is no period: no watchdog"},
    };
    for (const Case& c : cases) {
        service_notifier n;
        std::string w;
        EXPECT_FALSE(n.open(settings_test::lookup_in(c.env), w));
        EXPECT_EQ(n.enabled(), c.enabled) << c.warning;
        EXPECT_EQ(w, c.warning);
        EXPECT_EQ(n.watchdog_period(), clock_type::duration::zero());
    }
}

// A manager that is gone: the failure is kept to be said once.
TEST_F(Notifier, ASendThatFailsIsKeptToBeSaid) {
    const Env env{{"NOTIFY_SOCKET", dir_.file("nobody")}};
    service_notifier n;
    ASSERT_TRUE(n.open(settings_test::lookup_in(env), warning_));
    n.frame_sent(clock_type::now());
    EXPECT_EQ(n.send_error().rfind("NOTIFY_SOCKET: READY=1 could not be sent: ", 0), 0u)
        << n.send_error();
}

}  // namespace
