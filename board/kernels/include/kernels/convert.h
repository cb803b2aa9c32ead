#pragma once
#include <cstdint>

// Float to unsigned 32-bit by truncation toward zero, defined for every float:
// NaN and values at or below -1 give 0, values at or above 2^32 give UINT32_MAX.
uint32_t float_to_u32_trunc(float v);

// toImgComp: one byte per element; one compensation value is consumed per element in
// both modes.
// normalize == 1 (range compensation), single precision in this order:
//   tmp = float(v) / comp (round to nearest); tmp < treshold -> treshold; tmp > 1 -> 1;
//   byte = low 8 bits of trunc(((tmp - treshold) * 255) * inv_treshold).
// Results the arithmetic leaves undefined are defined through float_to_u32_trunc:
//   comp 0 with v > 0 gives +inf, clamped to 1 (255 for treshold below 1);
//   comp 0 with v = 0 gives NaN, and a NaN byte is 0;
//   treshold 1 (inv_treshold inf: 0 * inf = NaN) gives 0;
//   a treshold above 1 clamps every ratio to 1 and the byte is formed as written from
//   (1 - treshold) * 255 * inv_treshold;
//   a negative product gives 0, one at or above 2^32 saturates at UINT32_MAX (byte 255).
// Any other normalize: linear scaling between ncmin and ncmax: below ncmin 0, above
// ncmax 255, otherwise the low 8 bits of ((v - ncmin) * 255) / ncmax in unsigned 32-bit
// arithmetic (product wrapping modulo 2^32, quotient truncated). The divisor is ncmax,
// not ncmax - ncmin. An ncmax of 0 leaves only v = ncmin = 0 for the division, which is
// defined as 0.
void toImgComp(const uint32_t* in, uint8_t* out, uint32_t len, uint32_t normalize,
               const float* comp_in, float treshold, float inv_treshold, uint32_t ncmin,
               uint32_t ncmax);

// toImg: the linear scaling of toImgComp with min and max in place of ncmin and ncmax.
void toImg(const uint32_t* in, uint8_t* out, uint32_t min, uint32_t max, uint32_t len);
