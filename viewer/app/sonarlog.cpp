// sonarlog: records the sonar's frames into a pcap frame log, plays a log back
// onto the group, and summarises or tabulates a log.
//   sonarlog record FILE [--frames N] [--seconds S] [--force] [--group A] [--port P]
//   sonarlog play FILE [--speed X] [--loop] [--group A] [--port P]
//   sonarlog info FILE
//   sonarlog csv FILE
//   sonarlog [COMMAND] --help | --version
// Exit 0 on success; 1 when the file cannot be used (or held records that are not
// frames, reported on standard error, the good ones still used); 2 for bad arguments
// (an unknown option, a file name that starts with '-', an existing FILE to record
// into without --force), refused before any file or socket is touched.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "core/frame_socket.h"
#include "core/options.h"
#include "framelog/log_frames.h"
#include "framelog/log_scan.h"
#include "framelog/pcap_log.h"
#include "sonar/endpoint.h"

namespace {

volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

void catch_stop_signals() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: a blocked call returns at once
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

void print_usage(std::ostream& out) {
    out << "usage: sonarlog record FILE [--frames N] [--seconds S] [--force] [--group A] [--port P]\n"
           "       sonarlog play FILE [--speed X] [--loop] [--group A] [--port P]\n"
           "       sonarlog info FILE\n"
           "       sonarlog csv FILE\n"
           "record: the group's frames into a new frame log (pcap) until N frames, S seconds\n"
           "        or Ctrl-C; an existing FILE is replaced only with --force\n"
           "play:   a log onto the group with its recorded spacing (--speed 0: at once;\n"
           "        --loop: again and again)\n"
           "info:   frames, duration, geometry, frames lost, mean rate\n"
           "csv:    one line per frame: time_s,sequence,row,bin,value,range_m,angle_deg\n"
           "The group is "
        << kGroupAddress << ", port " << kGroupPort
        << " unless given. --help and --version answer and end." << std::endl;
}

int usage() {
    print_usage(std::cerr);
    return 2;
}

bool bad_arg(const std::string& what) {
    std::cerr << "sonarlog: " << what << std::endl;
    return false;
}

struct options {
    std::string command, file;
    unsigned long long frames = 0;  // 0: no limit
    double seconds = 0;             // 0: no limit
    double speed = 1.0;
    bool loop = false;
    bool force = false;  // record: replace an existing file
    uint32_t group = 0;
    uint16_t port = kGroupPort;
};

bool parse_number(const char* s, double lo, double hi, double* out) {
    if (!s || !*s) return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(s, &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < lo || v > hi) return false;
    *out = v;
    return true;
}

bool parse_options(int argc, char** argv, options* o) {
    if (argc < 2) return bad_arg("a command is needed");
    o->command = argv[1];
    const bool rec = o->command == "record", play = o->command == "play";
    if (!rec && !play && o->command != "info" && o->command != "csv")
        return bad_arg((o->command.compare(0, 1, "-") == 0 ? "unknown option '" : "unknown command '") +
                       o->command + "'");
    if (argc < 3) return bad_arg(o->command + " needs a FILE");
    o->file = argv[2];
    std::string why;
    if (!file_name_ok(o->file, why)) return bad_arg(why);
    sonar::parse_multicast_group(kGroupAddress, o->group, why);
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        double x = 0;
        if (rec && a == "--frames") {
            if (!parse_number(v, 1, 1e15, &x) || x != std::floor(x))
                return bad_arg("--frames takes a whole number of frames, at least 1");
            o->frames = static_cast<unsigned long long>(x);
            ++i;
        } else if (rec && a == "--seconds") {
            if (!parse_number(v, 0.001, 1e9, &x)) return bad_arg("--seconds takes a positive number");
            o->seconds = x;
            ++i;
        } else if (play && a == "--speed") {
            if (!parse_number(v, 0, 1000, &x) || (x > 0 && x < 0.01))
                return bad_arg("--speed takes 0 (as fast as possible) or a number from 0.01 to 1000");
            o->speed = x;
            ++i;
        } else if (play && a == "--loop") {
            o->loop = true;
        } else if (rec && a == "--force") {
            o->force = true;
        } else if ((rec || play) && a == "--group") {
            std::string why = "--group needs an address";
            if (!v || !sonar::parse_multicast_group(v, o->group, why)) return bad_arg("--group: " + why);
            ++i;
        } else if ((rec || play) && a == "--port") {
            std::string why = "--port needs a number";
            if (!v || !sonar::parse_port(v, o->port, why)) return bad_arg("--port: " + why);
            ++i;
        } else {
            return bad_arg("unknown option '" + a + "' for " + o->command);
        }
    }
    struct stat st;
    if (rec && !o->force && ::lstat(o->file.c_str(), &st) == 0)
        return bad_arg(o->file + " exists: record never replaces a log unless given --force");
    return true;
}

std::string ip_text(uint32_t ip) {
    in_addr a;
    a.s_addr = htonl(ip);
    char buf[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &a, buf, sizeof buf) ? buf : "?";
}

double mono_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

uint64_t wall_ns() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

// The one-line progress on standard error, redrawn at most five times a second.
class progress {
public:
    explicit progress(const char* verb, const std::string& file) : verb_(verb), file_(file) {}
    void show(uint64_t frames, uint64_t bytes, bool final_line = false) {
        const double now = mono_seconds();
        if (!final_line && now - last_ < 0.2) return;
        last_ = now;
        const double t = now - start_;
        // A rate over less than half a second says nothing (the first frame of a
        // play goes at once: thousands of frames a second).
        char rate[32] = "-- frames/s";
        if (t >= 0.5) std::snprintf(rate, sizeof rate, "%.1f frames/s", double(frames) / t);
        std::fprintf(stderr, "\r%s %s: %llu frames, %.1f s, %s, %.1f MB   ", verb_,
                     file_.c_str(), static_cast<unsigned long long>(frames), t, rate,
                     double(bytes) / 1e6);
        if (final_line) std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    double elapsed() const { return mono_seconds() - start_; }

private:
    const char* verb_;
    std::string file_;
    double start_ = mono_seconds();
    double last_ = -1;
};

// --- record ---------------------------------------------------------------------

// A socket of its own on the group: reused address, room for a second of frames at
// 30 a second (past the system's limit where the rights allow, so that a busy
// machine does not drop frames), kernel time stamps and the count of datagrams the
// system dropped. -1 (and why, on standard error) when it cannot be had.
int open_group_socket(uint32_t group, uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        std::perror("sonarlog: socket");
        return -1;
    }
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    int rcvbuf = 8 << 20;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &rcvbuf, sizeof rcvbuf) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &yes, sizeof yes);
    setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &yes, sizeof yes);  // datagrams the system dropped
    sockaddr_in local;
    std::memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0) {
        std::perror("sonarlog: bind");
        ::close(fd);
        return -1;
    }
    ip_mreq mreq;
    std::memset(&mreq, 0, sizeof mreq);
    mreq.imr_multiaddr.s_addr = htonl(group);
    mreq.imr_interface.s_addr = htonl(INADDR_ANY);
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) < 0) {
        std::perror("sonarlog: joining the group");
        ::close(fd);
        return -1;
    }
    return fd;
}

// A datagram as received: its length, the kernel's time stamp (the wall clock
// where there is none), its sender, and whether the buffer cut it short.
struct stamped_datagram {
    std::size_t len = 0;
    uint64_t time_ns = 0;
    sockaddr_in from;
    bool truncated = false;
};

enum class receive_status { datagram, none, failed };

// The next waiting datagram into buf, without blocking; *dropped_total follows the
// system's count of the datagrams it dropped.
receive_status receive_stamped(int fd, std::vector<uint8_t>& buf, stamped_datagram* d,
                               uint32_t* dropped_total) {
    std::memset(&d->from, 0, sizeof d->from);
    iovec iov{buf.data(), buf.size()};
    alignas(cmsghdr) char control[256];
    msghdr msg;
    std::memset(&msg, 0, sizeof msg);
    msg.msg_name = &d->from;
    msg.msg_namelen = sizeof d->from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
    if (n < 0)
        return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ? receive_status::none
                                                                          : receive_status::failed;
    uint64_t t = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec ts;
            std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
            t = uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
        } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
            std::memcpy(dropped_total, CMSG_DATA(c), sizeof *dropped_total);
        }
    d->len = std::size_t(n);
    d->time_ns = t ? t : wall_ns();
    d->truncated = (msg.msg_flags & MSG_TRUNC) != 0;
    return receive_status::datagram;
}

// How long to wait for the next datagram: a fifth of a second, or what is left of
// the recording's seconds.
int poll_wait_ms(const options& o, const progress& bar) {
    if (o.seconds <= 0) return 200;
    const double left = o.seconds - bar.elapsed();
    return std::max(1, std::min(200, int(std::ceil(left * 1000))));
}

// What a recording counts beside the log's own frames.
struct record_counts {
    uint64_t not_frames = 0;
    uint32_t dropped_total = 0;  // by the system, since the socket opened
};

// The group's frames into the log until the frames, the seconds or a signal end it;
// 1 when receiving or writing failed.
int record_frames(int fd, const options& o, log_writer& log, record_counts& counts) {
    std::vector<uint8_t> buf(65536);
    progress bar("recording", o.file);
    int rc = 0;
    while (!g_stop) {
        if (o.frames && log.records() >= o.frames) break;
        if (o.seconds > 0 && bar.elapsed() >= o.seconds) break;
        bar.show(log.records(), log.bytes());
        pollfd pfd{fd, POLLIN, 0};
        const int pr = ::poll(&pfd, 1, poll_wait_ms(o, bar));
        if (pr < 0 && errno == EINTR) continue;
        if (pr <= 0) continue;

        stamped_datagram d;
        const receive_status got = receive_stamped(fd, buf, &d, &counts.dropped_total);
        if (got == receive_status::none) continue;
        if (got == receive_status::failed) {
            std::perror("\nsonarlog: recvmsg");
            rc = 1;
            break;
        }
        log_frame f;
        if (d.truncated || !decode_log_frame(buf.data(), d.len, d.time_ns, &f, nullptr)) {
            ++counts.not_frames;
            continue;
        }
        datagram_addr a;
        a.src_ip = ntohl(d.from.sin_addr.s_addr);
        a.src_port = ntohs(d.from.sin_port);
        a.dst_ip = o.group;
        a.dst_port = o.port;
        if (!log.write(d.time_ns, a, buf.data(), d.len)) {
            std::cerr << "\nsonarlog: " << o.file << ": "
                      << std::strerror(log.error() ? log.error() : errno)
                      << ": recording stopped; the file holds the frames before it" << std::endl;
            rc = 1;
            break;
        }
    }
    bar.show(log.records(), log.bytes(), true);
    return rc;
}

int record(const options& o) {
    const int fd = open_group_socket(o.group, o.port);
    if (fd < 0) return 1;
    log_writer log;
    std::string err;
    // Without --force the file is made anew (one that appeared since the command
    // line was checked is refused all the same).
    if (!(o.force ? log.create(o.file, &err) : log.create_new(o.file, &err))) {
        std::cerr << "sonarlog: " << err << std::endl;
        ::close(fd);
        return 1;
    }
    catch_stop_signals();
    std::cerr << "sonarlog: recording " << ip_text(o.group) << ":" << o.port << " to " << o.file
              << " (Ctrl-C ends)" << std::endl;

    record_counts counts;
    int rc = record_frames(fd, o, log, counts);
    ::close(fd);
    const uint64_t frames = log.records(), bytes = log.bytes();
    if (!log.close()) {
        std::cerr << "sonarlog: " << o.file << ": could not be finished: "
                  << std::strerror(log.error() ? log.error() : errno) << std::endl;
        rc = 1;
    }
    if (counts.dropped_total)
        std::cerr << "sonarlog: the system dropped " << counts.dropped_total
                  << " datagrams (receive buffer full): the log misses them" << std::endl;
    if (counts.not_frames)
        std::cerr << "sonarlog: " << counts.not_frames
                  << " datagrams that are not frames were left out" << std::endl;
    std::cerr << "sonarlog: " << frames << " frames, " << bytes << " bytes in " << o.file << std::endl;
    return rc;
}

// --- reading a whole log ----------------------------------------------------------

// Calls each(record, frame) for every frame of the log; reports what is not a frame
// or cut short on standard error. Returns 0 when the whole file was good, else 1.
int for_each_frame(log_reader& in, const std::function<bool(const log_record&, const log_frame&)>& each,
                   bool report = true) {
    int rc = 0;
    uint64_t bad = 0;
    std::string end_why;
    const log_reader::status end = scan_log_frames(
        in, each,
        [&](const std::string& why) {
            if (++bad <= 10 && report) std::cerr << "sonarlog: " << in.path() << ": " << why << std::endl;
            rc = 1;
        },
        &end_why);
    if (end != log_reader::status::end) {
        if (report)
            std::cerr << "sonarlog: " << in.path() << ": " << end_why
                      << (end == log_reader::status::truncated ? " (the frames before it are used)" : "")
                      << std::endl;
        rc = 1;
    }
    if (bad > 10 && report)
        std::cerr << "sonarlog: " << in.path() << ": " << bad << " records are not frames" << std::endl;
    return rc;
}

int open_log(log_reader& in, const std::string& file) {
    std::string err;
    if (!in.open(file, &err)) {
        std::cerr << "sonarlog: " << err << std::endl;
        return 1;
    }
    return 0;
}

int info(const options& o) {
    log_reader in;
    if (open_log(in, o.file)) return 1;
    log_summary sum;
    const int rc = for_each_frame(in, [&](const log_record&, const log_frame& f) {
        sum.add(f);
        return true;
    });
    sum.print(std::cout, o.file);
    std::cout.flush();
    return rc;
}

int csv(const options& o) {
    log_reader in;
    if (open_log(in, o.file)) return 1;
    std::cout << csv_columns() << "\n";
    bool first = true;
    uint64_t t0 = 0;
    const int rc = for_each_frame(in, [&](const log_record&, const log_frame& f) {
        if (first) t0 = f.time_ns;
        first = false;
        std::cout << csv_line(f, t0) << "\n";
        return true;
    });
    std::cout.flush();
    return rc;
}

// --- play -----------------------------------------------------------------------

// Sleeps until the monotonic time t (seconds), a second at a time so that Ctrl-C
// answers and the conversion stays small.
void sleep_until(double t) {
    for (;;) {
        const double now = mono_seconds();
        if (!(t > now) || g_stop) return;
        const double until = std::min(t, now + 1.0);
        timespec ts;
        ts.tv_sec = static_cast<time_t>(until);
        ts.tv_nsec = static_cast<long>((until - double(ts.tv_sec)) * 1e9);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    }
}

int play(const options& o) {
    log_reader in;
    if (open_log(in, o.file)) return 1;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        std::perror("sonarlog: socket");
        return 1;
    }
    const unsigned char ttl = 1, loop = 1;  // as the board sends: this network only
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    sockaddr_in to;
    std::memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(o.group);
    to.sin_port = htons(o.port);

    catch_stop_signals();
    std::cerr << "sonarlog: playing " << o.file << " to " << ip_text(o.group) << ":" << o.port
              << (o.speed == 0 ? " as fast as possible" : "")
              << (o.loop ? ", again and again" : "") << " (Ctrl-C ends)" << std::endl;
    progress bar("playing", o.file);
    uint64_t sent = 0, bytes = 0, send_failed = 0;
    int rc = 0;
    long rewind_to = -1;
    // The frames go out with their recorded spacing, but never more than
    // kMaxPlayGapNs apart, and at once after one stamped earlier (a clock that was
    // set meanwhile, a log of several sessions): said once.
    constexpr uint64_t kMaxPlayGapNs = 1000000000u;
    double due = mono_seconds();  // when the next frame goes out
    double mean_gap = 0;          // between the passes of --loop: the mean spacing
    bool said_gap = false;
    for (int pass = 0;; ++pass) {
        bool first = true;
        uint64_t prev_ns = 0, frames = 0, spacing_ns = 0;
        const int pass_rc = for_each_frame(in, [&](const log_record& r, const log_frame& f) {
            uint64_t gap = 0;
            if (first) {
                if (rewind_to < 0) rewind_to = r.offset;
                gap = pass > 0 ? static_cast<uint64_t>(mean_gap * 1e9) : 0;
            } else {
                const bool back = f.time_ns < prev_ns;
                gap = back ? 0 : f.time_ns - prev_ns;
                if ((back || gap > kMaxPlayGapNs) && !said_gap) {
                    said_gap = true;
                    char what[96];
                    std::snprintf(what, sizeof what, back ? "is stamped %.3f s before" : "comes %.3f s after",
                                  double(back ? prev_ns - f.time_ns : gap) / 1e9);
                    std::cerr << "\nsonarlog: " << o.file << ": frame " << (frames + 1) << " "
                              << what << " the frame before it: such gaps are played as at most 1 s"
                              << std::endl;
                }
                gap = std::min(gap, kMaxPlayGapNs);
                spacing_ns += gap;
            }
            first = false;
            ++frames;
            prev_ns = f.time_ns;
            if (o.speed > 0) {
                due += double(gap) / 1e9 / o.speed;
                sleep_until(due);
            }
            if (g_stop) return false;
            if (::sendto(fd, r.payload, r.len, 0, reinterpret_cast<const sockaddr*>(&to),
                         sizeof to) < 0) {
                if (++send_failed <= 3) std::perror("\nsonarlog: sendto");
            } else {
                ++sent;
                bytes += r.len;
            }
            bar.show(sent, bytes);
            return true;
        }, rc == 0);
        if (pass_rc) rc = 1;
        if (g_stop || !o.loop || frames == 0 || rewind_to < 0) break;
        if (frames > 1) mean_gap = double(spacing_ns) / 1e9 / double(frames - 1);
        if (!in.seek(rewind_to, 0)) {
            std::cerr << "\nsonarlog: " << o.file << ": cannot go back to its start" << std::endl;
            rc = 1;
            break;
        }
    }
    bar.show(sent, bytes, true);
    ::close(fd);
    if (send_failed) {
        std::cerr << "sonarlog: " << send_failed << " frames could not be sent" << std::endl;
        rc = 1;
    }
    std::cerr << "sonarlog: " << sent << " frames sent" << std::endl;
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    options o;
    // --help and --version answer wherever they stand: nothing is recorded, played
    // or read.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            print_usage(std::cout);
            return 0;
        }
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--version") == 0) {
            std::cout << "sonarlog " << SONAR_VERSION << std::endl;
            return 0;
        }
    if (!parse_options(argc, argv, &o)) return usage();
    if (o.command == "record") return record(o);
    if (o.command == "play") return play(o);
    if (o.command == "info") return info(o);
    return csv(o);
}
