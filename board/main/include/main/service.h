#pragma once
// The board program as a system service: the frame-rate line paced for a journal,
// and the service manager's notifications (ready, watchdog, reloading, stopping).
//
// Notifications follow the service manager's notify protocol: each is one datagram
// of "NAME=VALUE" lines sent to the AF_UNIX socket named by NOTIFY_SOCKET (a path, or
// an abstract name written with a leading "@"). WATCHDOG_USEC gives the watchdog's
// period in microseconds (for this process only when WATCHDOG_PID, if set, is ours).
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "settings/env_settings.h"

// When the frame-rate line is due on a stream that is not a terminal: at the first
// frame, then at most once every `every` seconds.
class status_pacer {
public:
    using clock = std::chrono::steady_clock;
    explicit status_pacer(uint32_t every_seconds) : every_(std::chrono::seconds(every_seconds)) {}
    bool due(clock::time_point now);

private:
    clock::duration every_;
    bool started_ = false;
    clock::time_point next_{};
};

// "FPS: 29.97   FPSmax: 512.00" and the end: "\r" alone (each line overwrites the one
// before on a terminal) or "\n" (a whole line, for a journal or a log file).
std::string format_frame_rate(float fps, float fps_max, bool whole_line);

class service_notifier {
public:
    using clock = std::chrono::steady_clock;
    service_notifier() = default;
    service_notifier(const service_notifier&) = delete;
    service_notifier& operator=(const service_notifier&) = delete;
    ~service_notifier();

    // Takes NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID from `env`. Without
    // NOTIFY_SOCKET nothing is sent. A value that cannot be used leaves that part
    // off, with `warning` set to say why (the program runs on: false only then).
    bool open(const settings::EnvLookup& env, std::string& warning);
    bool enabled() const { return fd_ >= 0; }
    // The watchdog's period; zero when there is none.
    clock::duration watchdog_period() const { return watchdog_; }

    // A frame has left. The first one after open() or reloading() sends READY=1; while
    // a watchdog is set, WATCHDOG=1 goes out at most once every half period, so
    // frames that stop leaving let it run out.
    void frame_sent(clock::time_point now);
    // A reload began (SIGHUP): RELOADING=1; READY=1 follows with the next frame.
    void reloading();
    // STOPPING=1: the program is shutting down.
    void stopping();

    // The first failure to send, said once on the log stream by the caller.
    const std::string& send_error() const { return send_error_; }

private:
    void send(const char* message);

    int fd_ = -1;
    sockaddr_un addr_{};
    socklen_t addr_len_ = 0;
    clock::duration watchdog_{0};
    bool ready_sent_ = false;
    clock::time_point last_ping_{};
    std::string send_error_;
};
