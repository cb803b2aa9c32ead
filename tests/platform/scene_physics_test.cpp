// The simulated scene seen through the reference beamformer at the default
// configuration: where a reflector lands in the packet, how its peak falls with
// range, what an empty scene looks like, and that the noise repeats with its seed.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "beam_bench.h"
#include "echo_prediction.h"
#include "platform/scene.h"

namespace {

using platform::Scene;
using platform_test::DefaultBeamformer;

constexpr double kFs = 4800000.0;  // PDM clocks per second
constexpr double kC = 343.0;
constexpr double kPi = 3.14159265358979323846;

Scene one_target(double range, double angle, double strength) {
    Scene s;
    s.targets = {{range, angle, strength, 0.0}};
    return s;
}

// A single reflector lands in the row whose steering angle is nearest its angle,
// at the range bin that its two-way path predicts.
//
// Prediction: echo_peak_clocks (the two-way path, the centre microphone's steering
// delay, the CIC, band-pass and envelope delays), in range bins clocks / 25 / env_sf.
// Tolerance 3 bins (5 mm): bins are every other beam sample; in the near field the
// arrivals at the array's ends lag the centre by up to x^2 / 2R (about 1 bin at
// 0.3 m); the envelope is flat over a few samples at its top, and the quantisation
// and dither noise move its top by a sample or two (measured: -0.8 to +2.2 bins).
TEST(ScenePhysics, AReflectorLandsAtItsDirectionAndRange) {
    DefaultBeamformer bf;
    struct Case {
        double range, angle;
    };
    const Case cases[] = {{0.4, 0.0},   {0.7, -36.7}, {1.0, 19.8},   {1.3, -11.2},
                          {1.6, 46.2},  {0.9, -25.0}, {0.55, -48.0}, {1.15, 33.0}};
    for (const Case& c : cases) {
        auto src = platform::make_scene_source(one_target(c.range, c.angle, 0.005 * c.range * c.range), 5);
        src->start_cycle(DefaultBeamformer::kBlocks);
        bf.run(*src);
        const uint32_t row = static_cast<uint32_t>(std::lround((c.angle + 50.0) / (100.0 / 24.0)));
        const double clocks = echo_peak_clocks(c.range, bf.table[row * 25 + 12]);
        const double bin = clocks / 25.0 / 2.0;
        EXPECT_EQ(bf.max_row, row) << "R " << c.range << " angle " << c.angle;
        EXPECT_NEAR(bf.max_col, bin, 3.0) << "R " << c.range << " angle " << c.angle;
        EXPECT_GE(bf.byte(bf.max_row, bf.max_col), 128) << "R " << c.range << " angle " << c.angle;
    }
}

// The model's echo amplitude in the steered beam of row k: the phasors at 40 kHz of
// strength / (R x R_m) arriving at (R + R_m) / c, each delayed by its steering
// delay (the decimators' stagger cancels the table's index term), added up.
double beam_amplitude(const DefaultBeamformer& bf, uint32_t row, double range, double angle) {
    const double a = angle * kPi / 180.0;
    const double px = range * std::sin(a), pz = range * std::cos(a);
    std::complex<double> sum = 0.0;
    for (int m = 0; m < 25; ++m) {
        const double dx = px - (45.6 - 3.8 * m) / 1000.0;
        const double back = std::sqrt(dx * dx + pz * pz);
        const double clocks = (range + back) / kC * kFs + (bf.table[row * 25 + m] - m);
        sum += std::polar(1.0 / (range * back), -2.0 * kPi * 40000.0 * clocks / kFs);
    }
    return std::abs(sum);
}

// The peak falls with range as strength / (R_tx x R_rx), summed coherently over the
// microphones (in the near field the array does not focus fully, which the model's
// phasor sum includes). Tolerance 6 %: the envelope peak is an integer mean over 50
// samples that carries the modulators' shaped noise, and the echo's sampling phase
// against the bins differs from range to range.
TEST(ScenePhysics, PeakFallsWithRangeAsTheModelSays) {
    DefaultBeamformer bf;
    const double ranges[] = {0.4, 0.6, 1.0, 1.6};
    std::vector<double> measured, model;
    for (double r : ranges) {
        auto src = platform::make_scene_source(one_target(r, 0.0, 0.0005), 9);
        src->start_cycle(DefaultBeamformer::kBlocks);
        bf.run(*src);
        EXPECT_EQ(bf.max_row, 12u);
        measured.push_back(bf.max_val);
        model.push_back(beam_amplitude(bf, 12, r, 0.0));
    }
    for (std::size_t i = 1; i < measured.size(); ++i)
        EXPECT_NEAR(measured[i] / measured[0], model[i] / model[0], 0.06 * model[i] / model[0])
            << "R " << ranges[i] << " against R " << ranges[0];
    // And it is linear in the strength.
    auto src = platform::make_scene_source(one_target(1.0, 0.0, 0.001), 9);
    src->start_cycle(DefaultBeamformer::kBlocks);
    bf.run(*src);
    EXPECT_NEAR(bf.max_val / measured[2], 2.0, 0.12);
}

// No reflector and no noise: apart from the blast at the shortest ranges (most of
// it falls before the beam sum's start index) the picture is empty. What is left is
// the modulators' quantisation and dither noise, shaped out of the band: below 8 of
// 255 everywhere past bin 200 (0.36 m), with and without a blast.
TEST(ScenePhysics, NoReflectorAndNoNoiseGiveAnEmptyPicture) {
    DefaultBeamformer bf;
    for (double direct : {0.0, 0.05}) {
        Scene s;
        s.direct = direct;
        auto src = platform::make_scene_source(s, 2);
        src->start_cycle(DefaultBeamformer::kBlocks);
        bf.run(*src);
        for (uint32_t r = 0; r < DefaultBeamformer::kDirections; ++r)
            for (uint32_t c = 200; c < DefaultBeamformer::kBins; ++c)
                ASSERT_LT(bf.byte(r, c), 8) << "direct " << direct << " row " << r << " bin " << c;
    }
}

// The built-in scene with the default configuration: each reflector a distinct spot
// of 128 or more in the row nearest its angle, most of the background below 32.
TEST(ScenePhysics, BuiltInSceneShowsItsReflectors) {
    DefaultBeamformer bf;
    const Scene scene = platform::builtin_scene();
    ASSERT_GE(scene.targets.size(), 3u);
    auto src = platform::make_scene_source(scene, 1);
    src->start_cycle(DefaultBeamformer::kBlocks);
    bf.run(*src);
    for (const platform::SceneTarget& t : scene.targets) {
        const uint32_t row = static_cast<uint32_t>(std::lround((t.angle + 50.0) / (100.0 / 24.0)));
        const uint32_t bin = static_cast<uint32_t>(t.range / (kC * 50.0 / kFs / 2.0));
        uint32_t peak = 0;
        for (uint32_t c = bin; c < bin + 60; ++c) peak = std::max<uint32_t>(peak, bf.byte(row, c));
        EXPECT_GE(peak, 128u) << "reflector at " << t.range << " m, " << t.angle << " deg";
    }
    uint32_t dark = 0;
    for (uint32_t i = 0; i < DefaultBeamformer::kDirections * DefaultBeamformer::kBins; ++i)
        dark += bf.packet[sonar::kHeaderBytes + i] < 32;
    EXPECT_GT(dark, DefaultBeamformer::kDirections * DefaultBeamformer::kBins * 95 / 100);
}

// A fixed noise seed gives identical frames; the noise of successive frames and of
// another seed differs.
TEST(ScenePhysics, TheNoiseSeedFixesTheFrames) {
    platform::TransmitterPort tx;
    tx.begin_burst();
    chirp2s_hw(40000, 2500, 12, 0, tx);
    tx.end_burst();
    const Scene scene = platform::builtin_scene();
    auto frames = [&](uint64_t seed) {
        auto src = platform::make_scene_source(scene, seed);
        src->start_cycle(DefaultBeamformer::kBlocks);
        std::vector<std::vector<uint32_t>> out;
        for (int f = 0; f < 2; ++f) {
            src->begin_frame(tx.last_burst().data(), tx.last_burst().size());
            std::vector<uint32_t> w(DefaultBeamformer::kBlocks * 2500);
            for (uint32_t b = 0; b < DefaultBeamformer::kBlocks; ++b) src->read_block(&w[b * 2500]);
            out.push_back(w);
        }
        return out;
    };
    const auto a = frames(11), b = frames(11), c = frames(12);
    EXPECT_EQ(a, b);
    EXPECT_NE(a[0], a[1]);
    EXPECT_NE(a[0], c[0]);
}

}  // namespace
