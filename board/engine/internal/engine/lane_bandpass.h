#pragma once
#include <cstddef>
#include <cstdint>

#include "kernels/bp_iir.h"

namespace fastbeam {

// The kernel's coefficients make five of a section step's eleven operations (see
// iir_df2_sos) exact identities: d0 = a0 s2 and q0 = b0 d0 are s2 (a0 = b0 = 1), q2 =
// b2 d2 is -d2 and t1 + q2 is t1 - d2 (b2 = -1), and t1 = q0 + (q1 = b1 d1 = +-0) is q0
// but for the sign of a zero. The sign of a zero changes no other value (a + (+-0) = a
// for a nonzero a; products of zeros are zeros) and converts to the same integer. So
// the lanes step each section as
//   d2 = d1; d1 = d0; d0 = (g x - d1 a1) - d2 a2; y = d0 - d2
// and their outputs are the kernel's. True for both sections (ids 0 and 2):
constexpr bool section_identities_hold(uint32_t id) {
    return DEN[id + 1][0] == 1.0f && NUM[id + 1][0] == 1.0f && NUM[id + 1][1] == 0.0f &&
           NUM[id + 1][2] == -1.0f;
}
static_assert(section_identities_hold(0) && section_identities_hold(2),
              "the lanes' band-pass leaves out operations these coefficients make exact");

// The beam band-pass (two direct-form-II sections from rest, the kernel's coefficient
// tables) run over eight rows side by side, one row per vector lane. Each lane does the
// kernel's single-precision operations (less the identities above) in the kernel's
// order and grouping, so every row of `out` equals bp_iir(row, out_row, 0, len). `in`
// and `out` hold `rows` rows of `stride` samples, and more up to a multiple of 8 (the
// lanes filter those too); len is rounded up to a multiple of 8 and must not exceed
// stride (samples past len are filtered as well and are to be ignored).
// `out` may also overlap `in` when it lies kBandpassLag rows before it (out = in -
// kBandpassLag stride): every variant reads a group of rows' samples before it writes
// them, and writes only rows whose input it has already read, so the filtered rows
// can take the place of the beam rows in one buffer.
// One function per machine variant (engine/variants.h holds the table).
constexpr uint32_t kBandpassLag = 4;
using BandpassRowsFn = void(const int32_t* in, int32_t* out, uint32_t rows, uint32_t len,
                            size_t stride);
BandpassRowsFn bandpass_rows_portable, bandpass_rows_sse41, bandpass_rows_avx2;
// 32-bit ARM: the scalar filter row by row (exactly `rows` rows).
BandpassRowsFn bandpass_rows_vfp;
// 32-bit ARM: four rows per NEON register, each equal to the scalar filter's; a group
// of four in which a filter value comes within 2^-40 of 0 (where NEON's flushing of
// subnormals could begin to tell) is filtered again on the scalar unit, and so are the
// rows past the last whole group (so a group's input must outlast its NEON pass: `out`
// is apart from `in`, or kBandpassLag rows before it). Reads exactly `rows` rows.
BandpassRowsFn bandpass_rows_neon;
// One group of bandpass_rows_neon: rows 0..3 (`stride` apart) side by side, samples
// [0, len4), len4 a multiple of 4; false where a value came within 2^-40 of 0, and
// the rows are then to be filtered again on the scalar unit.
bool bandpass_group_neon(const int32_t* in, int32_t* out, size_t stride, uint32_t len4);

}  // namespace fastbeam
