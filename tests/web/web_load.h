#pragma once
// A load on echoweb: the server started as a child on a free loopback port, a
// sender putting frames onto the group at a steady rate (each stamped with the
// time it was sent), N WebSocket clients that read every message and K clients
// that complete the upgrade and never read. The server's CPU time and resident
// size are read from /proc. Only inside the private network namespace.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace web_load {

struct options {
    std::string echoweb;    // the program
    int clients = 20;
    int stalled = 1;
    double seconds = 60.0;  // the measured run
    double warmup_s = 3.0;  // before it: clients connected, frames flowing
    int fps = 30;
    int stall_timeout_s = 5;
};

struct result {
    bool ok = false;
    std::string error;
    uint64_t frames_sent = 0;             // during the measured run
    std::vector<uint64_t> frames_got;     // per reading client, during the run
    double cpu_s = 0.0;                   // the server's CPU time in the run
    double wall_s = 0.0;
    std::vector<long> rss_kib;            // the server's resident size, once a second
    int stalled_dropped = 0;              // stalled clients whose connection the server ended
    std::string server_log;
};

result run(const options& opt);

// The sender's frame: the default geometry (25 x 1000, -50 degrees) and a
// version-1 trailer; stamp() writes its sequence and the time of sending.
std::vector<uint8_t> load_frame(int fps);
void stamp(std::vector<uint8_t>& frame, uint64_t sequence);

// Sends `frames` frames onto the group at fps, each stamped as it goes.
void feed(int fps, uint64_t frames);

}  // namespace web_load
