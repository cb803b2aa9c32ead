/*
 * Fits Y = A.e^(B.x) by least squares on ln Y, which turns the curve into the straight line ln Y =
 * ln A + B.x. step() drives a run: position 1 starts it and adds one sample per call, the starting
 * call included; position 0 fits the curve, writes it and ends the run. Samples are not kept in
 * memory, so the running sums and the count alone decide the curve, even when the file could not
 * be written.
 */
#include "core/calibration.h"

#include <cmath>
#include <limits>
#include <sstream>

// Casting a double beyond float's range is undefined, so such values become infinities, which
// fit_curve() can then detect.
float to_float_saturated(double v) {
    constexpr double kMax = std::numeric_limits<float>::max();
    if (v > kMax) return std::numeric_limits<float>::infinity();
    if (v < -kMax) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);  // NaN and in-range values convert exactly or by rounding
}

curve_fit fit_curve(double sum_x, double sum_xx, double sum_y, double sum_xy, uint32_t n_samples) {
    curve_fit f;
    if (n_samples < 2) {
        f.unfit = n_samples == 0 ? "no samples" : "only one sample";
        return f;
    }
    const double n = static_cast<double>(n_samples);
    // For x = 0, 1 with ln y = 0, 1: D = 2 * 1 - 1 * 1 = 1, a = 0 and B = 1, so A = 1.
    const double D = n * sum_xx - sum_x * sum_x;
    if (!(D > 0.0)) {  // never below 0 but by rounding
        f.unfit = "all samples at one range";
        return f;
    }
    const float a = to_float_saturated((sum_xx * sum_y - sum_x * sum_xy) / D);
    const float B = to_float_saturated((n * sum_xy - sum_x * sum_y) / D);
    if (!std::isfinite(a) || !std::isfinite(B)) {
        f.unfit = "a sample of value 0";
        return f;
    }
    f.A = std::exp(a);
    f.B = B;
    return f;
}

std::string curve_line(const curve_fit& f) {
    std::ostringstream s;
    s << "The curve is Y = ";
    if (f.unfit)
        s << "(cannot fit: " << f.unfit << ")";
    else
        s << f.A << ".e^" << f.B;
    return s.str();
}

void calibration::step(int calib_pos, uint16_t x, uint32_t y, std::ostream& log) {
    if (calib_pos == 1 && calibrating_ == 0) {
        sum_x_ = sum_xx_ = sum_y_ = sum_xy_ = 0.0;
        n_samples_ = 0;
        calibrating_ = 1;
        file_.clear();
        file_.open(kFileName, std::ios::out | std::ios::trunc);
        if (!file_.is_open())
            log << "Could not open " << kFileName << ": this calibration run is not saved"
                << std::endl;
    }
    if (calib_pos == 1 && calibrating_ == 1) {
        if (file_.is_open()) {
            file_ << x << " ; " << y << std::endl;
            if (!file_) {
                // A full disk: the stream fails silently, so say it once and stop writing.
                log << kFileName << " could not be written (the disk may be full): samples from "
                    << n_samples_ + 1 << " on are not saved" << std::endl;
                file_.close();
            }
        }
        // A y of 0 gives minus infinity, which stays in the sums until the next run starts;
        // fit_curve() then finds no finite result.
        const double ln_y = std::log(static_cast<double>(y));
        sum_x_ += x;
        // 65535 squared is 4294836225: it fits uint32_t but would overflow the int that uint16_t
        // promotes to.
        sum_xx_ += static_cast<double>(uint32_t{x} * uint32_t{x});
        sum_y_ += ln_y;
        sum_xy_ += x * ln_y;
        n_samples_ += 1;
    }
    if (calib_pos == 0 && calibrating_ == 1) {
        const curve_fit f = fit_curve(sum_x_, sum_xx_, sum_y_, sum_xy_, n_samples_);
        if (file_.is_open()) {
            file_ << "\n\n" << curve_line(f) << std::endl;
            if (!file_)
                log << kFileName << " could not be written (the disk may be full): the curve is not saved"
                    << std::endl;
        }
        calibrating_ = 0;
        file_.close();
    }
}

void calibration::close() {
    if (file_.is_open()) file_.close();
    // Abandons a run without fitting it; the next step() at position 1 starts afresh.
    calibrating_ = 0;
}
