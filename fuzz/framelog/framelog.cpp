// A frame log as a file: the reader (sonarlog info and csv: the summary and a line
// per frame) and the replay player with every key it takes, stepping its clock
// through the log's gaps. The input is the whole file (pcap or pcapng), held in
// memory (memfd) and opened by its /proc path, as a file on disk would be.
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "framelog/log_frames.h"
#include "framelog/log_player.h"
#include "framelog/pcap_log.h"

namespace {

class null_buffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
};

// Every key of the replay: space, the arrows, [ and ], Home and End (X11 and
// Windows codes), and keys it does not take.
const int kKeys[] = {' ', 0xff51, 0xff53, '[', ']', 0xff50, 0xff57, 0x250000, 0x270000,
                     0x240000, 0x230000, 'q', 0xff52};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static null_buffer sink;
    static std::ostream log(&sink);
    const int fd = memfd_create("log", 0);
    if (fd < 0) return 0;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) break;
        done += std::size_t(n);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    // sonarlog info and csv.
    log_reader in;
    if (in.open(path, nullptr)) {
        log_summary sum;
        uint64_t t0 = 0;
        bool first = true;
        for (int k = 0; k < 10000; ++k) {
            log_record r;
            const log_reader::status s = in.next(&r, nullptr);
            if (s == log_reader::status::end || s == log_reader::status::truncated ||
                s == log_reader::status::error)
                break;
            log_frame f;
            if (s != log_reader::status::record || !decode_log_frame(r.payload, r.len, r.time_ns, &f, nullptr))
                continue;
            f.src_ip = r.addr.src_ip;
            f.src_port = r.addr.src_port;
            sum.add(f);
            if (first) t0 = f.time_ns;
            first = false;
            (void)csv_line(f, t0);
        }
        sum.print(log, path);
    }

    // The replay, every key in turn between frames; its clock goes on by the
    // waits it asks for (at most a second each).
    log_player p;
    if (p.open(path, log, nullptr)) {
        std::vector<uint8_t> buf(65536);
        auto now = log_player::clock::time_point() + std::chrono::hours(1);
        for (int k = 0; k < 200; ++k) {
            std::size_t n = 0;
            frame_origin from;
            log_player::clock::duration wait{};
            const frame_source::status s = p.next_at(now, buf.data(), buf.size(), &n, &from, &wait);
            if (s == frame_source::status::end) break;
            now += wait > log_player::clock::duration::zero() ? wait : std::chrono::milliseconds(1);
            if (k % 3 == 2) p.key(kKeys[(k / 3) % (sizeof kKeys / sizeof kKeys[0])]);
            if (k % 40 == 39) p.go_to(double(k) * 0.37 - 5.0);
            (void)p.readout();
            (void)p.position_s();
        }
    }
    ::close(fd);
    return 0;
}
