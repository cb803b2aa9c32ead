/*
 * Receives UDP datagrams from a multicast group, over Winsock or POSIX sockets. open() creates the
 * socket, binds it, joins the group and sets a receive time-out; receive() and receive_from() then
 * wait for one datagram each, and discard_queued() throws away what is already waiting. The socket
 * lives in handle_ as a 64-bit number, with kNoSocket meaning none. open() does not look at a
 * handle already held, so close() has to come before a second open(). After a failed receive,
 * last_socket_error() must be read before another call changes it, and report_receive_failure()
 * tells a time-out from a real error.
 */
#include "core/frame_socket.h"

#ifdef _WIN32
// Winsock 2: winsock.h would give IP_ADD_MEMBERSHIP the value of Winsock 1.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

void say(const char* msg) { std::cerr << msg << std::endl; }

#ifdef _WIN32
using native_socket = SOCKET;
constexpr native_socket kInvalid = INVALID_SOCKET;

std::string describe(int err) {
    char text[512] = {0};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(err), 0, text, sizeof text, nullptr);
    // n is 0 when the system has no text for the code; the string is then empty and the number is
    // shown instead.
    std::string s(text, n);
    // System messages end in a full stop and a line break, which would split the one-line report.
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.'))
        s.pop_back();
    if (s.empty()) s = "Winsock error " + std::to_string(err);
    return s;
}
#else
using native_socket = int;
constexpr native_socket kInvalid = -1;

std::string describe(int err) { return std::strerror(err); }
#endif

// "what: description" on standard error, as perror writes it.
void report(const char* what, const std::string& description) {
    std::fprintf(stderr, "%s: %s\n", what, description.c_str());
    std::fflush(stderr);
}
void report(const char* what, int err) { report(what, describe(err)); }

native_socket to_native(uint64_t h) { return static_cast<native_socket>(h); }

}  // namespace

int last_socket_error() {
#ifdef _WIN32
    return WSAGetLastError();
#else
    return errno;
#endif
}

bool is_receive_timeout(int err) {
#ifdef _WIN32
    return err == WSAETIMEDOUT || err == WSAEWOULDBLOCK;
#else
    return err == EAGAIN || err == EWOULDBLOCK;
#endif
}

frame_socket::~frame_socket() { close(); }

// inet_addr() gives network order, while the other open() takes host order and converts back
// itself.
bool frame_socket::open() { return open(ntohl(inet_addr(kGroupAddress)), kGroupPort); }

bool frame_socket::open(uint32_t group_host_order, uint16_t port) {
    say("WSA Startup");
#ifdef _WIN32
    WSADATA wsa;
    const int started = WSAStartup(MAKEWORD(2, 2), &wsa);
    // WSAStartup returns its error code directly; WSAGetLastError cannot be relied on before
    // start-up has succeeded.
    if (started != 0) {
        report("WSAStartup", started);
        return false;
    }
    // Lets close() match this start-up with one WSACleanup, even if a later step of open() fails.
    started_ = true;
#endif
    // (POSIX sockets need no start-up; the step keeps its message.)

    say("Opening socket");
    const native_socket s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s == kInvalid) {
        report("socket", last_socket_error());
        return false;
    }
    // Stored before the remaining steps, so that after a failure in one of them close() or the
    // destructor still releases the socket.
    handle_ = static_cast<uint64_t>(s);

    say("Socket set to reuse port number");
    // Must be set before bind(), or a port that another program already listens on would be
    // refused.
    const int yes = 1;
    if (::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes) < 0) {
        report("Reusing ADDR failed", last_socket_error());
        return false;
    }

    say("Bind to socket");
    sockaddr_in local;
    std::memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0) {
        report("bind", last_socket_error());
        return false;
    }

    say("Socket set to join multicast group");
    ip_mreq mreq;
    std::memset(&mreq, 0, sizeof mreq);
    mreq.imr_multiaddr.s_addr = htonl(group_host_order);
    // Leaves the choice of network interface to the system.
    mreq.imr_interface.s_addr = htonl(INADDR_ANY);
    if (::setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&mreq),
                     sizeof mreq) < 0) {
        report("setsockopt", last_socket_error());
        return false;
    }

    say("Socket set to timeout if no data available");
#ifdef _WIN32
    // Winsock takes this time-out as a DWORD of milliseconds, not as a timeval.
    const DWORD timeout_ms = kReceiveTimeoutMs;
    (void)::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms),
                       sizeof timeout_ms);
#else
    timeval tv;
    // Split into seconds and microseconds: 1500 ms would become 1 s and 500000 us.
    tv.tv_sec = kReceiveTimeoutMs / 1000;
    tv.tv_usec = (kReceiveTimeoutMs % 1000) * 1000;
    (void)::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
#endif
    return true;
}

// Returns the datagram's length, which may be 0, or -1 on failure; running into the time-out also
// counts as a failure.
long frame_socket::receive(uint8_t* buf, std::size_t len) {
#ifdef _WIN32
    // Winsock takes the length as an int, so a large size_t is capped first; no UDP datagram
    // exceeds 65535 bytes.
    const int n = ::recvfrom(to_native(handle_), reinterpret_cast<char*>(buf),
                             static_cast<int>(len > 65535 ? 65535 : len), 0, nullptr, nullptr);
    return n == SOCKET_ERROR ? -1 : n;
#else
    return static_cast<long>(::recvfrom(to_native(handle_), buf, len, 0, nullptr, nullptr));
#endif
}

long frame_socket::receive_from(uint8_t* buf, std::size_t len, uint32_t* src_ip,
                                uint16_t* src_port) {
    sockaddr_in from;
    std::memset(&from, 0, sizeof from);
#ifdef _WIN32
    int from_len = sizeof from;
    const int got = ::recvfrom(to_native(handle_), reinterpret_cast<char*>(buf),
                               static_cast<int>(len > 65535 ? 65535 : len), 0,
                               reinterpret_cast<sockaddr*>(&from), &from_len);
    const long n = got == SOCKET_ERROR ? -1 : got;
#else
    socklen_t from_len = sizeof from;
    const long n = static_cast<long>(
        ::recvfrom(to_native(handle_), buf, len, 0, reinterpret_cast<sockaddr*>(&from), &from_len));
#endif
    // On failure the caller's address and port keep their old values.
    if (n >= 0) {
        *src_ip = ntohl(from.sin_addr.s_addr);
        *src_port = ntohs(from.sin_port);
    }
    return n;
}

// Returns how many datagrams were thrown away, at most 100000, without waiting for new ones.
unsigned long frame_socket::discard_queued() {
    if (handle_ == kNoSocket) return 0;
    unsigned long n = 0;
    // Larger than any IPv4 UDP payload (65507 bytes), so Winsock does not fail with a
    // message-too-long error and end the loop early.
    char buf[65536];
    // Bounded: a sender faster than this loop cannot keep it here.
    for (; n < 100000; ++n) {
#ifdef _WIN32
        // Winsock has no MSG_DONTWAIT, so a select() with zero time-out checks first that a read
        // would not wait.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(to_native(handle_), &readable);
        timeval none{0, 0};
        if (::select(0, &readable, nullptr, nullptr, &none) != 1) break;
        if (::recvfrom(to_native(handle_), buf, sizeof buf, 0, nullptr, nullptr) == SOCKET_ERROR) break;
#else
        pollfd p{to_native(handle_), POLLIN, 0};
        if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLIN)) break;
        // poll() can announce a datagram that the system then drops, for instance for a bad
        // checksum; MSG_DONTWAIT keeps the read from waiting out the receive time-out.
        if (::recvfrom(to_native(handle_), buf, sizeof buf, MSG_DONTWAIT, nullptr, nullptr) < 0) break;
#endif
    }
    return n;
}

// Can be called repeatedly, and after a failed open(): the handle and the start-up are each
// released once, the socket before WSACleanup.
void frame_socket::close() {
    if (handle_ != kNoSocket) {
#ifdef _WIN32
        ::closesocket(to_native(handle_));
#else
        ::close(to_native(handle_));
#endif
        handle_ = kNoSocket;
    }
#ifdef _WIN32
    if (started_) WSACleanup();
#endif
    started_ = false;
}

// Takes the code as an argument because the output calls below could change errno.
void report_receive_failure(int err) {
    if (is_receive_timeout(err)) {
        // The time-out reads the same on both systems: the text of EAGAIN.
        report("recvfrom: timed out", std::strerror(EAGAIN));
        return;
    }
    report("recvfrom: other error: code ", err);
    // Errors other than a time-out also put their bare code on standard output, apart from the
    // text on standard error.
    std::printf("%d\r\n", err);
    std::fflush(stdout);
}
