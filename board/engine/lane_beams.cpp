// Beam sums with the frame cut into lane segments (the contract and why it is exact:
// engine/lane_beams.h). Per step of 64 / W periods (Q):
//  1. The step's words of the W segments are turned lane by lane (one W x W transpose
//     per W words), so that one vector holds word t of every segment.
//  2. The cascades run two microphones per pass over those vectors, four registers a
//     microphone, and store each period's value of stage `order` into the step's row
//     of its (microphone, phase).
//  3. Every direction adds each of its microphones' rows into its comb inputs,
//     shifted by the microphone's offset: aligned whole vectors, W segments at once.
// After the last step the comb runs on the sums, and one transpose per W samples
// turns the segments back into each direction's row of samples.
#include "engine/lane_beams.h"

#include <algorithm>

#include "simd/lanes.h"
#include "simd/neon.h"

namespace fastbeam {

using namespace simd;

bool make_lane_plan(uint32_t lanes, uint32_t order, uint32_t mics, uint32_t directions,
                    const uint32_t* delays, uint32_t n_first, uint32_t partial_from,
                    uint32_t samples, LanePlan& plan) {
    constexpr uint32_t kDelayMask = 2047;  // the steering delay lines hold 11 bits
    constexpr int32_t decimation = int32_t{hw::kDecimation};  // signed, for the floor
    plan = LanePlan{};
    plan.lanes = lanes;
    plan.order = order = std::min(std::max(order, 1u), 4u);  // the registers hold 1..4
    plan.mics = std::min(mics, hw::kMics);
    plan.directions = directions;
    plan.n_first = n_first;
    plan.samples = samples;
    plan.partial_from = partial_from;
    plan.comb = Comb(plan.order, plan.mics);
    if (plan.mics == 0 || n_first >= samples || delays == nullptr || directions == 0 ||
        lanes == 0)
        return false;
    // Word 25 n + m - d_m of microphone m = 25 (n + off) + ph (25 the decimation).
    std::vector<int32_t> off(size_t{directions} * hw::kMics, 0), ph(off.size(), 0);
    int32_t off_lo = 0, off_hi = 0;
    bool first = true;
    for (uint32_t d = 0; d < directions; ++d)
        for (uint32_t m = 0; m < plan.mics; ++m) {
            const int32_t t = int32_t(m) - int32_t(delays[hw::kMics * d + m] & 0xFFFFu & kDelayMask);
            const int32_t p = ((t % decimation) + decimation) % decimation;
            const size_t i = size_t{d} * hw::kMics + m;
            ph[i] = p;
            off[i] = (t - p) / decimation;
            off_lo = first ? off[i] : std::min(off_lo, off[i]);
            off_hi = first ? off[i] : std::max(off_hi, off[i]);
            first = false;
        }
    if (int64_t{n_first} - order + off_lo < 0)  // only with delays the lines cannot hold
        return false;
    const uint32_t spread = uint32_t(off_hi - off_lo);
    plan.spread = spread;
    plan.per_lane = (samples - n_first + lanes - 1) / lanes;
    plan.periods = plan.per_lane + order + spread;
    plan.read_end = (plan.per_lane + lanes - 1) / lanes * lanes + order;
    plan.first_word.resize(lanes);
    for (uint32_t k = 0; k < lanes; ++k)
        plan.first_word[k] =
            uint64_t(int64_t{n_first} + int64_t{k} * plan.per_lane + off_lo - order) * hw::kDecimation;
    plan.row.assign(off.size(), 0);
    plan.shift.assign(off.size(), 0);
    for (uint32_t d = 0; d < directions; ++d)
        for (uint32_t m = 0; m < plan.mics; ++m) {
            const size_t i = size_t{d} * hw::kMics + m;
            plan.row[i] = m * hw::kDecimation + uint32_t(ph[i]);
            plan.shift[i] = uint32_t(off[i] - off_lo);
        }
    return true;
}

LaneScratch::LaneScratch(const LanePlan& plan) {
    const uint32_t w = plan.lanes;
    const uint32_t q = lane_step_periods(w);
    const size_t row_values = size_t{q} * w;
    words.assign(size_t{q} * hw::kDecimation * w, 0);
    values.assign(size_t{hw::kMics} * hw::kDecimation * row_values, 0);
    state.assign(size_t{4} * hw::kMics * w, 0);
    // Inputs -q .. read_end + q - 1: add_step takes only the runs that overlap the
    // read inputs 0 .. read_end - 1, and a run is q inputs.
    sum_stride = (size_t{plan.read_end} + 2 * q) * w;
    sums.assign(size_t{plan.directions} * sum_stride, 0);
    low.assign(size_t{plan.directions} * 5, 0);
    runs.resize(size_t{plan.directions} * plan.mics * 2);
    for (uint32_t d = 0; d < plan.directions; ++d)
        for (uint32_t m = 0; m < plan.mics; ++m) {
            const size_t i = size_t{d} * hw::kMics + m, at = (size_t{d} * plan.mics + m) * 2;
            runs[at] = static_cast<int32_t>(plan.row[i] * row_values);
            runs[at + 1] = -static_cast<int32_t>(plan.shift[i] * w);
        }
}

namespace {

SIMD_INLINE void transpose_lanes(u32x8 r[8]) { transpose8(r); }
SIMD_INLINE void transpose_lanes(u32x4 r[4]) { transpose4(r); }

// The vector of a variant (V unsigned, S signed, W lanes of 32 bits): its loads,
// stores, bit test and W x W transpose, and the run of a step (Q periods of
// W lanes) added into the comb inputs.
template <class Vec, class SignedVec>
struct Lanes {
    using V = Vec;
    using S = SignedVec;
    static constexpr uint32_t W = sizeof(V) / sizeof(uint32_t);
    static constexpr uint32_t Q = lane_step_periods(W);  // periods a step
    static SIMD_INLINE V load(const uint32_t* p) {
        V v;
        __builtin_memcpy(&v, p, sizeof v);
        return v;
    }
    static SIMD_INLINE void store(uint32_t* p, V v) { __builtin_memcpy(p, &v, sizeof v); }
    // -1 in the lanes whose word has bit m (< 32) set, 0 elsewhere: the bit shifted
    // to the top and spread with an arithmetic shift.
    static SIMD_INLINE V bit(V word, uint32_t m) { return (V)((S)(word << (31 - m)) >> 31); }
    static SIMD_INLINE void transpose(V r[W]) { transpose_lanes(r); }
    static SIMD_INLINE void clear(std::vector<uint32_t>& v) { std::fill(v.begin(), v.end(), 0u); }
    // dst[0 .. n) += src[0 .. n), wrapping, n = Q W.
    static SIMD_INLINE void add_run(uint32_t* dst, const uint32_t* src) {
        for (size_t c = 0; c < size_t{Q} * W; c += W)
            store(dst + c, load(dst + c) + load(src + c));
    }
    // The comb's whole blocks of W samples, from 0 below `full` (engine/lane_beams.cpp's
    // comb_rows); none here, the loop of comb_rows takes them.
    template <unsigned N>
    static SIMD_INLINE uint32_t comb_blocks(const uint32_t*&, V*, V, int32_t*, uint32_t,
                                            uint32_t) {
        return 0;
    }
    // The runs of `count` (> 0) microphones: run[2 m] is where microphone m's run
    // starts in values, run[2 m + 1] where it lands from `at`, in words.
    static SIMD_INLINE void add_runs(uint32_t* at, const uint32_t* values, const int32_t* run,
                                     uint32_t count) {
        for (uint32_t m = 0; m < count; ++m, run += 2)
            add_run(at + run[1], values + run[0]);
    }
};
using Lanes8 = Lanes<u32x8, i32x8>;
using Lanes4 = Lanes<u32x4, i32x4>;

#if defined(__ARM_NEON) && !defined(__aarch64__)
// The NEON variant's four lanes (32-bit ARM): the bit tested in one instruction (vtst,
// which GCC makes of this compare), and the runs added by four-register loads and
// stores that step their own addresses: 10 instructions for 16 words, where the
// compiler's one-register accesses, each with an address add of its own, take about
// 25. A step is 16 periods (64 words a run), so what a run costs besides its
// additions (its two addresses, the loop) is shared by twice the words of eight-lane
// steps.
struct Lanes4Neon : Lanes4 {
    static SIMD_INLINE V bit(V word, uint32_t m) { return (V)((word & (1u << m)) != 0); }
    // Two vtrn and two register moves, where the generic shuffles take eight vtbl.
    static SIMD_INLINE void transpose(V r[4]) {
        uint32x4_t v[4];
        for (unsigned i = 0; i < 4; ++i)
            v[i] = (uint32x4_t)r[i];
        transpose4_neon(v);
        for (unsigned i = 0; i < 4; ++i)
            r[i] = (V)v[i];
    }
    static SIMD_INLINE void add_run(uint32_t* dst, const uint32_t* src);
    static SIMD_INLINE void add_runs(uint32_t* at, const uint32_t* values, const int32_t* run,
                                     uint32_t count);
    // The comb's whole blocks at order 4 in assembly (below); other orders take the
    // loop of comb_rows.
    template <unsigned N>
    static SIMD_INLINE uint32_t comb_blocks(const uint32_t*& in, V* diff, V offset, int32_t* out,
                                            uint32_t per_lane, uint32_t full) {
        return Lanes4::comb_blocks<N>(in, diff, offset, out, per_lane, full);
    }
    // 16 bytes a store in a loop of four, where the C library's memset stores 8.
    static SIMD_INLINE void clear(std::vector<uint32_t>& v) {
        uint32_t* p = v.data();
        size_t n = v.size();
        const V zero{};
        for (; n >= 16; n -= 16)
            asm volatile(
                "vst1.32 {%e[z]-%f[z]}, [%[p]]!\n\t"
                "vst1.32 {%e[z]-%f[z]}, [%[p]]!\n\t"
                "vst1.32 {%e[z]-%f[z]}, [%[p]]!\n\t"
                "vst1.32 {%e[z]-%f[z]}, [%[p]]!"
                : [p] "+r"(p)
                : [z] "w"(zero)
                : "memory");
        for (; n > 0; --n)
            *p++ = 0;
    }
};

// Sixteen words at a time: dst[0 .. 16) += src[0 .. 16), `from` reading what dst
// then writes; all three step on by 16.
SIMD_INLINE void add_16_words(uint32_t*& dst, const uint32_t*& src, const uint32_t*& from) {
    asm volatile(
        "vld1.32 {d16-d19}, [%[src]]!\n\t"
        "vld1.32 {d20-d23}, [%[src]]!\n\t"
        "vld1.32 {d24-d27}, [%[from]]!\n\t"
        "vld1.32 {d28-d31}, [%[from]]!\n\t"
        "vadd.i32 q8, q8, q12\n\t"
        "vadd.i32 q9, q9, q13\n\t"
        "vadd.i32 q10, q10, q14\n\t"
        "vadd.i32 q11, q11, q15\n\t"
        "vst1.32 {d16-d19}, [%[dst]]!\n\t"
        "vst1.32 {d20-d23}, [%[dst]]!"
        : [src] "+r"(src), [from] "+r"(from), [dst] "+r"(dst)
        :
        : "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "d24", "d25", "d26", "d27",
          "d28", "d29", "d30", "d31", "memory");
}
static_assert(Lanes4Neon::Q * 4 == 64, "a run of Lanes4Neon is 64 words");
SIMD_INLINE void Lanes4Neon::add_run(uint32_t* dst, const uint32_t* src) {
    const uint32_t* from = dst;
    add_16_words(dst, src, from);
    add_16_words(dst, src, from);
    add_16_words(dst, src, from);
    add_16_words(dst, src, from);
}

// The whole loop in assembly, 45 instructions a run: one ldrd for both offsets, an
// add for each address, and the sums read by the register that writes them, stepped
// back by 32 bytes after each read (the compiler's loop takes 11 around the 40).
SIMD_INLINE void Lanes4Neon::add_runs(uint32_t* at, const uint32_t* values, const int32_t* run,
                                      uint32_t count) {
    const uint32_t* src;
    uint32_t* dst;
    const int32_t back = -32;
    asm volatile(
        "1:\n\t"
        "ldrd %[src], %[dst], [%[run]], #8\n\t"
        "add %[src], %[values], %[src], lsl #2\n\t"
        "add %[dst], %[at], %[dst], lsl #2\n\t"
        ".rept 4\n\t"  // 16 words each
        "vld1.32 {d16-d19}, [%[src]]!\n\t"
        "vld1.32 {d20-d23}, [%[src]]!\n\t"
        "vld1.32 {d24-d27}, [%[dst]]!\n\t"
        "vld1.32 {d28-d31}, [%[dst]], %[back]\n\t"
        "vadd.i32 q8, q8, q12\n\t"
        "vadd.i32 q9, q9, q13\n\t"
        "vadd.i32 q10, q10, q14\n\t"
        "vadd.i32 q11, q11, q15\n\t"
        "vst1.32 {d16-d19}, [%[dst]]!\n\t"
        "vst1.32 {d20-d23}, [%[dst]]!\n\t"
        ".endr\n\t"
        "subs %[count], %[count], #1\n\t"
        "bne 1b"
        : [src] "=&r"(src), [dst] "=&r"(dst), [run] "+r"(run), [count] "+r"(count)
        : [values] "r"(values), [at] "r"(at), [back] "r"(back)
        : "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "d24", "d25", "d26", "d27",
          "d28", "d29", "d30", "d31", "cc", "memory");
}

// The comb at order 4 (the default) over the blocks of four samples below `full`
// (a multiple of 4), in assembly: per block two loads, 16 subtractions (each level's
// differences written over the values they came from, so the registers' roles turn
// instead of being copied), the -2 and the offset, a vtrn/vswp transpose, four stores
// that step by the segments' distance, and four moves that put the registers' roles
// back: about 41 instructions where the compiler's code takes about 67. Returns the
// samples done; `in` and diff[] are left for the next sample.
template <>
SIMD_INLINE uint32_t Lanes4Neon::comb_blocks<4>(const uint32_t*& in, V* diff, V offset,
                                                int32_t* out, uint32_t per_lane,
                                                uint32_t full) {
    if (full == 0)
        return 0;
    V a, b, c, d;  // the block's four inputs
    V p0 = diff[0], p1 = diff[1], p2 = diff[2], p3 = diff[3];
    const int32_t stride = static_cast<int32_t>(per_lane * sizeof(int32_t));
    const int32_t rewind = 16 - 3 * stride;
    uint32_t blocks = full / 4;
    asm volatile(
        "1:\n\t"
        "vld1.32 {%e[a]-%f[a]}, [%[in]]!\n\t"
        "vld1.32 {%e[b]-%f[b]}, [%[in]]!\n\t"
        "vld1.32 {%e[c]-%f[c]}, [%[in]]!\n\t"
        "vld1.32 {%e[d]-%f[d]}, [%[in]]!\n\t"
        // level 1: (p0, a, b, c) the differences, d the last input
        "vsub.i32 %q[p0], %q[a], %q[p0]\n\t"
        "vsub.i32 %q[a], %q[b], %q[a]\n\t"
        "vsub.i32 %q[b], %q[c], %q[b]\n\t"
        "vsub.i32 %q[c], %q[d], %q[c]\n\t"
        // level 2: (p1, p0, a, b), c the last first difference
        "vsub.i32 %q[p1], %q[p0], %q[p1]\n\t"
        "vsub.i32 %q[p0], %q[a], %q[p0]\n\t"
        "vsub.i32 %q[a], %q[b], %q[a]\n\t"
        "vsub.i32 %q[b], %q[c], %q[b]\n\t"
        // level 3: (p2, p1, p0, a), b the last second difference
        "vsub.i32 %q[p2], %q[p1], %q[p2]\n\t"
        "vsub.i32 %q[p1], %q[p0], %q[p1]\n\t"
        "vsub.i32 %q[p0], %q[a], %q[p0]\n\t"
        "vsub.i32 %q[a], %q[b], %q[a]\n\t"
        // level 4: (p3, p2, p1, p0) the fourth differences of samples 0..3, a the
        // last third difference
        "vsub.i32 %q[p3], %q[p2], %q[p3]\n\t"
        "vsub.i32 %q[p2], %q[p1], %q[p2]\n\t"
        "vsub.i32 %q[p1], %q[p0], %q[p1]\n\t"
        "vsub.i32 %q[p0], %q[a], %q[p0]\n\t"
        // offset - 2 D^4
        "vadd.i32 %q[p3], %q[p3], %q[p3]\n\t"
        "vadd.i32 %q[p2], %q[p2], %q[p2]\n\t"
        "vadd.i32 %q[p1], %q[p1], %q[p1]\n\t"
        "vadd.i32 %q[p0], %q[p0], %q[p0]\n\t"
        "vsub.i32 %q[p3], %q[off], %q[p3]\n\t"
        "vsub.i32 %q[p2], %q[off], %q[p2]\n\t"
        "vsub.i32 %q[p1], %q[off], %q[p1]\n\t"
        "vsub.i32 %q[p0], %q[off], %q[p0]\n\t"
        // samples 0..3 (p3, p2, p1, p0) turned into segments 0..3
        "vtrn.32 %q[p3], %q[p2]\n\t"
        "vtrn.32 %q[p1], %q[p0]\n\t"
        "vswp %f[p3], %e[p1]\n\t"
        "vswp %f[p2], %e[p0]\n\t"
        "vst1.32 {%e[p3]-%f[p3]}, [%[out]], %[stride]\n\t"
        "vst1.32 {%e[p2]-%f[p2]}, [%[out]], %[stride]\n\t"
        "vst1.32 {%e[p1]-%f[p1]}, [%[out]], %[stride]\n\t"
        "vst1.32 {%e[p0]-%f[p0]}, [%[out]], %[rewind]\n\t"
        // the last input and differences back in p0..p3
        "vmov %q[p0], %q[d]\n\t"
        "vmov %q[p1], %q[c]\n\t"
        "vmov %q[p2], %q[b]\n\t"
        "vmov %q[p3], %q[a]\n\t"
        "subs %[blocks], %[blocks], #1\n\t"
        "bne 1b"
        : [in] "+r"(in), [out] "+r"(out), [blocks] "+r"(blocks), [a] "=&w"(a), [b] "=&w"(b),
          [c] "=&w"(c), [d] "=&w"(d), [p0] "+w"(p0), [p1] "+w"(p1), [p2] "+w"(p2),
          [p3] "+w"(p3)
        : [off] "w"(offset), [stride] "r"(stride), [rewind] "r"(rewind)
        : "cc", "memory");
    diff[0] = p0;
    diff[1] = p1;
    diff[2] = p2;
    diff[3] = p3;
    return full;
}
#endif

// out[t W + k] = word from_word[k] + t0 + t of the frame (0 from len on), t < count;
// count a multiple of W.
template <class L>
SIMD_INLINE void interleave(const uint32_t* words, uint32_t len, const uint64_t* from_word,
                            uint64_t t0, uint32_t count, uint32_t* out) {
    using V = typename L::V;
    constexpr uint32_t W = L::W;
    bool inside = true;  // every segment's words of the call lie within the frame
    for (uint32_t k = 0; k < W; ++k)
        inside = inside && from_word[k] + t0 + count <= len;
    if (inside) {
        // Without the checks, and 32-bit addresses: most steps.
        const uint32_t* from[W];
        for (uint32_t k = 0; k < W; ++k)
            from[k] = words + (from_word[k] + t0);
        for (uint32_t t = 0; t < count; t += W) {
            V r[W];
            for (uint32_t k = 0; k < W; ++k)
                r[k] = L::load(from[k] + t);
            L::transpose(r);
            for (uint32_t i = 0; i < W; ++i)
                L::store(out + size_t{t + i} * W, r[i]);
        }
        return;
    }
    for (uint32_t t = 0; t < count; t += W) {
        V r[W];
        for (uint32_t k = 0; k < W; ++k) {
            const uint64_t at = from_word[k] + t0 + t;
            if (at + W <= len) {
                r[k] = L::load(words + at);
            } else {
                uint32_t part[W];
                for (uint32_t e = 0; e < W; ++e)
                    part[e] = at + e < len ? words[at + e] : 0u;
                r[k] = L::load(part);
            }
        }
        L::transpose(r);
        for (uint32_t i = 0; i < W; ++i)
            L::store(out + size_t{t + i} * W, r[i]);
    }
}

// The cascades of microphones mic0 .. mic0 + M - 1 over the periods, in registers.
template <class L, unsigned N, unsigned M>
SIMD_INLINE void cascade_pass(const uint32_t* lane_words, uint32_t periods, uint32_t mic0,
                              uint32_t* state, uint32_t* values, size_t row_stride) {
    using V = typename L::V;
    constexpr uint32_t W = L::W;
    V y[M][4];
    uint32_t* to[M];
    for (unsigned i = 0; i < M; ++i) {
        for (unsigned s = 0; s < 4; ++s)
            y[i][s] = L::load(state + (size_t{s} * hw::kMics + mic0 + i) * W);
        to[i] = values + size_t{mic0 + i} * hw::kDecimation * row_stride;
    }
    for (uint32_t p = 0; p < periods; ++p) {
        const uint32_t* w = lane_words + size_t{p} * hw::kDecimation * W;
        const size_t at = size_t{p} * W;
        // Unrolled over the period: no loop count or index per word.
#pragma GCC unroll hw::kDecimation
        for (uint32_t ph = 0; ph < hw::kDecimation; ++ph) {
            const V word = L::load(w + ph * W);
            for (unsigned i = 0; i < M; ++i) {
                // -1 in the segments whose microphone bit is set, 0 elsewhere.
                y[i][0] += L::bit(word, mic0 + i);
                if (N >= 2) y[i][1] += y[i][0];
                if (N >= 3) y[i][2] += y[i][1];
                if (N >= 4) y[i][3] += y[i][2];
                L::store(to[i] + ph * row_stride + at, y[i][N - 1]);
            }
        }
    }
    for (unsigned i = 0; i < M; ++i)
        for (unsigned s = 0; s < 4; ++s)
            L::store(state + (size_t{s} * hw::kMics + mic0 + i) * W, y[i][s]);
}

#if defined(__ARM_NEON) && !defined(__aarch64__)
// The NEON variant's pass of two microphones at order 4 (the default): each word in a
// few lines of assembly whose loads and stores step their own addresses (the word's
// by 16 bytes, each row's by the row stride), 13 instructions a word where the
// compiler's code, with an address add per access, takes 16. The same arithmetic as
// above: -1 per set bit by vtst, four running sums per microphone.
template <>
SIMD_INLINE void cascade_pass<Lanes4Neon, 4, 2>(const uint32_t* lane_words, uint32_t periods,
                                            uint32_t mic0, uint32_t* state, uint32_t* values,
                                            size_t row_stride) {
    using V = Lanes4Neon::V;
    constexpr uint32_t W = Lanes4Neon::W;
    V a[4], b[4];  // the cascades of microphones mic0 and mic0 + 1
    for (unsigned s = 0; s < 4; ++s) {
        a[s] = Lanes4Neon::load(state + (size_t{s} * hw::kMics + mic0) * W);
        b[s] = Lanes4Neon::load(state + (size_t{s} * hw::kMics + mic0 + 1) * W);
    }
    const V mask_a = V{} + (1u << mic0), mask_b = V{} + (1u << (mic0 + 1));
    uint32_t* const rows_a = values + size_t{mic0} * hw::kDecimation * row_stride;
    uint32_t* const rows_b = rows_a + size_t{hw::kDecimation} * row_stride;
    const uint32_t stride_bytes = static_cast<uint32_t>(row_stride * sizeof(uint32_t));
    const uint32_t* w = lane_words;
    for (uint32_t p = 0; p < periods; ++p) {
        uint32_t* out_a = rows_a + size_t{p} * W;
        uint32_t* out_b = rows_b + size_t{p} * W;
#pragma GCC unroll hw::kDecimation
        for (uint32_t ph = 0; ph < hw::kDecimation; ++ph) {
            V word, bit_a;
            asm volatile(
                "vld1.32 {%e[word]-%f[word]}, [%[w]]!\n\t"
                "vtst.32 %q[bit_a], %q[word], %q[mask_a]\n\t"
                "vtst.32 %q[word], %q[word], %q[mask_b]\n\t"
                "vadd.i32 %q[a0], %q[a0], %q[bit_a]\n\t"
                "vadd.i32 %q[b0], %q[b0], %q[word]\n\t"
                "vadd.i32 %q[a1], %q[a1], %q[a0]\n\t"
                "vadd.i32 %q[b1], %q[b1], %q[b0]\n\t"
                "vadd.i32 %q[a2], %q[a2], %q[a1]\n\t"
                "vadd.i32 %q[b2], %q[b2], %q[b1]\n\t"
                "vadd.i32 %q[a3], %q[a3], %q[a2]\n\t"
                "vadd.i32 %q[b3], %q[b3], %q[b2]\n\t"
                "vst1.32 {%e[a3]-%f[a3]}, [%[out_a]], %[stride]\n\t"
                "vst1.32 {%e[b3]-%f[b3]}, [%[out_b]], %[stride]"
                : [w] "+r"(w), [out_a] "+r"(out_a), [out_b] "+r"(out_b), [word] "=&w"(word),
                  [bit_a] "=&w"(bit_a), [a0] "+w"(a[0]), [a1] "+w"(a[1]), [a2] "+w"(a[2]),
                  [a3] "+w"(a[3]), [b0] "+w"(b[0]), [b1] "+w"(b[1]), [b2] "+w"(b[2]),
                  [b3] "+w"(b[3])
                : [mask_a] "w"(mask_a), [mask_b] "w"(mask_b), [stride] "r"(stride_bytes)
                : "memory");
        }
    }
    for (unsigned s = 0; s < 4; ++s) {
        Lanes4Neon::store(state + (size_t{s} * hw::kMics + mic0) * W, a[s]);
        Lanes4Neon::store(state + (size_t{s} * hw::kMics + mic0 + 1) * W, b[s]);
    }
}
#endif

// Two microphones a pass: eight cascade registers, which the variants' sixteen vector
// registers hold with the word and the masks (three a pass measured slower with AVX2).
template <class L, unsigned N>
SIMD_INLINE void cascade_all(const uint32_t* lane_words, uint32_t periods, uint32_t mics,
                             uint32_t* state, uint32_t* values, size_t row_stride) {
    uint32_t m = 0;
    for (; m + 2 <= mics; m += 2)
        cascade_pass<L, N, 2>(lane_words, periods, m, state, values, row_stride);
    if (m < mics)
        cascade_pass<L, N, 1>(lane_words, periods, m, state, values, row_stride);
}

template <class L>
SIMD_INLINE void integrate_body(const uint32_t* lane_words, uint32_t periods, uint32_t order,
                                uint32_t mics, uint32_t* state, uint32_t* values,
                                size_t row_stride) {
    mics = std::min(mics, hw::kMics);
    switch (order) {
    case 1: cascade_all<L, 1>(lane_words, periods, mics, state, values, row_stride); break;
    case 2: cascade_all<L, 2>(lane_words, periods, mics, state, values, row_stride); break;
    case 3: cascade_all<L, 3>(lane_words, periods, mics, state, values, row_stride); break;
    default: cascade_all<L, 4>(lane_words, periods, mics, state, values, row_stride); break;
    }
}

// Each direction's comb inputs from the step's values (local periods p0 .. p0 +
// Q - 1): input j of microphone m is its value at local period j + shift.
// Only runs that overlap the inputs the comb reads are taken; the sums have room for
// the parts of them before input 0 and past the last read (never read).
template <class L>
SIMD_INLINE void add_step(const LanePlan& plan, LaneScratch& sc, uint32_t p0) {
    constexpr uint32_t W = L::W;
    constexpr uint32_t Q = L::Q;
    constexpr size_t kRun = size_t{Q} * W;
    // Only the first steps hold segment 0's inputs 0 .. order (local periods up to
    // order + spread).
    const bool low_here = plan.partial_from && p0 <= plan.order + plan.spread;
    const uint32_t low_mics = low_here ? std::min(plan.partial_from, plan.mics) : 0;
    const uint32_t* values = sc.values.data();
    const uint32_t mics = plan.mics;  // in a register across the runs' stores
    // A run that lands wholly before or after the inputs the comb reads is left out.
    // Local periods and shifts stay far below 2^31, also where ptrdiff_t has 32 bits.
    const ptrdiff_t read_end = static_cast<ptrdiff_t>(plan.read_end);
    // Shifts lie in 0 .. spread: in the steps between, every run lands on read inputs,
    // and a loop without the check takes them (a check per run costs the A9 more than
    // the runs it leaves out).
    const bool all_read = p0 + Q > plan.spread && static_cast<ptrdiff_t>(p0) < read_end;
    for (uint32_t d = 0; d < plan.directions; ++d) {
        uint32_t* g = sc.sums.data() + d * sc.sum_stride + kRun;  // input 0
        const uint32_t* row = plan.row.data() + size_t{d} * hw::kMics;
        const uint32_t* shift = plan.shift.data() + size_t{d} * hw::kMics;
        if (all_read) {
            // One pair of offsets a run, from the scratch's table.
            L::add_runs(g + static_cast<ptrdiff_t>(p0) * static_cast<ptrdiff_t>(W), values,
                        sc.runs.data() + size_t{d} * mics * 2, mics);
        } else {
            for (uint32_t m = 0; m < mics; ++m) {
                const ptrdiff_t first =
                    static_cast<ptrdiff_t>(p0) - static_cast<ptrdiff_t>(shift[m]);
                if (first + ptrdiff_t{Q} > 0 && first < read_end)
                    L::add_run(g + first * static_cast<ptrdiff_t>(W), values + row[m] * kRun);
            }
        }
        // Segment 0's first inputs without the microphones the partial first sample
        // leaves out.
        for (uint32_t m = 0; m < low_mics; ++m)
            for (uint32_t j = 0; j <= plan.order; ++j) {
                const uint32_t p = j + shift[m];
                if (p >= p0 && p < p0 + Q)
                    sc.low[d * 5 + j] += values[row[m] * kRun + (p - p0) * W];
            }
    }
}

// out = offset + sum_k w[k] g[j + N - k] per segment, back into the directions' rows.
// With w[k] = -2 (-1)^k C(N, k) that is offset - 2 D^N g[j + N], D the backward
// difference, which runs along j as N registers of differences: per W-lane sample one
// load and N + 2 additions, no multiplies and no input loaded twice.
template <class L, unsigned N>
SIMD_INLINE void comb_rows(const LanePlan& plan, const LaneScratch& sc, int32_t* beams,
                           size_t row_stride) {
    using V = typename L::V;
    constexpr uint32_t W = L::W;
    const Comb& c = plan.comb;
    // In registers across the rows' stores (which the compiler cannot tell from the
    // plan).
    const uint32_t n_first = plan.n_first, per_lane = plan.per_lane, samples = plan.samples;
    // Blocks of W samples below `full` are whole in every segment (the last segment
    // may end early).
    const uint32_t last_lane = n_first + (W - 1) * per_lane;
    const uint32_t last_len = samples > last_lane ? samples - last_lane : 0;
    const uint32_t full = std::min(per_lane, last_len) / W * W;
    for (uint32_t d = 0; d < plan.directions; ++d) {
        const uint32_t* g = sc.sums.data() + d * sc.sum_stride + size_t{L::Q} * W;
        int32_t* out = beams + d * row_stride;
        // diff[k] = D^k g[j + N - 1] before sample j; after inputs 0 .. N - 1 every
        // one is a difference of inputs alone.
        V diff[N];
        for (unsigned k = 0; k < N; ++k)
            diff[k] = V{};
        for (unsigned i = 0; i < N; ++i) {
            V x = L::load(g + size_t{i} * W);
            for (unsigned k = 0; k < N; ++k) {
                const V next = x - diff[k];
                diff[k] = x;
                x = next;
            }
        }
        const V offset = V{} + c.offset;
        const uint32_t* in = g + size_t{N} * W;
        uint32_t j0 = L::template comb_blocks<N>(in, diff, offset, out + n_first, per_lane, full);
        for (; j0 < per_lane; j0 += W) {
            V r[W];
            for (uint32_t i = 0; i < W; ++i) {
                V x = L::load(in);
                in += W;
                for (unsigned k = 0; k < N; ++k) {
                    const V next = x - diff[k];
                    diff[k] = x;
                    x = next;
                }
                r[i] = offset - (x + x);
            }
            L::transpose(r);
            if (j0 < full) {
                for (uint32_t k = 0; k < W; ++k)
                    L::store(reinterpret_cast<uint32_t*>(out + n_first + k * per_lane + j0), r[k]);
                continue;
            }
            for (uint32_t k = 0; k < W; ++k) {
                const uint32_t n0 = n_first + k * per_lane + j0;
                if (n0 >= samples)
                    break;
                const uint32_t count = std::min({W, per_lane - j0, samples - n0});
                alignas(32) uint32_t v[W];
                L::store(v, r[k]);
                for (uint32_t e = 0; e < count; ++e)
                    out[n0 + e] = int32_t(v[e]);
            }
        }
        if (plan.partial_from) {
            // Sample n_first sums microphones partial_from .. mics - 1 only.
            uint32_t acc = 0;
            if (plan.partial_from < plan.mics) {
                acc = 0u - (plan.mics - plan.partial_from) * cic_gain(N);
                for (unsigned k = 0; k <= N; ++k)
                    acc += c.w[k] * (g[size_t{N - k} * W] - sc.low[d * 5 + N - k]);
            }
            out[plan.n_first] = int32_t(acc);
        }
    }
}

template <class L>
SIMD_INLINE void form_body(const LanePlan& plan, const uint32_t* words, uint32_t len,
                           LaneScratch& sc, int32_t* beams, size_t row_stride) {
    constexpr uint32_t W = L::W;
    std::fill(sc.state.begin(), sc.state.end(), 0u);
    L::clear(sc.sums);
    std::fill(sc.low.begin(), sc.low.end(), 0u);
    for (uint32_t p0 = 0; p0 < plan.periods; p0 += L::Q) {
        interleave<L>(words, len, plan.first_word.data(), uint64_t{p0} * hw::kDecimation,
                      L::Q * hw::kDecimation, sc.words.data());
        integrate_body<L>(sc.words.data(), L::Q, plan.order, plan.mics, sc.state.data(),
                          sc.values.data(), size_t{L::Q} * W);
        add_step<L>(plan, sc, p0);
    }
    switch (plan.order) {
    case 1: comb_rows<L, 1>(plan, sc, beams, row_stride); break;
    case 2: comb_rows<L, 2>(plan, sc, beams, row_stride); break;
    case 3: comb_rows<L, 3>(plan, sc, beams, row_stride); break;
    default: comb_rows<L, 4>(plan, sc, beams, row_stride); break;
    }
}

}  // namespace

// One entry per machine variant: its lanes type, compiled for its instruction set.
void integrate_lanes_portable(const uint32_t* lane_words, uint32_t periods, uint32_t order,
                              uint32_t mics, uint32_t* state, uint32_t* values, size_t row_stride) {
    integrate_body<Lanes4>(lane_words, periods, order, mics, state, values, row_stride);
}
void form_beams_portable(const LanePlan& plan, const uint32_t* words, uint32_t len,
                         LaneScratch& scratch, int32_t* beams, size_t row_stride) {
    form_body<Lanes4>(plan, words, len, scratch, beams, row_stride);
}
#if defined(__ARM_NEON) && !defined(__aarch64__)
void integrate_lanes_neon(const uint32_t* lane_words, uint32_t periods, uint32_t order,
                          uint32_t mics, uint32_t* state, uint32_t* values, size_t row_stride) {
    integrate_body<Lanes4Neon>(lane_words, periods, order, mics, state, values, row_stride);
}
void form_beams_neon(const LanePlan& plan, const uint32_t* words, uint32_t len,
                     LaneScratch& scratch, int32_t* beams, size_t row_stride) {
    form_body<Lanes4Neon>(plan, words, len, scratch, beams, row_stride);
}
#endif
#if SIMD_X86_VARIANTS
SIMD_TARGET_SSE41
void integrate_lanes_sse41(const uint32_t* lane_words, uint32_t periods, uint32_t order,
                           uint32_t mics, uint32_t* state, uint32_t* values, size_t row_stride) {
    integrate_body<Lanes4>(lane_words, periods, order, mics, state, values, row_stride);
}
SIMD_TARGET_SSE41
void form_beams_sse41(const LanePlan& plan, const uint32_t* words, uint32_t len,
                      LaneScratch& scratch, int32_t* beams, size_t row_stride) {
    form_body<Lanes4>(plan, words, len, scratch, beams, row_stride);
}
SIMD_TARGET_AVX2
void integrate_lanes_avx2(const uint32_t* lane_words, uint32_t periods, uint32_t order,
                          uint32_t mics, uint32_t* state, uint32_t* values, size_t row_stride) {
    integrate_body<Lanes8>(lane_words, periods, order, mics, state, values, row_stride);
}
SIMD_TARGET_AVX2
void form_beams_avx2(const LanePlan& plan, const uint32_t* words, uint32_t len,
                     LaneScratch& scratch, int32_t* beams, size_t row_stride) {
    form_body<Lanes8>(plan, words, len, scratch, beams, row_stride);
}
#endif

}  // namespace fastbeam
