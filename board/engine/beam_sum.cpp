#include "engine/beam_sum.h"

#include "engine/lanes.h"

namespace fastbeam {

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

FASTBEAM_CLONES
void beam_from_phases(const uint32_t* phases, const ptrdiff_t* base, uint32_t mics,
                      uint32_t order, uint32_t n_begin, uint32_t n_end, uint32_t* scratch,
                      int32_t* out) {
    if (n_begin >= n_end)
        return;
    const uint32_t count = n_end - n_begin;
    const uint32_t span = count + order;  // G(n) for n_begin - order <= n < n_end
    for (uint32_t j = 0; j < span; ++j)
        scratch[j] = 0;
    const ptrdiff_t first = ptrdiff_t{n_begin} - ptrdiff_t{order};
    for (uint32_t m = 0; m < mics; ++m) {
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
    for (uint32_t j = 0; j < count; ++j) {
        uint32_t acc = offset;
        for (uint32_t k = 0; k <= order; ++k)
            acc += w[k] * scratch[j + order - k];
        out[n_begin + j] = static_cast<int32_t>(acc);
    }
}

int32_t beam_sample_partial(const uint32_t* phases, const ptrdiff_t* base, uint32_t m_begin,
                            uint32_t m_end, uint32_t order, uint32_t n) {
    uint32_t w[5];
    comb_weights(order, w);
    const uint32_t gain = cic_gain(order);
    uint32_t acc = 0;
    for (uint32_t m = m_begin; m < m_end; ++m) {
        const uint32_t* src = phases + (base[m] + ptrdiff_t{n});
        acc -= gain;
        for (uint32_t k = 0; k <= order; ++k)
            acc += w[k] * src[-ptrdiff_t{k}];
    }
    return static_cast<int32_t>(acc);
}

}  // namespace fastbeam
