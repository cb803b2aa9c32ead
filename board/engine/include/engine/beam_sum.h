#pragma once
#include <cstddef>
#include <cstdint>

namespace fastbeam {

// The comb half of the CIC decimators and the beam sum, on the integrator phases of
// integrate_mic_phases. For microphone m the samples of one direction sit at
// phases[base[m] + n]: row (m, ph) of the phases with ph = (m - d_m) mod 25 and base
// shifted by floor((m - d_m) / 25), d_m the microphone's delay. With G(n) the sum over
// m < mics of those values (modulo 2^32) and c_k = (-1)^k C(order, k),
//   beam(n) = -2 sum_k c_k G(n - k) - mics x 25^order,
// the sum of the microphones' decimator outputs for sample n (a bit 1 counts +1, a bit
// 0 counts -1; the -2 and the constant undo the integrators' "-b" count). Written to
// out[n] for n_begin <= n < n_end, in wrapping 32-bit arithmetic; the true value lies
// within +-25^(order+1), so it is exact. scratch holds n_end - n_begin + order words.
// Every phases index read, base[m] + n for n_begin - order <= n < n_end, must be valid.
void beam_from_phases(const uint32_t* phases, const ptrdiff_t* base, uint32_t mics,
                      uint32_t order, uint32_t n_begin, uint32_t n_end, uint32_t* scratch,
                      int32_t* out);

// One sample of the same sum over microphones m_begin <= m < m_end only (the partial
// group at the start of the beam).
int32_t beam_sample_partial(const uint32_t* phases, const ptrdiff_t* base, uint32_t m_begin,
                            uint32_t m_end, uint32_t order, uint32_t n);

// 25^order and the comb weights -2 c_k, k = 0..order.
uint32_t cic_gain(uint32_t order);
void comb_weights(uint32_t order, uint32_t w[5]);

}  // namespace fastbeam
