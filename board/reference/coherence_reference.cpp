// The coherence weights, step by step as engine/coherence.h states them, written for
// clarity: no lanes, no running sums, every value in double precision (the
// decimator outputs are integers below 2^53, so they are exact).
#include "reference/coherence_reference.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "engine/coherence.h"
#include "hardware/hardware.h"

namespace coherence {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The taps of ((1 - z^-25) / (1 - z^-1))^order: 24 order + 1 of them.
std::vector<double> cic_taps(uint32_t order) {
    std::vector<double> h = {1.0};
    for (uint32_t k = 0; k < order; ++k) {
        std::vector<double> next(h.size() + hw::kDecimation - 1, 0.0);
        for (size_t i = 0; i < h.size(); ++i)
            for (size_t b = 0; b < hw::kDecimation; ++b) next[i + b] += h[i];
        h = next;
    }
    return h;
}

}  // namespace

std::vector<double> reference_mic_samples(const BeamSetup& s, const uint32_t* frame,
                                          uint32_t count) {
    const uint32_t mics = std::min<uint32_t>(s.mic_num, hw::kMics);
    const std::vector<double> h = cic_taps(std::min<uint32_t>(std::max<uint32_t>(s.effective_order, 1), 4));
    std::vector<double> c(size_t{mics} * count, 0.0);
    for (uint32_t m = 0; m < mics; ++m)
        for (uint32_t j = 0; j < count; ++j) {
            const int64_t end = int64_t{hw::kDecimation} * (j + 1) - 1;  // its last word
            double sum = 0.0;
            for (size_t i = 0; i < h.size(); ++i) {
                const int64_t t = end - int64_t(i);
                // Outside the frame every bit is 0.
                const bool bit = t >= 0 && t < int64_t{s.pdm_length} && ((frame[t] >> m) & 1u) != 0;
                sum += h[i] * (bit ? 1.0 : -1.0);
            }
            c[size_t{m} * count + j] = sum;
        }
    return c;
}

std::vector<double> reference_weights(const BeamSetup& s, const uint32_t* frame) {
    const uint32_t env_len = s.eth_out_len;  // range bins: one byte each
    std::vector<double> w(size_t{s.directions} * env_len, 0.0);
    const uint32_t mics = std::min<uint32_t>(s.mic_num, hw::kMics);
    if (env_len == 0 || mics == 0 || s.beam_delays == nullptr) return w;

    // Steps 1 and 2 for every grid sample a bin can reach.
    const uint32_t count = s.pcm_length + 2;
    const std::vector<double> c = reference_mic_samples(s, frame, count);
    const DemodTable& table = demod_table();
    std::vector<std::complex<double>> a(size_t{mics} * count);
    for (uint32_t m = 0; m < mics; ++m)
        for (uint32_t j = 0; j < count; ++j) {
            std::complex<double> sum = 0.0;  // integers below 2^40: exact
            for (uint32_t l = 0; l < kWindow && l <= j; ++l) {
                const uint32_t r = (j - l) % kCarrierSamples;
                sum += c[size_t{m} * count + j - l] * std::complex<double>(table.re[r], table.im[r]);
            }
            a[size_t{m} * count + j] = sum;
        }

    // Steps 3 to 5.
    const uint32_t first = first_weighted_sample(s);
    const uint32_t lag = coherence::lag(s.env_win);
    for (uint32_t d = 0; d < s.directions; ++d)
        for (uint32_t k = 0; k < env_len; ++k) {
            const int64_t n = int64_t{k} * s.env_sf;
            if (n < first) continue;
            std::complex<double> sum = 0.0;
            double power = 0.0;
            for (uint32_t m = 0; m < mics; ++m) {
                const Tap tap = tap_for(m, s.beam_delays[size_t{d} * hw::kMics + m]);
                const int64_t j = n - lag + tap.shift;
                if (j < 0 || j >= count) continue;  // outside the frame: no signal
                const std::complex<double> v = a[size_t{m} * count + j];
                sum += v * std::polar(1.0, 2.0 * kPi * double(tap.turn) / double(kWordsPerPeriod));
                power += std::norm(v);
            }
            w[size_t{d} * env_len + k] = power > 0.0 ? std::norm(sum) / (double(mics) * power) : 0.0;
        }
    return w;
}

}  // namespace coherence
