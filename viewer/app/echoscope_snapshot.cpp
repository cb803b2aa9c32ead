// echoscope-snapshot [--frames N] [--out FILE.png]
// Joins the sonar's multicast group, draws N frames exactly as echoscope does
// (sector and marker, no camera) and writes the last picture as PNG.
// Exit 0 when the picture is written; 1 when the socket cannot be set up, no
// frame came for 3000 ms, or the file cannot be written; 2 for bad arguments.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "core/frame_header.h"
#include "core/frame_socket.h"
#include "core/viewer.h"

namespace {

int usage() {
    std::cerr << "usage: echoscope-snapshot [--frames N] [--out FILE.png]" << std::endl;
    return 2;
}

bool parse_count(const char* s, unsigned long* out) {
    if (!s || !*s || *s == '-' || *s == '+') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long v = std::strtoul(s, &end, 10);
    if (errno != 0 || *end != '\0' || v == 0) return false;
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
    std::string out = "snapshot.png";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--frames" && i + 1 < argc) {
            if (!parse_count(argv[++i], &frames)) return usage();
        } else if (a == "--out" && i + 1 < argc) {
            out = argv[++i];
            if (out.empty()) return usage();
        } else {
            return usage();
        }
    }

    frame_socket sock;
    if (!sock.open()) return 1;

    static viewer_state state;
    set_callback_state(&state);
    std::vector<uint8_t> rx_buf(kRxBufferBytes);
    unsigned long shown = 0;
    while (shown < frames) {
        const long n = sock.receive(rx_buf.data(), rx_buf.size());
        if (n < 0) {
            report_receive_failure(last_socket_error());
            if (shown > 0 && write_png(out, state.shown_image))
                std::cerr << "Wrote " << out << " from frame " << shown << " of " << frames
                          << std::endl;
            return 1;
        }
        if (process_frame(state, rx_buf.data(), static_cast<std::size_t>(n), nullptr, std::cerr)
                .shown)
            ++shown;
    }
    if (!write_png(out, state.shown_image)) return 1;
    std::cerr << "Wrote " << out << " after " << shown << " frames" << std::endl;
    return 0;
}
