// echoscope-snapshot [--frames N] [--out FILE.png] [--bare] [--timeout SECONDS] [--group A]
//                    [--port P] [--help]
// Joins the sonar's multicast group, draws N frames exactly as echoscope does
// (sector, overlay and marker, no camera; --bare leaves the overlay out) and writes the last picture as PNG.
// Exit 0 when the picture is written; 1 when the socket cannot be set up, no
// datagram came for 3000 ms, no drawable frame came for SECONDS (3 by default;
// datagrams that cannot be drawn do not count), or the file cannot be written;
// 2 for bad arguments.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "core/frame_header.h"
#include "core/frame_socket.h"
#include "core/options.h"
#include "core/viewer.h"

namespace {

// A whole number of frames, at least 1, digits only.
bool parse_count(const std::string& s, unsigned long* out) {
    if (s.empty() || s[0] == '-' || s[0] == '+') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long v = std::strtoul(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v == 0) return false;
    *out = v;
    return true;
}

// Seconds above 0, at most an hour.
bool parse_seconds(const char* s, double* out) {
    if (!s || !*s) return false;
    char* end = nullptr;
    const double v = std::strtod(s, &end);
    if (*end != '\0' || !(v > 0.0 && v <= 3600.0)) return false;
    *out = v;
    return true;
}

bool write_png(const std::string& path, const cv::Mat& picture) {
    bool ok = false;
    try {
        ok = cv::imwrite(path, picture);
    } catch (const cv::Exception& e) {
        std::cerr << e.what() << std::endl;
    }
    if (!ok) std::cerr << "Could not write " << path << std::endl;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long frames = 30;
    double timeout_s = 3.0;
    std::string out = "snapshot.png";
    listen_options listen;
    option_parser options("echoscope-snapshot",
                          "Draws N frames as echoscope does (no camera, no window) and writes the\n"
                          "last picture as PNG.");
    options.value("--frames", "N", "frames to draw (default 30)",
                  [&frames](const std::string& v, std::string& why) {
                      why = "\"" + v + "\" is not a whole number of frames, at least 1";
                      return parse_count(v, &frames);
                  });
    options.value("--out", "FILE.png", "the picture to write (default snapshot.png)",
                  [&out](const std::string& v, std::string& why) {
                      out = v;
                      return file_name_ok(v, why);
                  });
    options.value("--timeout", "SECONDS",
                  "give up after this long without a drawable frame (default 3)",
                  [&timeout_s](const std::string& v, std::string& why) {
                      why = "\"" + v + "\" is not a number of seconds above 0, at most 3600";
                      return parse_seconds(v.c_str(), &timeout_s);
                  });
    bool bare = false;
    options.flag("--bare", "draw the picture without the measuring overlay", &bare);
    add_listen_options(options, listen);
    const int refused = parse_or_exit_code(options, argc, argv);
    if (refused >= 0) return refused;

    frame_socket sock;
    if (!sock.open(listen.group_host_order, listen.port)) return 1;

    static viewer_state state;
    state.overlay_on = !bare;
    std::vector<uint8_t> rx_buf(kRxBufferBytes);
    unsigned long shown = 0;
    using clock = std::chrono::steady_clock;
    const auto timeout = std::chrono::duration_cast<clock::duration>(
        std::chrono::duration<double>(timeout_s));
    clock::time_point last_drawn = clock::now();
    auto write_partial = [&] {
        if (shown > 0 && write_png(out, state.shown_image))
            std::cerr << "Wrote " << out << " from frame " << shown << " of " << frames
                      << std::endl;
    };
    while (shown < frames) {
        frame_origin from;
        const long n = sock.receive_from(rx_buf.data(), rx_buf.size(), &from.src_ip, &from.src_port);
        if (n < 0) {
            report_receive_failure(last_socket_error());
            write_partial();
            return 1;
        }
        const auto now = clock::now();
        // One board's frames, as echoscope shows them when two send.
        if (process_frame(state, from, rx_buf.data(), static_cast<std::size_t>(n), nullptr, std::cerr,
                          now)
                .shown) {
            ++shown;
            last_drawn = now;
        } else if (now - last_drawn >= timeout) {
            std::cerr << "echoscope-snapshot: no drawable frame for " << timeout_s << " s ("
                      << state.drops.dropped() << " datagrams dropped)" << std::endl;
            write_partial();
            return 1;
        }
    }
    if (!write_png(out, state.shown_image)) return 1;
    std::cerr << "Wrote " << out << " after " << shown << " frames" << std::endl;
    return 0;
}
