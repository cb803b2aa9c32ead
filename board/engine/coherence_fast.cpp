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
//    near 3 x -13 = -40 dB. A softened weight (CF^p, p < 1) or the sign coherence
//    factor was not needed to reach -30 dB; both keep more sidelobe, and the sign
//    factor's one-bit values would need a long average to be as steady.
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

// int64 to float, rounded once. 32-bit ARM has no instruction for it (the library's
// routine costs about 30 instructions); through double it is exact up to the last
// step: |v| < 2^53, hi x 2^32 and the sum are exact in double.
inline float to_float(int64_t v) {
#if defined(__arm__)
    const int32_t hi = static_cast<int32_t>(v >> 32);
    const uint32_t lo = static_cast<uint32_t>(v);
    return static_cast<float>(double(hi) * 4294967296.0 + double(lo));
#else
    return static_cast<float>(v);
#endif
}

}  // namespace

CoherenceWeights::CoherenceWeights(const BeamSetup& s, const EngineVariant& v) : s_(s), v_(v) {
    mics_ = std::min<uint32_t>(s.mic_num, hw::kMics);
    order_ = std::min<uint32_t>(std::max<uint32_t>(s.effective_order, 1), 4);
    lanes_ = v.lanes;
    env_len_ = s.env_sf ? s.pcm_length / s.env_sf : 0;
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
            const double a = 2.0 * kPi * double(t.turn) / double(coherence::kWordsPerPeriod);
            turn_re_[i] = static_cast<float>(std::cos(a));
            turn_im_[i] = static_cast<float>(std::sin(a));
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
    y_.assign(size_t{mics_} * lanes_ * periods_, 0);
    c_.assign(size_t{mics_} * count_c_, 0);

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

void CoherenceWeights::mic_samples_of(const uint32_t* frame) {
    const uint32_t w = lanes_;
    const uint32_t len = s_.pdm_length;
    std::fill(state_.begin(), state_.end(), 0u);
    const size_t row_stride = size_t{kStep} * w;
    for (uint32_t p0 = 0; p0 < periods_; p0 += kStep) {
        // The step's words lane by lane; words outside the frame have every bit 0.
        for (uint32_t k = 0; k < w; ++k) {
            const int64_t first = (start_[k] + p0) * int64_t{hw::kDecimation};
            for (uint32_t i = 0; i < kStep * hw::kDecimation; ++i) {
                const int64_t t = first + i;
                words_[size_t{i} * w + k] = t >= 0 && t < int64_t{len} ? frame[t] : 0u;
            }
        }
        v_.integrate(words_.data(), kStep, order_, mics_, state_.data(), values_.data(), row_stride);
        // The value after each period's last word (phase 24).
        for (uint32_t m = 0; m < mics_; ++m) {
            const uint32_t* row = values_.data() + size_t{hw::kDecimation * m + 24} * row_stride;
            for (uint32_t k = 0; k < w; ++k) {
                uint32_t* y = y_.data() + (size_t{m} * w + k) * periods_ + p0;
                for (uint32_t p = 0; p < kStep; ++p) y[p] = row[size_t{p} * w + k];
            }
        }
    }
    // The combs: the order's differences of the cascade (which counted -1 per set bit)
    // give -sum h b; the decimator of +-1 bits is sum h (2 b - 1) = -2 (that) - 25^N.
    uint32_t binom[5] = {1, 0, 0, 0, 0}, gain = 1;
    for (uint32_t n = 0; n < order_; ++n) {
        for (uint32_t l = n + 1; l > 0; --l) binom[l] += binom[l - 1];
        gain *= 25u;
    }
    for (uint32_t m = 0; m < mics_; ++m)
        for (uint32_t k = 0; k < w; ++k) {
            const uint32_t* y = y_.data() + (size_t{m} * w + k) * periods_;
            for (uint32_t j = 0; j < per_lane_; ++j) {
                const uint32_t at = k * per_lane_ + j;  // sample jc_lo + at
                if (at >= count_c_) break;
                const uint32_t p = j + order_;
                uint32_t diff = 0;
                for (uint32_t l = 0; l <= order_; ++l)
                    diff += (l & 1u ? 0u - binom[l] : binom[l]) * y[p - l];
                c_[size_t{m} * count_c_ + at] = static_cast<int32_t>(0u - 2u * diff - gain);
            }
        }
}

void CoherenceWeights::demodulate() {
    const coherence::DemodTable& t = coherence::demod_table();
    const uint32_t sf = planes_;
    const int64_t shift = int64_t{front_} * sf;
    const int64_t a_lo = std::max<int64_t>(0, ja_lo_);
    for (uint32_t m = 0; m < mics_; ++m) {
        const int32_t* c = c_.data() + size_t{m} * count_c_;
        float* re = re_.data() + size_t{m} * planes_ * plane_len_;
        float* im = im_.data() + size_t{m} * planes_ * plane_len_;
        float* pw = power_.data() + size_t{m} * planes_ * plane_len_;
        int64_t sre = 0, sim = 0;
        uint32_t r = static_cast<uint32_t>(jc_lo_ % coherence::kCarrierSamples);
        uint32_t plane = static_cast<uint32_t>((jc_lo_ + shift) % sf);
        uint32_t index = static_cast<uint32_t>((jc_lo_ + shift) / sf);
        for (uint32_t i = 0; i < count_c_; ++i) {
            // The table repeats every 24 samples, so the sample leaving the 48-sample
            // window has the entering one's factor.
            const int32_t diff = i >= coherence::kWindow ? c[i] - c[i - coherence::kWindow] : c[i];
            sre += int64_t{diff} * t.re[r];
            sim += int64_t{diff} * t.im[r];
            if (jc_lo_ + i >= a_lo) {
                const size_t at = size_t{plane} * plane_len_ + index;
                const float x = to_float(sre), y = to_float(sim);
                re[at] = x;
                im[at] = y;
                pw[at] = x * x + y * y;
            }
            if (++r == coherence::kCarrierSamples) r = 0;
            if (++plane == sf) {
                plane = 0;
                ++index;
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
    const uint32_t k_from = c.first_bin & ~7u, k_to = (c.env_len + 7u) & ~7u;
    for (uint32_t d = 0; d < c.directions; ++d) {
        float* w = weights + d * stride;
        const uint32_t* base = c.base + size_t{d} * c.mics;
        const float* tr = c.turn_re + size_t{d} * c.mics;
        const float* ti = c.turn_im + size_t{d} * c.mics;
        for (uint32_t k0 = k_from; k0 < k_to; k0 += L) {
            V re = {}, im = {}, pw = {};
            for (uint32_t m = 0; m < c.mics; ++m) {
                const size_t b = size_t{base[m]} + k0;
                const V ar = load_floats<V, L>(c.re + b), ai = load_floats<V, L>(c.im + b);
                const V p = load_floats<V, L>(c.power + b);
                const V rr = V{} + tr[m], ri = V{} + ti[m];
                re = re + (rr * ar - ri * ai);
                im = im + (rr * ai + ri * ar);
                pw = pw + p;
            }
            const V num = re * re + im * im;
            const V den = pw * c.mics_f;
            for (unsigned l = 0; l < L; ++l) {
                const float q = den[l] > 0.0f ? num[l] / den[l] : 0.0f;
                w[k0 + l] = q < 1.0f ? q : 1.0f;
            }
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
