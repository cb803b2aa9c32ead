#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "sonar/protocol.h"

// The viewer's receiving socket: UDP, bound to the group's port on any address,
// member of the group on the default interface, 3000 ms receive time-out. The
// group is 239.0.0.1 and the port 6001 unless open() is given others.
using sonar::kGroupAddress;
using sonar::kGroupPort;
constexpr int kReceiveTimeoutMs = 3000;

class frame_socket {
public:
    frame_socket() = default;
    ~frame_socket();
    frame_socket(const frame_socket&) = delete;
    frame_socket& operator=(const frame_socket&) = delete;

    // The start-up steps, each announced on the log stream (standard error,
    // flushed) before it acts: "WSA Startup", "Opening socket", "Socket set to
    // reuse port number", "Bind to socket", "Socket set to join multicast group",
    // "Socket set to timeout if no data available". A failing step is reported
    // through perror and open() returns false; a failing time-out is ignored.
    bool open();
    // The same for another group (its address as a number, first part in the top
    // byte) and port.
    bool open(uint32_t group_host_order, uint16_t port);

    // One datagram into buf (at most len bytes); -1 on failure with errno kept.
    ssize_t receive(uint8_t* buf, std::size_t len);
    // The same, with the sender's address and port (host byte order).
    ssize_t receive_from(uint8_t* buf, std::size_t len, uint32_t* src_ip, uint16_t* src_port);

    void close();

private:
    int fd_ = -1;
};

// Reports a failed receive: "recvfrom: timed out" through perror for the time-out,
// otherwise "recvfrom: other error: code " through perror and the code on
// standard output as "%d\r\n".
void report_receive_failure(int err);
