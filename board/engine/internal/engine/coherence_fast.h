#pragma once
// The coherence weights of engine/coherence.h in the fast engine, once per frame:
//  1. The microphones' decimator outputs from the raw words, once per microphone:
//     the machine variant's integrator cascades over the frame cut into lane segments
//     (engine/lane_beams.h; each segment run from rest far enough ahead, which the
//     combs make exact), the phase-24 value of each period kept, and the comb applied
//     per microphone: exact integers.
//  2. The demodulate as a running sum over 48 samples in 64-bit integers: exact.
//  3. Steering and the coherence factor in single precision, eight (or four) range
//     bins side by side in vector lanes (the variant's weights pass): each lane with
//     the same operations in the same order, so every variant gives the same weights.
// The single-precision part is the only difference from the double-precision
// reference: see coherence_fast.cpp for the bound that the tests hold it to.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/beam_engine.h"

namespace fastbeam {

struct EngineVariant;

// What the weights pass reads: per microphone and plane (j mod env_sf) the
// demodulate's real and imaginary parts and its power, and per direction and
// microphone where bin 0 sits in them and the carrier's turn.
struct CoherenceSums {
    uint32_t mics = 0, directions = 0;
    uint32_t first_bin = 0, env_len = 0;  // weights for bins first_bin .. env_len - 1
    float mics_f = 1.0f;                  // M, for the denominator M x power
    const float* re = nullptr;
    const float* im = nullptr;
    const float* power = nullptr;
    const uint32_t* base = nullptr;       // directions x mics: bin k reads [base + k]
    const float* turn_re = nullptr;       // directions x mics: cos and sin of the turn
    const float* turn_im = nullptr;
};
// Writes weights[d x stride + k] for every direction d and bin k from first_bin
// rounded down to a multiple of 8 up to env_len rounded up to a multiple of 8 (the
// rows have room); the weight is |sum|^2 / (M power), 0 where the power is 0, at most 1.
typedef void (*CoherenceSumsFn)(const CoherenceSums& c, float* weights, size_t stride);
void coherence_sums_portable(const CoherenceSums& c, float* weights, size_t stride);
void coherence_sums_sse41(const CoherenceSums& c, float* weights, size_t stride);
void coherence_sums_avx2(const CoherenceSums& c, float* weights, size_t stride);
void coherence_sums_neon(const CoherenceSums& c, float* weights, size_t stride);

// The weight of one bin from its sums' |sum|^2 (num) and M power (den): num / den
// in single precision, 0 where den is 0, at most 1.
inline float bin_weight(float num, float den) {
    const float q = den > 0.0f ? num / den : 0.0f;
    return q < 1.0f ? q : 1.0f;
}

// Where direction d's weights and taps sit, for a weights pass.
struct SumsRow {
    float* weights;          // the direction's weights row
    const uint32_t* base;    // per microphone: bin k reads [base + k]
    const float* turn_re;    // per microphone: cos and sin of the turn
    const float* turn_im;
};
inline SumsRow sums_row(const CoherenceSums& c, float* weights, size_t stride, uint32_t d) {
    const size_t at = size_t{d} * c.mics;
    return {weights + d * stride, c.base + at, c.turn_re + at, c.turn_im + at};
}
// The bins a weights pass covers: first_bin rounded down to a multiple of 8, up to
// env_len rounded up to one.
inline uint32_t sums_first_bin(const CoherenceSums& c) { return c.first_bin & ~7u; }
inline uint32_t sums_end_bin(const CoherenceSums& c) { return (c.env_len + 7u) & ~7u; }

// trunc(w x float(e)) in single precision, w in [0, 1]: the product lies in [0,
// 2^32]; at 2^32 (a value within 128 of it) it saturates, as float_to_u32_trunc does.
inline uint32_t weighted_value(float w, uint32_t e) {
    const float x = w * static_cast<float>(e);
    return x < 4294967296.0f ? static_cast<uint32_t>(x) : 0xFFFFFFFFu;
}
// env[k] = weighted_value(weights[k], env[k]) for k < n. One function per machine
// variant (the NEON one on 32-bit ARM; the others share the portable one).
typedef void (*WeighValuesFn)(const float* weights, uint32_t* env, uint32_t n);
void weigh_values_portable(const float* weights, uint32_t* env, uint32_t n);
void weigh_values_neon(const float* weights, uint32_t* env, uint32_t n);

class CoherenceWeights {
public:
    CoherenceWeights(const BeamSetup& s, const EngineVariant& v);
    // The weights of a frame: row d (env_len values) at weights() + d x stride().
    void compute(const uint32_t* frame);
    const float* weights() const { return weights_.data(); }
    size_t stride() const { return stride_; }
    // The bytes of the working memory compute() goes through (its tables and scratch).
    size_t bytes() const;
    // The microphones' decimator outputs c_m(j) of the last frame, for j from
    // first_sample() on (samples() of them per microphone); for tests.
    int64_t first_sample() const { return jc_lo_; }
    uint32_t samples() const { return count_c_; }
    int32_t mic_sample(uint32_t m, uint32_t i) const {
        const uint32_t k = i / per_lane_, j = i - k * per_lane_;
        return c_[(size_t{m} * periods_ + j + order_) * lanes_ + k];
    }

private:
    void mic_samples_of(const uint32_t* frame);
    void demodulate();

    BeamSetup s_;
    const EngineVariant& v_;
    uint32_t mics_ = 0, order_ = 4, lanes_ = 4, env_len_ = 0, first_bin_ = 0;
    bool active_ = false;
    int64_t ja_lo_ = 0, ja_hi_ = -1;  // demodulates the bins read
    int64_t jc_lo_ = 0;               // first decimator output they need
    uint32_t count_c_ = 0;            // ja_hi - jc_lo + 1
    uint32_t per_lane_ = 0, periods_ = 0;
    uint32_t planes_ = 1, plane_len_ = 0, front_ = 0;
    std::vector<int64_t> start_;      // per lane: first period integrated
    std::vector<uint32_t> words_, values_, state_;
    std::vector<uint32_t> y_;         // the combs' registers: mics x 4 x lanes
    std::vector<int32_t> c_;          // mics x periods x lanes: the combs' outputs
    std::vector<int32_t> seq_;        // one microphone's, in order
    std::vector<float> re_, im_, power_;
    std::vector<uint32_t> base_;
    std::vector<float> turn_re_, turn_im_;
    std::vector<float> weights_;
    size_t stride_ = 0;
    CoherenceSums sums_;
};

}  // namespace fastbeam
