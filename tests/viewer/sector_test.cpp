/*
 * Tests the picture a polar frame (one row per direction, one column per sample) turns into: a fan
 * with its apex at row 0, column 500, whose 500-pixel radius spans the frame's width in samples.
 * Some cases call build_sector_maps, hand the maps to a sector_renderer through set_maps and then
 * render image bytes, in that order. Others send whole datagrams through process_frame and read
 * the viewer_state, where the width of one frame scales the marker of the next.
 */
#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "core/sector.h"
#include "core/viewer.h"
#include "test_frames.h"

namespace {

const double kPi = std::acos(-1.0);

// Both maps for one geometry, built on construction so that a test can keep them const. For each
// picture pixel, range holds the sample coordinate to read and direction the row coordinate; -1
// marks a pixel outside the crop, the rim or the fan.
struct maps {
    cv::Mat range, direction;
    maps(int width, int height, float fi0, int crop) {
        build_sector_maps(width, height, fi0, crop, range, direction);
    }
};

cv::Vec3b jet(uint8_t v) {
    cv::Mat one(1, 1, CV_8UC1, cv::Scalar(v)), out;
    cv::applyColorMap(one, out, cv::COLORMAP_JET);
    return out.at<cv::Vec3b>(0, 0);
}

const cv::Vec3b kWhite(255, 255, 255);

}  // namespace

// The peak at sample 150 of 300 lies 150 / 300 * 500 = 250 pixels from the apex. Direction 0 is at
// fi0 = 45 degrees, so both offsets are 250 * 0.7071 = 176.78, rounded to 177: row 177, column 500
// + 177.
TEST(SectorMarker, FortyFiveDegreeExample) {
    frame_header h;
    h.height = 33;
    h.width = 300;
    h.fi0 = 45.0f;
    h.max_row = 0;
    h.max_col = 150;
    const marker_pos m = peak_marker(h, 300);
    EXPECT_EQ(m.row, 177);
    EXPECT_EQ(m.col, 677);

    // The square runs from 5 pixels before the marker to 4 after it, rows 172 to 181 and columns
    // 672 to 681, so its four corners pin both size and position.
    cv::Mat pic(kSectorRows, kSectorCols, CV_8UC3, cv::Scalar(0, 0, 0));
    draw_marker(pic, m);
    EXPECT_EQ(pic.at<cv::Vec3b>(172, 672), kWhite);
    EXPECT_EQ(pic.at<cv::Vec3b>(181, 681), kWhite);
    EXPECT_EQ(pic.at<cv::Vec3b>(172, 681), kWhite);
    EXPECT_EQ(pic.at<cv::Vec3b>(181, 672), kWhite);
    EXPECT_EQ(pic.at<cv::Vec3b>(177, 677), cv::Vec3b(0, 0, 0)) << "the square is hollow";
    EXPECT_EQ(pic.at<cv::Vec3b>(177, 660), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(pic.at<cv::Vec3b>(195, 677), cv::Vec3b(0, 0, 0));

    // The maps must agree with the marker: the pixel is 177 * sqrt(2) = 250.3 pixels out, or 250.3
    // * 300 / 500 = 150.2 samples. It sits right on the fan's edge, where rounding to the wrong
    // side would give -1.
    const maps mp(300, 33, 45.0f, 1);
    EXPECT_NEAR(mp.range.at<float>(177, 677), 150.2f, 0.05f);
    const float l = mp.direction.at<float>(177, 677);
    EXPECT_GE(l, 0.0f) << "the pixel lies on direction 0, inside the fan";
    EXPECT_LT(l, 1e-3f);
}

TEST(SectorMaps, CropAboveWidthBlanksEverything) {
    const maps mp(300, 25, -50.0f, 301);
    double lo, hi;
    cv::minMaxLoc(mp.range, &lo, &hi);
    EXPECT_EQ(lo, -1.0);
    EXPECT_EQ(hi, -1.0);

    sector_renderer r;
    const auto f = make_frame(25, 300, -50.0f, 30, 0, 0, 0, 255);
    r.set_maps({300, 25, -50.0f}, mp.range, mp.direction);
    r.render(f.data() + 17);
    EXPECT_EQ(cv::countNonZero(r.sector_image()), 0);
    const cv::Vec3b bg = jet(0);
    for (int i = 0; i < kSectorRows; i += 7)
        for (int j = 0; j < kSectorCols; j += 7) ASSERT_EQ(r.colour_image().at<cv::Vec3b>(i, j), bg);
}

TEST(SectorMaps, CropCountsSamplesNotPixels) {
    // 250 samples over 500 pixels: Crop 25 blanks a disc of radius 50 pixels.
    const maps mp(250, 25, 50.0f, 25);
    // One sample is two pixels here, so row 49 is 24.5 samples, below the crop, and row 50 is
    // exactly 25. The values are exact in float, hence the equality.
    EXPECT_EQ(mp.range.at<float>(49, 500), -1.0f);
    EXPECT_EQ(mp.range.at<float>(50, 500), 25.0f) << "g equal to crop_pos is inside";
    EXPECT_EQ(mp.range.at<float>(500 - 1, 500), 250.0f * 499.0f / 500.0f);
    for (int i = 0; i < kSectorRows; ++i)
        for (int j = 0; j < kSectorCols; ++j) {
            const double d = std::hypot(j - 500.0, double(i));
            if (d < 49.9) {
                ASSERT_EQ(mp.range.at<float>(i, j), -1.0f) << i << "," << j;
            }
            if (d > 50.1 && d < 499.9) {
                ASSERT_NE(mp.range.at<float>(i, j), -1.0f) << i << "," << j;
            }
        }
}

TEST(SectorMaps, LowerCornersAndApexAreOutside) {
    struct geo {
        int width, height;
        float fi0;
        int crop;
    };
    for (const geo g : {geo{1000, 25, -50.0f, 1}, geo{300, 33, 45.0f, 0}, geo{250, 2, 89.0f, 0},
                        geo{1, 400, -30.0f, 0}}) {
        const maps mp(g.width, g.height, g.fi0, g.crop);
        for (const cv::Point p : {cv::Point(0, 499), cv::Point(999, 499)})
            EXPECT_EQ(mp.range.at<float>(p), -1.0f) << p << " width " << g.width;
        // The top corners lie within range but at 90 degrees, outside every fan.
        for (const cv::Point p : {cv::Point(0, 0), cv::Point(999, 0)})
            EXPECT_EQ(mp.direction.at<float>(p), -1.0f) << p << " width " << g.width;
        EXPECT_EQ(mp.direction.at<float>(0, 500), -1.0f) << "the apex has no direction";
    }
}

// Column 500 is the axis, so 500 - dx and 500 + dx are mirror pixels; dx ends at 499 because
// column 1000 does not exist.
TEST(SectorMaps, NegativeFi0MirrorsTheFan) {
    const maps pos(1000, 25, 50.0f, 1);
    const maps neg(1000, 25, -50.0f, 1);
    for (int i = 1; i < kSectorRows; i += 3)
        for (int dx = 1; dx < 500; ++dx)
            ASSERT_EQ(neg.direction.at<float>(i, 500 - dx), pos.direction.at<float>(i, 500 + dx))
                << i << "," << dx;
    // Direction 0 of a negative fi0 lies on the left: a frame bright only in row 0
    // lights the left edge of the fan and leaves the right edge dark.
    auto f = make_frame(25, 1000, -50.0f, 30, 0, 0, 0, 0);
    std::fill(f.begin() + 17, f.begin() + 17 + 1000, uint8_t(200));
    sector_renderer r;
    r.set_maps({1000, 25, -50.0f}, neg.range, neg.direction);
    r.render(f.data() + 17);
    // Half a degree inside the edge at 50. After truncation the pixel is row 194, column 272, at
    // about 49.6 degrees. Directions are 100 / 24 = 4.17 degrees apart, so it lies a tenth of the
    // way from direction 0 (200) to direction 1 (0) and shows about 180, above the limit of 150.
    const float a = 49.5f * kDegToRad;
    const int i = static_cast<int>(300 * std::cos(a)), dx = static_cast<int>(300 * std::sin(a));
    EXPECT_GT(r.sector_image().at<uint8_t>(i, 500 - dx), 150);
    EXPECT_EQ(r.sector_image().at<uint8_t>(i, 500 + dx), 0);
}

TEST(SectorRendering, UniformImageShowsItsColourInsideTheFanOnly) {
    const int width = 400, height = 25, crop = 20;
    const float fi0 = -50.0f;
    const maps mp(width, height, fi0, crop);
    const auto f = make_frame(height, width, fi0, 30, 0, 0, 0, 180);
    sector_renderer r;
    r.set_maps({width, height, fi0}, mp.range, mp.direction);
    r.render(f.data() + 17);
    const cv::Vec3b inside = jet(180), outside = jet(0);
    int n_in = 0, n_out = 0;
    for (int i = 0; i < kSectorRows; ++i)
        for (int j = 0; j < kSectorCols; ++j) {
            // Geometry worked out here in double, away from the fan's edges.
            const double dx = j - 500.0, d = std::hypot(dx, double(i));
            // At the apex d is 0 and the division would give NaN; g = 0 then puts that pixel
            // outside, under the crop.
            const double deg = d > 0 ? std::asin(dx / d) * 180.0 / kPi : 0.0;
            const double g = width * d / 500.0;
            const cv::Vec3b px = r.colour_image().at<cv::Vec3b>(i, j);
            // Pixels close to a limit match neither branch, because there the maps' rounding and
            // the interpolation decide what is drawn.
            if (std::fabs(deg) < 49.0 && g > crop + 2 && d < 498.0) {
                ASSERT_EQ(px, inside) << i << "," << j;
                ++n_in;
            } else if (std::fabs(deg) > 51.0 || g < crop - 2 || d > 502.0) {
                ASSERT_EQ(px, outside) << i << "," << j;
                ++n_out;
            }
        }
    // The counts catch conditions that match nothing. A 98 degree fan of radius 498 covers about
    // 212000 pixels, less some 650 under the crop, so nearly all of it must have been checked.
    EXPECT_GT(n_in, 200000);
    EXPECT_GT(n_out, 100000);
}

TEST(SectorRendering, MatchesRemapAndColourMapOfTheWholePicture) {
    const int width = 333, height = 19;
    const float fi0 = 40.0f;
    const maps mp(width, height, fi0, 3);
    std::vector<uint8_t> f = make_frame(height, width, fi0, 30, 0, 0, 0);
    cv::Mat noise(1, height * width, CV_8UC1, f.data() + 17);
    cv::randu(noise, 0, 256);
    sector_renderer r;
    r.set_maps({width, height, fi0}, mp.range, mp.direction);
    r.render(f.data() + 17);

    const cv::Mat polar(height, width, CV_8UC1, f.data() + 17);
    cv::Mat sector, colour;
    cv::remap(polar, sector, mp.range, mp.direction, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
              cv::Scalar(0));
    cv::applyColorMap(sector, colour, cv::COLORMAP_JET);
    EXPECT_EQ(cv::countNonZero(sector != r.sector_image()), 0);
    cv::Mat diff;
    cv::absdiff(colour, r.colour_image(), diff);
    EXPECT_EQ(cv::countNonZero(diff.reshape(1)), 0);

    // Two renders of the same frame give the same picture.
    const cv::Mat first = r.colour_image().clone();
    r.render(f.data() + 17);
    cv::absdiff(first, r.colour_image(), diff);
    EXPECT_EQ(cv::countNonZero(diff.reshape(1)), 0);
}

TEST(SectorRendering, DegenerateGeometryShowsBackgroundOnly) {
    struct geo {
        uint16_t height, width;
        float fi0;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // With 25 directions an fi0 of 0 spans no fan, while with one direction it is a valid ray, as
    // tested below. The image is all 255, so a sampled pixel would show.
    for (const geo g : {geo{25, 1000, 0.0f}, geo{25, 1000, nan}, geo{25, 1000, inf},
                        geo{1, 1000, nan}, geo{1, 65000, -50.0f}, geo{32767, 1, 10.0f}}) {
        viewer_state s;
        std::ostringstream log;
        const auto f = make_frame(g.height, g.width, g.fi0, 30, 77, 0xFFFF, 0xFFFF, 255);
        // The marker is scaled by the previous frame's width, so only the second pass has a real
        // scale: with width 1, sample 65535 lands about 33 million pixels out and the drawing has
        // to clip it.
        for (int pass = 0; pass < 2; ++pass) {
            const frame_result res = process_frame(s, f.data(), f.size(), nullptr, log);
            ASSERT_TRUE(res.shown);
            EXPECT_EQ(cv::countNonZero(s.renderer.sector_image()), 0)
                << "height " << g.height << " fi0 " << g.fi0;
            // Nothing but the background colour and the (clipped) white marker.
            const cv::Vec3b bg = jet(0);
            for (int i = 0; i < s.shown_image.rows; ++i)
                for (int j = 0; j < s.shown_image.cols; ++j) {
                    const cv::Vec3b px = s.shown_image.at<cv::Vec3b>(i, j);
                    ASSERT_TRUE(px == bg || px == kWhite) << i << "," << j;
                }
        }
        EXPECT_TRUE(log.str().empty());
    }
}

// A one-direction frame (a valid configuration of the board) is drawn as a narrow
// ray along its angle, two degrees wide, from the crop to the rim.
TEST(SectorRendering, OneDirectionIsANarrowRayAlongItsAngle) {
    for (const float fi0 : {-50.0f, 0.0f, 30.0f}) {
        viewer_state s;
        std::ostringstream log;
        const auto f = make_frame(1, 400, fi0, 30, 77, 0, 0, 200);
        ASSERT_TRUE(process_frame(s, f.data(), f.size(), nullptr, log).shown);
        const cv::Mat& img = s.renderer.sector_image();
        // Pixels lit: only within the ray (a pixel's angle is its column's offset
        // from the apex against its row, as the maps measure it).
        int lit = 0, on_axis = 0;
        for (int i = 0; i < kSectorRows; ++i)
            for (int j = 0; j < kSectorCols; ++j) {
                if (img.at<uint8_t>(i, j) == 0) continue;
                ++lit;
                const double a = std::atan2(double(j - kApexCol), double(i)) * 180.0 / kPi;
                ASSERT_LE(std::fabs(a - fi0), kRayHalfWidth + 0.2) << i << "," << j << " fi0 " << fi0;
            }
        // Along the ray's axis every pixel from the crop to the rim shows the row.
        for (int r = 5; r < 495; ++r) {
            const double t = fi0 * kPi / 180.0;
            const int i = static_cast<int>(std::lround(r * std::cos(t)));
            const int j = kApexCol + static_cast<int>(std::lround(r * std::sin(t)));
            on_axis += img.at<uint8_t>(i, j) == 200;
        }
        // Of 490 radii probed, 10 may miss: near the apex the rounding to whole pixels can leave
        // the ray, as half a pixel sideways at radius 5 is already 5.7 degrees.
        EXPECT_GE(on_axis, 480) << "fi0 " << fi0;
        EXPECT_GT(lit, 2 * on_axis) << "fi0 " << fi0;  // wider than one pixel
        EXPECT_TRUE(log.str().empty());
    }
}

TEST(SectorMarker, UsesThePreviousWidthAndClipsBeyondTheRim) {
    viewer_state s;
    std::ostringstream log;
    auto first = make_frame(25, 300, -50.0f, 30, 9, 12, 150);
    process_frame(s, first.data(), first.size(), nullptr, log);
    // A new state has no earlier width to scale by, so the marker falls on the picture's corner,
    // not on the apex at column 500.
    EXPECT_EQ(s.marker.row, 0);
    EXPECT_EQ(s.marker.col, 0) << "the first frame's marker sits on the corner";

    auto wider = make_frame(25, 600, -50.0f, 30, 9, 12, 150);
    process_frame(s, wider.data(), wider.size(), nullptr, log);
    // Sample 150 gives 150 / 300 * 500 = 250 pixels, and direction 12 is at -50 + 12 * 100 / 24 =
    // 0 degrees. The same frame once more finds 600 stored and gives 125.
    EXPECT_EQ(s.marker.row, 250) << "distance scaled by the previous width 300";
    EXPECT_EQ(s.marker.col, 500) << "direction 12 of 25 is straight ahead";
    process_frame(s, wider.data(), wider.size(), nullptr, log);
    EXPECT_EQ(s.marker.row, 125);

    auto beyond = make_frame(25, 600, -50.0f, 30, 9, 12, 1800);
    process_frame(s, beyond.data(), beyond.size(), nullptr, log);
    EXPECT_EQ(s.marker.row, 1500);
    EXPECT_EQ(s.shown_image.rows, kSectorRows) << "drawn clipped";
}

TEST(SectorMarker, FirstFrameSquareOnTheCorner) {
    viewer_state s;
    std::ostringstream log;
    const auto f = make_frame(25, 1000, -50.0f, 30, 0, 0, 0);
    process_frame(s, f.data(), f.size(), nullptr, log);
    // Around (0, 0) the square spans -5 to 4, so only its lower edge (row 4) and right edge
    // (column 4) fall inside the picture, and column 8 is past it.
    EXPECT_EQ(s.shown_image.at<cv::Vec3b>(4, 0), kWhite);
    EXPECT_EQ(s.shown_image.at<cv::Vec3b>(0, 4), kWhite);
    EXPECT_EQ(s.shown_image.at<cv::Vec3b>(4, 4), kWhite);
    EXPECT_EQ(s.shown_image.at<cv::Vec3b>(0, 0), jet(0)) << "a quarter of a hollow square";
    EXPECT_NE(s.shown_image.at<cv::Vec3b>(4, 8), kWhite);
}

TEST(SectorMarker, RoundingAndRotation) {
    // Ties go to the even number. Converting NaN or a float beyond int's range is undefined in
    // C++, so those need their own results: NaN becomes 0 and large values stop at 2^28 either
    // way.
    EXPECT_EQ(round_to_pixel(2.5f), 2);
    EXPECT_EQ(round_to_pixel(3.5f), 4);
    EXPECT_EQ(round_to_pixel(-2.5f), -2);
    EXPECT_EQ(round_to_pixel(176.7767f), 177);
    EXPECT_EQ(round_to_pixel(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(round_to_pixel(1e30f), 1 << 28);
    EXPECT_EQ(round_to_pixel(-std::numeric_limits<float>::infinity()), -(1 << 28));

    const float a = 0.3f;
    const cv::Point2f p = rotate_point(cv::Point2f(3.0f, -2.0f), a);
    const float c = std::cos(a), s = std::sin(a);
    // The comparison is exact, so regrouping the float arithmetic in rotate_point can change the
    // last bit and fail here.
    EXPECT_EQ(p.x, 3.0f * c - (-2.0f) * s);
    EXPECT_EQ(p.y, 3.0f * s + (-2.0f) * c);
}
