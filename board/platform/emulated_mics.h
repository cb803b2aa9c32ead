#pragma once
// The emulated microphones of the simulated array, private to the platform: the
// signal at each microphone turned into its bit of the PDM words.
//
// - Noise: white noise of the given rms over the whole PDM band, independent per
//   microphone, clock and frame: each value is the sum of the two 16-bit halves of
//   one xorshift32 step of the microphone's own generator (a triangular value, its
//   tails at 2.45 rms); what reaches the picture, summed over 25 microphones and
//   the decimators' hundreds of clocks, is Gaussian by the central limit.
//   The generators run on from frame to frame and are seeded from the source's seed.
// - Modulator: per microphone a second-order sigma-delta modulator in error-feedback
//   form, y = sign(x - 2 e[n-1] + e[n-2]) with e = y - (its input), so that
//   Y = X + (1 - z^-1)^2 E; a bit 1 is +full scale. The input is limited to
//   +-0.8 of full scale, inside the range where a one-bit second-order loop stays
//   stable. Every modulator has its own uniform dither in -0.5..0.5 at the
//   quantizer, shaped out of the band like the quantization error: without it an
//   undithered loop sits in a limit cycle at small inputs, all 25 microphones in the
//   same phase, and a faint echo breaking the cycle shows as a loud, level-
//   independent spot after the beam sum. The modulators run on across frames, as a
//   microphone would.
// - Words: bits 0..24 are the microphones, bits 25..31 are 0. Synthesis runs in
//   chunks of kChunk clocks, with every buffer sized at construction. A chunk takes
//   three passes: the echoes and the blast added into per-microphone rows (by the
//   scene source, through Variant::add_path) and turned clock-major; the generators
//   stepped (microphones 0..23 as three vectors, 24 in scalar registers) and their
//   integers kept; the modulators run clock by clock from them.
#include <cstdint>
#include <vector>

#include "hardware/hardware.h"
#include "simd/lanes.h"

namespace platform {
namespace mics {

using simd::f32x8;
using simd::i32x8;

constexpr uint32_t kVec = simd::kLanes;   // lanes of one vector
// Microphones 0..23 run as three vectors per clock; microphone 24, the last, runs
// its generators in scalar registers and its modulator in a vector of its own.
constexpr uint32_t kVecGroups = 3;
constexpr uint32_t kVecMics = kVec * kVecGroups;  // lanes per clock in the clock-major buffers
constexpr uint32_t kLastMic = hw::kMics - 1;
static_assert(kVecMics == kLastMic, "three vectors and the last microphone make the array");
// Clocks synthesised at a time: every buffer of a chunk stays in the level-1/2 caches.
constexpr uint32_t kChunk = 128;

// The state of the modulators. Generators per microphone; the quantization errors
// as the modulator vectors hold them: microphones 0..23, then eight lanes that all
// hold microphone 24 (its vector runs one value in every lane).
struct Modulators {
    uint32_t rng[hw::kMics];     // the noise generators (xorshift32)
    uint32_t dither[hw::kMics];  // the dither generators, as D = d ^ 2^31
    alignas(32) float e1[kVecMics + kVec];  // quantization error of the last clock
    alignas(32) float e2[kVecMics + kVec];  // and of the clock before
};

// The buffers of one chunk, sized at construction. The rows are all 0 between
// chunks: only the clocks a path reached are turned into signal and cleared again.
struct ChunkBuffers {
    alignas(32) float rows[hw::kMics][kChunk];       // the signal, microphone-major
    // Microphones 0..23 clock-major, three vectors per clock: the signal, the noise
    // sums and the dither (top 24 bits less 2^23).
    f32x8 sig[kChunk * kVecGroups];
    i32x8 noise[kChunk * kVecGroups];
    i32x8 dither[kChunk * kVecGroups];
    alignas(32) int32_t last_noise[kChunk];      // microphone 24: noise sums,
    alignas(32) int32_t last_dither[kChunk];     // dither (top 24 bits of D, signed),
    alignas(32) float last_in[kChunk + kVec];    // modulator inputs
    alignas(32) float last_thr[kChunk + kVec];   // and thresholds (a vector read past the last)
};

// The generators seeded from `seed` (splitmix64, two values per microphone), the
// quantization errors 0.
void seed_modulators(Modulators& mod, uint64_t seed);

// One clock of a microphone's noise from its generator: one xorshift32 step, and
// the two 16-bit halves of the new state added, less 65535: a triangular integer in
// -65535..65535, centred on 0, of variance (65536^2 - 1) / 6. The halves are
// independent: a full-period xorshift32 visits every nonzero word once a period.
// The vector lanes compute the same.
inline int32_t next_noise(uint32_t& rng) {
    rng ^= rng << 13; rng ^= rng >> 17; rng ^= rng << 5;
    return static_cast<int32_t>((rng & 0xFFFFu) + (rng >> 16)) - 65535;
}

// The factor from a noise integer to a value of `rms` (fraction of full scale).
float noise_scale(double rms);

// The machine variants: the vector loops compiled for each instruction set, the
// portable default first and, on x86-64, SSE4.1 (SSE2 has no 32-bit vector multiply
// for the dither generators) and AVX2; every one gives the same words.
//   add_path     row[i] += w_cur x e[i + 1] + w_prev x e[i] for i in [0, n): one path
//                into a microphone's row, e pointing at the emission sample of the
//                row's clock 0 minus one
//   synthesize   one chunk of n words (n <= kChunk) into `out` from the rows' signal
//                in chunk clocks [sig_lo, sig_hi) (none when sig_lo >= sig_hi),
//                which are 0 again afterwards, and the noise at noise_scale (none
//                when 0)
struct Variant {
    const char* name;
    bool (*runs_here)();
    void (*add_path)(float* row, const float* e, uint32_t n, float w_cur, float w_prev);
    void (*synthesize)(Modulators& mod, ChunkBuffers& b, uint32_t n, uint32_t sig_lo,
                       uint32_t sig_hi, float noise_scale, uint32_t* out);
};
const std::vector<Variant>& variants();
// The last variant that runs on this machine.
const Variant& best_variant();

}  // namespace mics
}  // namespace platform
