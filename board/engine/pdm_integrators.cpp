#include "engine/pdm_integrators.h"

#include "simd/lanes.h"

namespace fastbeam {

using namespace simd;

namespace {

constexpr uint32_t kBlockQ = 8;                    // beam-sample periods per block
constexpr uint32_t kBlockWords = kBlockQ * kPhases;  // 200 PDM words

// One group of eight microphones (lanes), `order` stages. Each block of 200 words
// fills s[ph][qq] (lane = microphone), then one transpose per phase turns it into
// eight consecutive q values per microphone. With `solo` set, microphone `solo_mic`
// runs beside the lanes in scalar registers (the 25th microphone would otherwise
// take a whole group of lanes for itself), stored straight into its rows.
template <unsigned N>
SIMD_INLINE void integrate_group(const uint32_t* words, uint32_t len, uint32_t mic0,
                                     uint32_t mics, uint32_t q_begin, uint32_t q_end,
                                     uint32_t* phases, size_t q_stride, bool solo,
                                     uint32_t solo_mic) {
    uint32_t z[4] = {};
    uint32_t* solo_rows = phases + size_t{solo_mic} * kPhases * q_stride;
    u32x8 mask;
    for (unsigned l = 0; l < kLanes; ++l)
        mask[l] = (mic0 + l < kMics) ? (1u << (mic0 + l)) : 0u;
    u32x8 y[4] = {};
    uint32_t tail[kBlockWords];
    u32x8 s[kPhases][kBlockQ];
    for (uint32_t qb = q_begin; qb < q_end; qb += kBlockQ) {
        const uint64_t first = uint64_t{qb} * kPhases;
        const uint32_t* w = words + first;
        if (first + kBlockWords > len) {  // the frame ends inside this block
            for (uint32_t i = 0; i < kBlockWords; ++i)
                tail[i] = (first + i < len) ? words[first + i] : 0u;
            w = tail;
        }
        for (uint32_t qq = 0; qq < kBlockQ; ++qq) {
            for (uint32_t ph = 0; ph < kPhases; ++ph) {
                const u32x8 word = u32x8{} + w[qq * kPhases + ph];
                // -1 in the lanes whose microphone bit is set, 0 elsewhere (lanes past
                // microphone 24 count every word but are never stored).
                y[0] += (u32x8)((word & mask) == mask);
                if (N >= 2) y[1] += y[0];
                if (N >= 3) y[2] += y[1];
                if (N >= 4) y[3] += y[2];
                s[ph][qq] = y[N - 1];
                if (solo) {
                    z[0] -= (w[qq * kPhases + ph] >> solo_mic) & 1u;
                    if (N >= 2) z[1] += z[0];
                    if (N >= 3) z[2] += z[1];
                    if (N >= 4) z[3] += z[2];
                    solo_rows[ph * q_stride + qb + qq] = z[N - 1];
                }
            }
        }
        for (uint32_t ph = 0; ph < kPhases; ++ph) {
            transpose8(s[ph]);
            for (uint32_t l = 0; l < kLanes && mic0 + l < mics; ++l)
                store8(phases + (size_t{mic0 + l} * kPhases + ph) * q_stride + qb, s[ph][l]);
        }
    }
}

template <unsigned N>
SIMD_INLINE void integrate_all(const uint32_t* words, uint32_t len, uint32_t mics,
                                   uint32_t q_begin, uint32_t q_end, uint32_t* phases,
                                   size_t q_stride) {
    // A last microphone alone in its group rides along with the group before it.
    const bool solo = mics % kLanes == 1 && mics > kLanes;
    const uint32_t lane_mics = solo ? mics - 1 : mics;
    for (uint32_t mic0 = 0; mic0 < lane_mics; mic0 += kLanes) {
        const bool last = mic0 + kLanes >= lane_mics;
        integrate_group<N>(words, len, mic0, lane_mics, q_begin, q_end, phases, q_stride,
                           solo && last, mics - 1);
    }
}

}  // namespace

SIMD_CLONES
void integrate_mic_phases(const uint32_t* words, uint32_t len, uint32_t order, uint32_t mics,
                          uint32_t q_begin, uint32_t q_end, uint32_t* phases, size_t q_stride) {
    if (mics > kMics)
        mics = kMics;
    switch (order) {
    case 1: integrate_all<1>(words, len, mics, q_begin, q_end, phases, q_stride); break;
    case 2: integrate_all<2>(words, len, mics, q_begin, q_end, phases, q_stride); break;
    case 3: integrate_all<3>(words, len, mics, q_begin, q_end, phases, q_stride); break;
    default: integrate_all<4>(words, len, mics, q_begin, q_end, phases, q_stride); break;
    }
}

}  // namespace fastbeam
