#pragma once
#include <cstddef>
#include <cstdint>

#include "hardware/hardware.h"

namespace fastbeam {

constexpr uint32_t kMics = hw::kMics;          // microphones, bits 0..24 of a PDM word
constexpr uint32_t kPhases = hw::kDecimation;  // PDM words per beam sample

// The integrators walk the frame in blocks of 8 beam-sample periods.
constexpr uint32_t kIntegratorBlockQ = 8;
constexpr uint32_t kIntegratorBlockWords = kIntegratorBlockQ * kPhases;  // 200 PDM words

// The words of the block that starts at period qb: a pointer into the frame, or,
// for a block that runs past the frame's len words, `tail` (kIntegratorBlockWords
// words) filled with the frame's words and 0 after its end.
inline __attribute__((always_inline)) const uint32_t* integrator_block_words(
    const uint32_t* words, uint32_t len, uint32_t qb, uint32_t* tail) {
    const uint64_t first = uint64_t{qb} * kPhases;
    if (first + kIntegratorBlockWords <= len)
        return words + first;
    for (uint32_t i = 0; i < kIntegratorBlockWords; ++i)
        tail[i] = (first + i < len) ? words[first + i] : 0u;
    return tail;
}

// Where the integrator values go: a ring of the last `mask + 1` beam-sample periods
// (q) for each (microphone, phase) row that some direction reads. The value of
// period q sits at position q & mask of its row; positions below `mirror` are also
// stored `mask + 1` further on, so that any run of up to `mirror` consecutive
// periods is contiguous from its first position. Rows are `stride` values apart.
struct IntegratorRing {
    const int32_t* row_of = nullptr;  // [mic x 25 + phase]: the row, or -1 (not stored)
    uint32_t* values = nullptr;
    size_t stride = 0;
    uint32_t mask = 0;    // ring length - 1, a power of two minus 1, at least 7
    uint32_t mirror = 0;  // a multiple of 8, at most the ring length
};

// The cascade registers of the integrators between two calls, per microphone.
struct IntegratorState {
    uint32_t y[4][kMics + 7];  // stage s of microphone m at y[s][m]
};

// Cascaded running sums of every microphone's PDM bits over the raw frame, the
// integrator half of the CIC decimators run once per microphone instead of once per
// direction. Stage 1 accumulates -b (b the microphone's bit, so a 1 bit counts -1 and
// a 0 bit counts 0), stage s + 1 accumulates stage s; all stages wrap modulo 2^32 and
// continue from `state` (all 0 before the first call: rest). A call runs words
// 25 q_begin to 25 q_end - 1 and leaves state after the last of them. The value of
// stage `order` after word r = 25 q + ph (ph 0..24) is stored for every row of
// (microphone m < mics, phase ph) the ring holds, at period q. Words at index len and
// beyond are not read; they count as all bits 0. q_begin and q_end are multiples of
// 8, order is 1..4, mics at most 25.
// One function per machine variant (engine/variants.h holds the table).
void integrate_block_portable(const uint32_t* words, uint32_t len, uint32_t order,
                              uint32_t mics, uint32_t q_begin, uint32_t q_end,
                              IntegratorState& state, const IntegratorRing& ring);
void integrate_block_sse41(const uint32_t* words, uint32_t len, uint32_t order,
                           uint32_t mics, uint32_t q_begin, uint32_t q_end,
                           IntegratorState& state, const IntegratorRing& ring);
void integrate_block_avx2(const uint32_t* words, uint32_t len, uint32_t order, uint32_t mics,
                          uint32_t q_begin, uint32_t q_end, IntegratorState& state,
                          const IntegratorRing& ring);
void integrate_block_neon(const uint32_t* words, uint32_t len, uint32_t order, uint32_t mics,
                          uint32_t q_begin, uint32_t q_end, IntegratorState& state,
                          const IntegratorRing& ring);

}  // namespace fastbeam
