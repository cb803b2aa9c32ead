/*
 * Runs an echoweb process under a steady stream of frames and measures how it copes. run() starts
 * the server and learns its port from its stdout, then one thread sends stamped frames to the
 * group while each reading client blocks in a thread of its own and the stalled clients leave
 * their sockets unread. The atomic counting flag opens the measured window for sender and readers
 * alike, while the main thread samples the server through /proc. Teardown goes sender, clients,
 * server, and only then is the log read. feed() does the sending alone, with the same load_frame()
 * and stamp().
 */
#include "web_load.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "../support/private_netns.h"
#include "sonar/protocol.h"
#include "sonar/trailer.h"

namespace web_load {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using clock = std::chrono::steady_clock;

uint64_t realtime_ns() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// The server process. out is the read end of its stdout, which run() holds open until the process
// has ended; log_path is the temporary file that takes its stderr, and run() removes it.
struct child {
    pid_t pid = -1;
    int out = -1;
    std::string log_path;
};

bool start_server(const options& opt, child& c, int& port, std::string& err) {
    char tmpl[] = "/tmp/echoweb-load-XXXXXX";
    const int logfd = mkstemp(tmpl);
    if (logfd < 0) {
        err = "mkstemp";
        return false;
    }
    c.log_path = tmpl;
    int pipefd[2];
    if (pipe(pipefd) != 0) {
        err = "pipe";
        return false;
    }
    const std::string stall = std::to_string(opt.stall_timeout_s);
    c.pid = fork();
    if (c.pid == 0) {
        dup2(pipefd[1], 1);
        dup2(logfd, 2);
        close(pipefd[0]);
        execl(opt.echoweb.c_str(), opt.echoweb.c_str(), "--listen", "127.0.0.1:0", "--stall-timeout",
              stall.c_str(), "--max-clients", "64", static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit skips the exit handlers and stdio buffers that the
        // child copied from the parent.
        _exit(127);
    }
    // The parent must drop its copy of the write end, or a server that dies early would never show
    // as end of file and the loop below would wait out its 10 s.
    close(pipefd[1]);
    close(logfd);
    c.out = pipefd[0];
    std::string line;
    const auto until = clock::now() + std::chrono::seconds(10);
    while (line.find('\n') == std::string::npos && clock::now() < until) {
        pollfd p{c.out, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buf[256];
            const ssize_t n = read(c.out, buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, std::size_t(n));
        }
    }
    const std::string prefix = "http://127.0.0.1:";
    const std::size_t at = line.find(prefix);
    port = at == std::string::npos ? 0 : std::atoi(line.c_str() + at + prefix.size());
    if (port <= 0) {
        err = "no URL from echoweb: " + line;
        return false;
    }
    return true;
}

// The server's CPU time (s): its run time from the scheduler, in nanoseconds
// (echoweb runs on one thread), else user + system time in clock ticks.
double cpu_of(pid_t pid) {
    {
        std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
        unsigned long long ns = 0;
        if (sched >> ns) return double(ns) * 1e-9;
    }
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself hold spaces or parentheses, so fields
    // are counted from the last ')'. Skipping it and a space leaves field 3 first; 14 is user time
    // and 15 system time. 250 ticks at 100 a second make 2.5 s.
    const std::size_t close_paren = s.rfind(')');
    if (close_paren == std::string::npos) return 0.0;
    std::istringstream rest(s.substr(close_paren + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
        if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// The server's resident size (KiB).
long rss_of(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    // No such process, or a status without the line, as for a process that has exited but not been
    // waited for.
    return -1;
}

// One reading client: counts the messages while `counting` is set.
struct reader {
    // Declared before ws so that it is destroyed after it: the stream's socket depends on this
    // context.
    asio::io_context io;
    std::unique_ptr<websocket::stream<tcp::socket>> ws;
    std::atomic<uint64_t> got{0};
    std::thread thread;
};

bool open_reader(reader& r, int port, std::string& err) {
    try {
        r.ws = std::make_unique<websocket::stream<tcp::socket>>(r.io);
        r.ws->next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), uint16_t(port)));
        const std::string host = "127.0.0.1:" + std::to_string(port);
        // The Origin has to match the Host, port included, or the server refuses /frames with 403.
        r.ws->set_option(websocket::stream_base::decorator([host](websocket::request_type& req) {
            req.set(beast::http::field::origin, "http://" + host);
        }));
        r.ws->handshake(host, "/frames");
    } catch (const std::exception& e) {
        err = std::string("client handshake: ") + e.what();
        return false;
    }
    return true;
}

// A client that completes the upgrade and then reads nothing more.
int open_stalled(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // A frame has 25000 image bytes, so a buffer this small soon fills and the server's sends back
    // up. It is set before connect() because the TCP window scale is settled in the handshake.
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const std::string req = "GET /frames HTTP/1.1\r\nHost: " + host +
                            "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: http://" +
                            host + "\r\n\r\n";
    if (send(fd, req.data(), req.size(), 0) != ssize_t(req.size())) {
        close(fd);
        return -1;
    }
    // The response's header, byte by byte, so that no frame is read with it.
    std::string head;
    char ch;
    while (head.find("\r\n\r\n") == std::string::npos && recv(fd, &ch, 1, 0) == 1) head += ch;
    if (head.rfind("HTTP/1.1 101", 0) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether the server has ended a stalled client's connection: after reading what
// is buffered, the socket reports its end (EOF or reset).
bool connection_ended(int fd) {
    // Reading here ends the stall, so run() calls this only after the measured window. An end of
    // file or a reset counts as ended, while EAGAIN only means nothing has arrived yet. A server
    // that keeps sending gives false after 10 s.
    char buf[65536];
    const auto until = clock::now() + std::chrono::seconds(10);
    while (clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) return true;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return true;
    }
    return false;
}

sockaddr_in group_address() {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = inet_addr(sonar::kGroupAddress);
    to.sin_port = htons(sonar::kGroupPort);
    return to;
}

constexpr int kHeight = 25, kWidth = 1000;

}  // namespace

std::vector<uint8_t> load_frame(int fps) {
    std::vector<uint8_t> frame(sonar::kHeaderBytes + kHeight * kWidth + sonar::kTrailerBytes);
    sonar::packet_write_fixed(frame.data(), kHeight, kWidth, -50.0f, uint32_t(fps));
    sonar::packet_write_peak(frame.data(), 16918, 5, 355);
    for (int i = 0; i < kHeight * kWidth; ++i) frame[sonar::kHeaderBytes + i] = uint8_t((i * 7) % 200);
    sonar::frame_trailer t;
    t.bin_m = 0.0017864583f;
    t.range0_m = -0.0817978f;
    t.angle0_deg = -50.0f;
    // 25 rows have 24 steps between them, so the angles run from -50 to -50 + 24 * (100 / 24) = 50
    // degrees.
    t.angle_step_deg = 100.0f / 24.0f;
    t.maxval = 24000;
    sonar::encode_trailer(t, frame.data() + sonar::kHeaderBytes + kHeight * kWidth);
    return frame;
}

// Rewrites the sequence number and time in the trailer of a frame from load_frame(), leaving the
// image as it is. The time is taken here, so call it right before the send, or the wait counts as
// latency.
void stamp(std::vector<uint8_t>& frame, uint64_t sequence) {
    sonar::encode_trailer_frame(frame.data() + sonar::kHeaderBytes + kHeight * kWidth, sequence,
                                realtime_ns());
}

void feed(int fps, uint64_t frames) {
    const int tx = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in to = group_address();
    std::vector<uint8_t> frame = load_frame(fps);
    // Whole nanoseconds: 30 a second gives 33333333. fps must be at least 1, as 0 would divide by
    // zero. next advances by this period and not from the current time, so a late wake-up does not
    // slow the rate.
    const auto period = std::chrono::nanoseconds(1000000000 / fps);
    auto next = clock::now();
    for (uint64_t seq = 0; seq < frames; ++seq) {
        stamp(frame, seq);
        sendto(tx, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        next += period;
        std::this_thread::sleep_until(next);
    }
    close(tx);
}

result run(const options& opt) {
    result res;
    if (!only_loopback_interfaces()) {
        res.error = "runs only inside scripts/netns";
        return res;
    }
    child server;
    int port = 0;
    if (!start_server(opt, server, port, res.error)) return res;

    std::atomic<bool> sending{true}, counting{false};
    std::atomic<uint64_t> sent_counted{0};
    const int tx = socket(AF_INET, SOCK_DGRAM, 0);
    std::thread sender([&] {
        sockaddr_in to = group_address();
        std::vector<uint8_t> frame = load_frame(opt.fps);
        const auto period = std::chrono::nanoseconds(1000000000 / opt.fps);
        auto next = clock::now();
        for (uint64_t seq = 0; sending; ++seq) {
            stamp(frame, seq);
            sendto(tx, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            if (counting) ++sent_counted;
            next += period;
            std::this_thread::sleep_until(next);
        }
    });

    // Held by pointer because each thread keeps a reference to its reader, which must stay put
    // when the vector grows.
    std::vector<std::unique_ptr<reader>> readers;
    for (int i = 0; i < opt.clients && res.error.empty(); ++i) {
        readers.push_back(std::make_unique<reader>());
        reader& r = *readers.back();
        if (!open_reader(r, port, res.error)) break;
        r.thread = std::thread([&r, &counting] {
            beast::flat_buffer b;
            try {
                for (;;) {
                    r.ws->read(b);
                    // read() appends to the buffer, so without this it would grow by a frame each
                    // time.
                    b.consume(b.size());
                    if (counting) ++r.got;
                }
            } catch (const std::exception&) {
            }
        });
    }
    std::vector<int> stalled;
    for (int i = 0; i < opt.stalled && res.error.empty(); ++i) {
        const int fd = open_stalled(port);
        if (fd < 0) res.error = "the stalled client's upgrade failed";
        stalled.push_back(fd);
    }

    if (res.error.empty()) {
        std::this_thread::sleep_for(std::chrono::duration<double>(opt.warmup_s));
        const double cpu0 = cpu_of(server.pid);
        const auto t0 = clock::now();
        counting = true;
        const auto end = t0 + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(opt.seconds));
        // Samples at the start and then once a second; the last wait is cut at end. 2.5 s gives
        // samples at 0, 1 and 2 s, and 60 s gives 60.
        for (auto next = t0; next < end;) {
            res.rss_kib.push_back(rss_of(server.pid));
            next += std::chrono::seconds(1);
            std::this_thread::sleep_until(std::min(next, end));
        }
        counting = false;
        res.wall_s = std::chrono::duration<double>(clock::now() - t0).count();
        res.cpu_s = cpu_of(server.pid) - cpu0;
        res.frames_sent = sent_counted;
        // Frames in flight when counting changes may be counted on one side only, so got and sent
        // can differ by a few without any loss.
        for (auto& r : readers) res.frames_got.push_back(r->got);
        for (int fd : stalled)
            if (fd >= 0 && connection_ended(fd)) ++res.stalled_dropped;
        res.ok = true;
    }

    sending = false;
    sender.join();
    close(tx);
    for (auto& r : readers) {
        // The reader's thread is blocked in read() on this stream, so the socket is shut down
        // beneath it; the read then throws and the thread ends, which lets join() return.
        if (r->ws) ::shutdown(r->ws->next_layer().native_handle(), SHUT_RDWR);
        if (r->thread.joinable()) r->thread.join();
    }
    for (int fd : stalled)
        if (fd >= 0) close(fd);
    kill(server.pid, SIGTERM);
    int status = 0;
    // Waiting for the exit first means that the log read below is complete.
    waitpid(server.pid, &status, 0);
    close(server.out);
    std::ifstream log(server.log_path);
    res.server_log.assign((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    std::remove(server.log_path.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // A bad exit fails the run even when the measurements succeeded, but an earlier error text
        // is kept.
        res.ok = false;
        if (res.error.empty()) res.error = "echoweb did not exit 0 on SIGTERM";
    }
    return res;
}

}  // namespace web_load
