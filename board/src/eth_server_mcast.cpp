#include "src/eth_server_mcast.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "sonar/protocol.h"

int fd = -1;
sockaddr_in addr;

int eth_setup_mcast() { return eth_setup_mcast(sonar::kGroupAddress, sonar::kGroupPort); }

int eth_setup_mcast(const char* group, uint16_t port) {
    // No options, no bind: the system's multicast defaults (TTL 1, the route's
    // interface, a source port chosen at the first send).
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = inet_addr(group);
    addr.sin_port = htons(port);
    if (fd < 0) {
        std::perror("socket");
        return 1;
    }
    return 0;
}

int eth_mcast_tx_old(const uint8_t* frame, uint32_t blen) {
    if (sendto(fd, frame, blen, 0, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) < 0) {
        std::perror("sendto");
        return 1;
    }
    return 0;
}

int eth_mcast_tx(const uint8_t* frame, uint32_t blen) {
    uint32_t sent = 0;
    while (sent < blen) {
        const uint32_t chunk = blen - sent > kMcastChunkBytes ? kMcastChunkBytes : blen - sent;
        const ssize_t n =
            sendto(fd, frame + sent, chunk, 0, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        if (n < 0) {
            std::perror("sendto");
            return 1;
        }
        if (n == 0) return 1;  // no progress: stop rather than spin
        sent += static_cast<uint32_t>(n);
    }
    return 0;
}
