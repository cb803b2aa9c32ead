#pragma once
// Eight-lane vectors (compiler vector extensions) shared by the fast engine's and the
// simulated array's loops, an 8 x 8 transpose, and the target attributes of the
// machine variants: each hot loop is compiled once per variant (the portable default,
// and on x86-64 SSE4.1 and AVX2), and a table in its library names them and picks the
// one this machine runs (engine/variant_choice.h, platform/scene.h).
#include <cstdint>

namespace simd {

typedef uint32_t u32x8 __attribute__((vector_size(32)));
typedef int32_t i32x8 __attribute__((vector_size(32)));
typedef float f32x8 __attribute__((vector_size(32)));
// Four lanes: one register of SSE or NEON.
typedef uint32_t u32x4 __attribute__((vector_size(16)));
typedef int32_t i32x4 __attribute__((vector_size(16)));

// Lanes of one vector (32-bit elements).
constexpr unsigned kLanes = 8;

// The x86-64 variants: a function with one of these attributes is compiled for that
// instruction set (SSE2 has no 32-bit vector multiply, hence SSE4.1); the
// always-inline helpers it calls are compiled with it. Every variant does the same
// operations in the same order, so results are identical. Such a function may run
// only where cpu_runs_*() says so.
#if defined(__x86_64__) && defined(__GNUC__)
#define SIMD_X86_VARIANTS 1
#define SIMD_TARGET_SSE41 __attribute__((target("sse4.1")))
#define SIMD_TARGET_AVX2 __attribute__((target("avx2")))
inline bool cpu_runs_sse41() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.1");
}
inline bool cpu_runs_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#endif
inline bool cpu_runs_portable() { return true; }

#define SIMD_INLINE inline __attribute__((always_inline))

#if defined(__clang__)
#define SIMD_SHUFFLE(a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
#define SIMD_SHUFFLE(a, b, ...) __builtin_shuffle(a, b, ::simd::u32x8{__VA_ARGS__})
#endif
#if defined(__clang__)
#define SIMD_SHUFFLE4(a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
#define SIMD_SHUFFLE4(a, b, ...) __builtin_shuffle(a, b, ::simd::u32x4{__VA_ARGS__})
#endif

SIMD_INLINE u32x8 load8(const uint32_t* p) {
    u32x8 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
SIMD_INLINE void store8(uint32_t* p, u32x8 v) { __builtin_memcpy(p, &v, sizeof v); }
SIMD_INLINE u32x4 load4(const uint32_t* p) {
    u32x4 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
SIMD_INLINE void store4(uint32_t* p, u32x4 v) { __builtin_memcpy(p, &v, sizeof v); }

// In place: r[i][j] becomes r[j][i] (row i = vector i, column j = lane j).
SIMD_INLINE void transpose8(u32x8 r[8]) {
    u32x8 t[8], u[8];
    for (int i = 0; i < 8; i += 2) {  // 32-bit interleave of row pairs
        t[i] = SIMD_SHUFFLE(r[i], r[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[i + 1] = SIMD_SHUFFLE(r[i], r[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int i = 0; i < 8; i += 4) {  // 64-bit interleave
        for (int k = 0; k < 2; ++k) {
            u[i + k] = SIMD_SHUFFLE(t[i + k], t[i + k + 2], 0, 1, 8, 9, 4, 5, 12, 13);
            u[i + k + 2] = SIMD_SHUFFLE(t[i + k], t[i + k + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        }
    }
    // u[0] = rows 0-3, cols {0,4}; u[2]: cols {1,5}; u[1]: cols {2,6}; u[3]: cols {3,7};
    // u[4..7] the same for rows 4-7.  The 128-bit halves join them.
    const int order[4] = {0, 2, 1, 3};
    for (int j = 0; j < 4; ++j) {
        const int a = order[j];
        r[j] = SIMD_SHUFFLE(u[a], u[a + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        r[j + 4] = SIMD_SHUFFLE(u[a], u[a + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

// The same for four lanes.
SIMD_INLINE void transpose4(u32x4 r[4]) {
    const u32x4 t0 = SIMD_SHUFFLE4(r[0], r[1], 0, 4, 1, 5), t1 = SIMD_SHUFFLE4(r[0], r[1], 2, 6, 3, 7);
    const u32x4 t2 = SIMD_SHUFFLE4(r[2], r[3], 0, 4, 1, 5), t3 = SIMD_SHUFFLE4(r[2], r[3], 2, 6, 3, 7);
    r[0] = SIMD_SHUFFLE4(t0, t2, 0, 1, 4, 5);
    r[1] = SIMD_SHUFFLE4(t0, t2, 2, 3, 6, 7);
    r[2] = SIMD_SHUFFLE4(t1, t3, 0, 1, 4, 5);
    r[3] = SIMD_SHUFFLE4(t1, t3, 2, 3, 6, 7);
}

}  // namespace simd
