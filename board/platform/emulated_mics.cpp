// The emulated microphones: noise and dither generators and sigma-delta modulators
// over a chunk of clocks, in one vector form per machine variant.
#include "emulated_mics.h"

#include <algorithm>
#include <cmath>

#if SIMD_X86_VARIANTS
#include <immintrin.h>
#endif

namespace platform {
namespace mics {

namespace {

constexpr float kInputLimit = 0.8f;
// Width of the uniform dither at the quantizer (values in -0.5..0.5 of full scale).
constexpr float kDither = 1.0f;
static_assert(kDither == 1.0f, "the threshold below is the dither itself, negated");

// The dither generators: d = d x 1664525 + 1013904223 (mod 2^32), whose top 24 bits
// are the dither's. They are kept as D = d ^ 2^31, which runs by the same step
// (the multiplier is odd, so 2^31 x 1664525 = 2^31 mod 2^32), and whose top 24 bits
// taken as a signed number are those of d less 2^23. The generators' pass keeps D
// with its low 8 bits cleared, that number times 2^8: a mask instead of a shift,
// one vector shift fewer a clock and group beside the noise generators' three.
constexpr uint32_t kLcgMul = 1664525u;
constexpr uint32_t kLcgAdd = 1013904223u;
constexpr uint32_t kDitherFlip = 0x80000000u;
constexpr uint32_t kDitherBits = 0xFFFFFF00u;

uint64_t splitmix64(uint64_t& s) {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

using simd::u32x8;

SIMD_INLINE f32x8 splat(float x) { return f32x8{x, x, x, x, x, x, x, x}; }
// The lanes' own loads and stores (bytes copied, any alignment), for floats.
SIMD_INLINE f32x8 load_f(const float* p) {
    return (f32x8)simd::load8(reinterpret_cast<const uint32_t*>(p));
}
SIMD_INLINE void store_f(float* p, f32x8 v) { simd::store8(reinterpret_cast<uint32_t*>(p), (u32x8)v); }
// Loads and stores at a whole vector of a chunk buffer (32-byte aligned).
SIMD_INLINE f32x8 load_a(const float* p) {
    return load_f(static_cast<const float*>(__builtin_assume_aligned(p, 32)));
}
SIMD_INLINE i32x8 load_a(const int32_t* p) {
    return (i32x8)simd::load8(static_cast<const uint32_t*>(__builtin_assume_aligned(p, 32)));
}
SIMD_INLINE void store_a(float* p, f32x8 v) {
    store_f(static_cast<float*>(__builtin_assume_aligned(p, 32)), v);
}
// Every lane = p[0], from a vector load (p[0..7] must be readable; p is any clock's,
// so the load makes no claim of alignment).
SIMD_INLINE f32x8 broadcast(const float* p) {
    const u32x8 v = (u32x8)load_f(p);
    return (f32x8)SIMD_SHUFFLE(v, v, 0, 0, 0, 0, 0, 0, 0, 0);
}

// The operations whose best form depends on the instruction set, each giving the
// same bits: PortableOps in plain vector code, Avx2Ops with AVX2's own instructions.
// Avx2Ops is called only from functions compiled for AVX2, which inline it (flatten).
// Vectors go in and out by reference: a vector passed by value into a function
// compiled for AVX2 from one that is not would change the calling convention.
//   clamp_input(x)       x = std::min(limit, std::max(-limit, x)), comparison for
//                        comparison
//   halves_sum(a, s)     s = the two 16-bit halves of a added, less 65535 (a noise
//                        value centred on 0)
//   pack(high)        the word of a clock from the modulators' bits (all ones where
//                     high), microphone m at bit m; every lane of high[3] is
//                     microphone 24
struct PortableOps {
    static SIMD_INLINE void clamp_input(f32x8& x) {
        const f32x8 lim = splat(kInputLimit);
        const f32x8 neg_lim = splat(-kInputLimit);
        const f32x8 lo_clipped = neg_lim < x ? x : neg_lim;
        x = lo_clipped < lim ? lo_clipped : lim;
    }
    static SIMD_INLINE void halves_sum(const u32x8& a, i32x8& sum) {
        sum = (i32x8)((a & 0xFFFFu) + (a >> 16)) - 65535;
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
    static inline SIMD_TARGET_AVX2 void clamp_input(f32x8& x) {
        const __m256 lo_clipped = _mm256_max_ps((__m256)x, _mm256_set1_ps(-kInputLimit));
        x = (f32x8)_mm256_min_ps(lo_clipped, _mm256_set1_ps(kInputLimit));
    }
    // A 16-bit half h with its top bit flipped reads, signed, as h - 32768: the
    // multiply-add by 1 gives lo + hi - 65536 per 32-bit lane, never overflowing.
    static inline SIMD_TARGET_AVX2 void halves_sum(const u32x8& a, i32x8& sum) {
        const __m256i flip = _mm256_set1_epi32(static_cast<int>(0x80008000u));
        const __m256i ones = _mm256_set1_epi16(1);
        const __m256i sa = _mm256_madd_epi16(_mm256_xor_si256((__m256i)a, flip), ones);
        sum = (i32x8)_mm256_add_epi32(sa, _mm256_set1_epi32(1));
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
        return bits & hw::kMicMask;
    }
};
#endif

// The quantizer's threshold from the top 24 bits k of a dither generator's d, given
// as (k - 2^23) x 2^8: (2^23 - k) x 2^-24 = 0.5 - k x 2^-24, exact (a multiple of
// 2^8 below 2^31 converts to a float exactly). The modulator's bit is high where
// v + (k x 2^-24 - 0.5) >= 0: the sum of two floats rounds to a value >= 0 exactly
// when it is >= 0 (rounding is monotonic and keeps a nonzero sum nonzero), so the
// bit is v >= threshold.
SIMD_INLINE f32x8 dither_threshold(i32x8 k_less_half) {
    return __builtin_convertvector(k_less_half, f32x8) * (-1.0f / 4294967296.0f);
}

// The noise of one clock for eight microphones, as next_noise gives it for one.
template <class Ops>
SIMD_INLINE i32x8 noise_sum(u32x8& rng) {
    rng ^= rng << 13; rng ^= rng >> 17; rng ^= rng << 5;
    i32x8 sum;
    Ops::halves_sum(rng, sum);
    return sum;
}

// The generators of chunk clocks [0, n): for microphones 0..23 the noise sums (when
// Noisy) and the dither's top 24 bits less 2^23, kept as integers for the
// modulators' pass; microphone 24's the same in scalar registers.
template <class Ops, bool Noisy>
SIMD_INLINE void run_generators(Modulators& mod, ChunkBuffers& b, uint32_t n) {
    u32x8 rng[kVecGroups], dither[kVecGroups];
    for (uint32_t g = 0; g < kVecGroups; ++g) {
        rng[g] = simd::load8(mod.rng + g * kVec);
        dither[g] = simd::load8(mod.dither + g * kVec);
    }
    uint32_t last_rng = mod.rng[kLastMic], last_dither = mod.dither[kLastMic];
    for (std::size_t i = 0; i < n; ++i) {
        for (uint32_t g = 0; g < kVecGroups; ++g) {
            const std::size_t at = i * kVecGroups + g;
            if (Noisy) b.noise[at] = noise_sum<Ops>(rng[g]);
            dither[g] = dither[g] * kLcgMul + kLcgAdd;
            b.dither[at] = (i32x8)(dither[g] & kDitherBits);
        }
        if (Noisy) b.last_noise[i] = next_noise(last_rng);
        last_dither = last_dither * kLcgMul + kLcgAdd;
        b.last_dither[i] = static_cast<int32_t>(last_dither & kDitherBits);
    }
    for (uint32_t g = 0; g < kVecGroups; ++g) {
        simd::store8(mod.rng + g * kVec, rng[g]);
        simd::store8(mod.dither + g * kVec, dither[g]);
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
    Ops::clamp_input(x);
    return x;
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

}  // namespace

void seed_modulators(Modulators& mod, uint64_t seed) {
    uint64_t s = seed;
    for (uint32_t m = 0; m < hw::kMics; ++m) {
        const uint32_t v = static_cast<uint32_t>(splitmix64(s));
        const uint32_t d = static_cast<uint32_t>(splitmix64(s));
        mod.rng[m] = v ? v : 0x6C8E9CF5u;  // xorshift32 must not start at 0
        mod.dither[m] = d ^ kDitherFlip;
    }
    std::fill(std::begin(mod.e1), std::end(mod.e1), 0.0f);
    std::fill(std::begin(mod.e2), std::end(mod.e2), 0.0f);
}

float noise_scale(double rms) {
    return static_cast<float>(rms / std::sqrt((65536.0 * 65536.0 - 1.0) / 6.0));
}

const std::vector<Variant>& variants() {
    static const std::vector<Variant> all = {
        {"portable", simd::cpu_runs_portable, add_path_portable, synthesize_portable},
#if SIMD_X86_VARIANTS
        {"sse4.1", simd::cpu_runs_sse41, add_path_sse41, synthesize_sse41},
        {"avx2", simd::cpu_runs_avx2, add_path_avx2, synthesize_avx2},
#endif
    };
    return all;
}

const Variant& best_variant() {
    const std::vector<Variant>& all = variants();
    const Variant* best = &all[0];
    for (const Variant& v : all)
        if (v.runs_here()) best = &v;
    return *best;
}

}  // namespace mics
}  // namespace platform
