/*
 * Stores and loads header fields one byte at a time, low byte first. The fixed fields take bytes 0
 * to 8 and the peak bytes 9 to 16, so writing one group leaves the other intact.
 */
#include "src/packet_header.h"

#include <cstring>

namespace {
void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}
// Widened before shifting, so get32 can move a high half of 0x8000 or more up 16 bits without
// signed overflow.
uint32_t get16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t get32(const uint8_t* p) { return get16(p) | get16(p + 2) << 16; }
}  // namespace

void packet_write_fixed(uint8_t* packet, uint32_t height, uint32_t width, float fi0, uint32_t cps) {
    put16(packet + 0, height);  // low 16 bits
    put16(packet + 2, width);
    uint32_t bits;
    // Copies the bit pattern, not the converted value: -50.0f becomes 0xC2480000, stored as 00 00
    // 48 C2.
    std::memcpy(&bits, &fi0, sizeof bits);
    put32(packet + 4, bits);
    packet[8] = static_cast<uint8_t>(cps);  // modulo 256
}

void packet_write_peak(uint8_t* packet, uint32_t max_val, uint16_t max_row, uint16_t max_col) {
    put32(packet + kPacketOffsetMaxVal, max_val);
    put16(packet + kPacketOffsetMaxRow, max_row);
    put16(packet + kPacketOffsetMaxCol, max_col);
}

void packet_read_peak(const uint8_t* packet, uint32_t* max_val, uint16_t* max_row,
                      uint16_t* max_col) {
    *max_val = get32(packet + kPacketOffsetMaxVal);
    *max_row = static_cast<uint16_t>(get16(packet + kPacketOffsetMaxRow));
    *max_col = static_cast<uint16_t>(get16(packet + kPacketOffsetMaxCol));
}
