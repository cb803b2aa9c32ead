#include "core/frame_header.h"

frame_header decode_header(const uint8_t* buf) { return sonar::read_header(buf); }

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
