#pragma once
// The frame trailer, version 2: 84 bytes of metadata that the board appends after
// the 17 + height x width bytes of a polar frame packet. A receiver that reads only
// the header and the image sees the frame unchanged. All fields little-endian.
// Version 1 was the first 76 bytes alone; version 2 adds the four bytes that say
// where the words came from and how the image was made, and the decibel span.
//
//   offset  size  field           content
//    0      4     magic           "SNRT" (53 4E 52 54)
//    4      1     version         2
//    5      1     flags           bit 0: range compensation in use; other bits 0
//    6      2     trailer_bytes   length of the whole trailer (84 for version 2)
//    8      8     sequence        frames since the program started, first frame 0
//   16      8     capture_ns      ns since the Unix epoch at the frame's last word
//   24      4 f32 bin_m           metres per range bin
//   28      4 f32 range0_m        range of bin 0: bin c lies at range0_m + c x bin_m
//   32      4 f32 sound_mps       speed of sound, m/s
//   36      4 f32 beam_rate_hz    beam sample rate, Hz
//   40      4     env_sf          envelope sub-sampling
//   44      4     pcm_length      beam samples per direction
//   48      4 f32 angle0_deg      angle of row 0, positive on the right of the picture
//   52      4 f32 angle_step_deg  row r lies at angle0_deg + r x angle_step_deg
//   56      4     minval          linear scaling: level shown as 0
//   60      4     maxval          linear scaling: level shown as 255
//   64      4 f32 Y0              compensation amplitude (0 when off)
//   68      4 f32 V0              compensation exponent per bin (0 when off)
//   72      4 f32 treshold        lowest compensated ratio shown (0 when off)
//   --- version 2 ---
//   76      1     source          where the microphone words came from: 0 not stated
//                                 (a version-1 trailer), 1 the board's own capture,
//                                 2 the emulated array hearing a simulated scene,
//                                 3 a replayed dump
//   77      1     conversion      how envelopes became bytes: 0 linear (minval..maxval),
//                                 1 range-compensated (Y0, V0, treshold), 2 decibel
//   78      1     imaging         how the beams were formed: 0 delay-and-sum,
//                                 1 coherence-weighted (cf), 2 delay-multiply-and-sum
//   79      1     reserved        0
//   80      4 f32 log_db          decibel conversion: the span D shown, maxval at 255
//                                 and D dB below it at 0 (0 for the other conversions)
//
// A packet carries a trailer when it holds at least 8 bytes past the image, those
// begin with the magic, and trailer_bytes (at least 76) fits in the packet. A reader
// takes the fields it knows and skips the rest up to trailer_bytes: a version-1
// trailer (76 bytes) decodes with the version-2 fields at their "not stated" values.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sonar/protocol.h"

namespace sonar {

constexpr std::size_t kTrailerBytes = 84;
constexpr uint8_t kTrailerVersion = 2;
// The first version's length: the least trailer_bytes a reader accepts.
constexpr std::size_t kTrailerV1Bytes = 76;
constexpr uint8_t kTrailerMagic[4] = {0x53, 0x4E, 0x52, 0x54};  // "SNRT"
constexpr uint8_t kTrailerFlagCompensation = 0x01;

enum class frame_source : uint8_t { unstated = 0, captured = 1, simulated = 2, replayed = 3 };
enum class frame_conversion : uint8_t { linear = 0, compensated = 1, decibel = 2 };
enum class frame_imaging : uint8_t { das = 0, cf = 1, dmas = 2 };
// The least a reader needs to see before it trusts trailer_bytes.
constexpr std::size_t kTrailerPrefixBytes = 8;

struct frame_trailer {
    uint8_t version = kTrailerVersion;
    uint8_t flags = 0;
    uint16_t trailer_bytes = static_cast<uint16_t>(kTrailerBytes);
    uint64_t sequence = 0;
    uint64_t capture_ns = 0;
    float bin_m = 0.0f;
    float range0_m = 0.0f;
    float sound_mps = 0.0f;
    float beam_rate_hz = 0.0f;
    uint32_t env_sf = 0;
    uint32_t pcm_length = 0;
    float angle0_deg = 0.0f;
    float angle_step_deg = 0.0f;
    uint32_t minval = 0;
    uint32_t maxval = 0;
    float Y0 = 0.0f;
    float V0 = 0.0f;
    float treshold = 0.0f;
    // Version 2. Values a reader does not know are kept as sent (the enums are bytes).
    frame_source source = frame_source::unstated;
    frame_conversion conversion = frame_conversion::linear;
    frame_imaging imaging = frame_imaging::das;
    float log_db = 0.0f;

    bool compensated() const { return (flags & kTrailerFlagCompensation) != 0; }
    // Range in metres of (fractional) bin c, and angle in degrees of (fractional) row r.
    double range_of_bin(double c) const { return double(range0_m) + c * double(bin_m); }
    double angle_of_row(double r) const { return double(angle0_deg) + r * double(angle_step_deg); }
};

namespace trailer_detail {

inline void put_u64(uint8_t* p, uint64_t v) {
    put_le32(p, static_cast<uint32_t>(v));
    put_le32(p + 4, static_cast<uint32_t>(v >> 32));
}
inline uint64_t get_u64(const uint8_t* p) {
    return uint64_t{get_le32(p)} | uint64_t{get_le32(p + 4)} << 32;
}

}  // namespace trailer_detail

// Writes the 84 bytes of a version-2 trailer at out (magic, version 2 and a length
// of 84 whatever t holds in those fields; the reserved byte 0).
inline void encode_trailer(const frame_trailer& t, uint8_t* out) {
    using namespace trailer_detail;
    std::memcpy(out, kTrailerMagic, 4);
    out[4] = kTrailerVersion;
    out[5] = t.flags;
    put_le16(out + 6, static_cast<uint16_t>(kTrailerBytes));
    put_u64(out + 8, t.sequence);
    put_u64(out + 16, t.capture_ns);
    put_f32(out + 24, t.bin_m);
    put_f32(out + 28, t.range0_m);
    put_f32(out + 32, t.sound_mps);
    put_f32(out + 36, t.beam_rate_hz);
    put_le32(out + 40, t.env_sf);
    put_le32(out + 44, t.pcm_length);
    put_f32(out + 48, t.angle0_deg);
    put_f32(out + 52, t.angle_step_deg);
    put_le32(out + 56, t.minval);
    put_le32(out + 60, t.maxval);
    put_f32(out + 64, t.Y0);
    put_f32(out + 68, t.V0);
    put_f32(out + 72, t.treshold);
    out[76] = static_cast<uint8_t>(t.source);
    out[77] = static_cast<uint8_t>(t.conversion);
    out[78] = static_cast<uint8_t>(t.imaging);
    out[79] = 0;
    put_f32(out + 80, t.log_db);
}

// The two per-frame fields, rewritten in place in an encoded trailer.
inline void encode_trailer_frame(uint8_t* trailer, uint64_t sequence, uint64_t capture_ns) {
    trailer_detail::put_u64(trailer + 8, sequence);
    trailer_detail::put_u64(trailer + 16, capture_ns);
}

// Decodes the trailer of a packet of `len` bytes whose image ends at `image_end`
// (17 + height x width). Returns false, leaving *out alone, for a bare frame: fewer
// than 8 bytes past the image, no magic, or a trailer_bytes below 76 or beyond the
// packet. A trailer of 76 to 83 bytes (version 1) decodes the first 76 and leaves the
// version-2 fields at their defaults (source not stated, linear, delay-and-sum); a
// later version's longer trailer decodes its first 84 bytes.
inline bool decode_trailer(const uint8_t* packet, std::size_t len, std::size_t image_end,
                           frame_trailer* out) {
    using namespace trailer_detail;
    if (image_end > len || len - image_end < kTrailerPrefixBytes) return false;
    const uint8_t* p = packet + image_end;
    if (std::memcmp(p, kTrailerMagic, 4) != 0) return false;
    const uint16_t bytes = get_le16(p + 6);
    if (bytes < kTrailerV1Bytes || bytes > len - image_end) return false;
    frame_trailer t;
    t.version = p[4];
    t.flags = p[5];
    t.trailer_bytes = bytes;
    t.sequence = get_u64(p + 8);
    t.capture_ns = get_u64(p + 16);
    t.bin_m = get_f32(p + 24);
    t.range0_m = get_f32(p + 28);
    t.sound_mps = get_f32(p + 32);
    t.beam_rate_hz = get_f32(p + 36);
    t.env_sf = get_le32(p + 40);
    t.pcm_length = get_le32(p + 44);
    t.angle0_deg = get_f32(p + 48);
    t.angle_step_deg = get_f32(p + 52);
    t.minval = get_le32(p + 56);
    t.maxval = get_le32(p + 60);
    t.Y0 = get_f32(p + 64);
    t.V0 = get_f32(p + 68);
    t.treshold = get_f32(p + 72);
    if (t.version >= 2 && bytes >= kTrailerBytes) {
        t.source = static_cast<frame_source>(p[76]);
        t.conversion = static_cast<frame_conversion>(p[77]);
        t.imaging = static_cast<frame_imaging>(p[78]);
        t.log_db = get_f32(p + 80);
    } else if (t.flags & kTrailerFlagCompensation) {
        t.conversion = frame_conversion::compensated;
    }
    if (out) *out = t;
    return true;
}

}  // namespace sonar
