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

// The decibel display's coefficients for logcomp2char: maxval maps to 255 and the level
// db decibels below it to 0, envelope values being amplitudes (a decibel is 20 log10).
// Levels are taken as v + 1, as the kernels take them:
//   alpha = 255 x 20 / db
//   beta  = 255 - alpha x log10(maxval + 1)
// so that outf = 255 + (255 / db) x 20 log10((v + 1) / (maxval + 1)): 255 at maxval,
// 0 at the value whose v + 1 lies db dB below maxval + 1, a step of db / 255 dB per
// byte. Both are computed in single precision in this order (log10 of float(maxval) + 1
// as the kernel forms it), and beta is then raised by the fewest float steps that make
// the kernel's own outf at maxval at least 255, so that maxval gives 255 exactly
// despite rounding. Values above maxval give 255; values at or below the bottom give 0
// (a negative outf gives 0 and never wraps). db must be positive and finite.
struct log_db_coefficients {
    float alpha = 0.0f;
    float beta = 0.0f;
};
log_db_coefficients log_db_coefficients_for(float db, uint32_t maxval);
