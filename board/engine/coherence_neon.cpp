// The coherence weights' sums on 32-bit ARM with NEON (the board's Cortex-A9). GCC
// keeps generic float vectors off NEON there (NEON flushes subnormals to zero), and
// the portable pass becomes scalar VFP code at about 100 instructions per four bins.
//
// Why NEON gives the portable pass's bits here. NEON's single precision is IEEE's,
// rounding to nearest, except that subnormal inputs and results are flushed to zero
// (and a NaN is the default NaN). The pass only multiplies and adds: the
// demodulates are integers below 2^40 (0 or at least 1 in magnitude), their powers
// integers' squares, and the turns' cosines and sines are 0 exactly or at least
// sin(2 pi / 120) = 0.052 (engine/coherence_fast.cpp makes them so). A nonzero product
// is then at least 2^-5 in magnitude, a multiple of 2^-28; sums and differences of
// multiples of 2^-28, rounded, stay multiples of 2^-28, so every value is 0 or at
// least 2^-28, never subnormal, and below 2^100, never infinite. The products and sums
// are the separate roundings of VMUL and VMLA/VMLS (not fused). The quotient, where
// the sums' squares could be small, is formed lane by lane on the scalar unit as in
// the portable pass.
#if defined(__ARM_NEON) && !defined(__aarch64__)
#include <arm_neon.h>

#include "engine/coherence_fast.h"

namespace fastbeam {

void coherence_sums_neon(const CoherenceSums& c, float* weights, size_t stride) {
    const uint32_t k_from = sums_first_bin(c), k_to = sums_end_bin(c);
    for (uint32_t d = 0; d < c.directions; ++d) {
        const SumsRow row = sums_row(c, weights, stride, d);
        for (uint32_t k0 = k_from; k0 < k_to; k0 += 8) {
            float32x4_t re0 = vdupq_n_f32(0.0f), re1 = re0, im0 = re0, im1 = re0, pw0 = re0, pw1 = re0;
            for (uint32_t m = 0; m < c.mics; ++m) {
                const size_t b = size_t{row.base[m]} + k0;
                const float32x4_t ar0 = vld1q_f32(c.re + b), ar1 = vld1q_f32(c.re + b + 4);
                const float32x4_t ai0 = vld1q_f32(c.im + b), ai1 = vld1q_f32(c.im + b + 4);
                const float32x2_t t = vset_lane_f32(row.turn_im[m], vdup_n_f32(row.turn_re[m]), 1);  // (cos, sin)
                // re += cos ar - sin ai; im += cos ai + sin ar: each product rounded,
                // then the difference or sum, then the addition, as the portable pass.
                re0 = vaddq_f32(re0, vmlsq_lane_f32(vmulq_lane_f32(ar0, t, 0), ai0, t, 1));
                re1 = vaddq_f32(re1, vmlsq_lane_f32(vmulq_lane_f32(ar1, t, 0), ai1, t, 1));
                im0 = vaddq_f32(im0, vmlaq_lane_f32(vmulq_lane_f32(ai0, t, 0), ar0, t, 1));
                im1 = vaddq_f32(im1, vmlaq_lane_f32(vmulq_lane_f32(ai1, t, 0), ar1, t, 1));
                pw0 = vaddq_f32(pw0, vld1q_f32(c.power + b));
                pw1 = vaddq_f32(pw1, vld1q_f32(c.power + b + 4));
            }
            float re[8], im[8], pw[8];
            vst1q_f32(re, re0);
            vst1q_f32(re + 4, re1);
            vst1q_f32(im, im0);
            vst1q_f32(im + 4, im1);
            vst1q_f32(pw, pw0);
            vst1q_f32(pw + 4, pw1);
            for (unsigned l = 0; l < 8; ++l)
                row.weights[k0 + l] = bin_weight(re[l] * re[l] + im[l] * im[l], pw[l] * c.mics_f);
        }
    }
}

void weigh_values_neon(const float* weights, uint32_t* env, uint32_t n) {
    // trunc(w x float(e)): the conversions round to nearest and truncate, saturating
    // at 2^32 as the portable code does. Flushing cannot show: a product that NEON
    // flushes (or one of a flushed weight) is below 1 and truncates to 0 either way.
    uint32_t k = 0;
    for (; k + 4 <= n; k += 4)
        vst1q_u32(env + k, vcvtq_u32_f32(vmulq_f32(vld1q_f32(weights + k), vcvtq_f32_u32(vld1q_u32(env + k)))));
    for (; k < n; ++k) env[k] = weighted_value(weights[k], env[k]);
}

}  // namespace fastbeam
#endif
