#include "engine/beam_sum.h"

#include "simd/lanes.h"

namespace fastbeam {

using namespace simd;

uint32_t cic_gain(uint32_t order) {
    uint32_t g = 1;
    for (uint32_t k = 0; k < order; ++k)
        g *= 25u;
    return g;
}

void comb_weights(uint32_t order, uint32_t w[5]) {
    // Binomial row of `order`, alternating in sign, times -2 (all modulo 2^32).
    uint32_t c[5] = {1, 0, 0, 0, 0};
    for (uint32_t s = 0; s < order; ++s)
        for (uint32_t k = s + 1; k > 0; --k)
            c[k] += c[k - 1];
    for (uint32_t k = 0; k < 5; ++k)
        w[k] = (k & 1u) ? 2u * c[k] : 0u - 2u * c[k];
}

Comb::Comb(uint32_t o, uint32_t mics) : order(o), offset(0u - mics * cic_gain(o)) {
    comb_weights(o, w);
}

namespace {

// out[j] = offset + sum_k w[k] g[j + N - k], eight samples at a time.
template <unsigned N>
SIMD_INLINE void comb_sum(const uint32_t* g, const uint32_t w[5], uint32_t offset,
                              uint32_t count, int32_t* out) {
    uint32_t j = 0;
    for (; j + kLanes <= count; j += kLanes) {
        u32x8 acc = u32x8{} + offset;
        for (unsigned k = 0; k <= N; ++k)
            acc += load8(g + j + N - k) * w[k];
        store8(reinterpret_cast<uint32_t*>(out + j), acc);
    }
    for (; j < count; ++j) {
        uint32_t acc = offset;
        for (unsigned k = 0; k <= N; ++k)
            acc += w[k] * g[j + N - k];
        out[j] = static_cast<int32_t>(acc);
    }
}

constexpr uint32_t kChunk = 8;  // vectors of G held in registers across the microphones

// NV vectors of G from vector v0 of the runs on: every microphone's run added, the
// sums kept in registers over the microphones and stored once.
template <unsigned NV>
SIMD_INLINE void add_runs(const uint32_t* const* runs, uint32_t mics, uint32_t v0, uint32_t* g) {
    u32x8 acc[NV];
    const uint32_t* src = runs[0] + v0 * kLanes;
    for (unsigned v = 0; v < NV; ++v)
        acc[v] = load8(src + v * kLanes);
    for (uint32_t m = 1; m < mics; ++m) {
        src = runs[m] + v0 * kLanes;
        for (unsigned v = 0; v < NV; ++v)
            acc[v] += load8(src + v * kLanes);
    }
    for (unsigned v = 0; v < NV; ++v)
        store8(g + v * kLanes, acc[v]);
}

SIMD_INLINE void beam_body(const uint32_t* const* runs, uint32_t mics, const Comb& comb,
                           uint32_t count, int32_t* out) {
    if (count == 0 || mics == 0)
        return;
    const uint32_t order = comb.order;
    const uint32_t span = count + order;  // G(n) for n0 - order <= n < n0 + count
    // G(n): the microphones' runs added, whole vectors over the run (the slack past
    // span is read from the ring's rows and ignored).
    alignas(32) uint32_t g[kMaxBeamRun + 8 + kChunk * kLanes];
    const uint32_t vecs = (span + kLanes - 1) / kLanes;
    for (uint32_t v0 = 0; v0 < vecs; v0 += kChunk) {
        uint32_t* dst = g + v0 * kLanes;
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
    case 1: comb_sum<1>(g, comb.w, comb.offset, count, out); break;
    case 2: comb_sum<2>(g, comb.w, comb.offset, count, out); break;
    case 3: comb_sum<3>(g, comb.w, comb.offset, count, out); break;
    default: comb_sum<4>(g, comb.w, comb.offset, count, out); break;
    }
}

}  // namespace

void beam_block_portable(const uint32_t* const* runs, uint32_t mics, const Comb& comb,
                         uint32_t count, int32_t* out) {
    beam_body(runs, mics, comb, count, out);
}
#if SIMD_X86_VARIANTS
SIMD_TARGET_SSE41
void beam_block_sse41(const uint32_t* const* runs, uint32_t mics, const Comb& comb,
                      uint32_t count, int32_t* out) {
    beam_body(runs, mics, comb, count, out);
}
SIMD_TARGET_AVX2
void beam_block_avx2(const uint32_t* const* runs, uint32_t mics, const Comb& comb,
                     uint32_t count, int32_t* out) {
    beam_body(runs, mics, comb, count, out);
}
#endif

int32_t beam_sample_partial(const uint32_t* const* runs, uint32_t m_begin, uint32_t m_end,
                            const Comb& comb) {
    const uint32_t order = comb.order;
    uint32_t acc = 0;
    for (uint32_t m = m_begin; m < m_end; ++m) {
        acc -= cic_gain(order);
        for (uint32_t k = 0; k <= order; ++k)
            acc += comb.w[k] * runs[m][order - k];
    }
    return static_cast<int32_t>(acc);
}

}  // namespace fastbeam
