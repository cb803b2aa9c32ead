/*
 * Builds frame datagrams from one consistent default frame and the deliberate change of a case. To
 * use a case, start with a fresh frame_fields, apply its change, turn the result into bytes with
 * datagram() and compare the receiver's verdict with why. Changes are made to the fields before
 * encoding; version and trailer_bytes are then patched into the encoded bytes, which allows
 * versions and lengths other than the encoder's own.
 */
#pragma once
// Frames whose trailer agrees with the header, or does not, each with the reason
// every receiver gives (sonar/trailer_check.h). The C++ check, the Python reader
// and the dissector are all run over this one table.
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sonar/protocol.h"
#include "sonar/trailer.h"

namespace trailer_cases {

struct frame_fields {
    uint16_t height = 25, width = 1000;
    float fi0 = -50.0f;
    sonar::frame_trailer t;
    uint8_t version = 2;        // written over the encoder's
    uint16_t trailer_bytes = 84;

    frame_fields() {
        // The default configuration's trailer, as the board sends it.
        t.sequence = 7;
        // Has to follow from the fields below: 343 * 2 / (2 * 192000) = 0.0017864583, with env_sf
        // 2. A change to one of them needs a new bin_m.
        t.bin_m = 0.0017864583f;
        t.range0_m = -0.0817978f;
        t.sound_mps = 343.0f;
        t.beam_rate_hz = 192000.0f;
        t.env_sf = 2;
        // pcm_length / env_sf is the width: 2000 / 2 = 1000.
        t.pcm_length = 2000;
        t.angle0_deg = -50.0f;
        // 25 rows have 24 steps between them, from -50 to +50 degrees.
        t.angle_step_deg = 100.0f / 24.0f;
        t.maxval = 24000;
        t.source = sonar::frame_source::simulated;
    }
};

// The datagram: header (peak at row 5, bin 355), a dark image, the trailer.
inline std::vector<uint8_t> datagram(const frame_fields& f) {
    const std::size_t image = std::size_t{f.height} * f.width;
    std::vector<uint8_t> d(sonar::kHeaderBytes + image, 0);
    sonar::packet_write_fixed(d.data(), f.height, f.width, f.fi0, 30);
    sonar::packet_write_peak(d.data(), 16918, 5, 355);
    const std::size_t at = d.size();
    // The encoder needs room for kTrailerBytes even when the case asks for fewer, such as 76, so
    // the buffer is made large enough first and cut to trailer_bytes at the end. A longer trailer
    // keeps zeros behind the encoded part.
    d.resize(at + std::max<std::size_t>(f.trailer_bytes, sonar::kTrailerBytes), 0);
    sonar::encode_trailer(f.t, d.data() + at);
    // Must come after encode_trailer, which writes its own version and length at offsets 4 and 6.
    d[at + 4] = f.version;
    sonar::put_le16(d.data() + at + 6, f.trailer_bytes);
    d.resize(at + f.trailer_bytes);
    return d;
}

struct trailer_case {
    const char* name;
    std::function<void(frame_fields&)> change;
    const char* why;  // nullptr: the trailer agrees
};

inline const std::vector<trailer_case>& cases() {
    using F = frame_fields&;
    // Built once, on the first call, so the returned reference stays valid. Where a change breaks
    // two rules, why also fixes the order of the checks: env_sf 0 spoils the width rule too, yet
    // the bin_m reason is expected.
    static const std::vector<trailer_case> all = {
        {"as the board sends it", [](F) {}, nullptr},
        {"version 1, 76 bytes", [](F f) { f.version = 1; f.trailer_bytes = 76; }, nullptr},
        {"version 1 with compensation",
         [](F f) {
             // In version 1 the flag is accepted with the conversion left as it was; the same flag
             // in version 2 is refused further down.
             f.version = 1;
             f.trailer_bytes = 76;
             f.t.flags = 1;
             f.t.Y0 = 900.0f;
             f.t.V0 = -0.002f;
             f.t.treshold = 0.05f;
         },
         nullptr},
        {"a later version, longer", [](F f) { f.version = 3; f.trailer_bytes = 100; }, nullptr},
        {"an unknown conversion code", [](F f) { f.t.conversion = sonar::frame_conversion(7); }, nullptr},
        {"one row, step 0",
         [](F f) {
             // With one row there is no second angle, and height - 1 would be a zero divisor; a
             // step of 0 agrees.
             f.height = 1;
             f.t.angle_step_deg = 0.0f;
         },
         nullptr},
        {"positive fi0",
         [](F f) {
             // The step is -2 * fi0 / (height - 1), so from +20 the rows run down to 20 - 40 =
             // -20.
             f.fi0 = 20.0f;
             f.t.angle0_deg = 20.0f;
             f.t.angle_step_deg = -40.0f / 24.0f;
         },
         nullptr},
        {"version 0", [](F f) { f.version = 0; }, "version 0"},
        {"version 2 of 76 bytes", [](F f) { f.trailer_bytes = 76; }, "shorter than its version"},
        {"bin_m NaN", [](F f) { f.t.bin_m = NAN; }, "bin_m not a positive number"},
        {"bin_m negative", [](F f) { f.t.bin_m = -0.0017864583f; }, "bin_m not a positive number"},
        {"bin_m 0", [](F f) { f.t.bin_m = 0.0f; }, "bin_m not a positive number"},
        {"range0_m 3e38", [](F f) { f.t.range0_m = 3e38f; }, "range0_m out of range"},
        {"range0_m infinite", [](F f) { f.t.range0_m = -INFINITY; }, "range0_m out of range"},
        {"sound_mps 0", [](F f) { f.t.sound_mps = 0.0f; }, "sound_mps not a positive number"},
        {"beam_rate_hz NaN", [](F f) { f.t.beam_rate_hz = NAN; }, "beam_rate_hz not a positive number"},
        {"bin_m twice the derived one", [](F f) { f.t.bin_m *= 2.0f; },
         "bin_m disagrees with sound_mps, env_sf and beam_rate_hz"},
        {"env_sf 0", [](F f) { f.t.env_sf = 0; },
         "bin_m disagrees with sound_mps, env_sf and beam_rate_hz"},
        {"pcm_length for another width", [](F f) { f.t.pcm_length = 1000; },
         "width disagrees with pcm_length / env_sf"},
        {"a forged angle0", [](F f) { f.t.angle0_deg = 50.0f; }, "angle0_deg disagrees with the header's fi0"},
        {"fi0 NaN", [](F f) { f.fi0 = NAN; }, "angle0_deg disagrees with the header's fi0"},
        {"a step of the other sign", [](F f) { f.t.angle_step_deg = -100.0f / 24.0f; },
         "angle_step_deg disagrees with fi0 and height"},
        {"positive fi0 with the step of the older boards, +2 |fi0|",
         [](F f) {
             // Starting at +50 with a step of +100 / 24, the last of 25 rows would lie at 150
             // degrees instead of -50.
             f.fi0 = 50.0f;
             f.t.angle0_deg = 50.0f;
             f.t.angle_step_deg = 100.0f / 24.0f;
         },
         "angle_step_deg disagrees with fi0 and height"},
        {"compensation flag, linear conversion", [](F f) { f.t.flags = 1; },
         "the compensation flag disagrees with the conversion"},
        {"levels the wrong way", [](F f) { f.t.minval = 24000; f.t.maxval = 100; }, "minval not below maxval"},
        {"compensation curve infinite",
         [](F f) {
             // Flag and conversion are set to agree, so that the infinite Y0 is the only fault
             // left to report.
             f.t.flags = 1;
             f.t.conversion = sonar::frame_conversion::compensated;
             f.t.Y0 = INFINITY;
         },
         "compensation curve not finite"},
        {"decibel span 0", [](F f) { f.t.conversion = sonar::frame_conversion::decibel; },
         "log_db not a positive number"},
    };
    return all;
}

}  // namespace trailer_cases
