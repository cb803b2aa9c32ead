#pragma once
// The wire format between sonarray and echoscope: where the frames go, and the
// polar frame packet's 17-byte header. Header-only, standard library only, so that
// the board, the viewer and every tool read and write the same bytes.
//
// A polar frame packet is one UDP datagram: the header below, then height rows of
// width image bytes, row r at offset 17 + r x width (byte c of row r: range bin c of
// direction r). All multi-byte fields are little-endian; the header is packed, so
// max_val sits at the odd offset 9.
//
//   offset  size  field    wire type        content
//   0       2     height   16-bit           directions (rows), low 16 bits
//   2       2     width    16-bit           range bins per row, low 16 bits
//   4       4     fi0      IEEE-754 single  steering angle of row 0, degrees
//   8       1     fps      unsigned 8-bit   configured chirps per second, modulo 256
//   9       4     max_val  unsigned 32-bit  envelope value of the frame's strongest echo
//   13      2     max_row  unsigned 16-bit  its direction (row)
//   15      2     max_col  unsigned 16-bit  its range bin (column)
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sonar {

// Where the board sends and the viewer listens: an IPv4 multicast group and port.
constexpr const char* kGroupAddress = "239.0.0.1";
constexpr uint16_t kGroupPort = 6001;

// The largest UDP payload one IPv4 datagram can carry: the longest packet.
constexpr std::size_t kMaxDatagramBytes = 65507;

constexpr std::size_t kHeaderBytes = 17;
constexpr std::size_t kOffsetHeight = 0;
constexpr std::size_t kOffsetWidth = 2;
constexpr std::size_t kOffsetFi0 = 4;
constexpr std::size_t kOffsetFps = 8;
constexpr std::size_t kOffsetMaxVal = 9;
constexpr std::size_t kOffsetMaxRow = 13;
constexpr std::size_t kOffsetMaxCol = 15;
constexpr std::size_t kOffsetImage = kHeaderBytes;

// Byte-wise little-endian access, independent of the host's byte order and of
// alignment. put_le16 writes the low 16 bits of v.
inline void put_le16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put_le32(uint8_t* p, uint32_t v) {
    put_le16(p, v);
    put_le16(p + 2, v >> 16);
}
inline uint16_t get_le16(const uint8_t* p) {
    return static_cast<uint16_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8);
}
inline uint32_t get_le32(const uint8_t* p) {
    return uint32_t{get_le16(p)} | uint32_t{get_le16(p + 2)} << 16;
}
// A float travels as its IEEE-754 bit pattern.
inline void put_f32(uint8_t* p, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    put_le32(p, bits);
}
inline float get_f32(const uint8_t* p) {
    const uint32_t bits = get_le32(p);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// The header decoded into plain integers and one float. height and width are read as
// unsigned 16-bit: the board's values are far below 32768, where the signed and the
// unsigned readings agree.
struct packet_header_t {
    uint16_t height = 0;
    uint16_t width = 0;
    float fi0 = 0.0f;
    uint8_t fps = 0;
    uint32_t max_val = 0;
    uint16_t max_row = 0;
    uint16_t max_col = 0;
};

// Decodes the 17 header bytes at buf (the caller guarantees they are readable).
inline packet_header_t read_header(const uint8_t* buf) {
    packet_header_t h;
    h.height = get_le16(buf + kOffsetHeight);
    h.width = get_le16(buf + kOffsetWidth);
    h.fi0 = get_f32(buf + kOffsetFi0);
    h.fps = buf[kOffsetFps];
    h.max_val = get_le32(buf + kOffsetMaxVal);
    h.max_row = get_le16(buf + kOffsetMaxRow);
    h.max_col = get_le16(buf + kOffsetMaxCol);
    return h;
}

// The fields fixed for a start-up cycle: the low 16 bits of height and width, fi0,
// and cps modulo 256 as fps.
inline void packet_write_fixed(uint8_t* packet, uint32_t height, uint32_t width, float fi0,
                               uint32_t cps) {
    put_le16(packet + kOffsetHeight, height);
    put_le16(packet + kOffsetWidth, width);
    put_f32(packet + kOffsetFi0, fi0);
    packet[kOffsetFps] = static_cast<uint8_t>(cps);
}

// The frame's strongest echo, rewritten for every frame.
inline void packet_write_peak(uint8_t* packet, uint32_t max_val, uint16_t max_row,
                              uint16_t max_col) {
    put_le32(packet + kOffsetMaxVal, max_val);
    put_le16(packet + kOffsetMaxRow, max_row);
    put_le16(packet + kOffsetMaxCol, max_col);
}
inline void packet_read_peak(const uint8_t* packet, uint32_t* max_val, uint16_t* max_row,
                             uint16_t* max_col) {
    *max_val = get_le32(packet + kOffsetMaxVal);
    *max_row = get_le16(packet + kOffsetMaxRow);
    *max_col = get_le16(packet + kOffsetMaxCol);
}

}  // namespace sonar
