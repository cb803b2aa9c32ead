#include "core/frame_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace {

void say(const char* msg) { std::cerr << msg << std::endl; }

}  // namespace

frame_socket::~frame_socket() { close(); }

bool frame_socket::open() { return open(ntohl(inet_addr(kGroupAddress)), kGroupPort); }

bool frame_socket::open(uint32_t group_host_order, uint16_t port) {
    // POSIX sockets need no start-up; the step keeps its message.
    say("WSA Startup");

    say("Opening socket");
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd_ < 0) {
        std::perror("socket");
        return false;
    }

    say("Socket set to reuse port number");
    const int yes = 1;
    if (::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) < 0) {
        std::perror("Reusing ADDR failed");
        return false;
    }

    say("Bind to socket");
    sockaddr_in local;
    std::memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0) {
        std::perror("bind");
        return false;
    }

    say("Socket set to join multicast group");
    ip_mreq mreq;
    std::memset(&mreq, 0, sizeof mreq);
    mreq.imr_multiaddr.s_addr = htonl(group_host_order);
    mreq.imr_interface.s_addr = htonl(INADDR_ANY);
    if (::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) < 0) {
        std::perror("setsockopt");
        return false;
    }

    say("Socket set to timeout if no data available");
    timeval tv;
    tv.tv_sec = kReceiveTimeoutMs / 1000;
    tv.tv_usec = (kReceiveTimeoutMs % 1000) * 1000;
    (void)::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return true;
}

ssize_t frame_socket::receive(uint8_t* buf, std::size_t len) {
    return ::recvfrom(fd_, buf, len, 0, nullptr, nullptr);
}

ssize_t frame_socket::receive_from(uint8_t* buf, std::size_t len, uint32_t* src_ip,
                                   uint16_t* src_port) {
    sockaddr_in from;
    std::memset(&from, 0, sizeof from);
    socklen_t from_len = sizeof from;
    const ssize_t n =
        ::recvfrom(fd_, buf, len, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n >= 0) {
        *src_ip = ntohl(from.sin_addr.s_addr);
        *src_port = ntohs(from.sin_port);
    }
    return n;
}

void frame_socket::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void report_receive_failure(int err) {
    errno = err;
    if (err == EAGAIN || err == EWOULDBLOCK) {
        std::perror("recvfrom: timed out");
    } else {
        std::perror("recvfrom: other error: code ");
        std::printf("%d\r\n", err);
        std::fflush(stdout);
    }
}
