#pragma once
#include <cstddef>
#include <cstdint>

namespace fastbeam {

// The beam band-pass (two direct-form-II sections from rest, the kernel's coefficient
// tables) run over eight rows side by side, one row per vector lane. Each lane does the
// kernel's single-precision operations in the kernel's order and grouping, so every row
// of `out` equals bp_iir(row, out_row, 0, len). `in` and `out` hold `rows` rows of
// `stride` samples, and more up to a multiple of 8 (the lanes filter those too); len
// is rounded up to a multiple of 8 and must not exceed stride (samples past len are
// filtered as well and are to be ignored).
// One function per machine variant (engine/variants.h holds the table).
void bandpass_rows_portable(const int32_t* in, int32_t* out, uint32_t rows, uint32_t len,
                            size_t stride);
void bandpass_rows_sse41(const int32_t* in, int32_t* out, uint32_t rows, uint32_t len,
                         size_t stride);
void bandpass_rows_avx2(const int32_t* in, int32_t* out, uint32_t rows, uint32_t len,
                        size_t stride);
// 32-bit ARM: the scalar filter row by row (exactly `rows` rows).
void bandpass_rows_vfp(const int32_t* in, int32_t* out, uint32_t rows, uint32_t len,
                       size_t stride);

}  // namespace fastbeam
