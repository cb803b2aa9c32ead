#pragma once
// The service manager's end of the notify protocol, for tests: an AF_UNIX datagram
// socket bound at a path (or an abstract name, "@name"), whose messages are read
// one datagram at a time.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

class NotifySocket {
public:
    explicit NotifySocket(const std::string& address) : address_(address) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        if (fd_ < 0 || address.size() >= sizeof a.sun_path) return;
        std::memcpy(a.sun_path, address.data(), address.size());
        const bool abstract = address[0] == '@';
        if (abstract) a.sun_path[0] = '\0';
        const socklen_t len =
            socklen_t(offsetof(sockaddr_un, sun_path) + address.size() + (abstract ? 0 : 1));
        if (!abstract) ::unlink(address.c_str());
        ok_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&a), len) == 0;
    }
    ~NotifySocket() {
        if (fd_ >= 0) ::close(fd_);
        if (ok_ && address_[0] != '@') ::unlink(address_.c_str());
    }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    bool ok() const { return ok_; }
    // The next datagram's text, or empty when none came within timeout_ms.
    std::string receive(int timeout_ms) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) != 1) return "";
        char buf[4096];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, std::size_t(n)) : std::string();
    }

private:
    std::string address_;
    int fd_ = -1;
    bool ok_ = false;
};
