#pragma once
#include <cstddef>
#include <cstdint>

#include "sonar/protocol.h"

// The polar frame header as the viewer decodes it (the layout is in "sonar/protocol.h"):
// byte by byte, little-endian, into plain integers and one float; height and width
// are read as unsigned 16-bit. The polar image follows at offset 17, height rows of
// width bytes.
using sonar::kHeaderBytes;
constexpr std::size_t kRxBufferBytes = 65535;

using frame_header = sonar::packet_header_t;

// Decodes the 17 header bytes at buf (the caller guarantees 17 readable bytes).
frame_header decode_header(const uint8_t* buf);

// Whether a datagram of len bytes can be drawn: it must hold the header, a
// non-empty image and every image byte the header announces.
enum class frame_fit { ok, no_header, empty_image, short_image };
frame_fit check_frame(const uint8_t* buf, std::size_t len, frame_header* out);

// Bytes a frame with this header occupies (17 + height x width), without overflow.
std::size_t frame_bytes(const frame_header& h);

// The geometry the sector maps were last built for; all zero before the first frame.
struct map_geometry {
    int map_width = 0;
    int map_height = 0;
    float map_fi0 = 0.0f;
};

// True when the frame's width, height or fi0 differ from the maps' geometry. fi0 is
// compared as a float, so a change in the last bit counts and a NaN always differs.
bool geometry_changed(const map_geometry& g, const frame_header& h);
