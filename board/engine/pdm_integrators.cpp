#include "engine/pdm_integrators.h"

#include "simd/lanes.h"

namespace fastbeam {

using namespace simd;

namespace {


// Where one block's eight periods go: the position in every row, and whether the
// mirror takes them too. Taken out of the ring once per block, so that the stores
// into the values cannot make the compiler read the ring's fields again.
struct BlockTarget {
    uint32_t* values;
    size_t stride;
    uint32_t pos;
    uint32_t mirror_pos;  // pos + ring length, when pos is below the mirror
    bool mirrored;
    BlockTarget(const IntegratorRing& ring, uint32_t q)
        : values(ring.values), stride(ring.stride), pos(q & ring.mask),
          mirror_pos(pos + ring.mask + 1), mirrored(pos < ring.mirror) {}
    SIMD_INLINE void store(int32_t row, u32x8 v) const {
        uint32_t* dst = values + size_t(row) * stride;
        store8(dst + pos, v);
        if (mirrored)
            store8(dst + mirror_pos, v);
    }
};

// One group of eight microphones (lanes), `order` stages. Each block of 200 words
// fills s[ph][qq] (lane = microphone), then one transpose per stored phase turns it
// into eight consecutive periods per microphone.
template <unsigned N>
SIMD_INLINE void integrate_group(const uint32_t* words, uint32_t len, uint32_t mic0,
                                     uint32_t mics, uint32_t q_begin, uint32_t q_end,
                                     IntegratorState& st, const IntegratorRing& ring) {
    u32x8 mask;
    for (unsigned l = 0; l < kLanes; ++l)
        mask[l] = (mic0 + l < kMics) ? (1u << (mic0 + l)) : 0u;
    u32x8 y[4];
    for (unsigned k = 0; k < 4; ++k)
        y[k] = load8(&st.y[k][mic0]);
    // The rows this group stores, by phase and lane.
    const uint32_t lanes = mics - mic0 < kLanes ? mics - mic0 : kLanes;
    int32_t rows[kPhases][kLanes];
    bool any_row[kPhases];
    for (uint32_t ph = 0; ph < kPhases; ++ph) {
        any_row[ph] = false;
        for (uint32_t l = 0; l < kLanes; ++l) {
            rows[ph][l] = l < lanes ? ring.row_of[(mic0 + l) * kPhases + ph] : -1;
            any_row[ph] |= rows[ph][l] >= 0;
        }
    }
    uint32_t tail[kIntegratorBlockWords];
    u32x8 s[kPhases][kIntegratorBlockQ];
    for (uint32_t qb = q_begin; qb < q_end; qb += kIntegratorBlockQ) {
        const uint32_t* w = integrator_block_words(words, len, qb, tail);
        for (uint32_t qq = 0; qq < kIntegratorBlockQ; ++qq) {
            for (uint32_t ph = 0; ph < kPhases; ++ph) {
                const u32x8 word = u32x8{} + w[qq * kPhases + ph];
                // -1 in the lanes whose microphone bit is set, 0 elsewhere (lanes past
                // microphone 24 count every word but are never stored).
                y[0] += (u32x8)((word & mask) == mask);
                if (N >= 2) y[1] += y[0];
                if (N >= 3) y[2] += y[1];
                if (N >= 4) y[3] += y[2];
                s[ph][qq] = y[N - 1];
            }
        }
        const BlockTarget target(ring, qb);
        for (uint32_t ph = 0; ph < kPhases; ++ph) {
            if (!any_row[ph])
                continue;
            u32x8 r[kLanes];  // in registers: transposed, then stored once
            for (uint32_t l = 0; l < kLanes; ++l)
                r[l] = s[ph][l];
            transpose8(r);
            for (uint32_t l = 0; l < lanes; ++l) {
                const int32_t row = rows[ph][l];
                if (row >= 0)
                    target.store(row, r[l]);
            }
        }
    }
    for (unsigned k = 0; k < 4; ++k)
        store8(&st.y[k][mic0], y[k]);
}

// One microphone alone in scalar registers (the 25th would otherwise take a whole
// group of lanes for itself); runs beside the vector groups.
template <unsigned N>
SIMD_INLINE void integrate_solo(const uint32_t* words, uint32_t len, uint32_t mic,
                                    uint32_t q_begin, uint32_t q_end, IntegratorState& st,
                                    const IntegratorRing& ring) {
    uint32_t z[4] = {st.y[0][mic], st.y[1][mic], st.y[2][mic], st.y[3][mic]};
    int32_t rows[kPhases];
    for (uint32_t ph = 0; ph < kPhases; ++ph)
        rows[ph] = ring.row_of[mic * kPhases + ph];
    uint32_t tail[kIntegratorBlockWords];
    uint32_t s[kPhases][kIntegratorBlockQ];
    for (uint32_t qb = q_begin; qb < q_end; qb += kIntegratorBlockQ) {
        const uint32_t* w = integrator_block_words(words, len, qb, tail);
        for (uint32_t qq = 0; qq < kIntegratorBlockQ; ++qq) {
            for (uint32_t ph = 0; ph < kPhases; ++ph) {
                z[0] -= (w[qq * kPhases + ph] >> mic) & 1u;
                if (N >= 2) z[1] += z[0];
                if (N >= 3) z[2] += z[1];
                if (N >= 4) z[3] += z[2];
                s[ph][qq] = z[N - 1];
            }
        }
        const BlockTarget target(ring, qb);
        for (uint32_t ph = 0; ph < kPhases; ++ph)
            if (rows[ph] >= 0)
                target.store(rows[ph], load8(s[ph]));
    }
    for (unsigned k = 0; k < 4; ++k)
        st.y[k][mic] = z[k];
}

template <unsigned N>
SIMD_INLINE void integrate_all(const uint32_t* words, uint32_t len, uint32_t mics,
                                   uint32_t q_begin, uint32_t q_end, IntegratorState& st,
                                   const IntegratorRing& ring) {
    // A last microphone alone in its group runs in scalar registers.
    const bool solo = mics % kLanes == 1 && mics > kLanes;
    const uint32_t lane_mics = solo ? mics - 1 : mics;
    for (uint32_t mic0 = 0; mic0 < lane_mics; mic0 += kLanes)
        integrate_group<N>(words, len, mic0, lane_mics, q_begin, q_end, st, ring);
    if (solo)
        integrate_solo<N>(words, len, mics - 1, q_begin, q_end, st, ring);
}

SIMD_INLINE void integrate_body(const uint32_t* words, uint32_t len, uint32_t order,
                                    uint32_t mics, uint32_t q_begin, uint32_t q_end,
                                    IntegratorState& st, const IntegratorRing& ring) {
    if (mics > kMics)
        mics = kMics;
    switch (order) {
    case 1: integrate_all<1>(words, len, mics, q_begin, q_end, st, ring); break;
    case 2: integrate_all<2>(words, len, mics, q_begin, q_end, st, ring); break;
    case 3: integrate_all<3>(words, len, mics, q_begin, q_end, st, ring); break;
    default: integrate_all<4>(words, len, mics, q_begin, q_end, st, ring); break;
    }
}

}  // namespace

void integrate_block_portable(const uint32_t* words, uint32_t len, uint32_t order,
                              uint32_t mics, uint32_t q_begin, uint32_t q_end,
                              IntegratorState& state, const IntegratorRing& ring) {
    integrate_body(words, len, order, mics, q_begin, q_end, state, ring);
}
#if SIMD_X86_VARIANTS
SIMD_TARGET_SSE41
void integrate_block_sse41(const uint32_t* words, uint32_t len, uint32_t order,
                           uint32_t mics, uint32_t q_begin, uint32_t q_end,
                           IntegratorState& state, const IntegratorRing& ring) {
    integrate_body(words, len, order, mics, q_begin, q_end, state, ring);
}
SIMD_TARGET_AVX2
void integrate_block_avx2(const uint32_t* words, uint32_t len, uint32_t order, uint32_t mics,
                          uint32_t q_begin, uint32_t q_end, IntegratorState& state,
                          const IntegratorRing& ring) {
    integrate_body(words, len, order, mics, q_begin, q_end, state, ring);
}
#endif

}  // namespace fastbeam
