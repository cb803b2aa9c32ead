#pragma once
// Helpers for 32-bit ARM code written in NEON intrinsics (the board's Cortex-A9).
#if defined(__ARM_NEON) && !defined(__aarch64__)
#include <arm_neon.h>

namespace simd {

// In place: v[i] lane j becomes v[j] lane i.
inline void transpose4_neon(uint32x4_t v[4]) {
    const uint32x4x2_t ab = vtrnq_u32(v[0], v[1]), cd = vtrnq_u32(v[2], v[3]);
    v[0] = vcombine_u32(vget_low_u32(ab.val[0]), vget_low_u32(cd.val[0]));
    v[1] = vcombine_u32(vget_low_u32(ab.val[1]), vget_low_u32(cd.val[1]));
    v[2] = vcombine_u32(vget_high_u32(ab.val[0]), vget_high_u32(cd.val[0]));
    v[3] = vcombine_u32(vget_high_u32(ab.val[1]), vget_high_u32(cd.val[1]));
}

}  // namespace simd
#endif
