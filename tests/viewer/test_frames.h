#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/frame_header.h"
#include "sonar/trailer.h"

// A polar frame datagram: the 17 header bytes written little-endian by hand,
// then height x width image bytes set to fill.
inline std::vector<uint8_t> make_frame(uint16_t height, uint16_t width, float fi0, uint8_t fps,
                                       uint32_t max_val, uint16_t max_row, uint16_t max_col,
                                       uint8_t fill = 0) {
    std::vector<uint8_t> f(kHeaderBytes + std::size_t{height} * width, fill);
    uint32_t bits;
    std::memcpy(&bits, &fi0, 4);
    const uint8_t hdr[17] = {
        uint8_t(height), uint8_t(height >> 8), uint8_t(width), uint8_t(width >> 8),
        uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24),
        fps, uint8_t(max_val), uint8_t(max_val >> 8), uint8_t(max_val >> 16),
        uint8_t(max_val >> 24), uint8_t(max_row), uint8_t(max_row >> 8), uint8_t(max_col),
        uint8_t(max_col >> 8)};
    std::memcpy(f.data(), hdr, 17);
    return f;
}

// The trailer of the default configuration (25 directions from -50 degrees, 1000
// bins of 1.786 mm from -0.0818 m, linear scaling 0 to 24000).
inline sonar::frame_trailer default_config_trailer(uint64_t sequence = 0) {
    sonar::frame_trailer t;
    t.sequence = sequence;
    t.bin_m = 0.0017864583f;
    t.range0_m = -0.0817978f;
    t.sound_mps = 343.0f;
    t.beam_rate_hz = 192000.0f;
    t.env_sf = 2;
    t.pcm_length = 2000;
    t.angle0_deg = -50.0f;
    t.angle_step_deg = 100.0f / 24.0f;
    t.maxval = 24000;
    return t;
}

// The frame with `t` appended.
inline void append_trailer(std::vector<uint8_t>& frame, const sonar::frame_trailer& t) {
    const std::size_t end = frame.size();
    frame.resize(end + sonar::kTrailerBytes);
    sonar::encode_trailer(t, frame.data() + end);
}
