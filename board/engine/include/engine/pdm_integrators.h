#pragma once
#include <cstddef>
#include <cstdint>

#include "hardware/hardware.h"

namespace fastbeam {

constexpr uint32_t kMics = hw::kMics;          // microphones, bits 0..24 of a PDM word
constexpr uint32_t kPhases = hw::kDecimation;  // PDM words per beam sample

// Cascaded running sums of every microphone's PDM bits over the raw frame, the
// integrator half of the CIC decimators run once per microphone instead of once per
// direction. Stage 1 accumulates -b (b the microphone's bit, so a 1 bit counts -1 and a
// 0 bit counts 0), stage s + 1 accumulates stage s; all stages start at 0 before word
// 25 x q_begin and wrap modulo 2^32. The value of stage `order` after word r = 25 q + ph
// (ph 0..24) is stored at phases[(m x 25 + ph) x q_stride + q] for microphone m < mics,
// q_begin <= q < q_end. Words at index len and beyond are not read; they count as all
// bits 0. q_begin and q_end are multiples of 8, q_end <= q_stride, order is 1..4, mics
// at most 25.
void integrate_mic_phases(const uint32_t* words, uint32_t len, uint32_t order, uint32_t mics,
                          uint32_t q_begin, uint32_t q_end, uint32_t* phases, size_t q_stride);

}  // namespace fastbeam
