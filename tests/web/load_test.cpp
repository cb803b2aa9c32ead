// echoweb under load for a minute: 20 clients that read and one that never does,
// 30 frames a second from the group. Each reader gets at least 29 of every 30
// frames sent, the server's resident size stays flat once the stalled client has
// been dropped, and the stalled client is dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#include "web_load.h"

TEST(EchowebLoad, TwentyReadersAndOneStalledClientForAMinute) {
    web_load::options opt;
    opt.echoweb = ECHOWEB_BIN;
    opt.clients = 20;
    opt.stalled = 1;
    opt.seconds = 60.0;
    opt.fps = 30;
    const web_load::result r = web_load::run(opt);
    ASSERT_TRUE(r.ok) << r.error << "\n" << r.server_log;
    ASSERT_GT(r.frames_sent, 0u);
    ASSERT_EQ(r.frames_got.size(), 20u);
    for (std::size_t i = 0; i < r.frames_got.size(); ++i)
        EXPECT_GE(r.frames_got[i] * 30, r.frames_sent * 29)
            << "client " << i << " got " << r.frames_got[i] << " of " << r.frames_sent;
    // Flat: from the tenth second on (the stalled client is gone by then), the
    // resident size moves by at most 2 MiB.
    ASSERT_GT(r.rss_kib.size(), 20u);
    const auto from = r.rss_kib.begin() + 10;
    const auto [lo, hi] = std::minmax_element(from, r.rss_kib.end());
    EXPECT_LE(*hi - *lo, 2048) << "resident size from " << *lo << " to " << *hi << " KiB";
    EXPECT_EQ(r.stalled_dropped, 1);
    EXPECT_NE(r.server_log.find("dropped client"), std::string::npos) << r.server_log;
    std::cout << "frames sent " << r.frames_sent << ", least received "
              << *std::min_element(r.frames_got.begin(), r.frames_got.end()) << ", resident "
              << r.rss_kib.front() << " to " << r.rss_kib.back() << " KiB (range " << *lo << " to "
              << *hi << " from 10 s)" << std::endl;
}
