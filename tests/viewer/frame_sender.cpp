// Test utility: sends crafted polar frame datagrams to 239.0.0.1:6001.
//   frame_sender [--height H] [--width W] [--fi0 F] [--fps N] [--interval-ms MS] ITEM...
// ITEM: frames:N (N frames, MS apart), short (a frame 100 bytes shorter than its
// header announces), zero-height (a header with height 0), undrawable:MS (for MS
// milliseconds, a zero-height datagram every 20 ms), pause:MS, random:MS
// (for MS milliseconds, a datagram every 5 ms from a fixed seed: random bytes of
// random length, headers with random geometry cut at a random length, and whole
// frames of random geometry, NaN and 0 angles among them).
// It refuses to run where any interface but the loopback exists, so it only ever
// sends inside the private network namespace (scripts/netns).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "../support/private_netns.h"
#include "core/frame_socket.h"
#include "test_frames.h"

namespace {

// A test scene: a faint range gradient, a bright arc at two thirds of the range
// and a bright spot at the peak, which the header names.
std::vector<uint8_t> scene(uint16_t height, uint16_t width, float fi0, uint8_t fps) {
    const uint16_t peak_row = static_cast<uint16_t>(height / 3);
    const uint16_t peak_col = static_cast<uint16_t>(width / 2);
    auto f = make_frame(height, width, fi0, fps, 123456, peak_row, peak_col);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            int v = 20 + 60 * c / width;
            if (std::abs(c - 2 * width / 3) < std::max(1, width / 100)) v = 170;
            if (std::abs(r - peak_row) <= 1 && std::abs(c - peak_col) < std::max(2, width / 50))
                v = 255;
            f[17 + static_cast<std::size_t>(r) * width + c] = static_cast<uint8_t>(v);
        }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    uint16_t height = 25, width = 1000;
    float fi0 = -50.0f;
    int fps = 30, interval_ms = 40;
    std::vector<std::string> items;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : "0"; };
        if (a == "--height") height = static_cast<uint16_t>(std::atoi(next()));
        else if (a == "--width") width = static_cast<uint16_t>(std::atoi(next()));
        else if (a == "--fi0") fi0 = std::strtof(next(), nullptr);
        else if (a == "--fps") fps = std::atoi(next());
        else if (a == "--interval-ms") interval_ms = std::atoi(next());
        else items.push_back(a);
    }
    if (!only_loopback_interfaces()) {
        std::fprintf(stderr, "frame_sender: runs only inside scripts/netns\n");
        return 2;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        std::perror("socket");
        return 1;
    }
    sockaddr_in to;
    std::memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = inet_addr(kGroupAddress);
    to.sin_port = htons(kGroupPort);
    auto send = [&](const uint8_t* p, std::size_t n) {
        if (sendto(fd, p, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
            std::perror("sendto");
    };

    const auto frame = scene(height, width, fi0, static_cast<uint8_t>(fps));
    int sent = 0;
    for (const std::string& it : items) {
        if (it.rfind("frames:", 0) == 0) {
            const int n = std::atoi(it.c_str() + 7);
            for (int k = 0; k < n; ++k) {
                send(frame.data(), frame.size());
                ++sent;
                std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
            }
        } else if (it == "short") {
            send(frame.data(), frame.size() > 117 ? frame.size() - 100 : 17);
        } else if (it == "zero-height") {
            const auto z = make_frame(0, width, fi0, static_cast<uint8_t>(fps), 1, 0, 0);
            send(z.data(), z.size());
        } else if (it.rfind("undrawable:", 0) == 0) {
            const auto z = make_frame(0, width, fi0, static_cast<uint8_t>(fps), 1, 0, 0);
            const auto end = std::chrono::steady_clock::now() +
                             std::chrono::milliseconds(std::atoi(it.c_str() + 11));
            while (std::chrono::steady_clock::now() < end) {
                send(z.data(), z.size());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        } else if (it.rfind("random:", 0) == 0) {
            std::mt19937 rng(20261231);
            std::vector<uint8_t> d(65507);
            const int n = std::atoi(it.c_str() + 7) / 5;
            for (int k = 0; k < n; ++k) {
                for (auto& b : d) b = static_cast<uint8_t>(rng());
                std::size_t len = rng() % (d.size() + 1);
                if (k % 3 != 0) {
                    // A plausible header: small geometry, an angle that may be 0 or NaN.
                    const uint16_t h = static_cast<uint16_t>(rng() % 70), w = static_cast<uint16_t>(rng() % 1200);
                    const float angles[] = {-50.0f, 45.0f, 0.0f, std::nanf(""), -90.0f, 1e30f};
                    const auto hdr = make_frame(h, w, angles[rng() % 6], static_cast<uint8_t>(rng()),
                                                static_cast<uint32_t>(rng()), static_cast<uint16_t>(rng()),
                                                static_cast<uint16_t>(rng()));
                    std::memcpy(d.data(), hdr.data(), 17);
                    const std::size_t whole = 17 + std::size_t(h) * w;
                    len = (k % 3 == 2 && whole <= d.size()) ? whole : std::min(len, whole);
                }
                send(d.data(), len);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        } else if (it.rfind("pause:", 0) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(it.c_str() + 6)));
        } else {
            std::fprintf(stderr, "frame_sender: unknown item %s\n", it.c_str());
            return 2;
        }
    }
    std::fprintf(stderr, "frame_sender: %d frames sent\n", sent);
    close(fd);
    return 0;
}
