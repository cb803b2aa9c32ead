// The band-pass of 32-bit ARM with NEON (the board's Cortex-A9); the integrators and
// beam sums of that machine are the portable variant's four lanes, which compile to
// NEON q registers (engine/lane_beams.h).
//
// Why four rows per NEON register give the scalar filter's bits. NEON's single-precision
// arithmetic is IEEE's, rounding to nearest, with two differences: subnormal inputs
// and results are flushed to zero, and a NaN result is the default NaN. The filter
// never meets a NaN or an infinity (its inputs are 32-bit integers and it is stable),
// so only the flushing can tell the two apart, and it matters only where a value of
// the filter is subnormal. The lanes step a section (engine/lane_bandpass.h) as
//   gx = g x, p1 = d1 a1, s1 = gx - p1, p2 = d2 a2, d0 = s1 - p2, y = d0 - d2,
// with g 0.222 and |a1|, |a2| between 0.45 and 1.05 in both sections (checked below).
// Call a value small when it is not 0 and below 2^-40 in magnitude. Where x (an
// integer, or the first section's output) and the states d1, d2 are 0 or not small,
// gx, p1 and p2 are 0 or at least 0.22 x 2^-40. A difference of two floats of
// magnitude at least m is 0 or at least m x 2^-24 (both are multiples of the quantum
// of m's binade), so s1, d0 and y, at most three such steps deep, are 0 or at least
// 0.22 x 2^-112, far above the subnormals (below 2^-126). Both sections' new states
// d0 are checked. The first section's output (the second section's input) then needs
// no check of its own: it is d0 - d2 of two checked states, so 0 or at least
// 2^-40 x 2^-24 = 2^-64, and in the second section gx is 0 or at least 0.22 x 2^-64,
// s1 0 or at least 0.22 x 2^-88 and d0 0 or at least 0.22 x 2^-112, still normal
// (and d0 is checked; y, from two checked states, is 0 or at least 2^-64). Where no
// state is ever small, nothing NEON computed was subnormal, and its results are the
// scalar unit's. A group of four rows in which one turns small (a row that falls
// silent and rings down, for instance) is filtered again on the scalar unit.
#if defined(__ARM_NEON) && !defined(__aarch64__)
#include <arm_neon.h>

#include "engine/lane_bandpass.h"
#include "kernels/bp_iir.h"
#include "simd/neon.h"

namespace fastbeam {

namespace {

// The coefficients the bound above rests on, in both sections (ids 0 and 2).
constexpr float magnitude(float v) { return v < 0.0f ? -v : v; }
constexpr bool bound_holds(uint32_t id) {
    return magnitude(NUM[id][0]) >= 0.2f && magnitude(DEN[id + 1][1]) >= 0.2f &&
           magnitude(DEN[id + 1][2]) >= 0.2f;
}
static_assert(bound_holds(0) && bound_holds(2), "the guard's bound is for these coefficients");

// Twice a value's magnitude bits (its bits shifted left by one, which drops the sign)
// less 2, unsigned: the largest number for +-0, below kSmall exactly for the small
// values.
constexpr uint32_t kSmall = 2u * ((127u - 40u) << 23) - 2u;  // from the bits of 2^-40
inline uint32x4_t magnitude_key(float32x4_t v) {
    return vsubq_u32(vshlq_n_u32(vreinterpretq_u32_f32(v), 1), vdupq_n_u32(2u));
}

struct Section {
    float32x4_t g, a1, a2;
    explicit Section(uint32_t id)
        : g(vdupq_n_f32(NUM[id][0])), a1(vdupq_n_f32(DEN[id + 1][1])),
          a2(vdupq_n_f32(DEN[id + 1][2])) {}
};

// One iir_df2_sos step in every lane, less the operations the coefficients make exact
// (engine/lane_bandpass.h):
//   d2 = d1; d1 = d0; d0 = (g x - d1 a1) - d2 a2; y = d0 - d2
// The same step as lane_bandpass.cpp's template, in intrinsics: on 32-bit ARM GCC
// gives float vector operators scalar VFP code (NEON's arithmetic flushes subnormals),
// and the template here would triple the band-pass's instructions (0.47 to 1.42 M a
// frame).
inline float32x4_t section_step(const Section& c, float32x4_t d[3], float32x4_t x) {
    d[2] = d[1];
    d[1] = d[0];
    const float32x4_t gx = vmulq_f32(c.g, x);
    const float32x4_t p1 = vmulq_f32(d[1], c.a1);
    const float32x4_t s1 = vsubq_f32(gx, p1);
    const float32x4_t p2 = vmulq_f32(d[2], c.a2);
    d[0] = vsubq_f32(s1, p2);
    return vsubq_f32(d[0], d[2]);
}

}  // namespace

bool bandpass_group_neon(const int32_t* in, int32_t* out, size_t stride, uint32_t len4) {
    const Section c1(0), c2(2);
    float32x4_t d1[3], d2[3];
    for (int k = 0; k < 3; ++k) d1[k] = d2[k] = vdupq_n_f32(0.0f);
    uint32x4_t lowest = vdupq_n_u32(0xFFFFFFFFu);
    for (uint32_t n0 = 0; n0 < len4; n0 += 4) {
        uint32x4_t block[4];
        for (uint32_t l = 0; l < 4; ++l)
            block[l] = vreinterpretq_u32_s32(vld1q_s32(in + l * stride + n0));
        simd::transpose4_neon(block);  // block[t]: sample n0 + t of the four rows
        for (uint32_t t = 0; t < 4; ++t) {
            const float32x4_t x = vcvtq_f32_s32(vreinterpretq_s32_u32(block[t]));
            const float32x4_t tmp = section_step(c1, d1, x);
            const float32x4_t y = section_step(c2, d2, tmp);
            lowest = vminq_u32(lowest, magnitude_key(d1[0]));
            lowest = vminq_u32(lowest, magnitude_key(d2[0]));
            // Truncates toward zero, saturates at the range ends: the kernel's
            // guarded conversion.
            block[t] = vreinterpretq_u32_s32(vcvtq_s32_f32(y));
        }
        simd::transpose4_neon(block);
        for (uint32_t l = 0; l < 4; ++l)
            vst1q_s32(out + l * stride + n0, vreinterpretq_s32_u32(block[l]));
    }
    uint32x2_t m = vpmin_u32(vget_low_u32(lowest), vget_high_u32(lowest));
    m = vpmin_u32(m, m);
    return vget_lane_u32(m, 0) >= kSmall;
}

namespace {

// The scalar filter over one row's len samples, in the kernel's own sections. What
// differs from bp_iir is only the conversion to int32: one NEON vcvt, which
// truncates toward zero, saturates at the range ends and gives 0 for NaN, exactly
// the kernel's guarded conversion (a subnormal it flushes converts to 0 either way).
void bandpass_row_vfp(const int32_t* x, int32_t* y, uint32_t len) {
    iir_df2_sos s1(0), s2(2);
    for (uint32_t n = 0; n < len; ++n) {
        const float v = s2.step(s1.step(static_cast<float>(x[n])));
        y[n] = vget_lane_s32(vcvt_s32_f32(vdup_n_f32(v)), 0);
    }
}

}  // namespace

void bandpass_rows_vfp(const int32_t* in, int32_t* out, uint32_t rows, uint32_t len,
                       size_t stride) {
    for (uint32_t r = 0; r < rows; ++r) bandpass_row_vfp(in + r * stride, out + r * stride, len);
}

void bandpass_rows_neon(const int32_t* in, int32_t* out, uint32_t rows, uint32_t len,
                        size_t stride) {
    const uint32_t len4 = (len + 3u) & ~3u;  // within the rows (see the header)
    uint32_t r = 0;
    for (; r + 4 <= rows; r += 4)
        if (!bandpass_group_neon(in + r * stride, out + r * stride, stride, len4))
            bandpass_rows_vfp(in + r * stride, out + r * stride, 4, len, stride);
    bandpass_rows_vfp(in + r * stride, out + r * stride, rows - r, len, stride);
}

}  // namespace fastbeam
#endif
