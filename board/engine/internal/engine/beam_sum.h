#pragma once
#include <cstddef>
#include <cstdint>

namespace fastbeam {

// The comb half of the CIC decimators and the beam sum, on the integrator values of
// engine/lane_beams.h. For microphone m of one direction, sample n's value is the
// integrator value after word 25 (n + off_m) + ph, with ph = (m - d_m) mod 25 and
// off_m = floor((m - d_m) / 25), d_m the microphone's delay. With G(n) the sum over
// m < mics of those values (modulo 2^32) and c_k = (-1)^k C(order, k),
//   beam(n) = -2 sum_k c_k G(n - k) - mics x 25^order,
// the sum of the microphones' decimator outputs for sample n (a bit 1 counts +1, a bit
// 0 counts -1; the -2 and the constant undo the integrators' "-b" count). In wrapping
// 32-bit arithmetic; the true value lies within +-25^(order+1), so it is exact.
// The comb of one configuration: its order, weights -2 c_k and the constant.
struct Comb {
    uint32_t order = 4;
    uint32_t w[5] = {};
    uint32_t offset = 0;  // -mics x 25^order
    Comb() = default;
    Comb(uint32_t order, uint32_t mics);
};

// 25^order and the comb weights -2 c_k, k = 0..order.
uint32_t cic_gain(uint32_t order);
void comb_weights(uint32_t order, uint32_t w[5]);

}  // namespace fastbeam
