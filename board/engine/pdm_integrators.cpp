#include "engine/pdm_integrators.h"

#include "simd/lanes.h"

namespace fastbeam {

using namespace simd;

namespace {


// Where the lanes of microphones no direction reads are stored: one row's worth (its
// positions and mirror), never read. A store costs less than a branch.
constexpr uint32_t kSpareValues = 4096 + 2 * 64 + 64;
uint32_t* spare_row() {
    static thread_local uint32_t spare[kSpareValues];
    return spare;
}

// One pass over the block range for up to G groups of eight microphones (lanes) from
// mic0 on and, with Solo, microphone `solo` beside them in scalar registers (the 25th
// would otherwise take a whole group of lanes for itself; scalar and vector units run
// side by side). Every word is loaded once for all of them. Lanes whose row is not
// kept store into `spare` (one row's worth), or, with spare null, are skipped. Each
// block of 200 words fills s[g][ph][qq] (lane = microphone), then one transpose per
// group and stored phase turns it into eight consecutive periods per microphone.
template <unsigned N, unsigned G, bool Solo>
SIMD_INLINE void integrate_pass(const uint32_t* words, uint32_t len, uint32_t mic0,
                                uint32_t mics, uint32_t solo, uint32_t q_begin,
                                uint32_t q_end, IntegratorState& st,
                                const IntegratorRing& ring, uint32_t* spare) {
    u32x8 mask[G], y[G][4];
    uint32_t* dst[G][kPhases][kLanes];  // the row each lane of each phase goes to
    bool any[G][kPhases];
    for (unsigned g = 0; g < G; ++g) {
        const uint32_t base = mic0 + g * kLanes;
        for (unsigned l = 0; l < kLanes; ++l)
            mask[g][l] = (base + l < kMics) ? (1u << (base + l)) : 0u;
        for (unsigned k = 0; k < 4; ++k)
            y[g][k] = load8(&st.y[k][base]);
        for (uint32_t ph = 0; ph < kPhases; ++ph) {
            any[g][ph] = false;
            for (unsigned l = 0; l < kLanes; ++l) {
                const uint32_t mic = base + l;
                const int32_t row = mic < mics ? ring.row_of[mic * kPhases + ph] : -1;
                dst[g][ph][l] = row >= 0 ? ring.values + size_t(row) * ring.stride : spare;
                any[g][ph] |= row >= 0;
            }
        }
    }
    uint32_t z[4] = {};
    uint32_t* solo_dst[kPhases] = {};
    if (Solo) {
        for (unsigned k = 0; k < 4; ++k)
            z[k] = st.y[k][solo];
        for (uint32_t ph = 0; ph < kPhases; ++ph) {
            const int32_t row = ring.row_of[solo * kPhases + ph];
            solo_dst[ph] = row >= 0 ? ring.values + size_t(row) * ring.stride : spare;
        }
    }
    const uint32_t len_ring = ring.mask + 1;
    uint32_t tail[kIntegratorBlockWords];
    u32x8 s[G][kPhases][kIntegratorBlockQ];
    alignas(32) uint32_t zs[kPhases][kIntegratorBlockQ];
    for (uint32_t qb = q_begin; qb < q_end; qb += kIntegratorBlockQ) {
        const uint32_t* w = integrator_block_words(words, len, qb, tail);
        for (uint32_t qq = 0; qq < kIntegratorBlockQ; ++qq) {
            // Unrolled over the period: no loop count or index per word.
#pragma GCC unroll 25
            for (uint32_t ph = 0; ph < kPhases; ++ph) {
                const uint32_t word = w[qq * kPhases + ph];
                for (unsigned g = 0; g < G; ++g) {
                    // -1 in the lanes whose microphone bit is set, 0 elsewhere (lanes
                    // past microphone 24 count every word but are never stored).
                    y[g][0] += (u32x8)(((u32x8{} + word) & mask[g]) == mask[g]);
                    if (N >= 2) y[g][1] += y[g][0];
                    if (N >= 3) y[g][2] += y[g][1];
                    if (N >= 4) y[g][3] += y[g][2];
                    s[g][ph][qq] = y[g][N - 1];
                }
                if (Solo) {
                    z[0] -= (word >> solo) & 1u;
                    if (N >= 2) z[1] += z[0];
                    if (N >= 3) z[2] += z[1];
                    if (N >= 4) z[3] += z[2];
                    zs[ph][qq] = z[N - 1];
                }
            }
        }
        const uint32_t pos = qb & ring.mask;
        const bool mirrored = pos < ring.mirror;
        for (unsigned g = 0; g < G; ++g) {
            for (uint32_t ph = 0; ph < kPhases; ++ph) {
                if (!any[g][ph])
                    continue;
                u32x8 r[kLanes];  // in registers: transposed, then stored once
                for (unsigned l = 0; l < kLanes; ++l)
                    r[l] = s[g][ph][l];
                transpose8(r);
                uint32_t* const* d = dst[g][ph];
                if (!spare) {
                    for (unsigned l = 0; l < kLanes; ++l) {
                        if (!d[l])
                            continue;
                        store8(d[l] + pos, r[l]);
                        if (mirrored)
                            store8(d[l] + pos + len_ring, r[l]);
                    }
                    continue;
                }
                for (unsigned l = 0; l < kLanes; ++l)
                    store8(d[l] + pos, r[l]);
                if (mirrored)
                    for (unsigned l = 0; l < kLanes; ++l)
                        store8(d[l] + pos + len_ring, r[l]);
            }
        }
        if (Solo) {
            for (uint32_t ph = 0; ph < kPhases; ++ph) {
                if (!solo_dst[ph])
                    continue;
                store8(solo_dst[ph] + pos, load8(zs[ph]));
                if (mirrored)
                    store8(solo_dst[ph] + pos + len_ring, load8(zs[ph]));
            }
        }
    }
    for (unsigned g = 0; g < G; ++g)
        for (unsigned k = 0; k < 4; ++k)
            store8(&st.y[k][mic0 + g * kLanes], y[g][k]);
    if (Solo)
        for (unsigned k = 0; k < 4; ++k)
            st.y[k][solo] = z[k];
}

// Groups of eight lanes, G of them per pass over the words; a last microphone alone
// in its group runs in scalar registers in the last pass.
template <unsigned N, unsigned G>
SIMD_INLINE void integrate_all(const uint32_t* words, uint32_t len, uint32_t mics,
                               uint32_t q_begin, uint32_t q_end, IntegratorState& st,
                               const IntegratorRing& ring) {
    // Rings longer than the spare row (longer than any the engine lays out, at most
    // 256 periods) skip the unused lanes instead.
    uint32_t* spare = ring.mask + 1 + ring.mirror + kLanes <= kSpareValues ? spare_row() : nullptr;
    const bool solo = mics % kLanes == 1 && mics > kLanes;
    const uint32_t lane_mics = solo ? mics - 1 : mics;
    const uint32_t groups = (lane_mics + kLanes - 1) / kLanes;
    for (uint32_t g0 = 0; g0 < groups; g0 += G) {
        const uint32_t mic0 = g0 * kLanes;
        const bool last = g0 + G >= groups;
        const uint32_t n = last ? groups - g0 : G;
        const uint32_t sm = mics - 1;
        // Only the counts the engine's passes take are spelled out; other counts
        // (fewer microphones) take one group at a time.
        if (n == G && last && solo)
            integrate_pass<N, G, true>(words, len, mic0, lane_mics, sm, q_begin, q_end, st, ring, spare);
        else if (n == G)
            integrate_pass<N, G, false>(words, len, mic0, lane_mics, sm, q_begin, q_end, st, ring, spare);
        else {
            for (uint32_t g = g0; g < groups; ++g) {
                if (g + 1 == groups && solo)
                    integrate_pass<N, 1, true>(words, len, g * kLanes, lane_mics, sm, q_begin, q_end, st, ring, spare);
                else
                    integrate_pass<N, 1, false>(words, len, g * kLanes, lane_mics, sm, q_begin, q_end, st, ring, spare);
            }
        }
    }
}

// G groups per pass: as many as the variant's vector registers hold (four cascade
// registers a group, sixteen registers with AVX2, two halves of a vector without).
template <unsigned G>
SIMD_INLINE void integrate_body(const uint32_t* words, uint32_t len, uint32_t order,
                                uint32_t mics, uint32_t q_begin, uint32_t q_end,
                                IntegratorState& st, const IntegratorRing& ring) {
    if (mics > kMics)
        mics = kMics;
    switch (order) {
    case 1: integrate_all<1, G>(words, len, mics, q_begin, q_end, st, ring); break;
    case 2: integrate_all<2, G>(words, len, mics, q_begin, q_end, st, ring); break;
    case 3: integrate_all<3, G>(words, len, mics, q_begin, q_end, st, ring); break;
    default: integrate_all<4, G>(words, len, mics, q_begin, q_end, st, ring); break;
    }
}

}  // namespace

void integrate_block_portable(const uint32_t* words, uint32_t len, uint32_t order,
                              uint32_t mics, uint32_t q_begin, uint32_t q_end,
                              IntegratorState& state, const IntegratorRing& ring) {
    integrate_body<1>(words, len, order, mics, q_begin, q_end, state, ring);
}
#if SIMD_X86_VARIANTS
SIMD_TARGET_SSE41
void integrate_block_sse41(const uint32_t* words, uint32_t len, uint32_t order,
                           uint32_t mics, uint32_t q_begin, uint32_t q_end,
                           IntegratorState& state, const IntegratorRing& ring) {
    integrate_body<1>(words, len, order, mics, q_begin, q_end, state, ring);
}
SIMD_TARGET_AVX2
void integrate_block_avx2(const uint32_t* words, uint32_t len, uint32_t order, uint32_t mics,
                          uint32_t q_begin, uint32_t q_end, IntegratorState& state,
                          const IntegratorRing& ring) {
    integrate_body<3>(words, len, order, mics, q_begin, q_end, state, ring);
}
#endif

}  // namespace fastbeam
