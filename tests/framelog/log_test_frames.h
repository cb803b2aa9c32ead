#pragma once
// Frames for the frame-log tests: a polar frame (test_frames.h) with the version 1
// trailer written after its image, field by field, little-endian.
#include <cstdint>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "framelog/pcap_log.h"
#include "test_frames.h"

// The addresses of a board's datagram to the group: 127.0.0.1:40000 to 239.0.0.1:6001.
inline datagram_addr board_to_group() {
    datagram_addr a;
    a.src_ip = 0x7f000001;
    a.src_port = 40000;
    a.dst_ip = 0xef000001;
    a.dst_port = 6001;
    return a;
}

// A log at `path` of one small frame (2 x 3, its bytes 7) received at each of `times`,
// in nanoseconds, in that order: for the tests of odd clocks.
inline bool write_log_at_times(const std::string& path, const std::vector<uint64_t>& times) {
    log_writer w;
    if (!w.create(path, nullptr)) return false;
    const std::vector<uint8_t> f = make_frame(2, 3, 0.0f, 10, 0, 0, 0, 7);
    for (uint64_t t : times)
        if (!w.write(t, board_to_group(), f.data(), f.size())) return false;
    return w.close();
}

struct trailer_values {
    uint64_t sequence = 0;
    uint64_t capture_ns = 1767170000123456789ull;
    float bin_m = 0.0017866f, range0_m = -0.0521f, sound_mps = 343.0f, beam_rate_hz = 192000.0f;
    uint32_t env_sf = 2, pcm_length = 2000;
    float angle0_deg = -50.0f, angle_step_deg = 4.1666667f;
    uint32_t minval = 0, maxval = 24000;
    float Y0 = 0, V0 = 0, treshold = 0;
    uint16_t trailer_bytes = 76;
    uint8_t flags = 0;
    // pcm_length, angle0_deg and angle_step_deg as the board derives them from the
    // frame's header (width x env_sf, fi0, -2 fi0 / (height - 1)): a trailer that
    // agrees with its header. False keeps the values above as given.
    bool from_header = true;
};

inline void put_le(std::vector<uint8_t>& v, uint64_t x, int bytes) {
    for (int i = 0; i < bytes; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
inline void put_lef(std::vector<uint8_t>& v, float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    put_le(v, b, 4);
}

inline std::vector<uint8_t> with_trailer(std::vector<uint8_t> f, trailer_values t) {
    const std::size_t start = f.size();
    if (t.from_header && f.size() >= 17) {
        const uint16_t height = uint16_t(f[0] | f[1] << 8), width = uint16_t(f[2] | f[3] << 8);
        float fi0;
        std::memcpy(&fi0, f.data() + 4, 4);  // little-endian hosts only, as the tests run
        t.pcm_length = uint32_t(width) * t.env_sf;
        t.angle0_deg = fi0;
        t.angle_step_deg = height > 1 ? -2.0f * fi0 / float(height - 1) : 0.0f;
    }
    f.insert(f.end(), {'S', 'N', 'R', 'T', 1, t.flags});
    put_le(f, t.trailer_bytes, 2);
    put_le(f, t.sequence, 8);
    put_le(f, t.capture_ns, 8);
    put_lef(f, t.bin_m);
    put_lef(f, t.range0_m);
    put_lef(f, t.sound_mps);
    put_lef(f, t.beam_rate_hz);
    put_le(f, t.env_sf, 4);
    put_le(f, t.pcm_length, 4);
    put_lef(f, t.angle0_deg);
    put_lef(f, t.angle_step_deg);
    put_le(f, t.minval, 4);
    put_le(f, t.maxval, 4);
    put_lef(f, t.Y0);
    put_lef(f, t.V0);
    put_lef(f, t.treshold);
    while (f.size() - start < t.trailer_bytes) f.push_back(0);
    return f;
}
