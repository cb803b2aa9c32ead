#pragma once
// Imaging figures of the beamformer on the simulated scene, measured as an imaging
// engineer would: the board's chain at its default configuration, but a fan of 101
// directions from -50 to +50 degrees (1 degree apart), run on the emulated array
// hearing a scene, and the picture read back from the decibel display's bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/beam_engine.h"
#include "platform/scene.h"

namespace imaging {

struct Options {
    beam_imaging mode = beam_imaging::das;
    bool reference = false;      // the reference engine (kernels, double-precision weights)
    uint32_t directions = 101;
    float fi0 = -50.0f;
    float log_db = 90.0f;        // decibel span of the picture
    uint32_t frames = 2;         // the last one is measured (the modulators settle first)
    uint64_t seed = 1;
};

// A picture in decibels: row r at angle fi0 + r x step, bin c at range0 + c x bin_m;
// 0 dB is the frame's peak (the decibel display's maxval), cells at or below the
// span's bottom read -log_db.
struct Picture {
    uint32_t rows = 0, bins = 0;
    float fi0 = 0.0f, step = 0.0f, log_db = 0.0f;
    double range0_m = 0.0, bin_m = 0.0;
    uint32_t peak_row = 0, peak_col = 0, peak_val = 0;
    std::vector<float> db;       // rows x bins
    std::vector<uint8_t> packet; // the frame as sent, header, rows and trailer
    float at(uint32_t r, uint32_t c) const { return db[size_t{r} * bins + c]; }
    double angle(double r) const { return double(fi0) + r * double(step); }
    double bin_of_range(double m) const { return (m - range0_m) / bin_m; }
};

// Forms the scene's picture. The byte b of a cell stands for the levels from b to b + 1
// steps of log_db / 255 dB; the picture takes the middle of that (255 is 0 dB).
Picture form_picture(const platform::Scene& scene, const Options& o);

// Figures of a lone reflector at (range, angle).
struct LobeFigures {
    double peak_angle = 0.0;     // the row of the strongest cell near the target's range
    double sidelobe_db = 0.0;    // highest level outside the main lobe (beyond its first nulls)
    double width_6db = 0.0;      // -6 dB main-lobe width, degrees (linear between rows)
};
// The angular profile: per row, the highest level within +-half_bins of the target's
// bin (the peak's bin in the target's neighbourhood).
std::vector<float> angular_profile(const Picture& p, double range_m, uint32_t half_bins = 12);
LobeFigures lobe_figures(const Picture& p, double range_m);

// Median level of the cells farther than `clear_m` in range from every target and
// beyond 0.35 m (past the transmitter's own burst), in dB below the peak.
double noise_floor(const Picture& p, const std::vector<double>& target_ranges, double clear_m = 0.1);

// The level at a target: the highest cell within +-2 rows and +-12 bins of its place.
double level_at(const Picture& p, double range_m, double angle_deg);

// Scenes of the table.
platform::Scene lone_reflector(double range_m, double angle_deg);
// Two reflectors whose echoes differ by `apart_db` (the weaker second) at the array.
platform::Scene two_reflectors(double r1, double a1, double r2, double a2, double apart_db);

}  // namespace imaging
