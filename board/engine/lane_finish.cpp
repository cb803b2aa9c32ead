#include "engine/lane_finish.h"

#include <cstring>

#include "simd/lanes.h"
#if SIMD_X86_VARIANTS
#include <immintrin.h>
#endif

namespace fastbeam {

using namespace simd;

#if SIMD_X86_VARIANTS
namespace {

// Every function here is compiled for AVX2 (SIMD_TARGET_AVX2) and runs only in
// finish_lanes_avx2; the shared helpers of simd/lanes.h that they call take no
// vectors by value.
#define LANE_FINISH_INLINE SIMD_TARGET_AVX2 SIMD_INLINE

// floor(x m / 2^32) in every lane: vpmuludq's 32 x 32 -> 64-bit products of the even
// and of the odd lanes, their high halves put back in place.
LANE_FINISH_INLINE u32x8 mul_high(u32x8 x, u32x8 m) {
    const __m256i even = _mm256_mul_epu32((__m256i)x, (__m256i)m);
    const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64((__m256i)x, 32), (__m256i)m);
    return (u32x8)_mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
}

LANE_FINISH_INLINE u32x8 load(const uint32_t* p) {
    u32x8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

LANE_FINISH_INLINE void store(uint32_t* p, u32x8 v) { std::memcpy(p, &v, sizeof v); }

// Divider32::quotient in every lane: the estimate, then one correction step. The
// divisor and its reciprocal in every lane are formed once, outside the loops.
struct LaneDivider {
    u32x8 d, m;
    LANE_FINISH_INLINE explicit LaneDivider(const Divider32& by)
        : d(u32x8{} + by.d), m(u32x8{} + by.m) {}
    LANE_FINISH_INLINE u32x8 quotient(u32x8 x) const {
        const u32x8 q = mul_high(x, m);
        return q - (u32x8)(x - q * d >= d);  // a true comparison is all ones: q + 1
    }
};

// |x| as unsigned: |-2^31| is 2^31.
LANE_FINISH_INLINE u32x8 magnitude(u32x8 x) { return (u32x8)_mm256_abs_epi32((__m256i)x); }

// The outputs of the eight lanes are gathered eight at a time (pending[j]: output
// k0 + j of every lane), then turned into rows and stored: `count` outputs of the
// first `lanes` rows.
struct Rows {
    u32x8 pending[kLanes] = {};  // a last, partial flush reads all eight
    uint32_t k0 = 0;  // index of pending[0]

    // Bytes: four outputs' low bytes packed into each lane's 32 bits (output k0 + j in
    // byte j, the row's order in memory), then a row's eight bytes are one 64-bit lane.
    template <uint32_t Fixed>
    LANE_FINISH_INLINE void flush_bytes(uint32_t lanes, uint32_t count, void* const out[8]) {
        if (Fixed)
            count = Fixed;  // a constant length: plain stores
        const u32x8 byte = u32x8{} + 255u;
        u32x8 w[2];
        for (uint32_t h = 0; h < 2; ++h) {
            const u32x8* p = pending + 4 * h;
            w[h] = (p[0] & byte) | (p[1] & byte) << 8 | (p[2] & byte) << 16 | p[3] << 24;
        }
        u32x8 by_row[2];  // by_row[h]: rows 4 h .. 4 h + 3, eight bytes each
        by_row[0] = SIMD_SHUFFLE(w[0], w[1], 0, 8, 1, 9, 2, 10, 3, 11);
        by_row[1] = SIMD_SHUFFLE(w[0], w[1], 4, 12, 5, 13, 6, 14, 7, 15);
        uint8_t bytes[8][8];
        std::memcpy(bytes, by_row, sizeof bytes);
        for (uint32_t l = 0; l < lanes; ++l)
            std::memcpy(static_cast<uint8_t*>(out[l]) + k0, bytes[l], count);
        k0 += count;
    }

    template <uint32_t Fixed>
    LANE_FINISH_INLINE void flush_values(uint32_t lanes, uint32_t count, void* const out[8]) {
        if (Fixed)
            count = Fixed;
        transpose8(pending);  // pending[l]: outputs k0 .. k0 + 7 of lane l
        for (uint32_t l = 0; l < lanes; ++l)
            std::memcpy(static_cast<uint32_t*>(out[l]) + k0, &pending[l], 4 * count);
        k0 += count;
    }

    template <bool Linear, uint32_t Fixed>
    LANE_FINISH_INLINE void flush(uint32_t lanes, uint32_t count, void* const out[8]) {
        if (Linear)
            flush_bytes<Fixed>(lanes, count, out);
        else
            flush_values<Fixed>(lanes, count, out);
    }
};

// The pass over eight rows: its constants and running state.
template <bool Linear>
struct Pass {
    const LaneFinishSetup& s;
    const uint32_t win, sf, max_start;
    const u32x8 lo, above, all255;
    const LaneDivider by_win, by_max;
    uint32_t* const mag;  // mag + 8 i: the magnitudes of sample i
    const uint32_t lanes;
    void* const* const out;
    u32x8 acc{}, top{}, best{}, col{};
    u32x8 kk{};  // k in every lane
    Rows o;
    uint32_t pending = 0;
    uint32_t k = 0, due = 1;  // next output; samples until it is taken

    // The win slots before sample 0 are 0, which is what leaves the window while it
    // fills.
    LANE_FINISH_INLINE Pass(const LaneFinishSetup& setup, uint32_t* scratch, uint32_t count,
                            void* const dst[8])
        : s(setup), win(setup.win), sf(setup.sf), max_start(setup.max_start),
          lo(u32x8{} + setup.minval), above(u32x8{} + setup.saturate_above),
          all255(u32x8{} + 255u), by_win(setup.by_win), by_max(setup.by_max),
          mag(scratch + size_t{kLanes} * setup.win), lanes(count), out(dst) {
        std::memset(scratch, 0, sizeof(uint32_t) * kLanes * win);
    }

    // Sample i (its eight lanes in x), and output k when i is its sample. Check:
    // whether k is past max_start is asked; else it is known to be.
    template <bool Check>
    LANE_FINISH_INLINE void step(u32x8 x, uint32_t i) {
        const u32x8 m = magnitude(x);
        top = m > top ? m : top;
        uint32_t* const at = mag + size_t{kLanes} * i;
        store(at, m);
        acc += m - load(at - size_t{kLanes} * win);
        if (--due != 0)
            return;
        due = sf;
        const u32x8 v = by_win.quotient(acc);
        if (!Check || k > max_start) {
            const u32x8 larger = v > best ? v : best;
            col = larger == best ? col : kk;  // strictly greater: a new best
            best = larger;
        }
        if (Linear) {
            // Below minval the difference from max(v, minval) is 0 and so is the quotient.
            const u32x8 b = by_max.quotient(((v > lo ? v : lo) - lo) * 255u);
            o.pending[pending] = v > above ? all255 : b;
        } else {
            o.pending[pending] = v;
        }
        ++k;
        kk += 1u;
        if (++pending == kLanes) {
            o.flush<Linear, kLanes>(lanes, kLanes, out);
            pending = 0;
        }
    }

    // Samples n0 .. n0 + n - 1 of every row (n0 a multiple of 8), without reading past
    // them.
    template <bool Check>
    LANE_FINISH_INLINE void block(const int32_t* const rows[8], uint32_t n0, uint32_t n) {
        u32x8 b[kLanes];
        if (n == kLanes) {
            for (uint32_t l = 0; l < kLanes; ++l)
                b[l] = load(reinterpret_cast<const uint32_t*>(rows[l] + n0));
        } else {  // the rest are 0
            for (uint32_t l = 0; l < kLanes; ++l) {
                uint32_t tail[kLanes] = {};
                std::memcpy(tail, rows[l] + n0, 4 * n);
                b[l] = load(tail);
            }
        }
        transpose8(b);  // b[t]: sample n0 + t of every lane
        if (n == kLanes) {
#pragma GCC unroll 8
            for (uint32_t t = 0; t < kLanes; ++t)
                step<Check>(b[t], n0 + t);
        } else {
            for (uint32_t t = 0; t < n; ++t)
                step<Check>(b[t], n0 + t);
        }
    }

    LANE_FINISH_INLINE void run(const int32_t* const rows[8], LanePeaks& peaks) {
        const uint32_t used = s.env_len ? (s.env_len - 1) * sf + 1 : 0;
        // From the block whose outputs all lie past max_start on, without asking.
        const uint64_t past_start = (uint64_t{max_start} + 1) * sf;  // output max_start + 1
        uint32_t n0 = 0;
        for (; n0 + kLanes <= used && n0 < past_start; n0 += kLanes)
            block<true>(rows, n0, kLanes);
        for (; n0 + kLanes <= used; n0 += kLanes)
            block<false>(rows, n0, kLanes);
        if (n0 < used)
            block<true>(rows, n0, used - n0);
        if (pending)
            o.flush<Linear, 0>(lanes, pending, out);
        std::memcpy(peaks.val, &best, sizeof best);
        std::memcpy(peaks.col, &col, sizeof col);
        std::memcpy(peaks.top, &top, sizeof top);
    }
};

}  // namespace

SIMD_TARGET_AVX2
void finish_lanes_avx2(const int32_t* const rows[8], uint32_t count, const LaneFinishSetup& s,
                       uint32_t* scratch, void* const out[8], LanePeaks& peaks) {
    if (s.linear)
        Pass<true>(s, scratch, count, out).run(rows, peaks);
    else
        Pass<false>(s, scratch, count, out).run(rows, peaks);
}
#endif

}  // namespace fastbeam
