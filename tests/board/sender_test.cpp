// The multicast sender, received on loopback inside the private network namespace.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "src/eth_server_mcast.h"

namespace {

// A member of 239.0.0.1 on port 6001, joined on loopback.
class GroupReceiver : public ::testing::Test {
protected:
    // Each failed ASSERT ends SetUp and the test body is skipped, but TearDown still closes rx_.
    // The group is joined before the sender is set up, so no test sends without a listener.
    void SetUp() override {
        rx_ = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(rx_, 0);
        int one = 1;
        // This must come before bind to have an effect.
        setsockopt(rx_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // Asks for 1048576 bytes, because the chunk test sends 130001 bytes before it reads the
        // first one.
        int size = 1 << 20;
        setsockopt(rx_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        // A datagram that never arrives fails the test after 2 s instead of hanging it.
        timeval tv{2, 0};
        setsockopt(rx_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(6001);
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        ASSERT_EQ(bind(rx_, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        ip_mreq m{};
        m.imr_multiaddr.s_addr = inet_addr("239.0.0.1");
        m.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(setsockopt(rx_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m), 0);
        ASSERT_EQ(eth_setup_mcast(), 0);
    }
    void TearDown() override { close(rx_); }

    // The next datagram's bytes; empty on time-out.
    std::vector<uint8_t> receive() {
        // Larger than any UDP payload over IPv4 (65507 bytes), so recv never truncates.
        std::vector<uint8_t> d(70000);
        const ssize_t n = recv(rx_, d.data(), d.size(), 0);
        d.resize(n > 0 ? std::size_t(n) : 0);
        return d;
    }
    // Does not wait. If a datagram is queued, the call consumes it whole, even though only one
    // byte is kept.
    bool nothing_pending() {
        uint8_t b;
        return recv(rx_, &b, 1, MSG_DONTWAIT) < 0;
    }
    int rx_ = -1;
};

TEST_F(GroupReceiver, DestinationIsTheGroupAndPort) {
    EXPECT_EQ(addr.sin_family, AF_INET);
    EXPECT_EQ(addr.sin_addr.s_addr, inet_addr("239.0.0.1"));
    EXPECT_EQ(addr.sin_port, htons(6001));
}

TEST_F(GroupReceiver, PacketLeavesAsOneDatagram) {
    std::vector<uint8_t> packet(25017);
    for (std::size_t i = 0; i < packet.size(); ++i) packet[i] = uint8_t(i * 7);
    EXPECT_EQ(eth_mcast_tx_old(packet.data(), uint32_t(packet.size())), 0);
    EXPECT_EQ(receive(), packet);
    EXPECT_TRUE(nothing_pending());
}

TEST_F(GroupReceiver, ChunkedSendSplitsAt65000Bytes) {
    std::vector<uint8_t> bytes(130001);
    // Mixing in the higher byte makes neighbouring 256-byte blocks differ, so swapped or repeated
    // chunks show.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i ^ (i >> 8));
    EXPECT_EQ(eth_mcast_tx(bytes.data(), uint32_t(bytes.size())), 0);
    std::vector<uint8_t> joined;
    // 130001 = 2 x 65000 + 1, so the last datagram carries a single byte.
    for (std::size_t expected : {65000u, 65000u, 1u}) {
        const std::vector<uint8_t> d = receive();
        EXPECT_EQ(d.size(), expected);
        joined.insert(joined.end(), d.begin(), d.end());
    }
    EXPECT_EQ(joined, bytes);
    // An empty datagram would be noticed too: recv would return 0 for it, not a negative value.
    EXPECT_EQ(eth_mcast_tx(bytes.data(), 0), 0);
    EXPECT_TRUE(nothing_pending());
}

TEST_F(GroupReceiver, OversizedDatagramFailsAndTheNextOneGoesOut) {
    // 65535 less 20 bytes of IP header and 8 of UDP header leaves 65507, so 65508 is one byte too
    // many.
    std::vector<uint8_t> big(65508, 1), small(100, 2);
    testing::internal::CaptureStderr();
    EXPECT_EQ(eth_mcast_tx_old(big.data(), uint32_t(big.size())), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("sendto: ", 0), 0u);
    // Reading `small` first also shows that nothing of `big` went out.
    EXPECT_EQ(eth_mcast_tx_old(small.data(), uint32_t(small.size())), 0);
    EXPECT_EQ(receive(), small);
}

}  // namespace
