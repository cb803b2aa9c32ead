#pragma once
// echoweb's server: one thread, Boost.Asio. It receives the board's datagrams
// (or reads a frame log), serves the page and sends every datagram unchanged, as
// one binary WebSocket message, to every client of /frames.
//
// Limits that keep it safe to leave running:
//   - at most max_clients WebSocket clients; the next gets 503;
//   - a request's header at most 8 KiB and no body, read within request_timeout;
//     at most max_pending connections that have not become a WebSocket (the oldest
//     is closed to make room, so a flood of idle connections cannot lock others
//     out);
//   - every client has a send queue of queue_frames frames: when it is full the
//     oldest frame not yet being written is dropped; a client whose write has not
//     finished for stall_timeout is disconnected. Frames are shared between the
//     clients, so memory is bounded by the clients times the queue;
//   - a client's own WebSocket message (anything but the protocol's control
//     frames) closes its connection: the stream only flows one way.
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

#include <boost/asio/ip/tcp.hpp>

namespace echoweb {

struct server_options {
    boost::asio::ip::tcp::endpoint listen{boost::asio::ip::make_address_v4("127.0.0.1"), 8080};
    uint32_t group_host_order = 0xEF000001u;  // 239.0.0.1
    uint16_t port = 6001;
    std::string replay_path;  // a frame log to serve instead of the group
    int max_clients = 32;
    std::size_t queue_frames = 8;
    std::chrono::milliseconds stall_timeout{5000};
    std::chrono::milliseconds request_timeout{10000};
    int max_pending = 64;
};

// Runs until SIGINT or SIGTERM. Prints the URL to open on `out` once it listens,
// and its reports on `log`. Returns 0 after a signal, 1 when it cannot start.
int run_server(const server_options& opt, std::ostream& out, std::ostream& log);

}  // namespace echoweb
