#pragma once
// A member of the sonar's multicast group (239.0.0.1, port 6001 unless another is
// given), joined on loopback; for tests that run inside the private network namespace.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "sonar/trailer.h"

class GroupReceiver {
public:
    explicit GroupReceiver(uint16_t port = 6001) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // Room for a second's packets at full speed; as root past the system's limit.
        int size = 32 << 20;
        if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
        ip_mreq m{};
        m.imr_multiaddr.s_addr = inet_addr("239.0.0.1");
        m.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = ok_ && setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
    }
    ~GroupReceiver() {
        if (fd_ >= 0) close(fd_);
    }
    GroupReceiver(const GroupReceiver&) = delete;
    GroupReceiver& operator=(const GroupReceiver&) = delete;

    bool ok() const { return ok_; }

    // The next datagram; empty when none arrives within `timeout_ms`.
    std::vector<uint8_t> receive(int timeout_ms) {
        timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::vector<uint8_t> d(70000);
        const ssize_t n = recv(fd_, d.data(), d.size(), 0);
        d.resize(n > 0 ? std::size_t(n) : 0);
        return d;
    }

    // The next datagram's frame: the 17 + height x width bytes its header announces
    // (the whole datagram when it is shorter), without the trailer; the trailer, when
    // there is one, decoded into *trailer (*has_trailer says whether).
    std::vector<uint8_t> receive_frame(int timeout_ms, sonar::frame_trailer* trailer = nullptr,
                                       bool* has_trailer = nullptr) {
        std::vector<uint8_t> d = receive(timeout_ms);
        if (has_trailer) *has_trailer = false;
        if (d.size() < 17) return d;
        const std::size_t frame =
            17 + std::size_t(d[0] | d[1] << 8) * std::size_t(d[2] | d[3] << 8);
        if (frame >= d.size()) return d;
        const bool has = sonar::decode_trailer(d.data(), d.size(), frame, trailer);
        if (has_trailer) *has_trailer = has;
        d.resize(frame);
        return d;
    }

private:
    int fd_ = -1;
    bool ok_ = false;
};
