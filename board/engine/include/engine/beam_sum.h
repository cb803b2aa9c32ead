#pragma once
#include <cstddef>
#include <cstdint>

namespace fastbeam {

// The longest run of samples one beam_block call forms.
constexpr uint32_t kMaxBeamRun = 64;

// The comb half of the CIC decimators and the beam sum, on the integrator values of
// integrate_block (engine/pdm_integrators.h) in their ring. For microphone m of one
// direction, sample n's value sits in the ring row of (m, ph) with ph = (m - d_m)
// mod 25, at period n + off_m, off_m = floor((m - d_m) / 25), d_m the microphone's
// delay. With G(n) the sum over m < mics of those values (modulo 2^32) and
// c_k = (-1)^k C(order, k),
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

// beam_block forms `count` consecutive samples n0 .. n0 + count - 1 into out[0 ..
// count - 1]: runs[m] points at microphone m's value for period n0 - order + off_m,
// the first of count + order contiguous ones (the ring's mirror keeps a run
// contiguous); whole vectors may be read up to 7 values past a run. count + order
// must not exceed kMaxBeamRun + 8.
// One function per machine variant (engine/variants.h holds the table).
void beam_block_portable(const uint32_t* const* runs, uint32_t mics, const Comb& comb,
                         uint32_t count, int32_t* out);
void beam_block_sse41(const uint32_t* const* runs, uint32_t mics, const Comb& comb,
                      uint32_t count, int32_t* out);
void beam_block_avx2(const uint32_t* const* runs, uint32_t mics, const Comb& comb,
                     uint32_t count, int32_t* out);
void beam_block_neon(const uint32_t* const* runs, uint32_t mics, const Comb& comb,
                     uint32_t count, int32_t* out);

// One sample of the same sum over microphones m_begin <= m < m_end only (the partial
// group at the start of the beam), runs as for beam_block with count 1.
int32_t beam_sample_partial(const uint32_t* const* runs, uint32_t m_begin, uint32_t m_end,
                            const Comb& comb);

// 25^order and the comb weights -2 c_k, k = 0..order.
uint32_t cic_gain(uint32_t order);
void comb_weights(uint32_t order, uint32_t w[5]);

}  // namespace fastbeam
