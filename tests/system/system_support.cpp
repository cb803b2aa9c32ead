/*
 * Turns viewer pictures into numbers the system tests can check: one function inverts the colour
 * map by lookup, the other takes a reflector's range and angle through the beam delays to a range
 * bin and then a pixel.
 */
#include "system_support.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <unordered_map>

#include "echo_prediction.h"
#include "files.h"
#include "main/beam_delays.h"

cv::Mat jet_values(const cv::Mat& bgr) {
    cv::Mat ramp(1, 256, CV_8UC1);
    for (int v = 0; v < 256; ++v) ramp.at<uint8_t>(0, v) = static_cast<uint8_t>(v);
    cv::Mat lut;
    cv::applyColorMap(ramp, lut, cv::COLORMAP_JET);
    std::unordered_map<uint32_t, int> value_of;
    // Counting down lets the lowest value win where several share a colour.
    for (int v = 255; v >= 0; --v) {
        const cv::Vec3b c = lut.at<cv::Vec3b>(0, v);
        value_of[uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16] = v;
    }
    cv::Mat out(bgr.rows, bgr.cols, CV_32SC1);
    for (int i = 0; i < bgr.rows; ++i)
        for (int j = 0; j < bgr.cols; ++j) {
            const cv::Vec3b c = bgr.at<cv::Vec3b>(i, j);
            const auto it = value_of.find(uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16);
            out.at<int>(i, j) = it == value_of.end() ? -1 : it->second;
        }
    return out;
}

cv::Point2d expected_pixel(double range, double angle) {
    // Default fan: 25 rows from -50 degrees in steps of 100/24; 1000 bins a row,
    // env_sf 2, drawn over 500 pixels of radius.
    point_t mics[hw::kMics];
    buildMicArray(mics);
    std::vector<uint32_t> table(25 * hw::kMics);
    uint32_t max_delay = 0;
    computeBeamDelays(mics, -50.0f, 25, table.data(), &max_delay, nullptr);
    // Nearest row: 12.5 degrees gives 62.5 / 4.1667 = 15. The angle must round to a row in 0..24
    // to stay inside the table.
    const int row = static_cast<int>(std::lround((angle + 50.0) / (100.0 / 24.0)));
    // An echo peak at 10000 clocks falls in bin 200, drawn at radius 100.
    const double bin = echo_peak_clocks(range, table[row * hw::kMics + 12]) / 25.0 / 2.0;
    const double radius = bin * 500.0 / 1000.0;
    const double theta = (-50.0 + row * 100.0 / 24.0) * kPiDouble / 180.0;
    return {500.0 + radius * std::sin(theta), radius * std::cos(theta)};  // (column, row)
}
