// The table-driven sector remap against what it replaces: cv::remap through the
// float maps (bilinear, constant border 0) followed by applyColorMap with JET,
// pixel for pixel, over many geometries including degenerate ones; and its
// kernels against each other on random data.
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "core/sector.h"
#include "core/sector_remap.h"

namespace {

struct geometry_case {
    int width, height;
    float fi0;
    int crop;
};

std::ostream& operator<<(std::ostream& os, const geometry_case& g) {
    return os << "width " << g.width << " height " << g.height << " fi0 " << g.fi0 << " crop "
              << g.crop;
}

// The picture as the viewer drew it before the plan: one remap through the float
// maps (or nothing on a geometry the remap cannot address), then the colour map.
void reference_picture(const std::vector<uint8_t>& polar, const geometry_case& g,
                       const cv::Mat& range, const cv::Mat& direction, cv::Mat& grey,
                       cv::Mat& colour) {
    if (renderable_geometry(g.width, g.height, g.fi0)) {
        const cv::Mat image(g.height, g.width, CV_8UC1, const_cast<uint8_t*>(polar.data()));
        cv::remap(image, grey, range, direction, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                  cv::Scalar(0));
    } else {
        grey = cv::Mat::zeros(kSectorRows, kSectorCols, CV_8UC1);
    }
    cv::applyColorMap(grey, colour, cv::COLORMAP_JET);
}

std::size_t differing_bytes(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    return static_cast<std::size_t>(cv::countNonZero(diff.reshape(1)));
}

std::vector<uint8_t> random_bytes(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(byte(rng));
    return v;
}

// Bytes in which the plan of two maps over an image differs from cv::remap.
std::size_t plan_differs_from_remap(const cv::Mat& map_x, const cv::Mat& map_y, cv::Size src,
                                    std::vector<uint8_t>& image) {
    remap_plan plan;
    build_remap_plan(map_x, map_y, src.height, src.width, plan);
    cv::Mat grey(map_x.size(), CV_8UC1), expected;
    prepare_source(plan, image.data());
    remap_to_grey(plan, grey);
    cv::remap(cv::Mat(src, CV_8UC1, image.data()), expected, map_x, map_y, cv::INTER_LINEAR,
              cv::BORDER_CONSTANT, cv::Scalar(0));
    return differing_bytes(expected, grey);
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

}  // namespace

class SectorPlanGeometry : public ::testing::TestWithParam<geometry_case> {};

TEST_P(SectorPlanGeometry, PictureIsTheFloatMapRemapAndColourMapByteForByte) {
    const geometry_case g = GetParam();
    cv::Mat range, direction;
    build_sector_maps(g.width, g.height, g.fi0, g.crop, range, direction);
    sector_renderer r;
    r.set_maps({g.width, g.height, g.fi0}, range, direction);
    const std::size_t n = static_cast<std::size_t>(g.width) * g.height;
    // Random bytes, then the extremes: all 255 (the largest sums) and all 0.
    for (int content = 0; content < 3; ++content) {
        std::vector<uint8_t> polar =
            content == 0 ? random_bytes(n, 7u + content) : std::vector<uint8_t>(n, content == 1 ? 255 : 0);
        cv::Mat grey, colour;
        reference_picture(polar, g, range, direction, grey, colour);
        r.render(polar.data());
        EXPECT_EQ(differing_bytes(grey, r.sector_image()), 0u) << g << " content " << content;
        EXPECT_EQ(differing_bytes(colour, r.colour_image()), 0u) << g << " content " << content;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Geometries, SectorPlanGeometry,
    ::testing::Values(geometry_case{1000, 25, -50.0f, 1},   // the initial configuration
                      geometry_case{1000, 25, -50.0f, 0},   // the apex inside the range
                      geometry_case{300, 33, 45.0f, 0},
                      geometry_case{333, 19, 40.0f, 3},
                      geometry_case{250, 2, 89.0f, 0},      // two directions, almost flat
                      geometry_case{2, 2, 50.0f, 0},        // the smallest sector
                      geometry_case{1, 400, -30.0f, 0},     // one sample per direction
                      geometry_case{4000, 16, -60.0f, 100}, // more samples than pixels
                      geometry_case{2000, 32, 90.0f, 0},    // the whole half disc
                      geometry_case{700, 5, 120.0f, 0},     // a fan wider than the picture
                      geometry_case{20000, 200, 45.0f, 0},  // runs cut where entries reach no further
                      geometry_case{500, 25, 0.001f, 0},    // a fan thinner than a pixel
                      geometry_case{300, 25, -50.0f, 301},  // Crop above width: all blank
                      geometry_case{300, 25, -50.0f, 300},  // Crop at width: the rim only
                      geometry_case{1000, 1, -50.0f, 1},    // degenerate: one direction
                      geometry_case{1000, 25, 0.0f, 1},     // degenerate: no fan
                      geometry_case{1000, 25, kNaN, 1},
                      geometry_case{1000, 25, kInf, 1},
                      geometry_case{32767, 2, 10.0f, 0}));  // beyond the remap's addressing

// A random map over a small image, its coordinates spread a pixel and a half
// beyond every edge, hits the border cases that a sector's edges meet only here
// and there: neighbourhoods partly outside, wholly outside, and the -1 marker.
TEST(SectorPlanMaps, RandomMapsAcrossTheImageEdgesMatchTheFloatMapRemap) {
    std::mt19937 rng(11);
    for (const cv::Size src : {cv::Size(1, 1), cv::Size(7, 3), cv::Size(2, 9), cv::Size(64, 25)}) {
        cv::Mat map_x(97, 131, CV_32FC1), map_y(97, 131, CV_32FC1);
        std::uniform_real_distribution<float> x(-1.5f, src.width + 0.5f), y(-1.5f, src.height + 0.5f);
        std::uniform_int_distribution<int> pick(0, 15);
        for (int i = 0; i < map_x.rows; ++i)
            for (int j = 0; j < map_x.cols; ++j) {
                map_x.at<float>(i, j) = pick(rng) == 0 ? -1.0f : x(rng);
                map_y.at<float>(i, j) = pick(rng) == 0 ? -1.0f : y(rng);
            }
        std::vector<uint8_t> image = random_bytes(std::size_t(src.area()), 3);
        EXPECT_EQ(plan_differs_from_remap(map_x, map_y, src, image), 0u) << src;
    }
}

// Every one of the 32 x 32 sub-pixel positions, on many random neighbourhoods:
// the weights are cv::remap's to the last unit.
TEST(SectorPlanMaps, EverySubPixelPositionMatchesTheFloatMapRemap) {
    const cv::Size src(40, 30);
    cv::Mat map_x(32 * 8, 32 * 8, CV_32FC1), map_y(32 * 8, 32 * 8, CV_32FC1);
    for (int i = 0; i < map_x.rows; ++i)
        for (int j = 0; j < map_x.cols; ++j) {
            // Fraction fx = j % 32, fy = i % 32; whole part spread over the image.
            map_x.at<float>(i, j) = float((j / 32) * 4 + (i / 32) % 3) + float(j % 32) / 32.0f;
            map_y.at<float>(i, j) = float((i / 32) * 3 + (j / 32) % 2) + float(i % 32) / 32.0f;
        }
    for (uint32_t seed = 0; seed < 8; ++seed) {
        std::vector<uint8_t> image = random_bytes(std::size_t(src.area()), seed);
        ASSERT_EQ(plan_differs_from_remap(map_x, map_y, src, image), 0u) << "seed " << seed;
    }
}

// A row of a wide fan crosses more neighbourhoods than one entry reaches: its
// listed pixels go into runs side by side, each within reach of its own base.
TEST(SectorPlanMaps, RunsAreCutWhereTheirNeighbourhoodsLieBeyondAnEntrysReach) {
    const int width = 20000, height = 200;
    cv::Mat range, direction;
    build_sector_maps(width, height, 45.0f, 0, range, direction);
    remap_plan plan;
    build_remap_plan(range, direction, height, width, plan);
    std::size_t cut = 0;
    for (int i = 0; i < plan.out_rows; ++i)
        for (uint32_t r = plan.row_runs[i]; r < plan.row_runs[i + 1]; ++r) {
            const remap_run& run = plan.runs[r];
            if (r > plan.row_runs[i] && plan.runs[r - 1].end == run.begin) ++cut;
            for (uint32_t k = run.first; k < run.first + uint32_t(run.end - run.begin); ++k) {
                const int64_t at = int64_t{run.base} + (static_cast<int32_t>(plan.entry[k]) >> kRemapEntryShift);
                ASSERT_GE(at, 0);
                ASSERT_LT(at, int64_t(plan.quads.size()));
            }
        }
    EXPECT_GT(cut, 0u) << "no row needed a second base";
}

// The 16-pixel kernel against the one-pixel kernel, on random neighbourhoods,
// fractions and distances from the run's base either way, at lengths that leave
// every tail; the byte after the output stays.
TEST(SectorPlanKernels, VectorRemapMatchesThePlainOneAtEveryLength) {
    std::mt19937 rng(5);
    std::vector<uint32_t> quads(4096);
    for (auto& q : quads) q = static_cast<uint32_t>(rng());
    const uint32_t* base = quads.data() + 2048;
    std::uniform_int_distribution<int32_t> at(-2048, 2047);
    std::uniform_int_distribution<uint32_t> fraction(0, 1023);
    for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 100u, 1001u}) {
        std::vector<uint32_t> entry(n);
        for (std::size_t k = 0; k < n; ++k)
            entry[k] = static_cast<uint32_t>(at(rng)) << kRemapEntryShift | fraction(rng);
        if (n > 2) {  // the corner weights
            entry[1] &= ~uint32_t{1023};
            entry[2] |= 1023u;
        }
        std::vector<uint8_t> plain(n + 1, 0xA5), fast(n + 1, 0xA5);
        remap_bilinear(base, entry.data(), n, plain.data());
        remap_bilinear_vec(base, entry.data(), n, fast.data());
        EXPECT_EQ(plain, fast) << "n = " << n;
        EXPECT_EQ(fast[n], 0xA5) << "n = " << n;
    }
}

TEST(SectorPlanKernels, ColourBytesAreTheTableEntriesAndStopAtTheEnd) {
    uint32_t lut[256];
    for (uint32_t v = 0; v < 256; ++v) lut[v] = (v * 2654435761u) & 0xffffffu;
    for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 1000u}) {
        const std::vector<uint8_t> grey = random_bytes(n, uint32_t(n));
        std::vector<uint8_t> out(3 * n + 1, 0x5A);
        colour_bytes(grey.data(), lut, n, out.data());
        for (std::size_t k = 0; k < n; ++k) {
            const uint32_t c = lut[grey[k]];
            ASSERT_EQ(out[3 * k], uint8_t(c)) << n << " pixel " << k;
            ASSERT_EQ(out[3 * k + 1], uint8_t(c >> 8)) << n << " pixel " << k;
            ASSERT_EQ(out[3 * k + 2], uint8_t(c >> 16)) << n << " pixel " << k;
        }
        EXPECT_EQ(out[3 * n], 0x5A) << "n = " << n;
    }
}

TEST(SectorPlanKernels, QuadsAreTheTwoByTwoNeighbourhoods) {
    const int rows = 3, stride = 5;
    std::vector<uint8_t> padded((rows + 1) * stride + 1);
    for (std::size_t k = 0; k < padded.size(); ++k) padded[k] = static_cast<uint8_t>(k + 1);
    std::vector<uint32_t> quads(rows * stride);
    make_quads(padded.data(), rows, stride, quads.data());
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < stride; ++x) {
            const int k = y * stride + x;
            const uint32_t want = uint32_t{padded[k]} | uint32_t{padded[k + 1]} << 8 |
                                  uint32_t{padded[k + stride]} << 16 |
                                  uint32_t{padded[k + stride + 1]} << 24;
            EXPECT_EQ(quads[k], want) << y << "," << x;
        }
}
