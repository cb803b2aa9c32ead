// The NEON variant of the integrators and the beam sum, for 32-bit ARM with NEON
// (the board's Cortex-A9). The eight-lane vector extensions of the portable variant
// compile poorly there: 8-lane compares become lane-by-lane scalar code and 32-byte
// copies go through the stack. Here every vector is a 4-lane q register, the
// microphone bit test is one vtst, and loads and stores are direct vld1/vst1. The
// arithmetic is the portable variant's, operation for operation (wrapping 32-bit
// integers), so the values are identical; see engine/pdm_integrators.h and
// engine/beam_sum.h for the contracts.
#if defined(__ARM_NEON) && !defined(__aarch64__)
#include <arm_neon.h>

#include "engine/beam_sum.h"
#include "engine/lane_bandpass.h"
#include "engine/pdm_integrators.h"
#include "kernels/bp_iir.h"

namespace fastbeam {

namespace {

constexpr uint32_t kGroupsPerPass = 2;  // 4-lane groups sharing one word

// The stores of one block: each lane's four periods into its row, or into a spare
// row for lanes no direction reads (a store costs less than a branch).
template <bool Mirrored>
inline __attribute__((always_inline)) void store_lanes(uint32_t* const dst[4], uint32_t at,
                                                       uint32_t len_ring, uint32x4x4_t t) {
    for (uint32_t l = 0; l < 4; ++l) {
        vst1q_u32(dst[l] + at, t.val[l]);
        if (Mirrored)
            vst1q_u32(dst[l] + at + len_ring, t.val[l]);
    }
}

// Microphones mic0 .. mic0 + 4 x groups - 1 (two groups of four lanes at most: eight
// cascade registers of each order in q registers), `order` stages. s holds each
// block's values by group, phase, period and lane, so that one vld4 reads four
// periods of a phase turned into one vector per lane (the transpose).
template <unsigned N, unsigned Groups>
inline __attribute__((always_inline)) void integrate_pass(
    const uint32_t* words, uint32_t len, uint32_t mic0, uint32_t mics, uint32_t q_begin,
    uint32_t q_end, IntegratorState& st, const IntegratorRing& ring, uint32_t* spare) {
    uint32x4_t mask[Groups], y[Groups][4];
    uint32_t* dst[Groups][kPhases][4];
    bool any[Groups][kPhases];
    for (uint32_t g = 0; g < Groups; ++g) {
        uint32_t m[4];
        for (uint32_t l = 0; l < 4; ++l) {
            const uint32_t mic = mic0 + 4 * g + l;
            m[l] = mic < kMics ? (1u << mic) : 0u;
        }
        mask[g] = vld1q_u32(m);
        for (uint32_t k = 0; k < 4; ++k)
            y[g][k] = vld1q_u32(&st.y[k][mic0 + 4 * g]);
        for (uint32_t ph = 0; ph < kPhases; ++ph) {
            any[g][ph] = false;
            for (uint32_t l = 0; l < 4; ++l) {
                const uint32_t mic = mic0 + 4 * g + l;
                const int32_t row = mic < mics ? ring.row_of[mic * kPhases + ph] : -1;
                dst[g][ph][l] = row >= 0 ? ring.values + size_t(row) * ring.stride : spare;
                any[g][ph] |= row >= 0;
            }
        }
    }
    const uint32_t rmask = ring.mask, mirror = ring.mirror, len_ring = ring.mask + 1;
    uint32_t tail[kIntegratorBlockWords];
    uint32_t s[Groups][kPhases][kIntegratorBlockQ][4];
    for (uint32_t qb = q_begin; qb < q_end; qb += kIntegratorBlockQ) {
        const uint32_t* w = integrator_block_words(words, len, qb, tail);
        for (uint32_t qq = 0; qq < kIntegratorBlockQ; ++qq) {
#pragma GCC unroll 25
            for (uint32_t ph = 0; ph < kPhases; ++ph) {
                const uint32x4_t word = vdupq_n_u32(w[qq * kPhases + ph]);
                for (uint32_t g = 0; g < Groups; ++g) {
                    // All ones (-1) in the lanes whose microphone bit is set.
                    y[g][0] = vaddq_u32(y[g][0], vtstq_u32(word, mask[g]));
                    if (N >= 2) y[g][1] = vaddq_u32(y[g][1], y[g][0]);
                    if (N >= 3) y[g][2] = vaddq_u32(y[g][2], y[g][1]);
                    if (N >= 4) y[g][3] = vaddq_u32(y[g][3], y[g][2]);
                    vst1q_u32(s[g][ph][qq], y[g][N - 1]);
                }
            }
        }
        const uint32_t pos = qb & rmask;
        const bool mirrored = pos < mirror;
        for (uint32_t g = 0; g < Groups; ++g) {
            for (uint32_t ph = 0; ph < kPhases; ++ph) {
                if (!any[g][ph])
                    continue;
                for (uint32_t h = 0; h < 2; ++h) {  // periods 0-3 and 4-7 of the block
                    const uint32x4x4_t t = vld4q_u32(s[g][ph][4 * h]);
                    if (mirrored)
                        store_lanes<true>(dst[g][ph], pos + 4 * h, len_ring, t);
                    else
                        store_lanes<false>(dst[g][ph], pos + 4 * h, len_ring, t);
                }
            }
        }
    }
    for (uint32_t g = 0; g < Groups; ++g)
        for (uint32_t k = 0; k < 4; ++k)
            vst1q_u32(&st.y[k][mic0 + 4 * g], y[g][k]);
}

template <unsigned N>
void integrate_all(const uint32_t* words, uint32_t len, uint32_t mics, uint32_t q_begin,
                   uint32_t q_end, IntegratorState& st, const IntegratorRing& ring) {
    // Where the lanes of microphones no direction reads are stored: one row's worth
    // (its positions and mirror), never read.
    static thread_local uint32_t spare[4096 + 2 * kMaxBeamRun + 64];
    if (ring.mask + 1 + ring.mirror + 8 > sizeof spare / sizeof spare[0]) {
        // Longer than any ring the engine lays out (at most 256 periods): the
        // portable loops, same values.
        integrate_block_portable(words, len, N, mics, q_begin, q_end, st, ring);
        return;
    }
    for (uint32_t mic0 = 0; mic0 < mics; mic0 += 4 * kGroupsPerPass) {
        if (mics - mic0 > 4)
            integrate_pass<N, 2>(words, len, mic0, mics, q_begin, q_end, st, ring, spare);
        else
            integrate_pass<N, 1>(words, len, mic0, mics, q_begin, q_end, st, ring, spare);
    }
}

// out[j] = offset + sum_k w[k] g[j + N - k], four samples at a time.
template <unsigned N>
inline __attribute__((always_inline)) void comb_sum(const uint32_t* g, const Comb& c,
                                                    uint32_t count, int32_t* out) {
    uint32_t j = 0;
    for (; j + 4 <= count; j += 4) {
        uint32x4_t acc = vdupq_n_u32(c.offset);
        for (unsigned k = 0; k <= N; ++k)
            acc = vmlaq_n_u32(acc, vld1q_u32(g + j + N - k), c.w[k]);
        vst1q_s32(out + j, vreinterpretq_s32_u32(acc));
    }
    for (; j < count; ++j) {
        uint32_t acc = c.offset;
        for (unsigned k = 0; k <= N; ++k)
            acc += c.w[k] * g[j + N - k];
        out[j] = static_cast<int32_t>(acc);
    }
}

constexpr uint32_t kChunk = 8;  // q registers of one chunk of G

// NV vectors of G from vector v0 of the run on: every microphone's run added.
template <unsigned NV>
inline __attribute__((always_inline)) void add_runs(const uint32_t* const* runs, uint32_t mics,
                                                    uint32_t v0, uint32_t* g) {
    uint32x4_t acc[NV];
    for (uint32_t v = 0; v < NV; ++v)
        acc[v] = vdupq_n_u32(0);
    for (uint32_t m = 0; m < mics; ++m) {
        const uint32_t* src = runs[m] + 4 * v0;
        for (uint32_t v = 0; v < NV; ++v)
            acc[v] = vaddq_u32(acc[v], vld1q_u32(src + 4 * v));
    }
    for (uint32_t v = 0; v < NV; ++v)
        vst1q_u32(g + 4 * v, acc[v]);
}

}  // namespace

void integrate_block_neon(const uint32_t* words, uint32_t len, uint32_t order, uint32_t mics,
                          uint32_t q_begin, uint32_t q_end, IntegratorState& state,
                          const IntegratorRing& ring) {
    if (mics > kMics)
        mics = kMics;
    switch (order) {
    case 1: integrate_all<1>(words, len, mics, q_begin, q_end, state, ring); break;
    case 2: integrate_all<2>(words, len, mics, q_begin, q_end, state, ring); break;
    case 3: integrate_all<3>(words, len, mics, q_begin, q_end, state, ring); break;
    default: integrate_all<4>(words, len, mics, q_begin, q_end, state, ring); break;
    }
}

void beam_block_neon(const uint32_t* const* runs, uint32_t mics, const Comb& comb,
                     uint32_t count, int32_t* out) {
    if (count == 0 || mics == 0)
        return;
    const uint32_t order = comb.order;
    const uint32_t span = count + order;
    // G(n), the microphones' runs added, in chunks of up to 8 q registers held in
    // registers across the microphones (whole vectors; the slack is ignored).
    uint32_t g[kMaxBeamRun + 8 + 4 * kChunk];
    const uint32_t vecs = (span + 3) / 4;
    for (uint32_t v0 = 0; v0 < vecs; v0 += kChunk) {
        uint32_t* dst = g + 4 * v0;
        switch (vecs - v0 < kChunk ? vecs - v0 : kChunk) {
        case 1: add_runs<1>(runs, mics, v0, dst); break;
        case 2: add_runs<2>(runs, mics, v0, dst); break;
        case 3: add_runs<3>(runs, mics, v0, dst); break;
        case 4: add_runs<4>(runs, mics, v0, dst); break;
        case 5: add_runs<5>(runs, mics, v0, dst); break;
        case 6: add_runs<6>(runs, mics, v0, dst); break;
        case 7: add_runs<7>(runs, mics, v0, dst); break;
        default: add_runs<8>(runs, mics, v0, dst); break;
        }
    }
    switch (order) {
    case 1: comb_sum<1>(g, comb, count, out); break;
    case 2: comb_sum<2>(g, comb, count, out); break;
    case 3: comb_sum<3>(g, comb, count, out); break;
    default: comb_sum<4>(g, comb, count, out); break;
    }
}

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
