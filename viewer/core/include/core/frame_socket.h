#pragma once
#include <cstddef>
#include <cstdint>

#include "sonar/protocol.h"

// The viewer's receiving socket: UDP, bound to the group's port on any address,
// member of the group on the default interface, 3000 ms receive time-out. The
// group is 239.0.0.1 and the port 6001 unless open() is given others.
// BSD sockets on Linux, Winsock 2 on Windows; both behave and report alike.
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
    // on standard error as "<step's text>: <the system's description>" and open()
    // returns false; a failing time-out is ignored.
    bool open();
    // The same for another group (its address as a number, first part in the top
    // byte) and port.
    bool open(uint32_t group_host_order, uint16_t port);

    // One datagram into buf (at most len bytes): its length, or -1 on failure,
    // the cause then in last_socket_error().
    long receive(uint8_t* buf, std::size_t len);
    // The same, with the sender's address and port (host byte order).
    long receive_from(uint8_t* buf, std::size_t len, uint32_t* src_ip, uint16_t* src_port);

    // Reads and drops the datagrams already queued, without waiting: their number.
    unsigned long discard_queued();

    // Closes the socket and, on Windows, ends this socket's use of Winsock.
    void close();

private:
    // A socket handle fits in 64 bits on both systems (an int fd, a Winsock SOCKET).
    static constexpr uint64_t kNoSocket = ~uint64_t{0};
    uint64_t handle_ = kNoSocket;
    bool started_ = false;  // Winsock started by open()
};

// The code of the last failed socket call on this thread: errno on Linux,
// WSAGetLastError() on Windows.
int last_socket_error();

// Whether a failed receive's code means the 3000 ms passed without a datagram
// (EAGAIN/EWOULDBLOCK on Linux, WSAETIMEDOUT/WSAEWOULDBLOCK on Windows).
bool is_receive_timeout(int err);

// Reports a failed receive, alike on both systems: for the time-out
// "recvfrom: timed out: Resource temporarily unavailable" on standard error;
// otherwise "recvfrom: other error: code : <description>" on standard error and
// the code on standard output as "%d\r\n".
void report_receive_failure(int err);
