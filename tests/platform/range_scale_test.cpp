// The range scale of the frame trailer against the simulated scene: a reflector at
// R metres peaks in the bin whose range is R, within one bin.
#include <gtest/gtest.h>

#include <cmath>

#include "beam_bench.h"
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
    return make_cycle_trailer(params, default_chirp(params), bf.table[12]);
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
            make_cycle_trailer(params, default_chirp(params), bf.table[12]);
        auto src = platform::make_scene_source(one_target(c.range, c.angle), 3);
        src->start_cycle(DefaultBeamformer::kBlocks);
        bf.run(*src);
        ASSERT_GT(bf.max_val, 0u);
        EXPECT_NEAR(t.angle_of_row(bf.max_row), c.angle, std::fabs(t.angle_step_deg) / 2)
            << "fi0 " << c.fi0 << " over " << c.directions << ", row " << bf.max_row;
    }
}

// The scale itself: 1.786 mm a bin, and bin 0 some 8 cm before the transmitter
// (the chain's delay of about 2290 clocks); the terms add up.
TEST(RangeScale, TheDefaultChainDelayIsTheSumOfItsStages) {
    DefaultBeamformer bf;
    ctrl_params_t params;
    const chain_delay c = derive_chain_delay(params, default_chirp(params), bf.table[12]);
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
    const chain_delay base = derive_chain_delay(params, chirp, bf.table[12]);
    params.env_win = 90;
    params.env_sf = 3;
    const chain_delay wide = derive_chain_delay(params, chirp, bf.table[12]);
    EXPECT_GT(wide.echo - base.echo, 0.3 * 40 * 25);
    EXPECT_LT(wide.echo - base.echo, 0.7 * 40 * 25);
    EXPECT_NEAR(derive_range_scale(params, wide).bin_m, 343.0 / 2.0 * 75.0 / 4.8e6, 1e-12);
}

}  // namespace
