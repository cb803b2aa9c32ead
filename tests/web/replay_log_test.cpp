// The replay that echoweb serves: its timeline follows the same clock as the
// desktop replay, so a log whose recorded times leap or go back is served with its
// frames at most 1 s apart and never backwards.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "log_test_frames.h"
#include "web/replay_log.h"

namespace {

TEST(EchowebReplay, TimelineCapsLeapsAndHoldsStepsBack) {
    TempDir dir("echoweb-replay");
    const std::string path = dir.file("t.pcap");
    // 33 ms, then a leap of an hour, then 33 ms, then a step back of 5 s.
    const uint64_t t0 = 1767170000000000000ull;
    ASSERT_TRUE(write_log_at_times(path, {t0, t0 + 33000000ull, t0 + 3600033000000ull,
                                          t0 + 3600066000000ull, t0 + 3595066000000ull}));

    echoweb::replay_log r;
    std::ostringstream log;
    std::string err;
    ASSERT_TRUE(r.open(path, log, &err)) << err;
    ASSERT_EQ(r.frames(), 5u);
    const uint64_t want[] = {0, 33000000ull, 1033000000ull, 1066000000ull, 1066000000ull};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(r.offset_ns(i), want[i]) << "frame " << i;
    EXPECT_NE(log.str().find("leap or go back between 2 pairs of frames"), std::string::npos)
        << log.str();
    EXPECT_EQ(r.index_json(),
              "{\"frames\":5,\"duration_s\":1.066,\"t_ms\":[0.000,33.000,1033.000,1066.000,1066.000]}");
    ASSERT_NE(r.read(2), nullptr);
}

}  // namespace
