// The band-pass of 32-bit ARM with NEON (the board's Cortex-A9); the integrators and
// beam sums of that machine are the portable variant's four lanes, which compile to
// NEON q registers (engine/lane_beams.h).
#if defined(__ARM_NEON) && !defined(__aarch64__)
#include <arm_neon.h>

#include "engine/lane_bandpass.h"
#include "kernels/bp_iir.h"

namespace fastbeam {

// The band-pass stays on the scalar VFP unit (NEON flushes subnormals to zero, which
// would change the filter's states), in the kernel's own sections. What differs from
// bp_iir is only the conversion to int32: one NEON vcvt, which truncates toward
// zero, saturates at the range ends and gives 0 for NaN, exactly the kernel's
// guarded conversion (a subnormal it flushes converts to 0 either way).
void bandpass_rows_vfp(const int32_t* in, int32_t* out, uint32_t rows, uint32_t len,
                       size_t stride) {
    for (uint32_t r = 0; r < rows; ++r) {
        const int32_t* x = in + r * stride;
        int32_t* y = out + r * stride;
        iir_df2_sos s1(0), s2(2);
        for (uint32_t n = 0; n < len; ++n) {
            const float v = s2.step(s1.step(static_cast<float>(x[n])));
            y[n] = vget_lane_s32(vcvt_s32_f32(vdup_n_f32(v)), 0);
        }
    }
}

}  // namespace fastbeam
#endif
