/*
 * Sends bytes over UDP to one multicast group, either as a single datagram or cut into chunks.
 * Setup must succeed first, because both senders take the descriptor and destination from the
 * mcast_sender it fills, and both go through the same sendto helper.
 */
#include "src/eth_server_mcast.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "sonar/protocol.h"

int eth_setup_mcast(mcast_sender& sender, const char* group, uint16_t port) {
    // No options, no bind: the system's multicast defaults (TTL 1, the route's
    // interface, a source port chosen at the first send).
    sender.socket_fd = socket(AF_INET, SOCK_DGRAM, 0);
    std::memset(&sender.destination, 0, sizeof sender.destination);
    sender.destination.sin_family = AF_INET;
    sender.destination.sin_addr.s_addr = inet_addr(group);
    // inet_addr already returns network byte order, so only the port needs swapping.
    sender.destination.sin_port = htons(port);
    if (sender.socket_fd < 0) {
        std::perror("socket");
        return 1;
    }
    return 0;
}

namespace {
ssize_t send_to_group(const mcast_sender& sender, const uint8_t* data, uint32_t bytes) {
    return sendto(sender.socket_fd, data, bytes, 0,
                  reinterpret_cast<const sockaddr*>(&sender.destination),
                  sizeof sender.destination);
}
}  // namespace

int eth_mcast_send_datagram(const mcast_sender& sender, const uint8_t* packet, uint32_t bytes) {
    // A datagram goes out whole or not at all, so a non-negative result needs no length check.
    if (send_to_group(sender, packet, bytes) < 0) {
        std::perror("sendto");
        return 1;
    }
    return 0;
}

int eth_mcast_send_chunks(const mcast_sender& sender, const uint8_t* data, uint32_t bytes) {
    uint32_t sent = 0;
    while (sent < bytes) {
        // Sizes come from what remains: 150000 bytes go out as 65000, 65000 and 20000.
        const uint32_t chunk = bytes - sent > kMcastChunkBytes ? kMcastChunkBytes : bytes - sent;
        const ssize_t n = send_to_group(sender, data + sent, chunk);
        if (n < 0) {
            std::perror("sendto");
            return 1;
        }
        if (n == 0) return 1;  // no progress: stop rather than spin
        sent += static_cast<uint32_t>(n);
    }
    return 0;
}
