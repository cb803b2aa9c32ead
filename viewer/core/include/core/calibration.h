#pragma once
#include <cstdint>
#include <fstream>
#include <ostream>
#include <string>

// The range calibration run: logs (max_col, max_val) of every frame to
// "calib.txt" and, when the run is switched off, fits Y = A e^(B X) by least
// squares on ln Y.
class calibration {
public:
    static constexpr const char* kFileName = "calib.txt";

    // Once per frame, three tests in order:
    //   calib_pos 1, idle:     reset the sums, calibrating = 1, open "calib.txt"
    //   calib_pos 1, running:  write "X ; Y", then sum_x += X, sum_xx += X x X
    //                          (unsigned 32-bit product), sum_y += ln Y,
    //                          sum_xy += X ln Y, n_samples += 1
    //   calib_pos 0, running:  two empty lines and the curve line; close
    // A file that cannot be opened is reported on log; the run goes on and its
    // lines are lost.
    void step(int calib_pos, uint16_t x, uint32_t y, std::ostream& log);

    // Closes the file without fitting (the program's end during a run).
    void close();

    int calibrating() const { return calibrating_; }

private:
    int calibrating_ = 0;
    std::ofstream file_;
    double sum_x_ = 0, sum_xx_ = 0, sum_y_ = 0, sum_xy_ = 0;
    uint32_t n_samples_ = 0;
};

// The fit of the sums: D = n sum_xx - sum_x^2; a and B in double, stored as float;
// A = e^a in single precision. A fit that cannot be made says why instead (A and B
// are then 0): fewer than two samples, all samples at one range (D 0), or a sample
// of value 0 (its ln Y is -infinity, so a and B are not finite).
struct curve_fit {
    float A = 0.0f;
    float B = 0.0f;
    const char* unfit = nullptr;  // null when the curve was fitted
};
curve_fit fit_curve(double sum_x, double sum_xx, double sum_y, double sum_xy, uint32_t n_samples);

// "The curve is Y = " A ".e^" B, both in the stream's default format; for a fit that
// cannot be made "The curve is Y = (cannot fit: " the reason ")".
std::string curve_line(const curve_fit& f);

// A double stored as float, saturating to +-inf instead of overflowing.
float to_float_saturated(double v);
