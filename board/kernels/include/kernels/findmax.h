#pragma once
#include <cstdint>

void findMax(const uint32_t* env_in, uint32_t* env_out, uint32_t env_len, uint32_t max_start,
             uint32_t row, uint32_t* max_val, uint16_t* max_row, uint16_t* max_col);
