/*
 * Declares the byte-scaling kernels; comp_in must hold len entries even when normalize is not 1.
 */
#pragma once
#include <cstdint>

void toImgComp(const uint32_t* in, uint8_t* out, uint32_t len, uint32_t normalize,
               const float* comp_in, float treshold, float inv_treshold, uint32_t ncmin,
               uint32_t ncmax);
void toImg(const uint32_t* in, uint8_t* out, uint32_t min, uint32_t max, uint32_t len);
