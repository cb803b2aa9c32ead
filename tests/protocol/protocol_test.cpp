// The polar frame packet's header bytes as they go on the wire.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "sonar/protocol.h"

namespace {

TEST(PacketHeader, InitialConfigurationFixedFields) {
    std::array<uint8_t, 20> packet;
    packet.fill(0xAA);
    sonar::packet_write_fixed(packet.data(), 25, 1000, -50.0f, 30);
    // 25 is 19 00 and 1000, 0x03E8, is E8 03, low byte first; -50.0f has the bits 0xC2480000, sent
    // as 00 00 48 C2; 30 is the single byte 1E.
    const uint8_t expected[9] = {0x19, 0x00, 0xE8, 0x03, 0x00, 0x00, 0x48, 0xC2, 0x1E};
    EXPECT_EQ(std::memcmp(packet.data(), expected, 9), 0);
    // The fixed fields end at byte 8; the peak has its own writer, so the bytes from 9 on must
    // stay untouched.
    for (std::size_t i = 9; i < packet.size(); ++i) EXPECT_EQ(packet[i], 0xAA) << i;
}

TEST(PacketHeader, PeakFieldsAreLittleEndianFromOffsetNine) {
    std::array<uint8_t, 18> packet;
    packet.fill(0xAA);
    sonar::packet_write_peak(packet.data(), 0x01020304u, 5, 700);
    const uint8_t expected[8] = {0x04, 0x03, 0x02, 0x01, 0x05, 0x00, 0xBC, 0x02};
    EXPECT_EQ(std::memcmp(packet.data() + 9, expected, 8), 0);
    // Bytes 0 and 8 lie before the peak, and 17 follows its last byte, 9 + 8 - 1 = 16.
    for (std::size_t i : {0u, 8u, 17u}) EXPECT_EQ(packet[i], 0xAA) << i;
    uint32_t v;
    uint16_t r, c;
    sonar::packet_read_peak(packet.data(), &v, &r, &c);
    EXPECT_EQ(v, 0x01020304u);
    EXPECT_EQ(r, 5);
    EXPECT_EQ(c, 700);
}

TEST(PacketHeader, FpsIsCpsModulo256) {
    std::array<uint8_t, 17> packet{};
    // 300 does not fit the one byte at offset 8: 300 - 256 = 44.
    sonar::packet_write_fixed(packet.data(), 25, 1000, -50.0f, 300);
    EXPECT_EQ(packet[8], 44);
}

// What the board writes is what the viewer reads back, field by field, including
// the low 16 bits of an oversized height.
TEST(PacketHeader, ReadHeaderReturnsWhatTheWritersWrote) {
    std::array<uint8_t, 17> packet{};
    // 0x10019 is 65561; its low 16 bits, 0x0019, are the 25 read back.
    sonar::packet_write_fixed(packet.data(), 0x10019, 1000, -12.5f, 30);
    sonar::packet_write_peak(packet.data(), 0xFEDCBA98u, 24, 999);
    const sonar::packet_header_t h = sonar::read_header(packet.data());
    EXPECT_EQ(h.height, 25);
    EXPECT_EQ(h.width, 1000);
    EXPECT_EQ(h.fi0, -12.5f);
    EXPECT_EQ(h.fps, 30);
    EXPECT_EQ(h.max_val, 0xFEDCBA98u);
    EXPECT_EQ(h.max_row, 24);
    EXPECT_EQ(h.max_col, 999);
}

}  // namespace
