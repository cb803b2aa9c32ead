// The trailer's account of the image: the decibel display and the imaging mode.
#include <gtest/gtest.h>

#include "main/image_mode.h"

namespace {

// Checks how describe_image records the display mode in a frame trailer. Each test starts from
// this trailer, whose compensation fields are all filled with nonzero values, so that a field kept
// and a field cleared can be told apart.
sonar::frame_trailer compensated() {
    sonar::frame_trailer t;
    t.flags = sonar::kTrailerFlagCompensation;
    t.conversion = sonar::frame_conversion::compensated;
    t.Y0 = 900.0f;
    t.V0 = -0.002f;
    t.treshold = 0.25f;
    t.minval = 10;
    t.maxval = 24000;
    return t;
}

TEST(ImageMode, UnsetLeavesTheConfiguredConversion) {
    sonar::frame_trailer t = compensated();
    // A level of 0 means no decibel display, so the conversion already in the trailer stands.
    describe_image(t, 0.0f, beam_imaging::das);
    EXPECT_EQ(t.conversion, sonar::frame_conversion::compensated);
    EXPECT_EQ(t.flags, sonar::kTrailerFlagCompensation);
    EXPECT_EQ(t.Y0, 900.0f);
    EXPECT_EQ(t.log_db, 0.0f);
    EXPECT_EQ(t.imaging, sonar::frame_imaging::das);
}

TEST(ImageMode, DecibelReplacesEitherConversionAndKeepsTheTopLevel) {
    sonar::frame_trailer t = compensated();
    describe_image(t, 55.5f, beam_imaging::cf);
    EXPECT_EQ(t.conversion, sonar::frame_conversion::decibel);
    EXPECT_EQ(t.log_db, 55.5f);
    EXPECT_EQ(t.flags, 0);  // the bytes are no compensated ratios
    EXPECT_EQ(t.Y0, 0.0f);
    EXPECT_EQ(t.V0, 0.0f);
    EXPECT_EQ(t.treshold, 0.0f);
    EXPECT_EQ(t.maxval, 24000u);  // the level shown at 255
    EXPECT_EQ(t.imaging, sonar::frame_imaging::cf);

    uint8_t bytes[sonar::kTrailerBytes];
    sonar::encode_trailer(t, bytes);
    // Raw offsets are compared, so a shifted trailer layout fails here even when the field checks
    // above pass.
    EXPECT_EQ(bytes[77], 2);
    EXPECT_EQ(bytes[78], 1);
}

}  // namespace
