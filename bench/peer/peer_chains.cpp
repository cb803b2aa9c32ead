#include "peer_chains.h"

#include <fftw3.h>
#include <liquid/liquid.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>

#include "kernels/bp_iir.h"
#include "sonar/protocol.h"

namespace peer {

namespace {

constexpr uint32_t kMics = 25;     // microphone bits 0..24 of a PDM word
constexpr uint32_t kDecim = 25;    // PDM words per beam sample
constexpr uint32_t kCicOrder = 4;  // the board's decimators
constexpr double kPi = 3.14159265358979323846;
// Gain of an order-4 CIC of decimation 25 (a full-scale input gives 25^4), and how
// far the centre of its impulse response lies before its output (4 x 24 / 2 PDM clocks).
constexpr double kCicGain = 390625.0;
constexpr uint32_t kCicCentre = 48;

// The board's band-pass (kernels/bp_iir.h) as two sections: numerators with the
// section's input gain folded in, denominators with a0 = 1.
void bandpass_sections(float b[6], float a[6]) {
    for (int s = 0; s < 2; ++s) {
        const float g = NUM[2 * s][0];
        for (int i = 0; i < 3; ++i) {
            b[3 * s + i] = g * NUM[2 * s + 1][i];
            a[3 * s + i] = DEN[2 * s + 1][i];
        }
    }
}

// Moving average of `win` values ending at each index, every sf-th index kept.
void smooth_and_keep(const float* mag, uint32_t n, uint32_t win, uint32_t sf, float* bins,
                     uint32_t n_bins) {
    double sum = 0;
    uint32_t k = 0;
    for (uint32_t i = 0; i < n && k < n_bins; ++i) {
        sum += mag[i];
        if (i >= win) sum -= mag[i - win];
        if (i == k * sf) bins[k++] = static_cast<float>(sum / win);
    }
}

uint32_t fft_size_at_least(uint32_t n) {
    for (uint32_t s = n;; ++s) {
        uint32_t r = s;
        for (uint32_t f : {2u, 3u, 5u, 7u})
            while (r % f == 0) r /= f;
        if (r == 1) return s;
    }
}

}  // namespace

PeerSetup peer_setup(const BeamSetup& s, uint32_t frame_words) {
    return {s.beam_delays, s.directions, s.pcm_length, frame_words, s.max_delay,
            s.env_win, s.env_sf, s.peak_start};
}

void Picture::find_peak(uint32_t peak_start) {
    float best = 0;
    peak_row = peak_col = 0;
    for (uint32_t d = 0; d < directions; ++d)
        for (uint32_t k = peak_start + 1; k < bins; ++k)
            if (env[size_t{d} * bins + k] > best) {
                best = env[size_t{d} * bins + k];
                peak_row = d;
                peak_col = k;
            }
}

// ---- liquid-dsp ---------------------------------------------------------------

namespace {

class LiquidChain final : public Chain {
public:
    PeerSetup s;
    uint32_t samples = 0;                 // beam-rate samples per microphone
    std::vector<float> pdm;               // one microphone's +-1 per PDM word
    std::vector<std::vector<float>> mic;  // each microphone decimated
    std::vector<float> delayed, beam, mag;
    firdecim_rrrf decim = nullptr;
    fdelay_rrrf delay = nullptr;
    iirfilt_rrrf bandpass = nullptr;
    firfilt_rrrf window = nullptr;

    // Kaiser-windowed low-pass, cut off at 0.8 of the beam rate's Nyquist, three beam
    // samples either side (151 taps, centred 75 PDM clocks back); gain set to the
    // board's decimators'.
    static constexpr uint32_t kSemi = 3, kTaps = 2 * kDecim * kSemi + 1, kCentre = kDecim * kSemi;
    // fdelay's polyphase bank: 8 taps either side (its own delay), 64 phases.
    static constexpr uint32_t kDelaySemi = 8, kPhases = 64;

    explicit LiquidChain(const PeerSetup& setup) : s(setup) {
        const uint32_t lead = kCentre - kCicCentre + kDecim - 1;  // see form()
        samples = s.frame_words > lead ? (s.frame_words - lead) / kDecim : 0;
        if (samples < s.pcm_length + kDelaySemi)
            throw std::invalid_argument("LiquidChain: frame shorter than the beams");
        std::vector<float> h(kTaps);
        liquid_firdes_kaiser(kTaps, 0.8f * 0.5f / kDecim, 60.0f, 0.0f, h.data());
        double sum = 0;
        for (float v : h) sum += v;
        decim = firdecim_rrrf_create(kDecim, h.data(), kTaps);
        firdecim_rrrf_set_scale(decim, static_cast<float>(kCicGain / sum));
        delay = fdelay_rrrf_create(s.max_delay / kDecim + 2, kDelaySemi, kPhases);
        float b[6], a[6];
        bandpass_sections(b, a);
        bandpass = iirfilt_rrrf_create_sos(b, a, 2);
        window = firfilt_rrrf_create_rect(s.env_win);
        firfilt_rrrf_set_scale(window, 1.0f / s.env_win);
        pdm.resize(s.frame_words);
        mic.assign(kMics, std::vector<float>(samples));
        delayed.resize(samples);
        beam.resize(s.pcm_length);
        mag.resize(s.pcm_length);
    }
    ~LiquidChain() override {
        firdecim_rrrf_destroy(decim);
        fdelay_rrrf_destroy(delay);
        iirfilt_rrrf_destroy(bandpass);
        firfilt_rrrf_destroy(window);
    }

    void form(const uint32_t* frame, Picture& out) override {
        // Each microphone decimated once. firdecim forms output i on the first of its
        // 25 inputs; starting at word m + 27 centres output i where the board's
        // decimator's sample i of microphone m is, PDM word 25 i + m - 48.
        for (uint32_t m = 0; m < kMics; ++m) {
            for (uint32_t w = 0; w < s.frame_words; ++w)
                pdm[w] = (frame[w] >> m) & 1u ? 1.0f : -1.0f;
            firdecim_rrrf_reset(decim);
            firdecim_rrrf_execute_block(decim, pdm.data() + m + kCentre - kCicCentre, samples,
                                        mic[m].data());
        }
        out.directions = s.directions;
        out.bins = s.pcm_length / s.env_sf;
        out.env.assign(size_t{out.directions} * out.bins, 0.0f);
        for (uint32_t d = 0; d < s.directions; ++d) {
            // Delay and sum: each microphone through fdelay by its delay in beam
            // samples (the bank adds kDelaySemi of its own).
            std::fill(beam.begin(), beam.end(), 0.0f);
            for (uint32_t m = 0; m < kMics; ++m) {
                fdelay_rrrf_reset(delay);
                fdelay_rrrf_set_delay(delay, s.delays[size_t{d} * kMics + m] / float(kDecim));
                fdelay_rrrf_execute_block(delay, mic[m].data(), samples, delayed.data());
                for (uint32_t i = 0; i < s.pcm_length; ++i) beam[i] += delayed[i + kDelaySemi];
            }
            iirfilt_rrrf_reset(bandpass);
            iirfilt_rrrf_execute_block(bandpass, beam.data(), s.pcm_length, beam.data());
            for (uint32_t i = 0; i < s.pcm_length; ++i) beam[i] = std::fabs(beam[i]);
            firfilt_rrrf_reset(window);
            firfilt_rrrf_execute_block(window, beam.data(), s.pcm_length, mag.data());
            float* row = out.env.data() + size_t{d} * out.bins;
            for (uint32_t k = 0; k < out.bins; ++k) row[k] = mag[k * s.env_sf];
        }
        out.find_peak(s.peak_start);
    }
};

}  // namespace

std::unique_ptr<Chain> make_liquid_chain(const PeerSetup& s) { return std::make_unique<LiquidChain>(s); }

// ---- integer CIC and FFTW -----------------------------------------------------

namespace {

class FftwChain final : public Chain {
public:
    PeerSetup s;
    uint32_t samples = 0, n = 0, half = 0;
    // Bins between microphones' spectra, a multiple of 8 (64 bytes) so that each keeps
    // the array's alignment: FFTW's new-array execute needs the alignment the plan was
    // made with.
    uint32_t spectrum_stride = 0;
    float* time = nullptr;                 // n real samples
    fftwf_complex* spectra = nullptr;      // kMics x spectrum_stride bins
    fftwf_complex* beam = nullptr;         // a direction's spectrum, n bins
    fftwf_complex* analytic = nullptr;     // its inverse FFT, the analytic beam
    fftwf_plan forward = nullptr, inverse = nullptr;
    std::vector<std::complex<float>> steer;  // directions x kMics x (half + 1)
    std::vector<std::complex<float>> gain;   // band-pass x 2 x (2 / pi) / n per bin
    std::vector<std::complex<float>> sum;
    std::vector<float> mag;

    explicit FftwChain(const PeerSetup& setup) : s(setup) {
        samples = s.frame_words >= kDecim ? (s.frame_words - kDecim) / kDecim + 1 : 0;
        if (samples < s.pcm_length)
            throw std::invalid_argument("FftwChain: frame shorter than the beams");
        // Room for the largest delay, so no microphone's samples wrap into the beams.
        n = fft_size_at_least(samples + s.max_delay / kDecim + 2);
        half = n / 2;
        time = fftwf_alloc_real(n);
        spectrum_stride = (half + 1 + 7) & ~7u;
        spectra = fftwf_alloc_complex(size_t{kMics} * spectrum_stride);
        beam = fftwf_alloc_complex(n);
        analytic = fftwf_alloc_complex(n);
        forward = fftwf_plan_dft_r2c_1d(int(n), time, spectra, FFTW_MEASURE);
        inverse = fftwf_plan_dft_1d(int(n), beam, analytic, FFTW_BACKWARD, FFTW_MEASURE);
        steer.resize(size_t{s.directions} * kMics * (half + 1));
        for (uint32_t d = 0; d < s.directions; ++d)
            for (uint32_t m = 0; m < kMics; ++m) {
                const double tau = s.delays[size_t{d} * kMics + m] / double(kDecim);
                for (uint32_t k = 0; k <= half; ++k)
                    steer[(size_t{d} * kMics + m) * (half + 1) + k] =
                        std::polar(1.0, -2.0 * kPi * k * tau / n);
            }
        float b[6], a[6];
        bandpass_sections(b, a);
        gain.resize(half + 1);
        for (uint32_t k = 0; k <= half; ++k) {
            const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * k / n);
            std::complex<double> h = 1.0;
            for (int sec = 0; sec < 2; ++sec)
                h *= (double(b[3 * sec]) + double(b[3 * sec + 1]) * z1 + double(b[3 * sec + 2]) * z1 * z1) /
                     (1.0 + double(a[3 * sec + 1]) * z1 + double(a[3 * sec + 2]) * z1 * z1);
            const bool inside = k > 0 && k < half;  // positive frequencies only
            gain[k] = inside ? std::complex<float>(h * (2.0 * 2.0 / kPi / n)) : 0.0f;
        }
        sum.resize(half + 1);
        mag.resize(s.pcm_length);
    }
    ~FftwChain() override {
        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(inverse);
        fftwf_free(time);
        fftwf_free(spectra);
        fftwf_free(beam);
        fftwf_free(analytic);
    }

    // Order-4 CIC, decimation 25, in wrapping 32-bit integers: microphone m's sample i
    // is taken after PDM word 25 i + m.
    void decimate(const uint32_t* frame, uint32_t m) {
        uint32_t y[kCicOrder] = {}, prev[kCicOrder] = {};
        uint32_t i = 0;
        for (uint32_t w = 0; w < s.frame_words && i < samples; ++w) {
            y[0] += (frame[w] >> m) & 1u ? 1u : ~0u;
            for (uint32_t o = 1; o < kCicOrder; ++o) y[o] += y[o - 1];
            if (w % kDecim != m) continue;
            uint32_t c = y[kCicOrder - 1];
            for (uint32_t o = 0; o < kCicOrder; ++o) {
                const uint32_t diff = c - prev[o];
                prev[o] = c;
                c = diff;
            }
            time[i++] = static_cast<float>(static_cast<int32_t>(c));
        }
        std::fill(time + i, time + n, 0.0f);
    }

    void form(const uint32_t* frame, Picture& out) override {
        for (uint32_t m = 0; m < kMics; ++m) {
            decimate(frame, m);
            fftwf_execute_dft_r2c(forward, time, spectra + size_t{m} * spectrum_stride);
        }
        out.directions = s.directions;
        out.bins = s.pcm_length / s.env_sf;
        out.env.assign(size_t{out.directions} * out.bins, 0.0f);
        const auto* spec = reinterpret_cast<const std::complex<float>*>(spectra);
        auto* b = reinterpret_cast<std::complex<float>*>(beam);
        const auto* a = reinterpret_cast<const std::complex<float>*>(analytic);
        for (uint32_t d = 0; d < s.directions; ++d) {
            std::fill(sum.begin(), sum.end(), 0.0f);
            for (uint32_t m = 0; m < kMics; ++m) {
                const std::complex<float>* x = spec + size_t{m} * spectrum_stride;
                const std::complex<float>* w = steer.data() + (size_t{d} * kMics + m) * (half + 1);
                for (uint32_t k = 0; k <= half; ++k) sum[k] += x[k] * w[k];
            }
            for (uint32_t k = 0; k <= half; ++k) b[k] = sum[k] * gain[k];
            std::fill(b + half + 1, b + n, 0.0f);
            fftwf_execute(inverse);
            for (uint32_t i = 0; i < s.pcm_length; ++i) mag[i] = std::abs(a[i]);
            smooth_and_keep(mag.data(), s.pcm_length, s.env_win, s.env_sf,
                            out.env.data() + size_t{d} * out.bins, out.bins);
        }
        out.find_peak(s.peak_start);
    }
};

}  // namespace

std::unique_ptr<Chain> make_fftw_chain(const PeerSetup& s) { return std::make_unique<FftwChain>(s); }

// ---- agreement ----------------------------------------------------------------

bool Agreement::same_peak() const {
    const uint32_t dc = engine_col > peer_col ? engine_col - peer_col : peer_col - engine_col;
    return engine_row == peer_row && dc <= 1;
}

Agreement compare(const BeamSetup& s, const uint8_t* packet, const Picture& p) {
    Agreement a;
    uint32_t val;
    uint16_t row, col;
    sonar::packet_read_peak(packet, &val, &row, &col);
    a.engine_row = row;
    a.engine_col = col;
    a.peer_row = p.peak_row;
    a.peer_col = p.peak_col;
    // Range bins whose envelope window lies past the beam sum's first sample.
    const uint32_t first_sample = (s.beam_start + kDecim - 1) / kDecim;
    const uint32_t k0 = (first_sample + s.env_win - 1 + s.env_sf - 1) / s.env_sf;
    const uint32_t bins = std::min(p.bins, s.eth_out_len);
    double n = 0, se = 0, sp = 0, see = 0, spp = 0, sep = 0;
    for (uint32_t d = 0; d < std::min(p.directions, s.directions); ++d)
        for (uint32_t k = k0; k < bins; ++k) {
            const double e = packet[sonar::kHeaderBytes + size_t{d} * s.eth_out_len + k];
            // The engine's linear scaling (minval, maxval; the divisor is maxval).
            const double v = p.env[size_t{d} * p.bins + k];
            const double q = v < s.minval ? 0.0
                             : v > s.maxval ? 255.0
                                            : std::floor((v - s.minval) * 255.0 / s.maxval);
            n += 1;
            se += e;
            sp += q;
            see += e * e;
            spp += q * q;
            sep += e * q;
        }
    const double cov = sep - se * sp / n, ve = see - se * se / n, vp = spp - sp * sp / n;
    a.correlation = ve > 0 && vp > 0 ? cov / std::sqrt(ve * vp) : 0.0;
    return a;
}

}  // namespace peer
