// The multicast sender, received on loopback inside the private network namespace.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "group_receiver.h"
#include "src/eth_server_mcast.h"

namespace {

// Sends data through the multicast sender and compares what a group receiver gets with what went
// out. SetUp checks the receiver before it prepares the sender, and a failure of either keeps the
// test body from running.
class Sender : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rx_.ok());
        ASSERT_EQ(eth_setup_mcast(tx_), 0);
    }
    std::vector<uint8_t> receive() { return rx_.receive(2000); }
    bool nothing_pending() { return rx_.receive(100).empty(); }
    GroupReceiver rx_;
    mcast_sender tx_;
};

TEST_F(Sender, DestinationIsTheGroupAndPort) {
    EXPECT_GE(tx_.socket_fd, 0);
    EXPECT_EQ(tx_.destination.sin_family, AF_INET);
    EXPECT_EQ(tx_.destination.sin_addr.s_addr, inet_addr("239.0.0.1"));
    EXPECT_EQ(tx_.destination.sin_port, htons(6001));
}

TEST_F(Sender, PacketLeavesAsOneDatagram) {
    std::vector<uint8_t> packet(25017);
    for (std::size_t i = 0; i < packet.size(); ++i) packet[i] = uint8_t(i * 7);
    EXPECT_EQ(eth_mcast_send_datagram(tx_, packet.data(), uint32_t(packet.size())), 0);
    EXPECT_EQ(receive(), packet);
    EXPECT_TRUE(nothing_pending());
}

TEST_F(Sender, ChunkedSendSplitsAt65000Bytes) {
    std::vector<uint8_t> bytes(130001);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i ^ (i >> 8));
    EXPECT_EQ(eth_mcast_send_chunks(tx_, bytes.data(), uint32_t(bytes.size())), 0);
    std::vector<uint8_t> joined;
    // 130001 bytes split into 65000 + 65000 + 1, so the last datagram carries the single byte left
    // over.
    for (std::size_t expected : {65000u, 65000u, 1u}) {
        const std::vector<uint8_t> d = receive();
        EXPECT_EQ(d.size(), expected);
        joined.insert(joined.end(), d.begin(), d.end());
    }
    EXPECT_EQ(joined, bytes);
    // A length of zero counts as success and must put no empty datagram on the wire.
    EXPECT_EQ(eth_mcast_send_chunks(tx_, bytes.data(), 0), 0);
    EXPECT_TRUE(nothing_pending());
}

TEST_F(Sender, OversizedDatagramFailsAndTheNextOneGoesOut) {
    // One byte too many: an IPv4 datagram holds at most 65535 - 20 - 8 = 65507 bytes of UDP
    // payload.
    std::vector<uint8_t> big(65508, 1), small(100, 2);
    testing::internal::CaptureStderr();
    EXPECT_EQ(eth_mcast_send_datagram(tx_, big.data(), uint32_t(big.size())), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("sendto: ", 0), 0u);
    EXPECT_EQ(eth_mcast_send_datagram(tx_, small.data(), uint32_t(small.size())), 0);
    // The small packet is the first to arrive, so nothing of the refused one was sent and the
    // socket still works.
    EXPECT_EQ(receive(), small);
}

}  // namespace
