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
//   (2500 clocks at a time), with every buffer sized at construction.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "hardware/hardware.h"
#include "platform/scene.h"
#include "simd/lanes.h"

namespace platform {

namespace {

constexpr double kPdmRate = hw::kPdmClockHz;      // PDM clocks per second
constexpr double kTxRate = hw::kTxClockHz;        // transmit words per second
constexpr double kSound = hw::kSoundCmPerS / 100.0;  // m/s
constexpr double kResonance = kTransducerResonanceHz;
constexpr double kQ = kTransducerQ;
constexpr uint32_t kMics = hw::kMics;
constexpr uint32_t kSeededMics = 28;      // microphones with generators seeded (see the seeding)
constexpr uint32_t kVec = simd::kLanes;   // lanes of one vector
constexpr uint32_t kGroups = 4;           // vectors per clock
constexpr uint32_t kStride = kVec * kGroups;  // lanes per clock in the signal buffer
constexpr uint32_t kBlock = hw::kBlockWords;
constexpr uint32_t kRowLen = (kBlock + 7) / 8 * 8;  // a block's clocks in whole vectors
constexpr float kInputLimit = 0.8f;
// Width of the uniform dither at the quantizer (values in -0.5..0.5 of full scale).
constexpr float kDither = 1.0f;
// The emission table ends where the transducer has rung down below this level
// (relative to full scale) for a whole carrier period, and never after 10 ms.
constexpr double kRingFloor = 1e-5;
constexpr std::size_t kMaxEmission = 48000;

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

// The state of the modulators, one lane per microphone; lanes 25..31 run too (their
// bits are dropped), so that every clock is whole vectors.
struct Modulators {
    uint32_t rng[kStride];     // the noise generators (xorshift32)
    uint32_t dither[kStride];  // the dither generators (32-bit LCG)
    float e1[kStride];         // quantization error of the last clock
    float e2[kStride];         // and of the clock before
};

struct LaneState {
    u32x8 rng[kGroups], dither[kGroups];
    f32x8 e1[kGroups], e2[kGroups];
};

// Clocks [i0, i1) of a block: the modulator input is the signal row of the clock
// (when Signal; a row without any path is 0) plus the noise (when Noisy). Every lane
// does the scalar model's operations in the scalar model's order, so the bits are
// those of one microphone at a time.
template <bool Noisy, bool Signal>
SIMD_INLINE void modulate_clocks(LaneState& st, const float* sig, uint32_t i0, uint32_t i1,
                                  float noise_scale, uint32_t* out) {
    const u32x8 bit_of[kGroups] = {
        {1u << 0, 1u << 1, 1u << 2, 1u << 3, 1u << 4, 1u << 5, 1u << 6, 1u << 7},
        {1u << 8, 1u << 9, 1u << 10, 1u << 11, 1u << 12, 1u << 13, 1u << 14, 1u << 15},
        {1u << 16, 1u << 17, 1u << 18, 1u << 19, 1u << 20, 1u << 21, 1u << 22, 1u << 23},
        {1u << 24, 0u, 0u, 0u, 0u, 0u, 0u, 0u},  // bits 25..31 are 0
    };
    const f32x8 lim = f32x8{} + kInputLimit;
    const f32x8 neg_lim = f32x8{} - kInputLimit;
    for (uint32_t i = i0; i < i1; ++i) {
        u32x8 word{};
        for (uint32_t g = 0; g < kGroups; ++g) {
            f32x8 x{};
            if (Signal) __builtin_memcpy(&x, sig + static_cast<std::size_t>(i) * kStride + g * kVec, sizeof x);
            if (Noisy) {
                u32x8 r = st.rng[g];
                r ^= r << 13; r ^= r >> 17; r ^= r << 5;
                const u32x8 a = r;
                r ^= r << 13; r ^= r >> 17; r ^= r << 5;
                st.rng[g] = r;
                const i32x8 sum = (i32x8)((a & 0xFFFFu) + (a >> 16) + (r & 0xFFFFu) + (r >> 16)) - 131070;
                const f32x8 n = __builtin_convertvector(sum, f32x8) * noise_scale;
                // Without a signal the input is the noise itself: 0 + n is n.
                x = Signal ? x + n : n;
            }
            // std::min(limit, std::max(-limit, x)), comparison for comparison.
            const f32x8 lo_clipped = neg_lim < x ? x : neg_lim;
            const f32x8 in = lo_clipped < lim ? lo_clipped : lim;
            const f32x8 v = in - 2.0f * st.e1[g] + st.e2[g];
            u32x8 d = st.dither[g];
            d = d * 1664525u + 1013904223u;
            st.dither[g] = d;
            const f32x8 dz = (__builtin_convertvector((i32x8)(d >> 8), f32x8) * (1.0f / 16777216.0f) - 0.5f) * kDither;
            const i32x8 high = v + dz >= 0.0f;
            // +1 where high, -1 elsewhere: the sign bit of -1.0f cleared by the mask.
            f32x8 y;
            const u32x8 y_bits = ((u32x8)high & 0x80000000u) ^ 0xBF800000u;
            __builtin_memcpy(&y, &y_bits, sizeof y);
            st.e2[g] = st.e1[g];
            st.e1[g] = y - v;
            word |= (u32x8)high & bit_of[g];
        }
        word |= SIMD_SHUFFLE(word, word, 4, 5, 6, 7, 0, 1, 2, 3);
        word |= SIMD_SHUFFLE(word, word, 2, 3, 0, 1, 6, 7, 4, 5);
        word |= SIMD_SHUFFLE(word, word, 1, 0, 3, 2, 5, 4, 7, 6);
        out[i] = word[0];
    }
}

// The whole block: clocks without any path take no signal.
template <bool Noisy>
SIMD_INLINE void modulate_rows(LaneState& st, const float* sig, uint32_t rows_lo,
                                uint32_t rows_hi, float noise_scale, uint32_t* out) {
    modulate_clocks<Noisy, false>(st, sig, 0, rows_lo, noise_scale, out);
    modulate_clocks<Noisy, true>(st, sig, rows_lo, rows_hi, noise_scale, out);
    modulate_clocks<Noisy, false>(st, sig, rows_hi, kBlock, noise_scale, out);
}

// One block of words: the signal rows [rows_lo, rows_hi) come from sig (the others
// are 0), the noise at noise_scale (none when 0).
SIMD_INLINE void modulate_block(Modulators& mod, const float* sig, uint32_t rows_lo, uint32_t rows_hi,
                    float noise_scale, uint32_t* out) {
    LaneState st;
    for (uint32_t g = 0; g < kGroups; ++g) {
        __builtin_memcpy(&st.rng[g], mod.rng + g * kVec, sizeof st.rng[g]);
        __builtin_memcpy(&st.dither[g], mod.dither + g * kVec, sizeof st.dither[g]);
        __builtin_memcpy(&st.e1[g], mod.e1 + g * kVec, sizeof st.e1[g]);
        __builtin_memcpy(&st.e2[g], mod.e2 + g * kVec, sizeof st.e2[g]);
    }
    if (noise_scale != 0.0f)
        modulate_rows<true>(st, sig, rows_lo, rows_hi, noise_scale, out);
    else
        modulate_rows<false>(st, sig, rows_lo, rows_hi, noise_scale, out);
    for (uint32_t g = 0; g < kGroups; ++g) {
        __builtin_memcpy(mod.rng + g * kVec, &st.rng[g], sizeof st.rng[g]);
        __builtin_memcpy(mod.dither + g * kVec, &st.dither[g], sizeof st.dither[g]);
        __builtin_memcpy(mod.e1 + g * kVec, &st.e1[g], sizeof st.e1[g]);
        __builtin_memcpy(mod.e2 + g * kVec, &st.e2[g], sizeof st.e2[g]);
    }
}

// One path into a microphone's row of the block: row[i] += w_cur x e[i + 1] +
// w_prev x e[i] for i in [0, n), e pointing at the emission sample of the row's
// clock 0 minus one.
void add_path_row(float* __restrict row, const float* __restrict e, uint32_t n, float w_cur,
                  float w_prev) {
    for (uint32_t i = 0; i < n; ++i) row[i] += w_cur * e[i + 1] + w_prev * e[i];
}

// Clocks [i0, i1) (multiples of 8) of the microphone rows (kStride rows of kRowLen)
// into the clock-major signal buffer (kStride lanes per clock): 8 x 8 transposes.
SIMD_INLINE void rows_to_clocks(const float* rows, uint32_t i0, uint32_t i1, float* sig) {
    for (uint32_t i = i0; i < i1; i += 8) {
        for (uint32_t g = 0; g < kGroups; ++g) {
            u32x8 r[8];  // row k: microphone g x 8 + k at clocks i..i+7
            for (uint32_t k = 0; k < 8; ++k)
                __builtin_memcpy(&r[k], rows + static_cast<std::size_t>(g * kVec + k) * kRowLen + i,
                                 sizeof r[k]);
            simd::transpose8(r);  // r[c]: clock i + c, one lane per microphone
            for (uint32_t c = 0; c < 8; ++c)
                __builtin_memcpy(sig + static_cast<std::size_t>(i + c) * kStride + g * kVec, &r[c],
                                 sizeof r[c]);
        }
    }
}

// The machine variants: the two vector loops compiled for each instruction set.
struct Variant {
    const char* name;
    bool (*runs_here)();
    void (*modulate)(Modulators& mod, const float* sig, uint32_t rows_lo, uint32_t rows_hi,
                     float noise_scale, uint32_t* out);
    void (*to_clocks)(const float* rows, uint32_t i0, uint32_t i1, float* sig);
};

void modulate_portable(Modulators& mod, const float* sig, uint32_t rows_lo, uint32_t rows_hi,
                       float noise_scale, uint32_t* out) {
    modulate_block(mod, sig, rows_lo, rows_hi, noise_scale, out);
}
void to_clocks_portable(const float* rows, uint32_t i0, uint32_t i1, float* sig) {
    rows_to_clocks(rows, i0, i1, sig);
}
#if SIMD_X86_VARIANTS
SIMD_TARGET_SSE41
void modulate_sse41(Modulators& mod, const float* sig, uint32_t rows_lo, uint32_t rows_hi,
                    float noise_scale, uint32_t* out) {
    modulate_block(mod, sig, rows_lo, rows_hi, noise_scale, out);
}
SIMD_TARGET_SSE41
void to_clocks_sse41(const float* rows, uint32_t i0, uint32_t i1, float* sig) {
    rows_to_clocks(rows, i0, i1, sig);
}
SIMD_TARGET_AVX2
void modulate_avx2(Modulators& mod, const float* sig, uint32_t rows_lo, uint32_t rows_hi,
                   float noise_scale, uint32_t* out) {
    modulate_block(mod, sig, rows_lo, rows_hi, noise_scale, out);
}
SIMD_TARGET_AVX2
void to_clocks_avx2(const float* rows, uint32_t i0, uint32_t i1, float* sig) {
    rows_to_clocks(rows, i0, i1, sig);
}
#endif

const Variant kVariants[] = {
    {"portable", simd::cpu_runs_portable, modulate_portable, to_clocks_portable},
#if SIMD_X86_VARIANTS
    {"sse4.1", simd::cpu_runs_sse41, modulate_sse41, to_clocks_sse41},
    {"avx2", simd::cpu_runs_avx2, modulate_avx2, to_clocks_avx2},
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
        for (uint32_t m = 0; m < kStride; ++m) {
            // Lanes past kSeededMics have fixed states: their bits are never used.
            uint32_t v = m < kSeededMics ? static_cast<uint32_t>(splitmix64(s)) : 0u;
            mod_.rng[m] = v ? v : 0x6C8E9CF5u;  // xorshift32 must not start at 0
            mod_.dither[m] = m < kSeededMics ? static_cast<uint32_t>(splitmix64(s)) : 0u;
            mod_.e1[m] = 0.0f;
            mod_.e2[m] = 0.0f;
        }
        paths_.reserve((scene_.targets.size() + 1) * kMics);
        rows_.assign(static_cast<std::size_t>(kStride) * kRowLen, 0.0f);
        sig_.assign(static_cast<std::size_t>(kRowLen) * kStride, 0.0f);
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
        // The rows are all 0 between blocks: only the clocks a path reached are
        // turned into signal and cleared again.
        uint32_t lo = kBlock, hi = 0;
        add_paths(lo, hi);
        if (lo < hi) {
            const uint32_t lo8 = lo / 8 * 8, hi8 = (hi + 7) / 8 * 8;
            variant_.to_clocks(rows_.data(), lo8, hi8, sig_.data());
            for (uint32_t m = 0; m < kMics; ++m) {
                float* row = rows_.data() + static_cast<std::size_t>(m) * kRowLen;
                std::fill(row + lo8, row + hi8, 0.0f);
            }
        } else {
            lo = hi = kBlock;  // no path in this block
        }
        variant_.modulate(mod_, sig_.data(), lo, hi, noise_scale_, out);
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

    // The echoes and the blast of this block into the microphones' rows; [lo, hi)
    // grows to cover the clocks written. Emission table index j + 1 holds emission
    // sample j. Each row adds its paths in the paths' order.
    void add_paths(uint32_t& lo_row, uint32_t& hi_row) {
        const int64_t t0 = static_cast<int64_t>(t_);
        const int64_t len = static_cast<int64_t>(emission_.size()) - 2;  // samples
        const float* e = emission_.data();
        for (const Path& p : paths_) {
            // Emission sample j = t - start, nonzero interpolation for j in [0, len].
            const int64_t lo = std::max(t0, p.start);
            const int64_t hi = std::min(t0 + static_cast<int64_t>(kBlock), p.start + len + 1);
            if (lo >= hi) continue;
            const uint32_t r0 = static_cast<uint32_t>(lo - t0), r1 = static_cast<uint32_t>(hi - t0);
            lo_row = std::min(lo_row, r0);
            hi_row = std::max(hi_row, r1);
            add_path_row(rows_.data() + static_cast<std::size_t>(p.mic) * kRowLen + r0,
                         e + (lo - p.start), r1 - r0, p.w_cur, p.w_prev);
        }
    }

    Scene scene_;
    const Variant& variant_;
    std::vector<uint16_t> cached_burst_;
    std::vector<float> emission_{0.0f, 0.0f};
    std::vector<Path> paths_;
    std::vector<float> rows_;  // the block's signal, microphone-major (kStride rows)
    std::vector<float> sig_;   // the same clock-major (kStride lanes per clock)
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
