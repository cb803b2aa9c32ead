#include "main/beam_delays.h"

#include <cmath>

void buildMicArray(point_t* array) {
    // Running single-precision subtraction: the positions carry its rounding
    // (microphone 12 sits at about 3.3e-6 mm, not at 0).
    float x = static_cast<float>(hw::kMic0XMm);
    for (uint32_t i = 0; i < hw::kMics; ++i) {
        array[i] = point_t{x, 0.0f, 0.0f, i};
        x = x - static_cast<float>(hw::kMicPitchMm);
    }
}

namespace {
// Round half away from zero and convert to uint32. The geometry keeps every delay
// far below 2^32; a NaN angle (a configured fi0 of "nan") or a value out of range
// gives 0 instead of an undefined conversion.
uint32_t to_clock_periods(float v) {
    float r = std::round(v);
    if (!(r >= 0.0f) || r >= 4294967296.0f) return 0;
    return static_cast<uint32_t>(r);
}
}  // namespace

void getBeamDelays(const point_t* array, float fi, uint32_t* bD, uint32_t* min_delay) {
    const point_t ff_pt{0.0f, 0.0f, 100000.0f, 0};  // 100 m in front, on the axis
    const float rfi = fi * 3.1415927f / 180.0f;
    const float sin_rfi = std::sin(rfi);
    const float cos_rfi = std::cos(rfi);
    // Rotation of the far point about the y axis, term by term.
    const float xr = ff_pt.x * cos_rfi - ff_pt.z * sin_rfi;
    const float yr = ff_pt.y;
    const float zr = ff_pt.x * sin_rfi + ff_pt.z * cos_rfi;
    for (uint32_t i = 0; i < hw::kMics; ++i) {
        const float dx = array[i].x - xr;
        const float dy = array[i].y - yr;
        const float dz = array[i].z - zr;
        const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
        // Millimetres to PDM clock periods: 4.8 MHz clock, 343 m/s, left to right.
        const float periods = d * static_cast<float>(hw::kPdmClockHz) /
                              (static_cast<float>(hw::kSoundCmPerS) / 100.0f) / 1000.0f;
        const uint32_t raw = to_clock_periods(periods) + i;
        bD[i] = raw;
        if (raw < *min_delay) *min_delay = raw;
    }
}

float steering_step_deg(float fi0, uint32_t directions) {
    if (directions < 2) return 0.0f;
    return ((-fi0) + (-fi0)) / static_cast<float>(directions - 1u);
}

void computeBeamDelays(const point_t* array, float fi0, uint32_t directions, uint32_t* table,
                       uint32_t* max_delay, std::FILE* out) {
    const float dfi = steering_step_deg(fi0, directions);
    uint32_t min_delay = 0xFFFFFFFFu;
    float fi = fi0;
    for (uint32_t k = 0; k < directions; ++k) {
        getBeamDelays(array, fi, table + hw::kMics * k, &min_delay);
        fi = fi + dfi;
    }
    // Normalise, find the largest entry and print, row by row in one pass.
    *max_delay = 0;
    for (uint32_t k = 0; k < directions; ++k) {
        uint32_t* row = table + hw::kMics * k;
        if (out) std::fprintf(out, "Beam direction %2u delays: ", k);
        for (uint32_t i = 0; i < hw::kMics; ++i) {
            row[i] -= min_delay;
            if (row[i] > *max_delay) *max_delay = row[i];
            if (out) std::fprintf(out, "%4u ", row[i]);
        }
        if (out) std::fputc('\n', out);
    }
}
