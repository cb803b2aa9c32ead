// The coherence weights in the fast engine (the plan: engine/coherence_fast.h).
//
// Why the coherence factor, and why this form of it (measured with bench/imaging on
// the simulated scene, docs/imaging.md):
//  - The plain coherence factor |sum|^2 / (M sum |.|^2) applied once: a lone
//    reflector's highest sidelobe goes from -13 dB (delay-and-sum) to below -37 dB,
//    the -6 dB main lobe narrows from 6.3 to 3.7 degrees, the noise floor drops by
//    about 30 dB, and the level of a reflector alone at its range stays within 3 dB
//    of the truth. The weight of a lone plane wave is about |array factor|^2, so the
//    weighted beam falls as the cube of the array factor: the first sidelobe lands
//    near 3 x -13 = -40 dB. The softened weight CF^0.5, measured the same way, keeps
//    the highest sidelobe at -25 to -26 dB (short of -30 dB) and the noise floor at
//    -47 dB; it dims a weak echo beside a strong one at the same range by 21 dB
//    rather than 40. The plain factor is the one that reaches -30 dB. The sign
//    coherence factor and the generalised factor were not built: the first keeps only
//    one bit of each microphone (its weight needs a long average to be steady), the
//    second a spatial DFT per direction and bin.
//  - Computed from complex demodulates rather than from band-passed real samples:
//    the coherence of a real signal swings with the carrier's phase (the sum of
//    equal cosines is coherent, but its square passes through 0 twice a period), so
//    a real-valued factor has to be smoothed over periods anyway; the demodulate's
//    48-sample window is that smoothing, and it band-limits at the same time
//    (DC and the mixing image cancel exactly over 10 periods). A separate band-pass
//    per microphone and direction (625 filters a frame) was the alternative; it
//    costs about as much as the whole delay-and-sum chain again on the A9.
//  - Once per microphone, not per direction: the 25 microphones are demodulated once,
//    and each direction only turns and adds 25 complex values per range bin (the
//    steering's fraction of a beam sample taken as the carrier's phase, exactly, and
//    the envelope read up to 12 words off). Only the range bins are weighted, not
//    every beam sample: the weight is as slow as the envelope.
//
// The tolerance against the double-precision reference: the microphones' samples
// and the demodulates are integers, equal to the reference's exactly. The rest is
// single precision: each demodulate rounded once to float (relative error 2^-24),
// its turn by a float cosine and sine, 25 products and sums a direction and bin, and
// the quotient. By the usual bound each of |sum|^2 and M sum |.|^2 carries a relative
// error below (2 M + 8) 2^-24 of (sum |.|)^2 and of M sum |.|^2, and (sum |.|)^2 <=
// M sum |.|^2, so the weight, in [0, 1], is within 2 (2 M + 8) 2^-24 ~ 7e-6 of the
// reference's for M = 25: the tests hold it to 1e-5.
#include "engine/coherence_fast.h"

#include <algorithm>
#include <cmath>

#include "engine/coherence.h"
#include "engine/variants.h"
#include "hardware/hardware.h"
#include "simd/lanes.h"

namespace fastbeam {

namespace {

constexpr uint32_t kStep = 8;  // periods integrated per step (values stay in L2)
constexpr double kPi = 3.14159265358979323846;

uint32_t round_up8(uint32_t v) { return (v + 7u) & ~7u; }

}  // namespace

size_t CoherenceWeights::bytes() const {
    return 8 * start_.size() +
           4 * (words_.size() + values_.size() + state_.size() + y_.size() + c_.size() +
                seq_.size() + re_.size() + im_.size() + power_.size() + base_.size() +
                turn_re_.size() + turn_im_.size() + weights_.size());
}

CoherenceWeights::CoherenceWeights(const BeamSetup& s, const EngineVariant& v) : s_(s), v_(v) {
    mics_ = std::min<uint32_t>(s.mic_num, hw::kMics);
    order_ = std::min<uint32_t>(std::max<uint32_t>(s.effective_order, 1), 4);
    lanes_ = v.lanes;
    env_len_ = s.eth_out_len;  // range bins: one byte each
    const uint32_t sf = s.env_sf;
    first_bin_ = sf ? (coherence::first_weighted_sample(s) + sf - 1) / sf : 0;
    stride_ = round_up8(env_len_) + 8;
    weights_.assign(size_t{s.directions} * stride_, 0.0f);
    active_ = mics_ > 0 && sf > 0 && first_bin_ < env_len_ && s.beam_delays != nullptr &&
              s.directions > 0;
    if (!active_) return;

    // The taps, and the range of demodulates the bins read.
    const int64_t lag = coherence::lag(s.env_win);
    const size_t taps = size_t{s.directions} * mics_;
    std::vector<int64_t> off(taps);
    turn_re_.resize(taps);
    turn_im_.resize(taps);
    int64_t o_lo = 0, o_hi = 0;
    for (uint32_t d = 0; d < s.directions; ++d)
        for (uint32_t m = 0; m < mics_; ++m) {
            const coherence::Tap t = coherence::tap_for(m, s.beam_delays[size_t{d} * hw::kMics + m]);
            const size_t i = size_t{d} * mics_ + m;
            off[i] = int64_t{t.shift} - lag;
            o_lo = i == 0 ? off[i] : std::min(o_lo, off[i]);
            o_hi = i == 0 ? off[i] : std::max(o_hi, off[i]);
            // The quarter turns' zeros exactly (the NEON pass's bound rests on it:
            // engine/coherence_neon.cpp); the reference's cos(pi / 2) is 6e-17.
            const double a = 2.0 * kPi * double(t.turn) / double(coherence::kWordsPerPeriod);
            const double cr = std::cos(a), ci = std::sin(a);
            turn_re_[i] = std::fabs(cr) < 1e-9 ? 0.0f : static_cast<float>(cr);
            turn_im_[i] = std::fabs(ci) < 1e-9 ? 0.0f : static_cast<float>(ci);
        }
    ja_lo_ = int64_t{first_bin_} * sf + o_lo;
    ja_hi_ = int64_t{env_len_ - 1} * sf + o_hi;
    if (ja_hi_ < 0) {  // every bin reads before the frame: no signal, weights 0
        active_ = false;
        return;
    }
    const int64_t a_lo = std::max<int64_t>(0, ja_lo_);
    jc_lo_ = std::max<int64_t>(0, a_lo - int64_t{coherence::kWindow - 1});
    count_c_ = static_cast<uint32_t>(ja_hi_ - jc_lo_ + 1);
    per_lane_ = (count_c_ + lanes_ - 1) / lanes_;
    periods_ = (per_lane_ + order_ + kStep - 1) / kStep * kStep;
    start_.resize(lanes_);
    for (uint32_t k = 0; k < lanes_; ++k)
        start_[k] = jc_lo_ + int64_t{k} * per_lane_ - order_;
    words_.assign(size_t{kStep} * hw::kDecimation * lanes_, 0);
    values_.assign(size_t{hw::kMics} * hw::kDecimation * kStep * lanes_, 0);
    state_.assign(size_t{4} * hw::kMics * lanes_, 0);
    y_.assign(size_t{mics_} * 4 * lanes_, 0);
    c_.assign(size_t{mics_} * periods_ * lanes_, 0);
    seq_.assign(count_c_, 0);

    // Demodulates by plane (j mod env_sf), shifted by `front_` so that every index
    // read is at least 0; what is never written stays 0 (the samples before the frame).
    planes_ = sf;
    front_ = o_lo < 0 ? static_cast<uint32_t>((-o_lo + sf - 1) / sf) : 0;
    const int64_t shift = int64_t{front_} * sf;
    plane_len_ = static_cast<uint32_t>((ja_hi_ + shift) / sf + 1 + 16);
    const size_t plane_values = size_t{mics_} * planes_ * plane_len_;
    re_.assign(plane_values, 0.0f);
    im_.assign(plane_values, 0.0f);
    power_.assign(plane_values, 0.0f);
    base_.resize(taps);
    for (size_t i = 0; i < taps; ++i) {
        const uint32_t m = static_cast<uint32_t>(i % mics_);
        const int64_t g = off[i] + shift;  // >= 0
        base_[i] = static_cast<uint32_t>(size_t{m} * planes_ * plane_len_ + size_t(g % sf) * plane_len_ +
                                         size_t(g / sf));
    }
    sums_.mics = mics_;
    sums_.directions = s.directions;
    sums_.first_bin = first_bin_;
    sums_.env_len = env_len_;
    sums_.mics_f = static_cast<float>(mics_);
    sums_.re = re_.data();
    sums_.im = im_.data();
    sums_.power = power_.data();
    sums_.base = base_.data();
    sums_.turn_re = turn_re_.data();
    sums_.turn_im = turn_im_.data();
}

namespace {

typedef uint32_t u32x4 __attribute__((vector_size(16)));

// The combs of four segments side by side: N differences of the phase-24 values,
// y -> -2 (differences) - gain, the segments' samples of one period in one vector.
template <unsigned N>
SIMD_INLINE void comb_step(const uint32_t* row, uint32_t periods, uint32_t* registers,
                           uint32_t gain, int32_t* out) {
    u32x4 prev[N];
    __builtin_memcpy(prev, registers, sizeof prev);  // no alignment assumed
    for (uint32_t p = 0; p < periods; ++p) {
        u32x4 v;
        __builtin_memcpy(&v, row + size_t{p} * 4, sizeof v);
        for (unsigned s = 0; s < N; ++s) {
            const u32x4 t = v - prev[s];
            prev[s] = v;
            v = t;
        }
        const u32x4 c = (u32x4{} - v * 2u) - gain;
        __builtin_memcpy(out + size_t{p} * 4, &c, sizeof c);
    }
    __builtin_memcpy(registers, prev, sizeof prev);
}

}  // namespace

void CoherenceWeights::mic_samples_of(const uint32_t* frame) {
    const uint32_t w = lanes_;
    const uint32_t len = s_.pdm_length;
    const uint32_t mics = mics_, order = order_, periods = periods_;
    std::fill(state_.begin(), state_.end(), 0u);
    std::fill(y_.begin(), y_.end(), 0u);  // the combs' registers: at rest
    uint32_t* const words = words_.data();
    uint32_t* const values = values_.data();
    const size_t row_stride = size_t{kStep} * w;
    constexpr uint32_t kWords = kStep * hw::kDecimation;
    const uint32_t gain = cic_gain(order);
    for (uint32_t p0 = 0; p0 < periods; p0 += kStep) {
        // The step's words lane by lane; words outside the frame have every bit 0.
        for (uint32_t k = 0; k < w; ++k) {
            const int64_t first = (start_[k] + p0) * int64_t{hw::kDecimation};
            const int64_t lo = std::min<int64_t>(std::max<int64_t>(0, -first), kWords);
            const int64_t hi = std::max<int64_t>(lo, std::min<int64_t>(kWords, int64_t{len} - first));
            uint32_t* dst = words + k;
            uint32_t i = 0;
            for (; i < lo; ++i, dst += w) *dst = 0u;
            const uint32_t* src = frame + (first + lo);
            for (; i < hi; ++i, dst += w) *dst = *src++;
            for (; i < kWords; ++i, dst += w) *dst = 0u;
        }
        v_.integrate(words, kStep, order, mics, state_.data(), values, row_stride);
        // The value after each period's last word (phase 24), combed in the lanes.
        for (uint32_t m = 0; m < mics; ++m) {
            const uint32_t* row = values + size_t{hw::kDecimation * (m + 1) - 1} * row_stride;
            uint32_t* prev = y_.data() + size_t{m} * 16;  // four registers of four lanes
            int32_t* out = c_.data() + (size_t{m} * periods + p0) * 4;
            if (w == 4) {
                switch (order) {
                case 1: comb_step<1>(row, kStep, prev, gain, out); break;
                case 2: comb_step<2>(row, kStep, prev, gain, out); break;
                case 3: comb_step<3>(row, kStep, prev, gain, out); break;
                default: comb_step<4>(row, kStep, prev, gain, out); break;
                }
            } else {  // eight lanes: two halves
                alignas(16) uint32_t half[2][kStep * 4];
                for (uint32_t p = 0; p < kStep; ++p)
                    for (uint32_t l = 0; l < 4; ++l) {
                        half[0][p * 4 + l] = row[p * 8 + l];
                        half[1][p * 4 + l] = row[p * 8 + 4 + l];
                    }
                int32_t combed[2][kStep * 4];
                for (uint32_t h = 0; h < 2; ++h) {
                    uint32_t* ph = y_.data() + (size_t{h} * mics + m) * 16;
                    switch (order) {
                    case 1: comb_step<1>(half[h], kStep, ph, gain, combed[h]); break;
                    case 2: comb_step<2>(half[h], kStep, ph, gain, combed[h]); break;
                    case 3: comb_step<3>(half[h], kStep, ph, gain, combed[h]); break;
                    default: comb_step<4>(half[h], kStep, ph, gain, combed[h]); break;
                    }
                }
                int32_t* out8 = c_.data() + (size_t{m} * periods + p0) * 8;
                for (uint32_t p = 0; p < kStep; ++p)
                    for (uint32_t l = 0; l < 4; ++l) {
                        out8[p * 8 + l] = combed[0][p * 4 + l];
                        out8[p * 8 + 4 + l] = combed[1][p * 4 + l];
                    }
            }
        }
    }
}

void CoherenceWeights::demodulate() {
    const coherence::DemodTable& t = coherence::demod_table();
    const uint32_t sf = planes_, w = lanes_, order = order_, per_lane = per_lane_;
    const uint32_t count = count_c_, periods = periods_, plane_len = plane_len_;
    const int64_t shift = int64_t{front_} * sf;
    // The table from the first sample's phase on, twice over: entry at % 24 of the
    // shifted table is T(j mod 24) for sample at.
    const uint32_t r0 = static_cast<uint32_t>(jc_lo_ % coherence::kCarrierSamples);
    double tre[coherence::kCarrierSamples], tim[coherence::kCarrierSamples];
    for (uint32_t r = 0; r < coherence::kCarrierSamples; ++r) {
        tre[r] = t.re[(r0 + r) % coherence::kCarrierSamples];
        tim[r] = t.im[(r0 + r) % coherence::kCarrierSamples];
    }
    // Samples before a_lo are summed but not stored.
    const uint32_t skip = static_cast<uint32_t>(std::max<int64_t>(0, ja_lo_) - jc_lo_);
    const uint32_t plane0 = static_cast<uint32_t>((jc_lo_ + skip + shift) % sf);
    const uint32_t index0 = static_cast<uint32_t>((jc_lo_ + skip + shift) / sf);
    const size_t wrap = size_t{sf - 1} * plane_len;  // from the last plane to the next index
    int32_t* const seq = seq_.data();
    for (uint32_t m = 0; m < mics_; ++m) {
        // The samples in order: sample at of segment at / per_lane is the comb's output
        // of its period at % per_lane + order.
        const int32_t* c = c_.data() + size_t{m} * periods * w;
        for (uint32_t k = 0, at = 0; k < w && at < count; ++k)
            for (uint32_t j = 0; j < per_lane && at < count; ++j, ++at) seq[at] = c[size_t{j + order} * w + k];
        float* re = re_.data() + size_t{m} * sf * plane_len + size_t{plane0} * plane_len + index0;
        float* im = im_.data() + (re - re_.data());
        float* pw = power_.data() + (re - re_.data());
        uint32_t plane = plane0;
        // Sums of integers below 2^53 in double: exact, as 64-bit integers would be.
        // The table repeats every 24 samples, so the sample leaving the 48-sample window
        // has the entering one's factor.
        double sre = 0.0, sim = 0.0;
        uint32_t r = 0;
        for (uint32_t at = 0; at < count; ++at) {
            const int32_t diff = at >= coherence::kWindow ? seq[at] - seq[at - coherence::kWindow] : seq[at];
            const double dd = double(diff);
            sre += dd * tre[r];
            sim += dd * tim[r];
            r = r + 1 == coherence::kCarrierSamples ? 0 : r + 1;
            if (at < skip) continue;
            const float x = static_cast<float>(sre), y = static_cast<float>(sim);
            *re = x;
            *im = y;
            *pw = x * x + y * y;
            if (++plane == sf) {
                plane = 0;
                re -= wrap - 1;
                im -= wrap - 1;
                pw -= wrap - 1;
            } else {
                re += plane_len;
                im += plane_len;
                pw += plane_len;
            }
        }
    }
}

void CoherenceWeights::compute(const uint32_t* frame) {
    if (!active_) return;  // the weights stay 0
    mic_samples_of(frame);
    demodulate();
    v_.coherence_sums(sums_, weights_.data(), stride_);
    for (uint32_t d = 0; d < s_.directions; ++d)
        std::fill(weights_.begin() + d * stride_, weights_.begin() + d * stride_ + first_bin_, 0.0f);
}

void weigh_values_portable(const float* weights, uint32_t* env, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) env[k] = weighted_value(weights[k], env[k]);
}

namespace {

template <class V, unsigned L>
SIMD_INLINE V load_floats(const float* p) {
    V v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

// Per direction, L bins at a time: the turned sum of the microphones' demodulates
// and their power, in the order 0 .. M - 1, then the quotient lane by lane.
template <class V, unsigned L>
SIMD_INLINE void sums_body(const CoherenceSums& c, float* weights, size_t stride) {
    const uint32_t k_from = sums_first_bin(c), k_to = sums_end_bin(c);
    for (uint32_t d = 0; d < c.directions; ++d) {
        const SumsRow row = sums_row(c, weights, stride, d);
        for (uint32_t k0 = k_from; k0 < k_to; k0 += L) {
            V re = {}, im = {}, pw = {};
            for (uint32_t m = 0; m < c.mics; ++m) {
                const size_t b = size_t{row.base[m]} + k0;
                const V ar = load_floats<V, L>(c.re + b), ai = load_floats<V, L>(c.im + b);
                const V p = load_floats<V, L>(c.power + b);
                const V rr = V{} + row.turn_re[m], ri = V{} + row.turn_im[m];
                re = re + (rr * ar - ri * ai);
                im = im + (rr * ai + ri * ar);
                pw = pw + p;
            }
            const V num = re * re + im * im;
            const V den = pw * c.mics_f;
            for (unsigned l = 0; l < L; ++l) row.weights[k0 + l] = bin_weight(num[l], den[l]);
        }
    }
}

typedef float f32x4 __attribute__((vector_size(16)));
typedef float f32x8 __attribute__((vector_size(32)));

}  // namespace

void coherence_sums_portable(const CoherenceSums& c, float* weights, size_t stride) {
    sums_body<f32x4, 4>(c, weights, stride);
}
#if SIMD_X86_VARIANTS
SIMD_TARGET_SSE41
void coherence_sums_sse41(const CoherenceSums& c, float* weights, size_t stride) {
    sums_body<f32x4, 4>(c, weights, stride);
}
SIMD_TARGET_AVX2
void coherence_sums_avx2(const CoherenceSums& c, float* weights, size_t stride) {
    sums_body<f32x8, 8>(c, weights, stride);
}
#endif

}  // namespace fastbeam
