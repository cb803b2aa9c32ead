// The simulated array's noise: its generators give the rms asked for, and in the
// band the beamformer passes (32..48 kHz, around the 40 kHz carrier) each
// microphone's bit stream carries it flat over the band and independent from
// microphone to microphone.
//
// Generators: 25 generators seeded as a source seeds them, 2^16 clocks each; the
// mean of x^2 over N values of a triangular x has a relative standard deviation of
// sqrt((E x^4 / (E x^2)^2 - 1) / N) = sqrt(1.4 / N).
//
// Bits: a noise-only scene at rms 0.1 of full scale, four frames of 21 blocks. Each
// microphone's bits (+1 / -1) go through a 2500-point DFT per block, at the 9
// Fourier bins from 32.64 to 48 kHz (1920 Hz apart). For white noise a bin's |X|^2
// over its mean is exponential with mean 1 and standard deviation 1, independent
// from bin to bin and block to block, so a mean over M of them has a relative
// standard deviation of 1 / sqrt(M); the cross term Re or Im of X_a conj(X_b) of two
// independent microphones, over |X_a| |X_b|, has one of 1 / sqrt(2 M). The bits'
// power in the band is the noise's and a little more (the one-bit loop's error
// that reaches the band grows with the noise at its input), so the spectrum is
// checked against its own mean over the band, not against the rms.
//
// Every bound is 5 of those standard deviations: the values are fixed by the seed,
// so a bound either holds or does not, and 5 leaves room for the 300 pairs and the
// bins tested.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <vector>

#include "emulated_mics.h"
#include "platform/scene.h"

namespace {

constexpr int kMics = 25;
constexpr int kBlock = 2500;
constexpr int kBlocksPerFrame = 21;
constexpr int kFrames = 4;
constexpr int kBlocks = kBlocksPerFrame * kFrames;
constexpr int kFirstBin = 17;  // 32.64 kHz
constexpr int kBins = 9;       // to 48 kHz
constexpr double kRms = 0.1;
constexpr double kPi = 3.14159265358979323846;

using Spectrum = std::array<std::array<std::complex<double>, kBins>, kMics>;

// Per block, the DFT of each microphone's bits at the band's bins.
std::vector<Spectrum> band_spectra(uint64_t seed) {
    platform::Scene scene;
    scene.noise = kRms;
    auto src = platform::make_scene_source(scene, seed);
    src->start_cycle(kBlocksPerFrame);
    std::vector<std::complex<double>> turn(kBlock);
    for (int t = 0; t < kBlock; ++t) turn[t] = std::polar(1.0, -2.0 * kPi * t / kBlock);
    std::vector<Spectrum> out;
    std::vector<uint32_t> words(kBlock);
    for (int f = 0; f < kFrames; ++f) {
        src->begin_frame(nullptr, 0);
        for (int b = 0; b < kBlocksPerFrame; ++b) {
            src->read_block(words.data());
            Spectrum s{};
            for (int t = 0; t < kBlock; ++t) {
                const uint32_t w = words[t];
                for (int k = 0; k < kBins; ++k) {
                    const std::complex<double> z = turn[(static_cast<long>(kFirstBin + k) * t) % kBlock];
                    for (int m = 0; m < kMics; ++m) s[m][k] += ((w >> m) & 1u) ? z : -z;
                }
            }
            out.push_back(s);
        }
    }
    return out;
}

class MicNoise : public ::testing::Test {
protected:
    static void SetUpTestSuite() { spectra_ = new std::vector<Spectrum>(band_spectra(4)); }
    static void TearDownTestSuite() { delete spectra_; }
    static std::vector<Spectrum>* spectra_;
};
std::vector<Spectrum>* MicNoise::spectra_ = nullptr;

TEST(MicNoiseGenerators, GiveTheRmsAskedFor) {
    platform::mics::Modulators mod;
    platform::mics::seed_modulators(mod, 4);
    const int n = 1 << 16;
    for (double rms : {0.004, 0.1}) {
        const double scale = platform::mics::noise_scale(rms);
        double all = 0.0;
        for (int m = 0; m < kMics; ++m) {
            uint32_t rng = mod.rng[m];
            double sum = 0.0, sum2 = 0.0;
            for (int i = 0; i < n; ++i) {
                const double x = platform::mics::next_noise(rng) * scale;
                sum += x;
                sum2 += x * x;
            }
            const double var = sum2 / n;
            EXPECT_NEAR(var / (rms * rms), 1.0, 5.0 * std::sqrt(1.4 / n)) << "microphone " << m;
            // The mean: a standard deviation of rms / sqrt(n).
            EXPECT_NEAR(sum / n, 0.0, 5.0 * rms / std::sqrt(n)) << "microphone " << m;
            all += var;
        }
        EXPECT_NEAR(all / kMics / (rms * rms), 1.0, 5.0 * std::sqrt(1.4 / (n * kMics))) << "rms " << rms;
    }
}

TEST_F(MicNoise, ItsSpectrumIsFlatOverTheBand) {
    // The band's mean power, over 25 x 9 x 84 values: its own relative error is
    // 1 / sqrt(18900), 0.7 %, part of each bound below.
    double total = 0.0;
    for (const Spectrum& s : *spectra_)
        for (int m = 0; m < kMics; ++m)
            for (int k = 0; k < kBins; ++k) total += std::norm(s[m][k]);
    const double n_all = static_cast<double>(kBlocks) * kMics * kBins;
    const double mean = total / n_all;
    const double n = static_cast<double>(kBlocks) * kMics;  // per bin
    for (int k = 0; k < kBins; ++k) {
        double sum = 0.0;
        for (const Spectrum& s : *spectra_)
            for (int m = 0; m < kMics; ++m) sum += std::norm(s[m][k]);
        EXPECT_NEAR(sum / n / mean, 1.0, 5.0 * (1.0 / std::sqrt(n) + 1.0 / std::sqrt(n_all)))
            << "at " << (kFirstBin + k) * 1.92 << " kHz";
    }
    // And every microphone alone, over the band.
    const double per_mic = static_cast<double>(kBlocks) * kBins;
    for (int m = 0; m < kMics; ++m) {
        double sum = 0.0;
        for (const Spectrum& s : *spectra_)
            for (int k = 0; k < kBins; ++k) sum += std::norm(s[m][k]);
        EXPECT_NEAR(sum / per_mic / mean, 1.0, 5.0 * (1.0 / std::sqrt(per_mic) + 1.0 / std::sqrt(n_all)))
            << "microphone " << m;
    }
}

TEST_F(MicNoise, MicrophonesAreIndependent) {
    const double n = static_cast<double>(kBlocks) * kBins;  // cross terms per pair
    const double bound = 5.0 / std::sqrt(2.0 * n);
    double mean_re = 0.0, mean_im = 0.0;
    int pairs = 0;
    for (int a = 0; a < kMics; ++a)
        for (int b = a + 1; b < kMics; ++b) {
            std::complex<double> cross = 0.0;
            double pa = 0.0, pb = 0.0;
            for (const Spectrum& s : *spectra_)
                for (int k = 0; k < kBins; ++k) {
                    cross += s[a][k] * std::conj(s[b][k]);
                    pa += std::norm(s[a][k]);
                    pb += std::norm(s[b][k]);
                }
            const std::complex<double> rho = cross / std::sqrt(pa * pb);
            EXPECT_LE(std::abs(rho.real()), bound) << "microphones " << a << " and " << b;
            EXPECT_LE(std::abs(rho.imag()), bound) << "microphones " << a << " and " << b;
            mean_re += rho.real();
            mean_im += rho.imag();
            ++pairs;
        }
    // A share common to all microphones would move every pair the same way: the
    // pairs' terms are uncorrelated when the microphones are independent, so their
    // mean has a standard deviation sqrt(pairs) times smaller.
    EXPECT_LE(std::abs(mean_re / pairs), bound / std::sqrt(pairs));
    EXPECT_LE(std::abs(mean_im / pairs), bound / std::sqrt(pairs));
}

}  // namespace
