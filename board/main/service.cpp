/*
 * Paces periodic output, formats the frame rate line and sends service notifications as datagrams
 * to the socket named by NOTIFY_SOCKET. The notifier's open comes first; while there is no
 * descriptor, sending does nothing. After that, sent frames drive both the ready message and the
 * watchdog pings, so pings stop when frames stop.
 */
#include "main/service.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

bool status_pacer::due(clock::time_point now) {
    if (started_ && now < next_) return false;
    started_ = true;
    // Counted from this call and not from the missed deadline, so a late call is not followed by a
    // burst of due ones.
    next_ = now + every_;
    return true;
}

std::string format_frame_rate(float fps, float fps_max, bool whole_line) {
    char line[96];
    std::snprintf(line, sizeof line, "FPS: %3.2f   FPSmax: %3.2f%c", fps, fps_max,
                  whole_line ? '\n' : '\r');
    return line;
}

service_notifier::~service_notifier() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

// Decimal digits only, at most 2^63 - 1.
bool parse_u64(const char* s, uint64_t& out) {
    if (!*s) return false;
    uint64_t v = 0;
    for (const char* c = s; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        const uint64_t d = static_cast<uint64_t>(*c - '0');
        // Tests before multiplying, so v * 10 + d cannot pass INT64_MAX. With v =
        // 922337203685477580, d = 7 is accepted and d = 8 refused.
        if (v > (uint64_t{INT64_MAX} - d) / 10u) return false;
        v = v * 10u + d;
    }
    out = v;
    return true;
}

}  // namespace

bool service_notifier::open(const settings::EnvLookup& env, std::string& warning) {
    const char* path = settings::setting_value(env, "NOTIFY_SOCKET");
    if (!path) return true;
    const std::size_t n = std::strlen(path);
    // A lone "/" or "@" is refused, and the upper limit leaves room for the trailing NUL of a
    // path.
    if ((path[0] != '/' && path[0] != '@') || n < 2 || n >= sizeof addr_.sun_path) {
        warning = std::string("NOTIFY_SOCKET: \"") + path +
                  "\" is no socket address (an absolute path or @name): no notifications";
        return false;
    }
    addr_ = sockaddr_un{};
    addr_.sun_family = AF_UNIX;
    std::memcpy(addr_.sun_path, path, n);
    if (path[0] == '@') addr_.sun_path[0] = '\0';  // an abstract name: no trailing NUL
    // The length is part of an abstract name, so an extra NUL would address another socket. "@abc"
    // counts 4 bytes after the offset, "/run/x" counts 7.
    addr_len_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n + (path[0] == '@' ? 0 : 1));
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        warning = std::string("NOTIFY_SOCKET: cannot make a socket: ") + std::strerror(errno);
        return false;
    }
    const char* usec = settings::setting_value(env, "WATCHDOG_USEC");
    if (!usec) return true;
    const char* pid = settings::setting_value(env, "WATCHDOG_PID");
    uint64_t p = 0;
    if (pid && (!parse_u64(pid, p) || p != static_cast<uint64_t>(::getpid()))) return true;  // not ours
    uint64_t us = 0;
    if (!parse_u64(usec, us) || us == 0) {
        warning = std::string("WATCHDOG_USEC: \"") + usec + "\" is no period: no watchdog";
        // The descriptor stays open here: the other messages still go out, only without watchdog
        // pings.
        return false;
    }
    watchdog_ = std::chrono::microseconds(us);
    return true;
}

void service_notifier::send(const char* message) {
    if (fd_ < 0) return;
    const ssize_t r = ::sendto(fd_, message, std::strlen(message), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&addr_), addr_len_);
    // The first failure is kept; later ones do not overwrite it.
    if (r < 0 && send_error_.empty())
        send_error_ = std::string("NOTIFY_SOCKET: ") + message + " could not be sent: " + std::strerror(errno);
}

void service_notifier::frame_sent(clock::time_point now) {
    if (fd_ < 0) return;
    if (!ready_sent_) {
        send("READY=1");
        ready_sent_ = true;
    }
    if (watchdog_ == clock::duration::zero()) return;
    // Pings at half the period to leave a margin: with 10 s, a frame 4 s after the last ping sends
    // nothing, one at 5 s does.
    if (last_ping_ != clock::time_point{} && now - last_ping_ < watchdog_ / 2) return;
    send("WATCHDOG=1");
    last_ping_ = now;
}

void service_notifier::reloading() {
    send("RELOADING=1");
    // The next sent frame announces READY=1 again, which ends the reload.
    ready_sent_ = false;
}

void service_notifier::stopping() { send("STOPPING=1"); }
