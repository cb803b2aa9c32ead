// The coherence weights of coherence-weighted beams (engine/coherence.h), on the
// double-precision reference: what a coherence factor must do, whatever computes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "engine/coherence.h"
#include "reference/coherence_reference.h"
#include "test_frames.h"

namespace {

using testframes::Params;

// One direction steered to `angle`, the default chain otherwise.
testframes::OwnedSetup steered_to(float angle, uint32_t pcm_length = 2000) {
    Params p;
    p.directions = 1;
    p.fi0 = angle;
    p.pcm_length = pcm_length;
    return testframes::make_setup(p);
}

TEST(CoherenceTaps, NearestGridSampleAndTheCarriersTurn) {
    // t = m - delay: word 25 n + t is read; the grid sample ends at 25 j + 24.
    struct Case {
        uint32_t m, delay;
        int32_t shift;
        uint32_t turn;
    } cases[] = {
        {0, 0, -1, 0},          // t = 0: 1 word past sample n - 1's end, 24 before n's
        {12, 0, 0, 12},         // t = 12: 12 words before sample n's end
        {11, 0, -1, 11},        // t = 11: 13 before n's end, 12 past n - 1's
        {24, 0, 0, 24},         // t = 24: sample n's own end
        {24, 1000, -40, 104},   // t = -976: exactly 40 samples back; -976 + 9 x 120 = 104
        {3, 2048 + 5, -1, 118}, // the delay's low 11 bits: t = -2
    };
    for (const Case& c : cases) {
        const coherence::Tap k = coherence::tap_for(c.m, c.delay);
        EXPECT_EQ(k.shift, c.shift) << c.m << " " << c.delay;
        EXPECT_EQ(k.turn, c.turn) << c.m << " " << c.delay;
    }
}

TEST(CoherenceTaps, LagFollowsTheEnvelopeWindow) {
    EXPECT_EQ(coherence::lag(50), 7u);  // 24.5 - 23.5 + 5.9 (the band-pass at 40 kHz)
    EXPECT_EQ(coherence::lag(1), 0u);
    EXPECT_EQ(coherence::lag(35), 0u);
    EXPECT_EQ(coherence::lag(2047), 1006u);
}

// A 40 kHz burst from straight ahead on every microphone at once, steered there.
TEST(CoherenceWeights, APlaneWaveFromTheSteeredDirectionWeighsOne) {
    for (float angle : {0.0f, 30.0f, -40.0f}) {
        SCOPED_TRACE(angle);
        const auto owned = steered_to(angle);
        const BeamSetup& s = owned.setup;
        const auto frame = testframes::scene_frame(s.pdm_length + 2500,
                                                   {{-angle, 20000, 12000, 0.5}}, 5);
        const std::vector<double> w = coherence::reference_weights(s, frame.data());
        // The bins well inside the burst (its samples 800 .. 1280, bins 400 .. 640,
        // 50 bins in from either end of it).
        double lowest = 1.0;
        for (uint32_t k = 460; k < 580; ++k) lowest = std::min(lowest, w[k]);
        EXPECT_GT(lowest, 0.97);
    }
}

TEST(CoherenceWeights, IncoherentNoiseWeighsAboutOneOverTheMicrophones) {
    const auto owned = steered_to(10.0f);
    const BeamSetup& s = owned.setup;
    const auto frame = testframes::random_frame(s.pdm_length + 2500, 17);
    const std::vector<double> w = coherence::reference_weights(s, frame.data());
    const uint32_t first = coherence::first_weighted_sample(s) / s.env_sf + 30;
    const double mean = std::accumulate(w.begin() + first, w.end(), 0.0) / double(w.size() - first);
    EXPECT_NEAR(mean, 1.0 / 25.0, 0.01);
}

TEST(CoherenceWeights, NeverLeaveZeroToOneAndAreZeroBeforeTheBeamBegins) {
    Params p;
    p.directions = 7;
    p.mic_num = 13;
    p.cic_order = 2;
    const auto owned = testframes::make_setup(p);
    const BeamSetup& s = owned.setup;
    const std::vector<std::vector<uint32_t>> frames = {
        testframes::random_frame(s.pdm_length + 2500, 3),
        testframes::constant_frame(s.pdm_length + 2500, 0xFFFFFFFFu),
        testframes::constant_frame(s.pdm_length + 2500, 0u),
        testframes::scene_frame(s.pdm_length + 2500, {{20.0f, 9000, 3000, 0.7}, {-35.0f, 9000, 3000, 0.7}}, 9),
    };
    const uint32_t first = (coherence::first_weighted_sample(s) + s.env_sf - 1) / s.env_sf;
    for (const auto& f : frames) {
        const std::vector<double> w = coherence::reference_weights(s, f.data());
        ASSERT_EQ(w.size(), size_t{7} * s.eth_out_len);
        for (uint32_t d = 0; d < 7; ++d)
            for (uint32_t k = 0; k < s.eth_out_len; ++k) {
                const double v = w[size_t{d} * s.eth_out_len + k];
                ASSERT_GE(v, 0.0);
                ASSERT_LE(v, 1.0 + 1e-12);
                if (k < first) {
                    ASSERT_EQ(v, 0.0);
                }
            }
    }
}

// The microphones' decimator outputs against the decimator's gain and build-up.
TEST(CoherenceWeights, MicrophoneSamplesAreTheDecimatorsFromRest) {
    const auto owned = steered_to(0.0f, 200);
    const BeamSetup& s = owned.setup;
    const auto ones = testframes::constant_frame(s.pdm_length, 0x1FFFFFFu);
    const std::vector<double> c = coherence::reference_mic_samples(s, ones.data(), 6);
    // Order 4, all ones from word 0, all zeros (-1) before: sample j's window of 97
    // words ends at word 25 j + 24. For j = 0 its last 25 taps (sum 20475, the order-4
    // build-up's first value) see +1 and the 72 before them -1: 2 x 20475 - 390625.
    // From j = 3 the window lies in the frame: the full gain 390625.
    EXPECT_EQ(c[0], 2.0 * 20475.0 - 390625.0);
    EXPECT_EQ(c[3], 390625.0);
    EXPECT_EQ(c[5], 390625.0);
    EXPECT_EQ(c[size_t{24} * 6 + 5], 390625.0);
}

}  // namespace
