// The receiving socket on the group, inside the private network namespace.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "core/frame_header.h"
#include "core/frame_socket.h"
#include "test_frames.h"

namespace {

int sender_socket(sockaddr_in* to) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    std::memset(to, 0, sizeof *to);
    to->sin_family = AF_INET;
    to->sin_addr.s_addr = inet_addr(kGroupAddress);
    to->sin_port = htons(kGroupPort);
    return fd;
}

}  // namespace

TEST(FrameReceiver, ReceivesWholeDatagramsFromTheGroup) {
    frame_socket rx;
    ASSERT_TRUE(rx.open());
    frame_socket second;  // address reuse: a second viewer can join as well
    ASSERT_TRUE(second.open());

    sockaddr_in to;
    const int tx = sender_socket(&to);
    ASSERT_GE(tx, 0);
    const auto f = make_frame(25, 1000, -50.0f, 30, 0x01020304, 5, 700, 9);
    ASSERT_EQ(sendto(tx, f.data(), f.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(f.size()));
    for (frame_socket* s : {&rx, &second}) {
        std::vector<uint8_t> buf(kRxBufferBytes);
        const ssize_t n = s->receive(buf.data(), buf.size());
        ASSERT_EQ(n, 25017);
        EXPECT_EQ(std::memcmp(buf.data(), f.data(), f.size()), 0);
        frame_header h;
        EXPECT_EQ(check_frame(buf.data(), static_cast<std::size_t>(n), &h), frame_fit::ok);
        EXPECT_EQ(h.max_col, 700);
    }
    close(tx);
}

TEST(FrameReceiver, TimesOutAfterThreeSeconds) {
    frame_socket rx;
    ASSERT_TRUE(rx.open());
    std::vector<uint8_t> buf(kRxBufferBytes);
    const auto t0 = std::chrono::steady_clock::now();
    const ssize_t n = rx.receive(buf.data(), buf.size());
    const int err = errno;
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(n, -1);
    EXPECT_TRUE(err == EAGAIN || err == EWOULDBLOCK) << err;
    EXPECT_GE(waited, std::chrono::milliseconds(2900));
}
