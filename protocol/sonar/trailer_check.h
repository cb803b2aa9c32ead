#pragma once
// What a receiver does with a frame trailer that does not agree with its header:
// it ignores the trailer, reads the frame as a bare one (range in bins, angles from
// the header) and warns. The viewer, sonarlog, tools/python/sonarlog.py and
// tools/wireshark/sonar.lua apply the same rules, in this order, with the same
// reasons (tests/protocol/trailer_check_test.cpp holds the table they share):
//
//   version        at least 1; version 2 and later need trailer_bytes of at least 84
//                  (a later version may be longer: its extra bytes are skipped)
//   bin_m          finite and above 0
//   range0_m       finite, and bins 0 and width - 1 within kTrailerMaxRangeM
//   sound_mps      finite and above 0
//   beam_rate_hz   finite and above 0
//   bin_m          sound_mps x env_sf / (2 x beam_rate_hz), within 0.1 %
//   env_sf         at least 1, and width = pcm_length / env_sf (rounded down)
//   angle0_deg     the header's fi0, within 0.001 degrees
//   angle_step_deg -2 fi0 / (height - 1), sign included (0 for one row), within
//                  0.001 degrees (a log of a board that sent +2 |fi0| for a positive
//                  fi0 is read from its header, which gives the true angles)
//   conversion     bit 0 of flags set exactly when the conversion is compensated
//   levels         linear: minval below maxval; compensated: Y0, V0 and treshold
//                  finite; decibel: log_db finite and above 0; a conversion code the
//                  reader does not know is not checked
//
// The header's peak is checked against its own image apart (peak_in_image): a peak
// outside the image is shown as such, and the trailer is not blamed for it.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "sonar/protocol.h"
#include "sonar/trailer.h"

namespace sonar {

// No range of an in-air echo comes near this: 58 s of sound travel there and back.
constexpr double kTrailerMaxRangeM = 10000.0;

// Why trailer t cannot be trusted with header h; nullptr when it agrees. The
// reasons are fixed texts (the other readers print the same words).
inline const char* trailer_disagreement(const packet_header_t& h, const frame_trailer& t) {
    auto finite_positive = [](float v) { return std::isfinite(v) && v > 0.0f; };
    if (t.version == 0) return "version 0";
    if (t.version >= 2 && t.trailer_bytes < kTrailerBytes) return "shorter than its version";
    if (!finite_positive(t.bin_m)) return "bin_m not a positive number";
    const double far_end = double(t.range0_m) + double(t.bin_m) * (h.width > 0 ? h.width - 1 : 0);
    if (!std::isfinite(t.range0_m) || std::fabs(double(t.range0_m)) > kTrailerMaxRangeM ||
        !(std::fabs(far_end) <= kTrailerMaxRangeM))
        return "range0_m out of range";
    if (!finite_positive(t.sound_mps)) return "sound_mps not a positive number";
    if (!finite_positive(t.beam_rate_hz)) return "beam_rate_hz not a positive number";
    const double expected_bin =
        double(t.sound_mps) * double(t.env_sf) / (2.0 * double(t.beam_rate_hz));
    if (!(std::fabs(double(t.bin_m) - expected_bin) <= 1e-3 * expected_bin))
        return "bin_m disagrees with sound_mps, env_sf and beam_rate_hz";
    if (t.env_sf == 0 || t.pcm_length / t.env_sf != h.width)
        return "width disagrees with pcm_length / env_sf";
    if (!std::isfinite(h.fi0) || !(std::fabs(double(t.angle0_deg) - double(h.fi0)) <= 1e-3))
        return "angle0_deg disagrees with the header's fi0";
    const double step = h.height > 1 ? -2.0 * double(h.fi0) / (h.height - 1) : 0.0;
    if (!(std::fabs(double(t.angle_step_deg) - step) <= 1e-3))
        return "angle_step_deg disagrees with fi0 and height";
    const bool flag = (t.flags & kTrailerFlagCompensation) != 0;
    if (flag != (t.conversion == frame_conversion::compensated))
        return "the compensation flag disagrees with the conversion";
    switch (t.conversion) {
        case frame_conversion::linear:
            if (t.minval >= t.maxval) return "minval not below maxval";
            break;
        case frame_conversion::compensated:
            if (!std::isfinite(t.Y0) || !std::isfinite(t.V0) || !std::isfinite(t.treshold))
                return "compensation curve not finite";
            break;
        case frame_conversion::decibel:
            if (!finite_positive(t.log_db)) return "log_db not a positive number";
            break;
    }
    return nullptr;
}

// What a packet's bytes after the image are.
enum class trailer_state {
    none,     // a bare frame
    valid,    // a trailer that agrees with the header
    ignored,  // a trailer that does not: read the frame as a bare one
};

// Decodes and checks the trailer of a packet of len bytes with header h (whose
// image the packet holds). *out is set for valid and ignored alike (left alone for
// none); *why is the reason of an ignored one.
inline trailer_state read_checked_trailer(const uint8_t* packet, std::size_t len,
                                          const packet_header_t& h, frame_trailer* out,
                                          const char** why) {
    if (why) *why = nullptr;
    const std::size_t image_end = kHeaderBytes + std::size_t{h.height} * h.width;
    frame_trailer t;
    if (!decode_trailer(packet, len, image_end, &t)) return trailer_state::none;
    if (out) *out = t;
    const char* w = trailer_disagreement(h, t);
    if (why) *why = w;
    return w ? trailer_state::ignored : trailer_state::valid;
}

// Whether the header's strongest echo lies inside its image (or there is none:
// max_val 0).
inline bool peak_in_image(const packet_header_t& h) {
    return h.max_val == 0 || (h.max_row < h.height && h.max_col < h.width);
}

}  // namespace sonar
