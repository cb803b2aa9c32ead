/*
 * Feeds frames to a calibration one at a time and checks the text it leaves in calib.txt. A first
 * argument of 1 to step logs that frame's X and Y; the first 0 after a run ends it and appends the
 * fitted curve Y = A.e^(B.X). Errors go to the stream passed to step, not to the file. The last
 * test calls the fit directly, with sums worked out by hand.
 */
#include <climits>
#include <filesystem>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <limits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "temp_cwd_test.h"

#include "core/calibration.h"

namespace {

class CalibrationTest : public TempCwdTest {
protected:
    CalibrationTest() : TempCwdTest("echoscope-cal") {}
    // Reads through a stream of its own, so it sees only what has already been flushed. A file
    // that cannot be opened gives an empty string.
    static std::string file() {
        std::ifstream in("calib.txt");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::ostringstream log_;
};

}  // namespace

TEST_F(CalibrationTest, TwoFrameRunGivesTheCurve) {
    calibration c;
    c.step(1, 0, 100, log_);
    EXPECT_EQ(file(), "0 ; 100\n") << "every line is flushed as it is written";
    c.step(1, 10, 10, log_);
    // The frame that ends the run is not a sample: 99 ; 99 does not appear in the file. The slope
    // is ln(10 / 100) / 10 = -0.230259.
    c.step(0, 99, 99, log_);
    EXPECT_EQ(c.calibrating(), 0);
    EXPECT_EQ(file(), "0 ; 100\n10 ; 10\n\n\nThe curve is Y = 100.e^-0.230259\n");
    EXPECT_TRUE(log_.str().empty());
}

// Closing without a step of 0 writes no curve line, since only the end of a run makes the fit.
TEST_F(CalibrationTest, ProgramEndDuringARunKeepsOnlyTheLog) {
    calibration c;
    c.step(1, 0, 100, log_);
    c.step(1, 10, 10, log_);
    c.close();
    EXPECT_EQ(file(), "0 ; 100\n10 ; 10\n");
}

// A fit that cannot be made keeps the logged lines and says why on the curve line:
// never a NaN.
TEST_F(CalibrationTest, AFitThatCannotBeMadeSaysWhy) {
    struct row {
        const char* what;
        std::vector<std::pair<uint16_t, uint32_t>> frames;
        std::string log;
        const char* why;
    };
    // With one X the fit's denominator n.sum(X^2) - sum(X)^2 is 0: for 3 and 3 it is 2 x 18 - 36.
    // A Y of 0 has no finite logarithm; times X 0 it would give NaN, times X 5 minus infinity, so
    // both are tried.
    const row rows[] = {
        {"one frame", {{7, 50}}, "7 ; 50\n", "only one sample"},
        {"same X", {{3, 50}, {3, 60}}, "3 ; 50\n3 ; 60\n", "all samples at one range"},
        {"same X, many frames", {{355, 16918}, {355, 17001}, {355, 16890}, {355, 16918}},
         "355 ; 16918\n355 ; 17001\n355 ; 16890\n355 ; 16918\n", "all samples at one range"},
        {"a Y of 0", {{0, 0}, {10, 10}}, "0 ; 0\n10 ; 10\n", "a sample of value 0"},
        {"a Y of 0 past X 0", {{5, 0}, {10, 10}}, "5 ; 0\n10 ; 10\n", "a sample of value 0"},
    };
    for (const row& r : rows) {
        calibration c;
        for (const auto& [x, y] : r.frames) c.step(1, x, y, log_);
        c.step(0, 0, 0, log_);
        EXPECT_EQ(file(), r.log + "\n\nThe curve is Y = (cannot fit: " + r.why + ")\n") << r.what;
    }
    // No frame logged at all cannot happen: the run's first frame is logged. The fit
    // of empty sums cannot be made either.
    EXPECT_EQ(curve_line(fit_curve(0, 0, 0, 0, 0)), "The curve is Y = (cannot fit: no samples)");
}

TEST_F(CalibrationTest, TrackbarOffBetweenFramesStartsNoRun) {
    { std::ofstream("calib.txt") << "earlier run\n"; }
    calibration c;
    c.step(0, 5, 5, log_);
    c.step(0, 6, 6, log_);
    EXPECT_EQ(c.calibrating(), 0);
    EXPECT_EQ(file(), "earlier run\n");
}

// The second run gives the same text as a first run would, so neither lines nor sums of the
// earlier samples may survive into it.
TEST_F(CalibrationTest, EveryRunReplacesTheFile) {
    calibration c;
    c.step(1, 1, 2, log_);
    c.step(1, 2, 4, log_);
    c.step(1, 3, 8, log_);
    c.step(0, 0, 0, log_);
    c.step(1, 0, 100, log_);
    c.step(1, 10, 10, log_);
    c.step(0, 0, 0, log_);
    EXPECT_EQ(file(), "0 ; 100\n10 ; 10\n\n\nThe curve is Y = 100.e^-0.230259\n");
}

TEST_F(CalibrationTest, AFileThatCannotBeOpenedIsReportedAndTheRunGoesOn) {
    // A directory of that name makes opening the file for writing fail.
    ASSERT_TRUE(std::filesystem::create_directory("calib.txt"));
    calibration c;
    c.step(1, 0, 100, log_);
    EXPECT_EQ(c.calibrating(), 1);
    c.step(1, 10, 10, log_);
    c.step(0, 0, 0, log_);
    EXPECT_EQ(c.calibrating(), 0);
    EXPECT_NE(log_.str().find("Could not open calib.txt"), std::string::npos) << log_.str();
    ASSERT_TRUE(std::filesystem::remove("calib.txt"));
    c.step(1, 4, 4, log_);
    c.close();
    EXPECT_EQ(file(), "4 ; 4\n") << "the next run opens the file again";
}

TEST(CurveFit, SinglePrecisionResults) {
    const double l100 = std::log(100.0), l10 = std::log(10.0);
    // The arguments are the sums of X, X^2, ln Y and X.ln Y, then the count, for the points (0,
    // 100) and (10, 10).
    const curve_fit f = fit_curve(10, 100, l100 + l10, 10 * l10, 2);
    EXPECT_NEAR(f.A, 100.0f, 1e-3f);
    EXPECT_NEAR(f.B, -0.230259f, 1e-6f);
    EXPECT_EQ(f.unfit, nullptr);
    // 1e300 is beyond the largest float, about 3.4e38, and C++ leaves a plain cast of such a value
    // undefined.
    EXPECT_EQ(to_float_saturated(1e300), std::numeric_limits<float>::infinity());
    EXPECT_EQ(to_float_saturated(-1e300), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(to_float_saturated(0.5), 0.5f);
}
