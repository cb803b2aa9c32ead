#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/frame_header.h"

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
