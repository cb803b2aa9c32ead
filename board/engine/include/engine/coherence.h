#pragma once
// Coherence-weighted beams (SONARRAY_IMAGING=cf): the delay-and-sum envelope of each
// direction, weighted range bin by range bin by the coherence factor of the
// microphones' signals steered to that direction.
//
// The mathematics (reference/coherence_reference.h computes it plainly, in double
// precision; the fast engine computes the same in single precision):
//  1. Each microphone's decimator output at the beam rate, once per frame, not per
//     direction: c_m(j), the CIC decimator of the engine's order over microphone m's
//     bits (+1 for a 1, -1 for a 0; words outside the frame's pdm_length words count
//     as all bits 0) whose window ends at word 25 j + 24, j >= 0.
//  2. Its complex demodulate at 40 kHz (the transducer's carrier, 5 periods in 24 beam
//     samples), summed over a window of 48 samples (10 whole periods):
//        a_m(j) = sum_{l=0}^{min(47, j)} c_m(j - l) T((j - l) mod 24),
//        T(r) = round(16384 exp(-i 2 pi 5 r / 24)) (halves away from zero),
//     an integer table, so that a_m is an exact integer (below 2^40) however it is
//     summed.
//     This is the band-limiting the coherence needs: DC and 80 kHz (the mixing image)
//     cancel exactly over whole periods, the pass band is the window's main lobe,
//     40 kHz +- 4 kHz, and the out-of-band noise of the modulators falls into its
//     sidelobes. The window is about the envelope's (env_win 50), so the weight
//     measures what the envelope averages.
//  3. Steering, per direction d and microphone m: delay-and-sum adds word 25 n + t
//     of microphone m into beam sample n, t = m - (its delay, low 11 bits). The
//     coherence takes a_m at the nearest grid sample, j = n + q with q = round((t -
//     24) / 25) (the grid sample ends at word 25 j + 24; never a tie), and turns it by
//     the carrier's phase over t words, exp(i 2 pi t / 120) (120 words a 40 kHz
//     period). The phase is exact; the envelope is read up to 12 words (2.5 us) off,
//     against a 250 us window.
//  4. The coherence factor of the M = min(mic_num, 25) steered values at sample n:
//        CF_d(n) = |sum_m a_m(n + q) e^{i 2 pi t / 120}|^2 / (M sum_m |a_m(n + q)|^2)
//     in [0, 1]: 1 for a plane wave from the steered direction, about 1/M for
//     incoherent signals, 0 where every value is 0.
//  5. Range bin k of direction d (taken at beam sample k env_sf) gets the weight
//     w = CF_d(k env_sf - lag), lag = (env_win - 35) / 2 (0 for env_win < 35): the
//     48-sample window centred where the envelope's env_win samples are, less the
//     band-pass's group delay at 40 kHz (5.9 samples) that the envelope carries.
//     Bins before beam sample floor(beam_start / 25), where the beam sum has not
//     begun and the envelope is 0, get 0.
//  6. The weighted envelope value floor(w x e) takes the place of the envelope value
//     e: it goes through the peak search and the image conversion (linear,
//     compensated or decibel) as e does for delay-and-sum.
//
// Why this formulation (measured with bench/imaging, docs/imaging.md): see the
// opening comment of engine/coherence_fast.cpp.
#include <cstdint>
#include <vector>

#include "engine/beam_engine.h"

namespace coherence {

constexpr uint32_t kWindow = 48;         // demodulating window, beam samples
constexpr uint32_t kCarrierSamples = 24; // the carrier's phase repeats every 24 samples
constexpr uint32_t kCarrierCycles = 5;   // ... after 5 periods
constexpr uint32_t kWordsPerPeriod = 120;  // PDM clocks per 40 kHz period

// The demodulating table T of step 2: T(r + 12) = -T(r), so a whole period sums to 0.
constexpr int32_t kDemodScale = 16384;
struct DemodTable {
    int32_t re[kCarrierSamples], im[kCarrierSamples];
};
const DemodTable& demod_table();

// The bin-to-sample lag of step 5.
inline uint32_t lag(uint32_t env_win) { return env_win > 35 ? (env_win - 35) / 2 : 0; }

// Step 3 for one direction and microphone: the grid shift q and the turn t mod 120.
struct Tap {
    int32_t shift = 0;   // q
    uint32_t turn = 0;   // t mod 120: the rotation is exp(i 2 pi turn / 120)
};
inline Tap tap_for(uint32_t m, uint32_t delay) {
    const int32_t t = int32_t(m) - int32_t(delay & 0xFFFFu & 2047u);
    Tap k;
    // round((t - 24) / 25) = floor((t - 24 + 12) / 25), with floor division.
    const int32_t u = t - 12;
    constexpr int32_t decimation = int32_t{hw::kDecimation};  // signed, for the floor
    k.shift = u >= 0 ? u / decimation : -((-u + decimation - 1) / decimation);
    k.turn = uint32_t(((t % 120) + 120) % 120);
    return k;
}

// The first beam sample that gets a weight (step 5): floor(beam_start / 25), at most
// pcm_length.
inline uint32_t first_weighted_sample(const BeamSetup& s) {
    const uint32_t n = s.beam_start / hw::kDecimation;
    return n < s.pcm_length ? n : s.pcm_length;
}

}  // namespace coherence
