#include "engine/lane_bandpass.h"

#include "simd/lanes.h"
#include "kernels/bp_iir.h"

namespace fastbeam {

using namespace simd;

#if defined(__arm__) && !defined(__aarch64__)
// 32-bit ARM: NEON flushes subnormals to zero where the scalar unit does not, so the
// rows go through the scalar filter one by one there.
void bandpass_rows_portable(const int32_t* in, int32_t* out, uint32_t rows, uint32_t len,
                            size_t stride) {
    for (uint32_t r = 0; r < rows; ++r)
        bp_iir(in + r * stride, out + r * stride, 0, len);
}
#else

namespace {

struct Section {
    float g, a1, a2;
};

constexpr Section section_coefficients(uint32_t id) {
    return Section{NUM[id][0], DEN[id + 1][1], DEN[id + 1][2]};
}

// One iir_df2_sos step in every lane, less the operations the coefficients make exact
// (engine/lane_bandpass.h):
//   d2 = d1; d1 = d0; d0 = (g * x - d1 * a1) - d2 * a2; y = d0 - d2
template <typename V>
SIMD_INLINE V section_step(const Section& c, V d[3], V x) {
    d[2] = d[1];
    d[1] = d[0];
    const V gx = x * c.g;
    const V p1 = d[1] * c.a1;
    const V s1 = gx - p1;
    const V p2 = d[2] * c.a2;
    d[0] = s1 - p2;
    return d[0] - d[2];
}

// float -> int32 truncating toward zero, NaN 0, saturating at the range ends.
SIMD_INLINE i32x8 to_i32_trunc(f32x8 v) {
    const i32x8 big = v >= 2147483648.0f;
    const i32x8 small = v <= -2147483648.0f;
    const i32x8 bad = big | small | (v != v);
    const f32x8 safe = bad ? f32x8{} : v;
    i32x8 r = __builtin_convertvector(safe, i32x8);
    r = big ? i32x8{} + INT32_MAX : r;
    r = small ? i32x8{} + INT32_MIN : r;
    return r;
}

SIMD_INLINE void bandpass_body(const int32_t* in, int32_t* out, uint32_t rows,
                                   uint32_t len, size_t stride) {
    constexpr Section c1 = section_coefficients(0);
    constexpr Section c2 = section_coefficients(2);
    for (uint32_t r0 = 0; r0 < rows; r0 += kLanes) {
        f32x8 d1[3] = {}, d2[3] = {};
        for (uint32_t n0 = 0; n0 < len; n0 += kLanes) {
            u32x8 block[kLanes];
            for (uint32_t l = 0; l < kLanes; ++l)
                block[l] = load8(reinterpret_cast<const uint32_t*>(in + (r0 + l) * stride + n0));
            transpose8(block);  // block[t]: sample n0 + t of the eight rows
            for (uint32_t t = 0; t < kLanes; ++t) {
                const f32x8 x = __builtin_convertvector((i32x8)block[t], f32x8);
                const f32x8 tmp = section_step(c1, d1, x);
                block[t] = (u32x8)to_i32_trunc(section_step(c2, d2, tmp));
            }
            transpose8(block);
            for (uint32_t l = 0; l < kLanes; ++l)
                store8(reinterpret_cast<uint32_t*>(out + (r0 + l) * stride + n0), block[l]);
        }
    }
}

}  // namespace

void bandpass_rows_portable(const int32_t* in, int32_t* out, uint32_t rows, uint32_t len,
                            size_t stride) {
    bandpass_body(in, out, rows, len, stride);
}
#if SIMD_X86_VARIANTS
SIMD_TARGET_SSE41
void bandpass_rows_sse41(const int32_t* in, int32_t* out, uint32_t rows, uint32_t len,
                         size_t stride) {
    bandpass_body(in, out, rows, len, stride);
}
SIMD_TARGET_AVX2
void bandpass_rows_avx2(const int32_t* in, int32_t* out, uint32_t rows, uint32_t len,
                        size_t stride) {
    bandpass_body(in, out, rows, len, stride);
}
#endif
#endif

}  // namespace fastbeam
