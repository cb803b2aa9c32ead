#pragma once
#include <cstdint>
#include <cstdio>

#include "hardware/hardware.h"

// A microphone position in millimetres and its index.
struct point_t {
    float x, y, z;
    uint32_t mic_idx;
};

// The 25 microphones: x = 45.6 - 3.8 i mm (hw::kMic0XMm, hw::kMicPitchMm) by running
// single-precision subtraction.
void buildMicArray(point_t* array);

// One row of raw delays (PDM clocks) for angle fi (degrees); lowers *min_delay.
void getBeamDelays(const point_t* array, float fi, uint32_t* bD, uint32_t* min_delay);

// The fan of steering directions: row k is steered at fi0 + k x dfi, the angles added
// up in single precision, with dfi = ((-fi0) + (-fi0)) / (directions - 1) (the divisor
// the unsigned difference converted to float). The fan so runs from fi0 to -fi0 for
// either sign of fi0, the way the viewer draws it. Angles count positive towards
// microphone 0's side, the right of the picture, as the scene does. The step is 0 for
// one direction or none (the one row lies at fi0). The delay table and the frame
// trailer both take it from here.
float steering_step_deg(float fi0, uint32_t directions);

// The whole table for `directions` rows from fi0 (rows as steering_step_deg says): raw rows, then normalised by the
// smallest entry, max_delay found and the table printed (to `out`, when not null) in
// one pass. `table` holds directions x 25 words.
void computeBeamDelays(const point_t* array, float fi0, uint32_t directions, uint32_t* table,
                       uint32_t* max_delay, std::FILE* out);
