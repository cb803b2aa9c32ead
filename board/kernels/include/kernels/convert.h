#pragma once
#include <cstdint>

// Float to unsigned 32-bit by truncation toward zero, defined for every float:
// NaN and values at or below -1 give 0, values at or above 2^32 give UINT32_MAX.
uint32_t float_to_u32_trunc(float v);

void toImgComp(const uint32_t* in, uint8_t* out, uint32_t len, uint32_t normalize,
               const float* comp_in, float treshold, float inv_treshold, uint32_t ncmin,
               uint32_t ncmax);
void toImg(const uint32_t* in, uint8_t* out, uint32_t min, uint32_t max, uint32_t len);
