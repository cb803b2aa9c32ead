/*
 * Derives a CIC comb's gain, weights and offset from its order, modulo 2^32.
 */
#include "engine/beam_sum.h"

#include "hardware/hardware.h"

namespace fastbeam {

uint32_t cic_gain(uint32_t order) {
    uint32_t g = 1;
    for (uint32_t k = 0; k < order; ++k)
        g *= hw::kDecimation;
    return g;
}

void comb_weights(uint32_t order, uint32_t w[5]) {
    // Binomial row of `order`, alternating in sign, times -2 (all modulo 2^32).
    uint32_t c[5] = {1, 0, 0, 0, 0};
    // Descending k keeps c[k - 1] from the previous row; order 2 gives 1, 2, 1, hence weights -2,
    // 4, -2. Order 4 fills c.
    for (uint32_t s = 0; s < order; ++s)
        for (uint32_t k = s + 1; k > 0; --k)
            c[k] += c[k - 1];
    for (uint32_t k = 0; k < 5; ++k)
        w[k] = (k & 1u) ? 2u * c[k] : 0u - 2u * c[k];
}

Comb::Comb(uint32_t o, uint32_t mics) : order(o), offset(0u - mics * cic_gain(o)) {
    comb_weights(o, w);
}

}  // namespace fastbeam
