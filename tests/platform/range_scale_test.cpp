// The range scale of the frame trailer against the simulated scene: a reflector at
// R metres peaks in the bin whose range is R, within one bin.
#include <gtest/gtest.h>

#include <cmath>

#include "beam_bench.h"
#include "hardware/hardware.h"
#include "kernels/bf_adjust_phase.h"
#include "kernels/bf_dec2sum.h"
#include "kernels/bp_iir.h"
#include "kernels/uenv.h"
#include "main/beam_delays.h"
#include "main/frame_trailer.h"
#include "platform/scene.h"
#include "src/ctrl_params.h"

namespace {

using platform_test::DefaultBeamformer;

// The initial values are the beamformer's configuration; their chirp.
chirp_t default_chirp(ctrl_params_t& params) {
    run_derivation d;
    std::string why;
    EXPECT_TRUE(derive_run(params, d, why)) << why;
    return d.chirp;
}

sonar::frame_trailer default_trailer(const DefaultBeamformer& bf) {
    ctrl_params_t params;
    return make_cycle_trailer(params, default_chirp(params), bf.table[hw::kCentreMic]);
}

// One reflector, its echo of about the same strength at every range.
platform::Scene one_target(double range, double angle) {
    platform::Scene scene;
    scene.targets.push_back(platform::SceneTarget{range, angle, 0.005 * range * range, 0.0});
    return scene;
}

struct Reflector {
    double range, angle;
};

// Bins are 1.79 mm (two beam samples) and the echo's top is several samples wide
// and flat to a fraction of a percent, so one frame's strongest bin falls anywhere
// on it. Each range is therefore placed at four offsets a quarter of a bin apart
// (which also spreads the echo's phase against the bins), and the mean of the
// strongest bins' ranges must lie within one bin of the mean true range.
TEST(RangeScale, AReflectorIsDrawnAtItsRangeWithinOneBin) {
    DefaultBeamformer bf;
    const sonar::frame_trailer t = default_trailer(bf);
    const Reflector cases[] = {{0.5, 0.0}, {1.0, 0.0}, {1.5, 0.0}, {0.5, 20.8}, {1.0, -25.0},
                               {1.5, 37.5}};
    for (const Reflector& c : cases) {
        double shown = 0.0, truth = 0.0;
        for (int k = 0; k < 4; ++k) {
            const double range = c.range + (k - 1.5) * 0.25 * t.bin_m;
            platform::Scene scene;
            scene.targets = {{range, c.angle, 0.005 * range * range, 0.0}};
            auto src = platform::make_scene_source(scene, 7 + k);
            src->start_cycle(DefaultBeamformer::kBlocks);
            bf.run(*src);
            shown += t.range_of_bin(bf.max_col) / 4.0;
            truth += range / 4.0;
            EXPECT_NEAR(t.angle_of_row(bf.max_row), c.angle, t.angle_step_deg / 2 + 1e-3);
        }
        EXPECT_NEAR(shown, truth, t.bin_m) << "R " << c.range << " angle " << c.angle;
    }
}

// The angle the trailer gives the strongest echo's row is the reflector's, within
// half a row step, for fans that start on either side and several direction counts
// (a fan that does not start on the left once read fi0 + r x 2 |fi0| / (rows - 1):
// 129.2 degrees for a reflector at -29.2 with fi0 50).
TEST(RangeScale, TheTrailersAngleOfThePeakRowIsTheReflectorsForEitherFan) {
    struct Case {
        float fi0;
        uint32_t directions;
        double range, angle;
    };
    const Case cases[] = {{-50.0f, 25, 0.7, -21.7}, {50.0f, 25, 0.55, -29.2}, {50.0f, 25, 1.1, 12.9},
                          {40.0f, 17, 0.8, 31.0},   {40.0f, 9, 0.9, -17.0},   {-30.0f, 7, 1.2, 8.0},
                          {45.0f, 13, 0.6, -38.5},  {-45.0f, 10, 1.0, 26.0}};
    for (const Case& c : cases) {
        DefaultBeamformer bf(c.fi0, c.directions);
        ctrl_params_t params;
        params.fi0 = c.fi0;
        params.directions = c.directions;
        const sonar::frame_trailer t =
            make_cycle_trailer(params, default_chirp(params), bf.table[hw::kCentreMic]);
        auto src = platform::make_scene_source(one_target(c.range, c.angle), 3);
        src->start_cycle(DefaultBeamformer::kBlocks);
        bf.run(*src);
        ASSERT_GT(bf.max_val, 0u);
        EXPECT_NEAR(t.angle_of_row(bf.max_row), c.angle, std::fabs(t.angle_step_deg) / 2)
            << "fi0 " << c.fi0 << " over " << c.directions << ", row " << bf.max_row;
    }
}

// Where the echo of the frame in bf.frame peaks in row `row`, in beam samples: the
// chain's kernels on the frame, the envelope kept at every sample (env_sf 1) and at
// full width, the index of its largest value (past the transmitter's blast).
uint32_t echo_peak_sample(const DefaultBeamformer& bf, uint32_t row) {
    const uint32_t pdm = 50000, pcm = 2000;  // pdm_length and pcm_length
    std::vector<uint32_t> steered(pdm), env(pcm);
    std::vector<int32_t> streams(pdm), beam(pcm), filtered(pcm);
    bf_adjust_phase(bf.frame.data(), bf.table.data() + 25 * row, steered.data(), pdm);
    bf_dec2stream(steered.data(), streams.data(), pdm, 4, bf.max_delay);
    bf_sumstream(streams.data(), beam.data(), pdm, 25, bf.max_delay + 2500);
    bp_iir(beam.data(), filtered.data(), 0, pcm);
    uenvs(filtered.data(), env.data(), pcm, 50, 1);
    uint32_t k = 400;
    for (uint32_t i = 400; i < pcm; ++i)
        if (env[i] > env[k]) k = i;
    return k;
}

// The range of bin 0 at the default configuration, pinned to a value worked out
// from the simulated scene rather than from the board's model of the chain:
// reflectors straight ahead at 1.0 m and 1.4 m, each at 16 ranges spread evenly over
// two beam samples (0.893 mm each), through the chain's kernels to the full-width
// envelope of the middle row. Where a single echo peaks hops by up to 2.4 samples
// with where it falls between samples (the ripple of the rectified carrier), so the
// mean over the 16 positions is the place: range0 = R - peak x 0.893 mm, R taken as
// R + mean(x^2) / 4R for the longer way back to the outer microphones (0.1 to 0.2
// mm). Measured when this was written: -0.082574 m at 1.0 m and -0.082571 m at
// 1.4 m, -0.082572 m over both (-0.082577 and -0.082559 m at 1.2 and 1.6 m; with the
// peak refined by a parabola through its neighbours -0.082565 m over all four). One
// beam sample of delay moves range0 by 0.893 mm; the trailer must lie within a
// quarter of that.
TEST(RangeScale, Bin0LiesWhereEchoesPeakInTheSimulatedScene) {
    constexpr double kGoldenRange0 = -0.082572;
    constexpr double kMetresPerSample = 25.0 * 343.0 / 2.0 / 4.8e6;
    DefaultBeamformer bf;
    point_t mics[25];
    buildMicArray(mics);
    double mean_x2 = 0.0;  // m^2
    for (const point_t& m : mics) mean_x2 += double(m.x) * double(m.x) * 1e-6 / 25.0;
    double sum = 0.0;
    int n = 0;
    for (double base : {1.0, 1.4}) {
        for (int j = 0; j < 16; ++j) {
            const double range = base + j * 2.0 * kMetresPerSample / 16.0;
            auto src = platform::make_scene_source(one_target(range, 0.0), 11 + j);
            src->start_cycle(DefaultBeamformer::kBlocks);
            bf.capture(*src);
            sum += range + mean_x2 / (4.0 * range) - echo_peak_sample(bf, 12) * kMetresPerSample;
            ++n;
        }
    }
    EXPECT_NEAR(sum / n, kGoldenRange0, 0.05e-3) << "the simulated scene has changed";
    EXPECT_NEAR(default_trailer(bf).range0_m, kGoldenRange0, kMetresPerSample / 4);
}

// The scale itself: 1.786 mm a bin, and bin 0 some 8 cm before the transmitter
// (the chain's delay of about 2290 clocks); the terms add up.
TEST(RangeScale, TheDefaultChainDelayIsTheSumOfItsStages) {
    DefaultBeamformer bf;
    ctrl_params_t params;
    const chain_delay c = derive_chain_delay(params, default_chirp(params), bf.table[hw::kCentreMic]);
    EXPECT_EQ(c.steering, 489.0);
    EXPECT_EQ(c.decimator, 48.0);
    EXPECT_GT(c.echo, 1600.0);
    EXPECT_LT(c.echo, 1900.0);
    const range_scale r = derive_range_scale(params, c);
    EXPECT_NEAR(r.bin_m, 343.0 / 2.0 * 50.0 / 4.8e6, 1e-12);
    EXPECT_NEAR(r.range0_m, -c.total() * 343.0 / 2.0 / 4.8e6, 1e-12);
    EXPECT_LT(r.range0_m, -0.075);
    EXPECT_GT(r.range0_m, -0.090);
}

// A longer envelope window and a coarser sub factor move bin 0 and the bin size as
// the stages' arithmetic says: half of the 40 extra samples of window, and a bin of
// 3 samples.
TEST(RangeScale, WindowAndSubFactorMoveTheScale) {
    DefaultBeamformer bf;
    ctrl_params_t params;
    const chirp_t chirp = default_chirp(params);
    const chain_delay base = derive_chain_delay(params, chirp, bf.table[hw::kCentreMic]);
    params.env_win = 90;
    params.env_sf = 3;
    const chain_delay wide = derive_chain_delay(params, chirp, bf.table[hw::kCentreMic]);
    EXPECT_GT(wide.echo - base.echo, 0.3 * 40 * 25);
    EXPECT_LT(wide.echo - base.echo, 0.7 * 40 * 25);
    EXPECT_NEAR(derive_range_scale(params, wide).bin_m, 343.0 / 2.0 * 75.0 / 4.8e6, 1e-12);
}

}  // namespace
