// The receiving socket on the group, inside the private network namespace (on
// Windows under wine, whose wineserver holds the sockets there too).
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/frame_header.h"
#include "core/frame_socket.h"
#include "test_frames.h"

namespace {

// Sends datagrams to the group from a socket of its own.
class group_sender {
public:
    group_sender() {
#ifdef _WIN32
        WSADATA wsa;
        started_ = WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
#endif
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        std::memset(&to_, 0, sizeof to_);
        to_.sin_family = AF_INET;
        to_.sin_addr.s_addr = inet_addr(kGroupAddress);
        to_.sin_port = htons(kGroupPort);
    }
    ~group_sender() {
#ifdef _WIN32
        if (fd_ != INVALID_SOCKET) closesocket(fd_);
        if (started_) WSACleanup();
#else
        if (fd_ >= 0) close(fd_);
#endif
    }
    bool ok() const {
#ifdef _WIN32
        return started_ && fd_ != INVALID_SOCKET;
#else
        return fd_ >= 0;
#endif
    }
    long send(const std::vector<uint8_t>& d) {
        return static_cast<long>(sendto(fd_, reinterpret_cast<const char*>(d.data()),
                                        static_cast<int>(d.size()), 0,
                                        reinterpret_cast<const sockaddr*>(&to_), sizeof to_));
    }

private:
#ifdef _WIN32
    bool started_ = false;
    SOCKET fd_ = INVALID_SOCKET;
#else
    int fd_ = -1;
#endif
    sockaddr_in to_;
};

}  // namespace

TEST(FrameReceiver, ReceivesWholeDatagramsFromTheGroup) {
    frame_socket rx;
    ASSERT_TRUE(rx.open());
    frame_socket second;  // address reuse: a second viewer can join as well
    ASSERT_TRUE(second.open());

    group_sender tx;
    ASSERT_TRUE(tx.ok());
    const auto f = make_frame(25, 1000, -50.0f, 30, 0x01020304, 5, 700, 9);
    ASSERT_EQ(tx.send(f), static_cast<long>(f.size()));
    for (frame_socket* s : {&rx, &second}) {
        std::vector<uint8_t> buf(kRxBufferBytes);
        const long n = s->receive(buf.data(), buf.size());
        ASSERT_EQ(n, 25017);
        EXPECT_EQ(std::memcmp(buf.data(), f.data(), f.size()), 0);
        frame_header h;
        EXPECT_EQ(check_frame(buf.data(), static_cast<std::size_t>(n), &h), frame_fit::ok);
        EXPECT_EQ(h.max_col, 700);
    }
}

TEST(FrameReceiver, TimesOutAfterThreeSeconds) {
    frame_socket rx;
    ASSERT_TRUE(rx.open());
    std::vector<uint8_t> buf(kRxBufferBytes);
    const auto t0 = std::chrono::steady_clock::now();
    const long n = rx.receive(buf.data(), buf.size());
    const int err = last_socket_error();
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(n, -1);
    EXPECT_TRUE(is_receive_timeout(err)) << err;
    EXPECT_GE(waited, std::chrono::milliseconds(2900));

    // Reported in the words of the Linux build on either system.
    testing::internal::CaptureStderr();
    report_receive_failure(err);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.rfind("recvfrom: timed out: ", 0), 0u) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
    EXPECT_EQ(said.find("other error"), std::string::npos) << said;
}

// What came while the window opened is dropped at once, and counted; the next
// datagram is received as usual.
TEST(FrameReceiver, DiscardsWhatIsQueuedWithoutWaiting) {
    frame_socket rx;
    ASSERT_TRUE(rx.open());
    EXPECT_EQ(rx.discard_queued(), 0u) << "nothing queued: returns at once";
    group_sender tx;
    ASSERT_TRUE(tx.ok());
    const auto f = make_frame(2, 3, 0.0f, 30, 0, 0, 0, 1);
    for (int k = 0; k < 4; ++k) ASSERT_EQ(tx.send(f), static_cast<long>(f.size()));
    // Loopback delivery is immediate, but give it a moment on a loaded machine.
    unsigned long dropped = 0;
    for (int k = 0; k < 50 && dropped < 4; ++k) {
        dropped += rx.discard_queued();
        if (dropped < 4) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(dropped, 4u);
    const auto g = make_frame(2, 3, 0.0f, 30, 0, 0, 0, 2);
    ASSERT_EQ(tx.send(g), static_cast<long>(g.size()));
    std::vector<uint8_t> buf(kRxBufferBytes);
    ASSERT_EQ(rx.receive(buf.data(), buf.size()), static_cast<long>(g.size()));
    EXPECT_EQ(buf[17], 2) << "the datagram after the discarded ones";
}
