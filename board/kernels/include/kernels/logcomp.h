#pragma once
#include <cstdint>

// Both kernels map each value v to outf = log10(float(v) + 1) * alpha + beta, single
// precision in this order, one output per input, in order.
// logcomp: trunc(outf) as unsigned 32-bit. A negative or NaN outf gives 0 (values in
// (-1, 0) truncate to 0 anyway); an outf at or above 2^32 saturates at UINT32_MAX.
void logcomp(const uint32_t* in, uint32_t* out, uint32_t pcm_len, float alpha, float beta);

// logcomp2char: 255 when outf > 255, else the low 8 bits of trunc(outf); a negative or
// NaN outf gives 0.
void logcomp2char(const uint32_t* in, uint8_t* out, uint32_t pcm_len, float alpha, float beta);
