#pragma once
#include <cstddef>
#include <cstdint>

// The polar frame packet: a 17-byte packed little-endian header followed by
// height x width image bytes, row r at offset 17 + r x width.
//
//   offset 0  int16   height   directions (rows)
//   offset 2  int16   width    range bins per row
//   offset 4  float   fi0      steering angle of row 0, degrees
//   offset 8  uint8   fps      configured chirps per second, modulo 256
//   offset 9  uint32  max_val  envelope value of the frame's strongest echo
//   offset 13 uint16  max_row  its direction
//   offset 15 uint16  max_col  its range bin
#pragma pack(push, 1)
struct packet_header_t {
    int16_t height;
    int16_t width;
    float fi0;
    uint8_t fps;
    uint32_t max_val;
    uint16_t max_row;
    uint16_t max_col;
};
#pragma pack(pop)
static_assert(sizeof(packet_header_t) == 17, "the header is packed to 17 bytes");

constexpr std::size_t kPacketHeaderBytes = 17;
constexpr std::size_t kPacketOffsetMaxVal = 9;
constexpr std::size_t kPacketOffsetMaxRow = 13;
constexpr std::size_t kPacketOffsetMaxCol = 15;

// Byte-wise little-endian access, independent of the host's byte order and
// alignment (the header's max_val sits at the odd offset 9).
void packet_write_fixed(uint8_t* packet, uint32_t height, uint32_t width, float fi0, uint32_t cps);
void packet_write_peak(uint8_t* packet, uint32_t max_val, uint16_t max_row, uint16_t max_col);
void packet_read_peak(const uint8_t* packet, uint32_t* max_val, uint16_t* max_row,
                      uint16_t* max_col);
