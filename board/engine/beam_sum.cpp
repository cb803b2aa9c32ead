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

}  // namespace

SIMD_CLONES
void beam_from_phases(const uint32_t* phases, const ptrdiff_t* base, uint32_t mics,
                      uint32_t order, uint32_t n_begin, uint32_t n_end, uint32_t* scratch,
                      int32_t* out) {
    if (n_begin >= n_end)
        return;
    const uint32_t count = n_end - n_begin;
    const uint32_t span = count + order;  // G(n) for n_begin - order <= n < n_end
    const ptrdiff_t first = ptrdiff_t(n_begin) - ptrdiff_t(order);
    // G(n): the first microphone's run copied, the others added.
    const uint32_t* src0 = phases + (base[0] + first);
    for (uint32_t j = 0; j < span; ++j)
        scratch[j] = mics ? src0[j] : 0u;
    for (uint32_t m = 1; m < mics; ++m) {
        const uint32_t* src = phases + (base[m] + first);
        uint32_t j = 0;
        for (; j + kLanes <= span; j += kLanes)
            store8(scratch + j, load8(scratch + j) + load8(src + j));
        for (; j < span; ++j)
            scratch[j] += src[j];
    }
    uint32_t w[5];
    comb_weights(order, w);
    const uint32_t offset = 0u - mics * cic_gain(order);
    int32_t* dst = out + n_begin;
    switch (order) {
    case 1: comb_sum<1>(scratch, w, offset, count, dst); break;
    case 2: comb_sum<2>(scratch, w, offset, count, dst); break;
    case 3: comb_sum<3>(scratch, w, offset, count, dst); break;
    default: comb_sum<4>(scratch, w, offset, count, dst); break;
    }
}

int32_t beam_sample_partial(const uint32_t* phases, const ptrdiff_t* base, uint32_t m_begin,
                            uint32_t m_end, uint32_t order, uint32_t n) {
    uint32_t w[5];
    comb_weights(order, w);
    const uint32_t gain = cic_gain(order);
    uint32_t acc = 0;
    for (uint32_t m = m_begin; m < m_end; ++m) {
        const uint32_t* src = phases + (base[m] + ptrdiff_t(n));
        acc -= gain;
        for (uint32_t k = 0; k <= order; ++k)
            acc += w[k] * src[-ptrdiff_t(k)];
    }
    return static_cast<int32_t>(acc);
}

}  // namespace fastbeam
