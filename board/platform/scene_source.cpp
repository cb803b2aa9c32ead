// The simulated array: the 25 microphones' PDM streams synthesised from the burst
// that the transmitter port received, echoing off the scene's reflectors.
//
// The model, choice by choice:
// - Geometry: the transmitter at the origin; microphone m at x = 45.6 - 3.8 m mm,
//   y = z = 0; z points away from the array's front. A reflector at range R and angle
//   a sits at (R sin a, 0, R cos a): a positive angle lies on microphone 0's side.
//   The delay table's beam of direction k adds up a wave from that side at +fi_k, so
//   the reflector shows in the row whose angle is nearest a.
// - Drive: a burst word (bit 14) drives the transducer at +1 (bit 0 set) or -1; the
//   lead-in and zero words drive 0. The 100 M words/s drive is averaged over each
//   PDM clock period (a box filter, integrated exactly over the fractional word
//   boundaries), which gives the drive at the 4.8 MHz clock.
// - Transducer: a resonant band-pass around 40 kHz, Q 10 (a 4 kHz wide air
//   transducer), one second-order section (unity gain at resonance, bilinear
//   design, double precision), scaled by pi/4 so that a long 40 kHz square drive,
//   whose fundamental is 4/pi, settles at amplitude 1. The response to a burst is
//   computed once and kept until the burst's words change (the emission table).
// - Echo at microphone m: the emission delayed by (|P| + |P - M_m|) / 343 m/s, in
//   PDM clocks, with linear interpolation between the two neighbouring clocks of
//   the emission table (at 120 clocks per 40 kHz period the interpolation error
//   stays near 1e-4 of the amplitude), times strength / (|P| x |P - M_m|), distances
//   in metres. Paths are laid out at every frame (sweeping targets move).
// - Direct blast: the emission delayed by |M_m| / 343 m/s at amplitude `direct`
//   itself: the microphones sit 0 to 46 mm from the transmitter, where a 1/d law
//   means nothing, so the blast has one level at every microphone.
// - Noise: white noise of the given rms over the whole PDM band, independent per
//   microphone, clock and frame: each value is the sum of four independent 16-bit
//   uniforms (from two xorshift32 steps of the microphone's own generator), which is
//   Gaussian by the central limit to well within what reaches the picture after 25
//   microphones and the decimators' hundreds of clocks; its tails end at 3.46 rms.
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
// - Words: word t of a frame is PDM clock t after the chirp start; bits 0..24 are the
//   microphones, bits 25..31 are 0. Synthesis runs block by block in read_block
//   (2500 clocks at a time), each block in chunks of kChunk clocks, with every
//   buffer sized at construction. A chunk takes three passes: the echoes and the
//   blast added into per-microphone rows and turned clock-major; the generators
//   stepped (microphones 0..23 as three vectors, 24 in scalar registers) and their
//   integers kept; the modulators run clock by clock from them.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "hardware/hardware.h"
#include "platform/scene.h"
#include "simd/lanes.h"

#if SIMD_X86_VARIANTS
#include <immintrin.h>
#endif

namespace platform {

namespace {

constexpr double kPdmRate = hw::kPdmClockHz;      // PDM clocks per second
constexpr double kTxRate = hw::kTxClockHz;        // transmit words per second
constexpr double kSound = hw::kSoundCmPerS / 100.0;  // m/s
constexpr double kResonance = kTransducerResonanceHz;
constexpr double kQ = kTransducerQ;
constexpr uint32_t kMics = hw::kMics;
constexpr uint32_t kVec = simd::kLanes;   // lanes of one vector
// Microphones 0..23 run as three vectors per clock; microphone 24, the last, runs
// its generators in scalar registers and its modulator in a vector of its own.
constexpr uint32_t kVecGroups = 3;
constexpr uint32_t kVecMics = kVec * kVecGroups;  // lanes per clock in the clock-major buffers
constexpr uint32_t kLastMic = kMics - 1;
static_assert(kVecMics == kLastMic, "three vectors and the last microphone make the array");
constexpr uint32_t kBlock = hw::kBlockWords;
// Clocks synthesised at a time: every buffer of a chunk stays in the level-1/2 caches.
constexpr uint32_t kChunk = 128;
constexpr float kInputLimit = 0.8f;
// Width of the uniform dither at the quantizer (values in -0.5..0.5 of full scale).
constexpr float kDither = 1.0f;
static_assert(kDither == 1.0f, "the threshold below is the dither itself, negated");
// The emission table ends where the transducer has rung down below this level
// (relative to full scale) for a whole carrier period, and never after 10 ms.
constexpr double kRingFloor = 1e-5;
constexpr std::size_t kMaxEmission = 48000;

// The dither generators: d = d x 1664525 + 1013904223 (mod 2^32), whose top 24 bits
// are the dither's. They are kept as D = d ^ 2^31, which runs by the same step
// (the multiplier is odd, so 2^31 x 1664525 = 2^31 mod 2^32), and whose top 24 bits
// taken as a signed number are those of d less 2^23.
constexpr uint32_t kLcgMul = 1664525u;
constexpr uint32_t kLcgAdd = 1013904223u;
constexpr uint32_t kDitherFlip = 0x80000000u;

double mic_x_m(uint32_t m) { return (45.6 - 3.8 * m) / 1000.0; }

uint64_t splitmix64(uint64_t& s) {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

using simd::f32x8;
using simd::i32x8;
using simd::u32x8;

// The vector loops come in machine variants (see Variants below): the portable
// default, and on x86-64 SSE4.1 (SSE2 has no 32-bit vector multiply for the dither
// generators) and AVX2.

// The state of the modulators. Generators per microphone; the quantization errors
// as the modulator vectors hold them: microphones 0..23, then eight lanes that all
// hold microphone 24 (its vector runs one value in every lane).
struct Modulators {
    uint32_t rng[kMics];     // the noise generators (xorshift32)
    uint32_t dither[kMics];  // the dither generators, as D = d ^ 2^31
    alignas(32) float e1[kVecMics + kVec];  // quantization error of the last clock
    alignas(32) float e2[kVecMics + kVec];  // and of the clock before
};

// The buffers of one chunk, sized at construction. The rows are all 0 between
// chunks: only the clocks a path reached are turned into signal and cleared again.
struct ChunkBuffers {
    alignas(32) float rows[kMics][kChunk];       // the signal, microphone-major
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

SIMD_INLINE f32x8 splat(float x) { return f32x8{x, x, x, x, x, x, x, x}; }
SIMD_INLINE f32x8 load_f(const float* p) {
    f32x8 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
SIMD_INLINE void store_f(float* p, f32x8 v) { __builtin_memcpy(p, &v, sizeof v); }
// Loads and stores at a whole vector of a chunk buffer (32-byte aligned).
SIMD_INLINE f32x8 load_a(const float* p) {
    return load_f(static_cast<const float*>(__builtin_assume_aligned(p, 32)));
}
SIMD_INLINE i32x8 load_a(const int32_t* p) {
    i32x8 v;
    __builtin_memcpy(&v, __builtin_assume_aligned(p, 32), sizeof v);
    return v;
}
SIMD_INLINE void store_a(float* p, f32x8 v) {
    store_f(static_cast<float*>(__builtin_assume_aligned(p, 32)), v);
}
// Every lane = p[0], from a vector load (p[0..7] must be readable).
SIMD_INLINE f32x8 broadcast(const float* p) {
    const u32x8 v = (u32x8)load_a(p);
    return (f32x8)SIMD_SHUFFLE(v, v, 0, 0, 0, 0, 0, 0, 0, 0);
}

// The operations whose best form depends on the instruction set, each giving the
// same bits: PortableOps in plain vector code, Avx2Ops with AVX2's own instructions.
// Avx2Ops is called only from functions compiled for AVX2, which inline it (flatten).
//   clamp_input(x)    std::min(limit, std::max(-limit, x)), comparison for comparison
//   halves_sum(a, r)  the four 16-bit halves of a and r added, less 131070 (a noise
//                     value centred on 0)
//   pack(high)        the word of a clock from the modulators' bits (all ones where
//                     high), microphone m at bit m; every lane of high[3] is
//                     microphone 24
struct PortableOps {
    static SIMD_INLINE f32x8 clamp_input(f32x8 x) {
        const f32x8 lim = splat(kInputLimit);
        const f32x8 neg_lim = splat(-kInputLimit);
        const f32x8 lo_clipped = neg_lim < x ? x : neg_lim;
        return lo_clipped < lim ? lo_clipped : lim;
    }
    static SIMD_INLINE i32x8 halves_sum(u32x8 a, u32x8 r) {
        return (i32x8)((a & 0xFFFFu) + (a >> 16) + (r & 0xFFFFu) + (r >> 16)) - 131070;
    }
    static SIMD_INLINE uint32_t pack(const i32x8 high[kVecGroups + 1]) {
        const u32x8 bit_of[kVecGroups + 1] = {
            {1u << 0, 1u << 1, 1u << 2, 1u << 3, 1u << 4, 1u << 5, 1u << 6, 1u << 7},
            {1u << 8, 1u << 9, 1u << 10, 1u << 11, 1u << 12, 1u << 13, 1u << 14, 1u << 15},
            {1u << 16, 1u << 17, 1u << 18, 1u << 19, 1u << 20, 1u << 21, 1u << 22, 1u << 23},
            {1u << 24, 0u, 0u, 0u, 0u, 0u, 0u, 0u},  // bits 25..31 are 0
        };
        u32x8 w{};
        for (uint32_t g = 0; g <= kVecGroups; ++g) w |= (u32x8)high[g] & bit_of[g];
        w |= SIMD_SHUFFLE(w, w, 4, 5, 6, 7, 0, 1, 2, 3);
        w |= SIMD_SHUFFLE(w, w, 2, 3, 0, 1, 6, 7, 4, 5);
        w |= SIMD_SHUFFLE(w, w, 1, 0, 3, 2, 5, 4, 7, 6);
        return w[0];
    }
};
#if SIMD_X86_VARIANTS
struct Avx2Ops {
    // vmaxps(x, b) is x > b ? x : b and vminps(x, b) is x < b ? x : b, NaN and
    // signed zeros included: the comparisons above.
    static inline SIMD_TARGET_AVX2 f32x8 clamp_input(f32x8 x) {
        const __m256 lo_clipped = _mm256_max_ps((__m256)x, _mm256_set1_ps(-kInputLimit));
        return (f32x8)_mm256_min_ps(lo_clipped, _mm256_set1_ps(kInputLimit));
    }
    // A 16-bit half h with its top bit flipped reads, signed, as h - 32768: the
    // multiply-add by 1 gives lo + hi - 65536 per 32-bit lane, never overflowing.
    static inline SIMD_TARGET_AVX2 i32x8 halves_sum(u32x8 a, u32x8 r) {
        const __m256i flip = _mm256_set1_epi32(static_cast<int>(0x80008000u));
        const __m256i ones = _mm256_set1_epi16(1);
        const __m256i sa = _mm256_madd_epi16(_mm256_xor_si256((__m256i)a, flip), ones);
        const __m256i sr = _mm256_madd_epi16(_mm256_xor_si256((__m256i)r, flip), ones);
        return (i32x8)_mm256_add_epi32(_mm256_add_epi32(sa, sr), _mm256_set1_epi32(2));
    }
    // The masks narrowed to bytes (saturating packs keep 0 and -1), which the packs
    // leave in 32-bit groups of four lanes: group g's lanes 0..3 in group g, lanes
    // 4..7 in group 4 + g. Put in order, one byte-mask gives all 32 bits; microphone
    // 24's copies above bit 24 are cleared.
    static inline SIMD_TARGET_AVX2 uint32_t pack(const i32x8 high[kVecGroups + 1]) {
        const __m256i p01 = _mm256_packs_epi32((__m256i)high[0], (__m256i)high[1]);
        const __m256i p23 = _mm256_packs_epi32((__m256i)high[2], (__m256i)high[3]);
        const __m256i bytes = _mm256_packs_epi16(p01, p23);
        const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        const uint32_t bits = static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_permutevar8x32_epi32(bytes, order)));
        return bits & ((1u << kMics) - 1u);
    }
};
#endif

// The quantizer's threshold from the top 24 bits k of a dither generator's d, given
// as k - 2^23: (2^23 - k) x 2^-24 = 0.5 - k x 2^-24, exact. The modulator's bit is
// high where v + (k x 2^-24 - 0.5) >= 0: the sum of two floats rounds to a value
// >= 0 exactly when it is >= 0 (rounding is monotonic and keeps a nonzero sum
// nonzero), so the bit is v >= threshold.
SIMD_INLINE f32x8 dither_threshold(i32x8 k_less_half) {
    return __builtin_convertvector(k_less_half, f32x8) * (-1.0f / 16777216.0f);
}

// Two xorshift32 steps of a generator (one word, or a vector of them): the first
// result in `a`, the second becomes the state.
template <class Word>
SIMD_INLINE void two_steps(Word& rng, Word& a) {
    Word r = rng;
    r ^= r << 13; r ^= r >> 17; r ^= r << 5;
    a = r;
    r ^= r << 13; r ^= r >> 17; r ^= r << 5;
    rng = r;
}
// The noise sum of one clock: the four 16-bit halves of the two steps' results
// added, less 131070.
template <class Ops>
SIMD_INLINE i32x8 noise_sum(u32x8& rng) {
    u32x8 a;
    two_steps(rng, a);
    return Ops::halves_sum(a, rng);
}
SIMD_INLINE int32_t noise_sum(uint32_t& rng) {
    uint32_t a;
    two_steps(rng, a);
    const uint32_t r = rng;
    return static_cast<int32_t>((a & 0xFFFFu) + (a >> 16) + (r & 0xFFFFu) + (r >> 16)) - 131070;
}

// The generators of chunk clocks [0, n): for microphones 0..23 the noise sums (when
// Noisy) and the dither's top 24 bits less 2^23, kept as integers for the
// modulators' pass; microphone 24's the same in scalar registers.
template <class Ops, bool Noisy>
SIMD_INLINE void run_generators(Modulators& mod, ChunkBuffers& b, uint32_t n) {
    u32x8 rng[kVecGroups], dither[kVecGroups];
    for (uint32_t g = 0; g < kVecGroups; ++g) {
        __builtin_memcpy(&rng[g], mod.rng + g * kVec, sizeof rng[g]);
        __builtin_memcpy(&dither[g], mod.dither + g * kVec, sizeof dither[g]);
    }
    uint32_t last_rng = mod.rng[kLastMic], last_dither = mod.dither[kLastMic];
    for (std::size_t i = 0; i < n; ++i) {
        for (uint32_t g = 0; g < kVecGroups; ++g) {
            const std::size_t at = i * kVecGroups + g;
            if (Noisy) b.noise[at] = noise_sum<Ops>(rng[g]);
            dither[g] = dither[g] * kLcgMul + kLcgAdd;
            b.dither[at] = (i32x8)dither[g] >> 8;
        }
        if (Noisy) b.last_noise[i] = noise_sum(last_rng);
        last_dither = last_dither * kLcgMul + kLcgAdd;
        b.last_dither[i] = static_cast<int32_t>(last_dither) >> 8;
    }
    for (uint32_t g = 0; g < kVecGroups; ++g) {
        __builtin_memcpy(mod.rng + g * kVec, &rng[g], sizeof rng[g]);
        __builtin_memcpy(mod.dither + g * kVec, &dither[g], sizeof dither[g]);
    }
    mod.rng[kLastMic] = last_rng;
    mod.dither[kLastMic] = last_dither;
}

// The modulator input: the signal (when Signal) plus the noise (when Noisy; without
// a signal the input is the noise itself, 0 + n being n), clipped at the input limit.
template <class Ops, bool Noisy, bool Signal>
SIMD_INLINE f32x8 modulator_input(f32x8 sig, i32x8 noise, float noise_scale) {
    f32x8 x = Signal ? sig : f32x8{};
    if (Noisy) {
        const f32x8 n = __builtin_convertvector(noise, f32x8) * noise_scale;
        x = Signal ? x + n : n;
    }
    return Ops::clamp_input(x);
}

// Microphone 24's inputs and thresholds of chunk clocks [0, n8), eight clocks per
// vector, from its row (when signal; 0 + n is n where the row is 0) and the
// integers run_generators kept. Clocks past the chunk's end compute on stale
// values, which nothing reads.
template <class Ops, bool Noisy>
SIMD_INLINE void last_inputs(ChunkBuffers& b, uint32_t n8, bool signal, float noise_scale) {
    float* row = b.rows[kLastMic];
    for (uint32_t i = 0; i < n8; i += kVec) {
        const i32x8 noise = Noisy ? load_a(b.last_noise + i) : i32x8{};
        f32x8 in;
        if (signal) {
            in = modulator_input<Ops, Noisy, true>(load_a(row + i), noise, noise_scale);
            store_a(row + i, f32x8{});  // the row is 0 again for the next chunk
        } else {
            in = modulator_input<Ops, Noisy, false>(f32x8{}, noise, noise_scale);
        }
        store_a(b.last_in + i, in);
        store_a(b.last_thr + i, dither_threshold(load_a(b.last_dither + i)));
    }
}

// Chunk clocks [i0, i1) (multiples of 8) of microphones 0..23's rows into the
// clock-major signal buffer by 8 x 8 transposes; the rows read are cleared.
SIMD_INLINE void rows_to_clocks(ChunkBuffers& b, uint32_t i0, uint32_t i1) {
    for (uint32_t g = 0; g < kVecGroups; ++g) {
        // Microphone g x 8 + k's row at rows + k x kChunk; clock i's vector at
        // sig[i x kVecGroups]; both walk on by eight clocks.
        float* rows = b.rows[g * kVec] + i0;
        f32x8* sig = b.sig + static_cast<std::size_t>(i0) * kVecGroups + g;
        for (uint32_t i = i0; i < i1; i += 8, rows += 8, sig += 8 * kVecGroups) {
            u32x8 r[8];  // row k: microphone g x 8 + k at clocks i..i+7
            for (uint32_t k = 0; k < 8; ++k) {
                r[k] = (u32x8)load_a(rows + k * kChunk);
                store_a(rows + k * kChunk, f32x8{});
            }
            simd::transpose8(r);  // r[c]: clock i + c, one lane per microphone
            for (uint32_t c = 0; c < 8; ++c) sig[c * kVecGroups] = (f32x8)r[c];
        }
    }
}

// The modulators at chunk clock i. Per lane, v = in - 2 e[n-1] + e[n-2], the bit is
// v >= threshold, and the new error is e[n] = (+1 or -1) - v, in the scalar model's
// order, so the bits are those of one microphone at a time. The lanes keep twice the
// errors, E = 2 e, exact both ways: 2 e[n] = (+2 or -2) - (v + v) needs no
// rounding step of its own, so that v's next value waits for four additions in a
// row where 2 x ((+1 or -1) - v) would add a fifth. The new E replaces E[n-2] in
// `older`, so that the next clock takes the two arrays the other way.
template <class Ops, bool Noisy, bool Signal>
SIMD_INLINE uint32_t modulate_clock(const ChunkBuffers& b, std::size_t i, float noise_scale,
                                    const f32x8 newer[kVecGroups + 1], f32x8 older[kVecGroups + 1]) {
    const f32x8 two = splat(2.0f), minus_two = splat(-2.0f), half = splat(0.5f);
    i32x8 high[kVecGroups + 1];
    for (uint32_t g = 0; g <= kVecGroups; ++g) {
        const std::size_t at = i * kVecGroups + g;
        f32x8 in, thr;
        if (g < kVecGroups) {
            in = modulator_input<Ops, Noisy, Signal>(Signal ? b.sig[at] : f32x8{},
                                                     Noisy ? b.noise[at] : i32x8{}, noise_scale);
            thr = dither_threshold(b.dither[at]);
        } else {
            in = broadcast(b.last_in + i);
            thr = broadcast(b.last_thr + i);
        }
        const f32x8 v = in - newer[g] + older[g] * half;
        high[g] = v >= thr;
        older[g] = (high[g] ? two : minus_two) - (v + v);
    }
    return Ops::pack(high);
}

// The modulators over chunk clocks [i0, i1), two clocks a round; e1, e2 hold 2 e[n-1]
// and 2 e[n-2] and are the same on return.
template <class Ops, bool Noisy, bool Signal>
SIMD_INLINE void modulate_clocks(const ChunkBuffers& b, uint32_t i0, uint32_t i1, float noise_scale,
                                 f32x8 e1[kVecGroups + 1], f32x8 e2[kVecGroups + 1], uint32_t* out) {
    std::size_t i = i0;
    for (; i + 2 <= i1; i += 2) {
        out[i] = modulate_clock<Ops, Noisy, Signal>(b, i, noise_scale, e1, e2);  // e2: the newest
        out[i + 1] = modulate_clock<Ops, Noisy, Signal>(b, i + 1, noise_scale, e2, e1);
    }
    if (i < i1) {
        out[i] = modulate_clock<Ops, Noisy, Signal>(b, i, noise_scale, e1, e2);
        for (uint32_t g = 0; g <= kVecGroups; ++g) std::swap(e1[g], e2[g]);
    }
}

// The whole chunk: clocks without signal take none.
template <class Ops, bool Noisy>
SIMD_INLINE void modulate_chunk(Modulators& mod, const ChunkBuffers& b, uint32_t n, uint32_t lo,
                                uint32_t hi, float noise_scale, uint32_t* out) {
    f32x8 e1[kVecGroups + 1], e2[kVecGroups + 1];
    for (uint32_t g = 0; g <= kVecGroups; ++g) {
        e1[g] = load_a(mod.e1 + g * kVec);
        e1[g] += e1[g];
        e2[g] = load_a(mod.e2 + g * kVec);
        e2[g] += e2[g];
    }
    modulate_clocks<Ops, Noisy, false>(b, 0, lo, noise_scale, e1, e2, out);
    modulate_clocks<Ops, Noisy, true>(b, lo, hi, noise_scale, e1, e2, out);
    modulate_clocks<Ops, Noisy, false>(b, hi, n, noise_scale, e1, e2, out);
    const f32x8 half = splat(0.5f);
    for (uint32_t g = 0; g <= kVecGroups; ++g) {
        store_a(mod.e1 + g * kVec, e1[g] * half);
        store_a(mod.e2 + g * kVec, e2[g] * half);
    }
}

// One path into a microphone's row: row[i] += w_cur x e[i + 1] + w_prev x e[i] for
// i in [0, n), e pointing at the emission sample of the row's clock 0 minus one.
SIMD_INLINE void add_path_row(float* __restrict row, const float* __restrict e, uint32_t n,
                              float w_cur, float w_prev) {
    for (uint32_t i = 0; i < n; ++i) row[i] += w_cur * e[i + 1] + w_prev * e[i];
}

// One chunk of n words (n <= kChunk) from the rows' signal in chunk clocks
// [sig_lo, sig_hi) (none when sig_lo >= sig_hi), which are 0 again afterwards, and
// the noise at noise_scale (none when 0).
template <class Ops>
SIMD_INLINE void synthesize_chunk(Modulators& mod, ChunkBuffers& b, uint32_t n, uint32_t sig_lo,
                                  uint32_t sig_hi, float noise_scale, uint32_t* out) {
    const bool signal = sig_lo < sig_hi;
    const uint32_t n8 = (n + 7) / 8 * 8;
    const uint32_t lo8 = signal ? sig_lo / 8 * 8 : n8;
    const uint32_t hi8 = signal ? (sig_hi + 7) / 8 * 8 : n8;
    if (signal) rows_to_clocks(b, lo8, hi8);
    const uint32_t lo = std::min(lo8, n), hi = std::min(hi8, n);
    if (noise_scale != 0.0f) {
        run_generators<Ops, true>(mod, b, n);
        last_inputs<Ops, true>(b, n8, signal, noise_scale);
        modulate_chunk<Ops, true>(mod, b, n, lo, hi, noise_scale, out);
    } else {
        run_generators<Ops, false>(mod, b, n);
        last_inputs<Ops, false>(b, n8, signal, noise_scale);
        modulate_chunk<Ops, false>(mod, b, n, lo, hi, noise_scale, out);
    }
}

// The machine variants: the vector loops compiled for each instruction set.
struct Variant {
    const char* name;
    bool (*runs_here)();
    void (*add_path)(float* row, const float* e, uint32_t n, float w_cur, float w_prev);
    void (*synthesize)(Modulators& mod, ChunkBuffers& b, uint32_t n, uint32_t sig_lo,
                       uint32_t sig_hi, float noise_scale, uint32_t* out);
};

void add_path_portable(float* row, const float* e, uint32_t n, float w_cur, float w_prev) {
    add_path_row(row, e, n, w_cur, w_prev);
}
void synthesize_portable(Modulators& mod, ChunkBuffers& b, uint32_t n, uint32_t sig_lo,
                         uint32_t sig_hi, float noise_scale, uint32_t* out) {
    synthesize_chunk<PortableOps>(mod, b, n, sig_lo, sig_hi, noise_scale, out);
}
#if SIMD_X86_VARIANTS
SIMD_TARGET_SSE41
void add_path_sse41(float* row, const float* e, uint32_t n, float w_cur, float w_prev) {
    add_path_row(row, e, n, w_cur, w_prev);
}
SIMD_TARGET_SSE41
void synthesize_sse41(Modulators& mod, ChunkBuffers& b, uint32_t n, uint32_t sig_lo,
                      uint32_t sig_hi, float noise_scale, uint32_t* out) {
    synthesize_chunk<PortableOps>(mod, b, n, sig_lo, sig_hi, noise_scale, out);
}
SIMD_TARGET_AVX2
void add_path_avx2(float* row, const float* e, uint32_t n, float w_cur, float w_prev) {
    add_path_row(row, e, n, w_cur, w_prev);
}
SIMD_TARGET_AVX2 __attribute__((flatten))
void synthesize_avx2(Modulators& mod, ChunkBuffers& b, uint32_t n, uint32_t sig_lo,
                     uint32_t sig_hi, float noise_scale, uint32_t* out) {
    synthesize_chunk<Avx2Ops>(mod, b, n, sig_lo, sig_hi, noise_scale, out);
}
#endif

const Variant kVariants[] = {
    {"portable", simd::cpu_runs_portable, add_path_portable, synthesize_portable},
#if SIMD_X86_VARIANTS
    {"sse4.1", simd::cpu_runs_sse41, add_path_sse41, synthesize_sse41},
    {"avx2", simd::cpu_runs_avx2, add_path_avx2, synthesize_avx2},
#endif
};

const Variant& best_variant() {
    const Variant* best = &kVariants[0];
    for (const Variant& v : kVariants)
        if (v.runs_here()) best = &v;
    return *best;
}

struct Path {
    uint32_t mic;
    int64_t start;   // first clock the path reaches (k0 of the delay k0 + frac)
    float w_cur;     // gain x (1 - frac): weight of emission sample t - k0
    float w_prev;    // gain x frac: weight of emission sample t - k0 - 1
};

class SceneSource final : public MicSource {
public:
    SceneSource(const Scene& scene, uint64_t seed, const Variant& variant)
        : scene_(scene), variant_(variant) {
        uint64_t s = seed;
        for (uint32_t m = 0; m < kMics; ++m) {
            const uint32_t v = static_cast<uint32_t>(splitmix64(s));
            const uint32_t d = static_cast<uint32_t>(splitmix64(s));
            mod_.rng[m] = v ? v : 0x6C8E9CF5u;  // xorshift32 must not start at 0
            mod_.dither[m] = d ^ kDitherFlip;
        }
        std::fill(std::begin(mod_.e1), std::end(mod_.e1), 0.0f);
        std::fill(std::begin(mod_.e2), std::end(mod_.e2), 0.0f);
        paths_.reserve((scene_.targets.size() + 1) * kMics);
        block_paths_.reserve(paths_.capacity());
        noise_scale_ = static_cast<float>(scene_.noise / std::sqrt((65536.0 * 65536.0 - 1.0) / 3.0));
    }

    void start_cycle(uint32_t) override { t_ = 0; }

    void set_frame_time(double seconds) override { frame_time_ = seconds; }

    void begin_frame(const uint16_t* burst, std::size_t words) override {
        t_ = 0;
        update_emission(burst, words);
        lay_out_paths();
    }

    void read_block(uint32_t* out) override {
        // The paths that reach into this block, in the paths' order.
        const int64_t t0 = static_cast<int64_t>(t_);
        const int64_t len = static_cast<int64_t>(emission_.size()) - 2;  // samples
        block_paths_.clear();
        for (const Path& p : paths_)
            if (p.start < t0 + static_cast<int64_t>(kBlock) && p.start + len + 1 > t0)
                block_paths_.push_back(p);
        for (uint32_t c = 0; c < kBlock; c += kChunk) {
            const uint32_t n = std::min(kChunk, kBlock - c);
            uint32_t lo = n, hi = 0;
            add_paths(c, n, lo, hi);
            variant_.synthesize(mod_, *chunk_, n, lo, hi, noise_scale_, out + c);
        }
        t_ += kBlock;
    }

private:
    // The emission table for this burst, unless it is the burst of the last table.
    void update_emission(const uint16_t* burst, std::size_t words) {
        if (words == cached_burst_.size() &&
            (words == 0 || std::equal(burst, burst + words, cached_burst_.begin())))
            return;
        cached_burst_.assign(burst, burst + words);

        // Drive integral at whole words: prefix[j] = sum of drive over words 0..j-1.
        std::vector<double> prefix(words + 1, 0.0);
        for (std::size_t j = 0; j < words; ++j) {
            const uint16_t w = burst[j];
            const double d = (w & 0x4000u) ? ((w & 1u) ? 1.0 : -1.0) : 0.0;
            prefix[j + 1] = prefix[j] + d;
        }
        auto integral = [&](double x) {  // drive integrated over words [0, x)
            if (x >= static_cast<double>(words)) return prefix[words];
            const std::size_t j = static_cast<std::size_t>(x);
            const uint16_t w = burst[j];
            const double d = (w & 0x4000u) ? ((w & 1u) ? 1.0 : -1.0) : 0.0;
            return prefix[j] + (x - static_cast<double>(j)) * d;
        };
        const double words_per_clock = kTxRate / kPdmRate;
        const std::size_t drive_clocks =
            static_cast<std::size_t>(std::ceil(static_cast<double>(words) / words_per_clock));

        // Resonator: bilinear band-pass with unity gain at resonance.
        const double w0 = 2.0 * M_PI * kResonance / kPdmRate;
        const double alpha = std::sin(w0) / (2.0 * kQ);
        const double a0 = 1.0 + alpha;
        const double b0 = alpha / a0, b2 = -alpha / a0;
        const double a1 = -2.0 * std::cos(w0) / a0, a2 = (1.0 - alpha) / a0;
        const double scale = M_PI / 4.0;
        const std::size_t period = static_cast<std::size_t>(kPdmRate / kResonance);

        emission_.assign(1, 0.0f);  // index 0: the clock before the emission starts
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        std::size_t quiet = 0;
        bool any = false;
        for (std::size_t n = 0; n < kMaxEmission; ++n) {
            double x = 0.0;
            if (n < drive_clocks)
                x = (integral((n + 1) * words_per_clock) - integral(n * words_per_clock)) /
                    words_per_clock;
            const double y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            const double e = y * scale;
            emission_.push_back(static_cast<float>(e));
            if (e != 0.0) any = true;
            quiet = (std::fabs(e) < kRingFloor) ? quiet + 1 : 0;
            if (n >= drive_clocks && quiet >= period) break;
        }
        if (!any) emission_.assign(1, 0.0f);
        emission_.push_back(0.0f);  // after the last sample
    }

    void add_path(uint32_t mic, double delay_clocks, double gain) {
        // Far beyond any frame (or not a number): nothing to hear.
        if (!(delay_clocks >= 0.0) || delay_clocks > 1e9 || !(gain > 0.0)) return;
        // A reflector almost touching the array: the modulator's input limit clips
        // anything this loud, so the gain stays a finite float.
        gain = std::min(gain, 1e6);
        const double k0 = std::floor(delay_clocks);
        const double frac = delay_clocks - k0;
        paths_.push_back(Path{mic, static_cast<int64_t>(k0), static_cast<float>(gain * (1.0 - frac)),
                              static_cast<float>(gain * frac)});
    }

    void lay_out_paths() {
        paths_.clear();
        if (emission_.size() <= 2) return;
        for (const SceneTarget& tg : scene_.targets) {
            const double a = target_angle(tg, frame_time_) * M_PI / 180.0;
            const double px = tg.range * std::sin(a), pz = tg.range * std::cos(a);
            for (uint32_t m = 0; m < kMics; ++m) {
                const double dx = px - mic_x_m(m);
                const double back = std::sqrt(dx * dx + pz * pz);
                add_path(m, (tg.range + back) / kSound * kPdmRate,
                         tg.strength / (tg.range * back));
            }
        }
        if (scene_.direct != 0.0)
            for (uint32_t m = 0; m < kMics; ++m)
                add_path(m, std::fabs(mic_x_m(m)) / kSound * kPdmRate, scene_.direct);
    }

    // The echoes and the blast of clocks [c, c + n) of this block into the chunk's
    // rows; [lo, hi) grows to cover the chunk clocks written. Emission table index
    // j + 1 holds emission sample j. Each row adds its paths in the paths' order.
    void add_paths(uint32_t c, uint32_t n, uint32_t& lo_row, uint32_t& hi_row) {
        const int64_t t0 = static_cast<int64_t>(t_) + c;
        const int64_t len = static_cast<int64_t>(emission_.size()) - 2;  // samples
        const float* e = emission_.data();
        for (const Path& p : block_paths_) {
            // Emission sample j = t - start, nonzero interpolation for j in [0, len].
            const int64_t lo = std::max(t0, p.start);
            const int64_t hi = std::min(t0 + static_cast<int64_t>(n), p.start + len + 1);
            if (lo >= hi) continue;
            const uint32_t r0 = static_cast<uint32_t>(lo - t0), r1 = static_cast<uint32_t>(hi - t0);
            lo_row = std::min(lo_row, r0);
            hi_row = std::max(hi_row, r1);
            variant_.add_path(chunk_->rows[p.mic] + r0, e + (lo - p.start), r1 - r0, p.w_cur,
                              p.w_prev);
        }
    }

    Scene scene_;
    const Variant& variant_;
    std::vector<uint16_t> cached_burst_;
    std::vector<float> emission_{0.0f, 0.0f};
    std::vector<Path> paths_;
    std::vector<Path> block_paths_;  // those of paths_ that reach into the current block
    std::unique_ptr<ChunkBuffers> chunk_ = std::make_unique<ChunkBuffers>();  // all 0
    Modulators mod_;
    float noise_scale_ = 0.0f;
    double frame_time_ = 0.0;
    uint64_t t_ = 0;  // clock of the next block within the frame
};

}  // namespace

std::unique_ptr<MicSource> make_scene_source(const Scene& scene, uint64_t seed) {
    return std::make_unique<SceneSource>(scene, seed, best_variant());
}

std::vector<SceneVariant> scene_variants() {
    std::vector<SceneVariant> all;
    for (const Variant& v : kVariants) all.push_back({v.name, v.runs_here()});
    return all;
}

std::unique_ptr<MicSource> make_scene_source(const Scene& scene, uint64_t seed,
                                             const std::string& variant) {
    for (const Variant& v : kVariants)
        if (variant == v.name && v.runs_here()) return std::make_unique<SceneSource>(scene, seed, v);
    return nullptr;
}

}  // namespace platform
