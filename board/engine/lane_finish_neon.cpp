// The NEON variant of the lane pass (engine/lane_finish.h), for 32-bit ARM: the same
// arithmetic as the AVX2 one, four rows per 128-bit vector, the eight rows of a call
// as two groups of four one after the other (a group with no row to write is left
// out). Integer operations only, so NEON's flushing of subnormal floats plays no part.
#include "engine/lane_finish.h"

#include <cstring>

#if defined(__ARM_NEON) && !defined(__aarch64__)
#include <arm_neon.h>

#include "simd/neon.h"

namespace fastbeam {

namespace {

// Divider32::quotient in every lane: vmull.u32's 64-bit products of x and the
// reciprocal, their high halves (the odd words: vuzp), then one correction step
// (r = x - q d; r >= d: q + 1).
struct LaneDivider {
    uint32x4_t d;
    uint32x2_t m;
    explicit LaneDivider(const Divider32& by) : d(vdupq_n_u32(by.d)), m(vdup_n_u32(by.m)) {}
    inline uint32x4_t quotient(uint32x4_t x) const {
        const uint32x4_t q =
            vuzpq_u32(vreinterpretq_u32_u64(vmull_u32(vget_low_u32(x), m)),
                      vreinterpretq_u32_u64(vmull_u32(vget_high_u32(x), m)))
                .val[1];
        const uint32x4_t r = vmlsq_u32(x, q, d);
        return vsubq_u32(q, vcgeq_u32(r, d));  // a true comparison is all ones
    }
};

// Outputs k0 .. k0 + count - 1 (pending[j]: output k0 + j of the four lanes) into the
// first `lanes` rows. Bytes: vsli packs four outputs' low bytes into each lane
// (output k0 + j in byte j), and a row's eight bytes are then one 64-bit half.
template <bool Linear>
void flush(const uint32x4_t pending[8], uint32_t lanes, uint32_t k0, uint32_t count,
           void* const out[4]) {
    if (Linear) {
        uint32x4_t w[2];
        for (uint32_t h = 0; h < 2; ++h) {
            const uint32x4_t* p = pending + 4 * h;
            w[h] = vsliq_n_u32(vsliq_n_u32(vsliq_n_u32(p[0], p[1], 8), p[2], 16), p[3], 24);
        }
        const uint32x4x2_t z = vzipq_u32(w[0], w[1]);
        uint8x8_t row[4] = {vreinterpret_u8_u32(vget_low_u32(z.val[0])),
                            vreinterpret_u8_u32(vget_high_u32(z.val[0])),
                            vreinterpret_u8_u32(vget_low_u32(z.val[1])),
                            vreinterpret_u8_u32(vget_high_u32(z.val[1]))};
        for (uint32_t l = 0; l < lanes; ++l) {
            uint8_t* dst = static_cast<uint8_t*>(out[l]) + k0;
            if (count == 8) {
                vst1_u8(dst, row[l]);
            } else {
                uint8_t b[8];
                vst1_u8(b, row[l]);
                std::memcpy(dst, b, count);
            }
        }
    } else {
        uint32x4_t v[8];
        for (uint32_t j = 0; j < 8; ++j)
            v[j] = pending[j];
        simd::transpose4_neon(v);      // v[l]: outputs k0 .. k0 + 3 of lane l
        simd::transpose4_neon(v + 4);  // v[4 + l]: outputs k0 + 4 .. k0 + 7
        for (uint32_t l = 0; l < lanes; ++l) {
            uint32_t vals[8];
            vst1q_u32(vals, v[l]);
            vst1q_u32(vals + 4, v[4 + l]);
            std::memcpy(static_cast<uint32_t*>(out[l]) + k0, vals, 4 * count);
        }
    }
}

// Four rows, `lanes` of them written; the four lanes' peaks. Two passes, each with
// few enough values live to stay in NEON's sixteen registers: the samples (their
// magnitudes, the window sums and every sf-th mean, kept in the scratch after the
// magnitudes), then the means (the peak, and the bytes or values eight outputs at a
// time). One pass holding all of it spills to the stack at every sample.
template <bool Linear>
void finish_lanes_group(const int32_t* const rows[4], uint32_t lanes, const LaneFinishSetup& s,
                        uint32_t* scratch, void* const out[4], uint32_t val[4],
                        uint32_t col_out[4], uint32_t top_out[4]) {
    const uint32_t win = s.win, sf = s.sf, max_start = s.max_start, env_len = s.env_len;
    const uint32_t used = env_len ? (env_len - 1) * sf + 1 : 0;
    // mag + 4 i: the magnitudes of sample i; the win slots before sample 0 are 0, which
    // is what leaves the window while it fills. means + 4 k: mean k of the four lanes
    // (lane_finish_scratch leaves room for both, and for the last block of eight).
    std::memset(scratch, 0, sizeof(uint32_t) * 4 * win);
    uint32_t* const mag = scratch + size_t{4} * win;
    uint32_t* const means = mag + size_t{4} * ((used + 7) & ~7u);

    const LaneDivider by_win(s.by_win);
    uint32x4_t acc = vdupq_n_u32(0), top = acc;
    uint32_t* mean = means;
    uint32_t due = 1;  // samples until the next mean is taken
    auto step = [&](uint32x4_t x, uint32_t i) {
        // |x| as unsigned: vabs leaves -2^31 as 0x80000000, which is 2^31.
        const uint32x4_t m = vreinterpretq_u32_s32(vabsq_s32(vreinterpretq_s32_u32(x)));
        top = vmaxq_u32(top, m);
        uint32_t* const at = mag + size_t{4} * i;
        vst1q_u32(at, m);
        acc = vaddq_u32(acc, vsubq_u32(m, vld1q_u32(at - size_t{4} * win)));
        if (--due != 0)
            return;
        due = sf;
        vst1q_u32(mean, by_win.quotient(acc));
        mean += 4;
    };
    uint32_t n0 = 0;
    for (; n0 + 4 <= used; n0 += 4) {
        uint32x4_t block[4];
        for (uint32_t l = 0; l < 4; ++l)
            block[l] = vld1q_u32(reinterpret_cast<const uint32_t*>(rows[l] + n0));
        simd::transpose4_neon(block);  // block[t]: sample n0 + t of every lane
        step(block[0], n0);
        step(block[1], n0 + 1);
        step(block[2], n0 + 2);
        step(block[3], n0 + 3);
    }
    if (n0 < used) {  // the last samples, without reading past them
        const uint32_t n = used - n0;
        uint32x4_t block[4];
        for (uint32_t l = 0; l < 4; ++l) {
            uint32_t tail[4] = {};
            std::memcpy(tail, rows[l] + n0, 4 * n);
            block[l] = vld1q_u32(tail);
        }
        simd::transpose4_neon(block);
        for (uint32_t t = 0; t < n; ++t)
            step(block[t], n0 + t);
    }

    // The peak: the first of the largest means past max_start.
    uint32x4_t best = vdupq_n_u32(0), col = best;
    if (uint64_t{max_start} + 1 < env_len) {
        uint32x4_t at = vdupq_n_u32(max_start + 1);
        const uint32x4_t one = vdupq_n_u32(1);
        for (uint32_t k = max_start + 1; k < env_len; ++k) {
            const uint32x4_t v = vld1q_u32(means + size_t{4} * k);
            const uint32x4_t gt = vcgtq_u32(v, best);
            best = vmaxq_u32(v, best);
            col = vbslq_u32(gt, at, col);
            at = vaddq_u32(at, one);
        }
    }

    // The bytes (or the means), eight outputs a flush.
    const uint32x4_t lo = vdupq_n_u32(s.minval), above = vdupq_n_u32(s.saturate_above);
    const uint32x4_t full = vdupq_n_u32(255);
    const LaneDivider by_max(s.by_max);
    for (uint32_t k0 = 0; k0 < env_len; k0 += 8) {
        uint32x4_t pending[8];
        for (uint32_t j = 0; j < 8; ++j) {
            const uint32x4_t v = vld1q_u32(means + size_t{4} * (k0 + j));
            if (Linear) {
                // Below minval the saturating difference is 0 and so is the quotient.
                const uint32x4_t b = by_max.quotient(vmulq_u32(vqsubq_u32(v, lo), full));
                pending[j] = vbslq_u32(vcgtq_u32(v, above), full, b);
            } else {
                pending[j] = v;
            }
        }
        flush<Linear>(pending, lanes, k0, env_len - k0 < 8 ? env_len - k0 : 8, out);
    }
    vst1q_u32(val, best);
    vst1q_u32(col_out, col);
    vst1q_u32(top_out, top);
}

}  // namespace

void finish_lanes_neon(const int32_t* const rows[8], uint32_t count, const LaneFinishSetup& s,
                       uint32_t* scratch, void* const out[8], LanePeaks& peaks) {
    for (uint32_t g = 0; g < 8; g += 4) {
        if (g >= count) {  // no row of this group is written: its lanes' peaks stay 0
            for (uint32_t l = g; l < g + 4; ++l)
                peaks.val[l] = peaks.col[l] = peaks.top[l] = 0;
            continue;
        }
        const uint32_t lanes = count - g < 4 ? count - g : 4;
        if (s.linear)
            finish_lanes_group<true>(rows + g, lanes, s, scratch, out + g, peaks.val + g,
                                     peaks.col + g, peaks.top + g);
        else
            finish_lanes_group<false>(rows + g, lanes, s, scratch, out + g, peaks.val + g,
                                      peaks.col + g, peaks.top + g);
    }
}

}  // namespace fastbeam

#endif
