#pragma once
#include <cstdint>

// findMax: copies env_in to env_out unchanged and updates the running peak. A value
// replaces the peak only when its index i > max_start and value > peak (both strict,
// unsigned), so of equal values the first one found stays and a 0 never becomes the
// peak. The peak fields are read once at the start and written once at the end; the
// row and column are stored as their low 16 bits.
void findMax(const uint32_t* env_in, uint32_t* env_out, uint32_t env_len, uint32_t max_start,
             uint32_t row, uint32_t* max_val, uint16_t* max_row, uint16_t* max_col);
