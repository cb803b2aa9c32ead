#include "core/frame_header.h"

#include <cstring>

namespace {

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

frame_header decode_header(const uint8_t* buf) {
    frame_header h;
    h.height = le16(buf + 0);
    h.width = le16(buf + 2);
    const uint32_t bits = le32(buf + 4);
    std::memcpy(&h.fi0, &bits, sizeof h.fi0);
    h.fps = buf[8];
    h.max_val = le32(buf + 9);
    h.max_row = le16(buf + 13);
    h.max_col = le16(buf + 15);
    return h;
}

std::size_t frame_bytes(const frame_header& h) {
    // 65535 x 65535 + 17 fits in 64 bits; size_t is at least 32 bits, so use uint64_t
    // and saturate on narrow hosts.
    const uint64_t n = uint64_t{h.height} * uint64_t{h.width} + kHeaderBytes;
    if (n > static_cast<uint64_t>(SIZE_MAX)) return SIZE_MAX;
    return static_cast<std::size_t>(n);
}

frame_fit check_frame(const uint8_t* buf, std::size_t len, frame_header* out) {
    if (len < kHeaderBytes) return frame_fit::no_header;
    const frame_header h = decode_header(buf);
    if (out) *out = h;
    if (h.height == 0 || h.width == 0) return frame_fit::empty_image;
    if (len < frame_bytes(h)) return frame_fit::short_image;
    return frame_fit::ok;
}

bool geometry_changed(const map_geometry& g, const frame_header& h) {
    // != is true for a NaN on either side.
    return h.width != g.map_width || h.height != g.map_height || h.fi0 != g.map_fi0;
}
