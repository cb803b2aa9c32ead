// The imaging figures that the imaging tool (bench/imaging) prints, for the cases the
// chain must keep: the decibel display of a delay-and-sum frame shows a uniform line
// array's first sidelobe (-13.3 dB) within 1 dB, and coherence weighting takes the
// highest sidelobe below -30 dB without widening the main lobe or moving the peak.
#include <gtest/gtest.h>

#include "imaging_scene.h"

namespace {

constexpr double kRange = 1.5;  // metres: the aperture's far field
constexpr double kAngle = 30.0;

imaging::LobeFigures lone(beam_imaging mode, bool reference) {
    imaging::Options o;
    o.mode = mode;
    o.reference = reference;
    return imaging::lobe_figures(imaging::form_picture(imaging::lone_reflector(kRange, kAngle), o), kRange);
}

TEST(Imaging, DecibelDisplayShowsTheArraysFirstSidelobe) {
    const imaging::LobeFigures das = lone(beam_imaging::das, false);
    EXPECT_EQ(das.peak_angle, kAngle);
    EXPECT_NEAR(das.sidelobe_db, -13.3, 1.0);
}

class ImagingEngine : public ::testing::TestWithParam<bool> {};

TEST_P(ImagingEngine, CoherenceWeightingTakesTheSidelobesBelowThirtyDecibels) {
    const imaging::LobeFigures das = lone(beam_imaging::das, GetParam());
    const imaging::LobeFigures cf = lone(beam_imaging::cf, GetParam());
    EXPECT_EQ(cf.peak_angle, kAngle);
    EXPECT_LT(cf.sidelobe_db, -30.0);
    EXPECT_LE(cf.width_6db, das.width_6db);
}

INSTANTIATE_TEST_SUITE_P(Engines, ImagingEngine, ::testing::Values(false, true),
                         [](const auto& i) { return std::string(i.param ? "reference" : "fast"); });

}  // namespace
