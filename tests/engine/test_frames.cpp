/*
 * Builds repeatable inputs for beamformer tests: PDM frames drawn from a seeded generator, and
 * beam setups with their tables. make_setup computes or copies the delays, finds the largest,
 * fills the compensation curve when normalising, and moves all of it into an OwnedSetup.
 * blank_packet then takes its size and header fields from that setup.
 */
#include "test_frames.h"

#include <cmath>
#include <memory>
#include <utility>

#include "main/beam_delays.h"
#include "sonar/protocol.h"

namespace testframes {

namespace {

struct XorShift {
    uint32_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    double uniform() { return (next() >> 8) * (1.0 / 16777216.0); }  // [0, 1)
};

constexpr double kPi = 3.14159265358979323846;

}  // namespace

std::vector<uint32_t> scene_frame(uint32_t words, const std::vector<Echo>& echoes,
                                  uint32_t seed) {
    // The low bit is set because xorshift never leaves a state of zero. Seeds 4 and 5 therefore
    // give the same frame.
    XorShift rng{seed | 1u};
    std::vector<uint32_t> frame(words, 0);
    for (uint32_t w = 0; w < words; ++w)
        frame[w] = (rng.next() & 0xFE000000u);
    const double clock = 4800000.0, sound_mm_per_s = 343000.0, tone = 40000.0;
    for (uint32_t m = 0; m < 25; ++m) {
        // Positions in millimetres around the centre: m = 0 gives 45.6, m = 12 gives 0 and m = 24
        // gives -45.6. At 30 degrees microphone 0 lags by 45.6 x 0.5 / 343000 x 4800000, about 319
        // words.
        const double x = 45.6 - 3.8 * m;
        double integ = 0.0, out = 1.0;
        for (uint32_t w = 0; w < words; ++w) {
            double s = (rng.uniform() - 0.5) * 0.1;
            for (const Echo& e : echoes) {
                // A plane wave from angle a reaches microphones at smaller x later
                // for negative a (the side of microphone 0 first).
                const double lag = x * std::sin(e.angle_deg * kPi / 180.0) / sound_mm_per_s * clock;
                const double t = double(w) - double(e.start) - lag;
                if (t >= 0.0 && t < double(e.length))
                    s += e.amplitude * std::sin(2.0 * kPi * tone * t / clock);
            }
            // Feeding back the previous output makes the density of ones follow s. With s = 0 the
            // integrator runs -1, 0, -1, 0 and the bits alternate.
            integ += s - out;
            out = integ >= 0.0 ? 1.0 : -1.0;
            if (out > 0.0)
                frame[w] |= 1u << m;
        }
    }
    return frame;
}

std::vector<uint32_t> random_frame(uint32_t words, uint32_t seed) {
    XorShift rng{seed | 1u};
    std::vector<uint32_t> frame(words);
    for (auto& w : frame)
        w = rng.next();
    return frame;
}

std::vector<uint32_t> constant_frame(uint32_t words, uint32_t word) {
    return std::vector<uint32_t>(words, word);
}

// Members are initialised in declaration order, so delays and comptab are filled before setup
// takes pointers into them.
OwnedSetup::OwnedSetup(std::vector<uint32_t> delay_table, uint32_t max_delay,
                       std::vector<float> comp, float inv_treshold, const BeamParams& params)
    : delays(std::move(delay_table)),
      comptab(std::move(comp)),
      setup(make_beam_setup(params, {delays.data(), max_delay, comptab.data(), inv_treshold})) {}

OwnedSetup make_setup(const Params& p) {
    BeamParams bp = p;
    bp.treshold = 0.0f;
    const uint32_t bins = p.pcm_length / p.env_sf;
    std::vector<uint32_t> delays;
    uint32_t max_delay = 0;
    if (p.table.empty()) {
        point_t array[25];
        buildMicArray(array);
        delays.assign(size_t{p.directions} * 25, 0);
        computeBeamDelays(array, p.fi0, p.directions, delays.data(), &max_delay, nullptr);
    } else {
        delays = p.table;
        for (uint32_t d : delays)
            max_delay = d > max_delay ? d : max_delay;
    }
    std::vector<float> comptab(bins + 1, 0.0f);
    float inv_treshold = 0.0f;
    if (p.normalize != 0) {
        for (uint32_t k = 0; k < bins; ++k)
            comptab[k] = p.Y0 * std::exp(p.V0 * static_cast<float>(k));
        bp.treshold = p.treshold;
        // A threshold of 0.2 gives 1.25; a threshold of 1 would divide by zero.
        inv_treshold = 1.0f / (1.0f - p.treshold);
    }
    return OwnedSetup(std::move(delays), max_delay, std::move(comptab), inv_treshold, bp);
}

std::vector<uint8_t> blank_packet(const OwnedSetup& s, uint8_t fill, uint32_t guard) {
    // The guard bytes follow the packet and hold `fill`, so a caller can detect a write past its
    // end.
    std::vector<uint8_t> packet(s.packet_bytes() + guard, fill);
    sonar::packet_write_fixed(packet.data(), s.setup.directions, s.setup.eth_out_len, 0.0f, 30);
    return packet;
}

}  // namespace testframes
