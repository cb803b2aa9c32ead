#pragma once
#include <cstdint>
#include <cstdio>

#include "hardware/hardware.h"

// A microphone position in millimetres and its index.
struct point_t {
    float x, y, z;
    uint32_t mic_idx;
};

constexpr uint32_t kMics = hw::kMics;

// The 25 microphones: x = 45.6 - 3.8 i mm by running single-precision subtraction.
void buildMicArray(point_t* array);

// One row of raw delays (PDM clocks) for angle fi (degrees); lowers *min_delay.
void getBeamDelays(const point_t* array, float fi, uint32_t* bD, uint32_t* min_delay);

// The whole table for `directions` rows from fi0: raw rows, then normalised by the
// smallest entry, max_delay found and the table printed (to `out`, when not null) in
// one pass. `table` holds directions x 25 words.
void computeBeamDelays(const point_t* array, float fi0, uint32_t directions, uint32_t* table,
                       uint32_t* max_delay, std::FILE* out);
