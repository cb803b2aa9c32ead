/*
 * Turns a polar picture, one row per direction and one column per range step, into a fan with its
 * apex on the top row, and finds where the peak marker goes on it. build_sector_maps gives the
 * source position of each output pixel, set_maps condenses those maps into a plan, and render
 * replays the plan on new data. The plan keeps the last samples, so sector_image can make the grey
 * picture later.
 */
#include "core/sector.h"

#include <cmath>
#include <cstring>

#include <opencv2/imgproc.hpp>

namespace {

constexpr int kRemapLimit = 32767;  // the remap addresses source pixels in 16 bits

void ensure_map(cv::Mat& m) {
    if (m.rows != kSectorRows || m.cols != kSectorCols || m.type() != CV_32FC1)
        m.create(kSectorRows, kSectorCols, CV_32FC1);
}

}  // namespace

// The limits match what build_remap_plan asserts. A zero map_fi0 passes only with a single row:
// with more rows the angular step would be 0, and build_sector_maps divides by it.
bool renderable_geometry(int map_width, int map_height, float map_fi0) {
    if (map_width < 1 || map_width >= kRemapLimit || !std::isfinite(map_fi0)) return false;
    if (map_height == 1) return true;  // one direction: a ray
    return map_height >= 2 && map_height < kRemapLimit && map_fi0 != 0.0f;
}

void build_sector_maps(int map_width, int map_height, float map_fi0, int crop_pos,
                       cv::Mat& range_map, cv::Mat& direction_map) {
    ensure_map(range_map);
    ensure_map(direction_map);
    if (!renderable_geometry(map_width, map_height, map_fi0)) {
        range_map.setTo(-1.0f);
        direction_map.setTo(-1.0f);
        return;
    }
    // One direction has no angular step: its row is drawn as a ray kRayHalfWidth
    // degrees to either side of fi0.
    const bool ray = map_height == 1;
    // Row 0 lies at +map_fi0 and the last row at -map_fi0: with map_fi0 30 and 61 rows the step is
    // 1 degree, so a pixel at 10 degrees takes row 20.
    const float step = ray ? 1.0f : (2.0f * map_fi0) / static_cast<float>(map_height - 1);
    const float width_f = static_cast<float>(map_width);
    const float crop_f = static_cast<float>(crop_pos);
    const float last_row = static_cast<float>(map_height - 1);
    for (int i = 0; i < kSectorRows; ++i) {
        float* range_row = range_map.ptr<float>(i);
        float* dir_row = direction_map.ptr<float>(i);
        for (int j = 0; j < kSectorCols; ++j) {
            const int dx = j - kApexCol;
            const int dy = i;
            const float fdx = static_cast<float>(dx);
            const float fdy = static_cast<float>(dy);
            const float d = std::sqrt(fdx * fdx + fdy * fdy);
            // At the apex d is 0 and the angle is NaN. The tests on l are written so that NaN
            // fails them, giving that pixel direction -1.
            const float a = std::asin(fdx / d) / kDegToRad;
            const float l = ray ? (std::fabs(map_fi0 - a) <= kRayHalfWidth ? 0.0f : -1.0f)
                                : (map_fi0 - a) / step;
            const float g = width_f * d / static_cast<float>(kSectorRadius);
            range_row[j] = (g < crop_f || g > width_f) ? -1.0f : g;
            dir_row[j] = (l >= 0.0f && l <= last_row) ? l : -1.0f;
        }
    }
}

cv::Point2f rotate_point(cv::Point2f p, float a) {
    const float c = std::cos(a);
    const float s = std::sin(a);
    const float x = p.x * c - p.y * s;
    const float y = p.x * s + p.y * c;
    return {x, y};
}

int round_to_pixel(float v) {
    constexpr float kLimit = 268435456.0f;  // 2^28
    if (std::isnan(v)) return 0;
    // Clamped before the cast, because converting a float beyond int's range is undefined;
    // infinities end at the limits too.
    if (v > kLimit) v = kLimit;
    if (v < -kLimit) v = -kLimit;
    return static_cast<int>(std::nearbyint(v));  // default rounding: halves to even
}

marker_pos peak_marker(const frame_header& h, int map_width) {
    marker_pos m;
    if (map_width == 0) return m;
    // Both operands are below 2^16 x 500, so the product cannot wrap.
    const uint32_t r =
        (uint32_t{h.max_col} * uint32_t{kSectorRadius}) / static_cast<uint32_t>(map_width);
    // Runs from +fi0 to -fi0 like the maps: fi0 30, height 61 and max_row 45 give 30 - 45 = -15
    // degrees, left of the apex column.
    const float step =
        h.height > 1 ? (-2.0f * h.fi0) / static_cast<float>(static_cast<int>(h.height) - 1)
                     : 0.0f;
    float t = (h.fi0 + static_cast<float>(h.max_row) * step) * kDegToRad;
    if (!std::isfinite(t)) t = 0.0f;
    const cv::Point2f p = rotate_point(cv::Point2f(static_cast<float>(r), 0.0f), t);
    m.row = round_to_pixel(p.x);
    m.col = round_to_pixel(p.y) + kApexCol;
    return m;
}

void draw_marker(cv::Mat& shown_image, marker_pos m) {
    cv::rectangle(shown_image, cv::Rect(m.col - 5, m.row - 5, 10, 10), cv::Scalar(255, 255, 255),
                  2, cv::LINE_8, 0);
}

sector_renderer::sector_renderer()
    : sector_(kSectorRows, kSectorCols, CV_8UC1, cv::Scalar(0)),
      colour_(kSectorRows, kSectorCols, CV_8UC3, cv::Scalar(0, 0, 0)) {
    cv::Mat ramp(256, 1, CV_8UC1);
    for (int v = 0; v < 256; ++v) ramp.at<uint8_t>(v) = static_cast<uint8_t>(v);
    cv::applyColorMap(ramp, jet_, cv::COLORMAP_JET);
    for (int v = 0; v < 256; ++v) {
        const cv::Vec3b c = jet_.at<cv::Vec3b>(v);
        jet_packed_[v] = uint32_t{c[0]} | uint32_t{c[1]} << 8 | uint32_t{c[2]} << 16;
    }
    background_ = cv::Mat(1, kSectorCols, CV_8UC3, cv::Scalar(jet_.at<cv::Vec3b>(0)));
    // With an empty plan, a render before set_maps leaves polar unread and fills the picture with
    // background.
    clear_remap_plan(kSectorRows, kSectorCols, plan_);
}

void sector_renderer::set_maps(const map_geometry& g, const cv::Mat& range_map,
                               const cv::Mat& direction_map) {
    sector_image();  // the grey picture of the last render, while its plan is there
    if (renderable_geometry(g.map_width, g.map_height, g.map_fi0))
        build_remap_plan(range_map, direction_map, g.map_height, g.map_width, plan_);
    else
        clear_remap_plan(kSectorRows, kSectorCols, plan_);
}

// polar holds map_height rows of map_width bytes without gaps, as last given to set_maps. They are
// copied into the plan, so the later grey pass does not need polar.
void sector_renderer::render(const uint8_t* polar) {
    prepare_source(plan_, polar);
    remap_to_colour(plan_, jet_packed_, background_.ptr<uint8_t>(0), colour_);
    sector_stale_ = true;
}

const cv::Mat& sector_renderer::sector_image() {
    // Remapped at most once per render; the returned reference is to a member that later calls
    // overwrite.
    if (sector_stale_) {
        remap_to_grey(plan_, sector_);
        sector_stale_ = false;
    }
    return sector_;
}
