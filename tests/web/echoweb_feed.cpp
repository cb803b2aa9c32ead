// Test utility: puts frames onto the group at a steady rate, each stamped with the
// time it was sent (capture_ns), for echoweb's latency benchmark.
//   echoweb_feed FPS FRAMES
#include <cstdio>
#include <cstdlib>

#include "../support/private_netns.h"
#include "web_load.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: echoweb_feed FPS FRAMES\n");
        return 2;
    }
    if (!only_loopback_interfaces()) {
        std::fprintf(stderr, "echoweb_feed: runs only inside scripts/netns\n");
        return 2;
    }
    const int fps = std::atoi(argv[1]);
    const long frames = std::atol(argv[2]);
    if (fps < 1 || fps > 1000 || frames < 1) return 2;
    web_load::feed(fps, static_cast<uint64_t>(frames));
    return 0;
}
