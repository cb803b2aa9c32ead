#pragma once
// Eight-lane vectors (compiler vector extensions) shared by the fast engine's and the
// simulated array's loops, an 8 x 8 transpose, and the one attribute that gives a hot
// loop its machine clones.
#include <cstdint>

namespace simd {

typedef uint32_t u32x8 __attribute__((vector_size(32)));
typedef int32_t i32x8 __attribute__((vector_size(32)));
typedef float f32x8 __attribute__((vector_size(32)));

// Lanes of one vector (32-bit elements).
constexpr unsigned kLanes = 8;

// SIMD_CLONES on a function: on x86-64 an AVX2 and an SSE4.1 clone beside the portable
// default (SSE2 has no 32-bit vector multiply), the best one chosen at load time.
// Every clone does the same operations in the same order, so results are identical.
// Not under ThreadSanitizer: the loader runs the clones' resolvers before the
// sanitizer's runtime is up, which crashes every program at start.
#if defined(__x86_64__) && defined(__GNUC__) && defined(__linux__) && !defined(__SANITIZE_THREAD__)
#define SIMD_CLONES __attribute__((target_clones("avx2", "sse4.1", "default")))
#else
#define SIMD_CLONES
#endif
#define SIMD_INLINE inline __attribute__((always_inline))

#if defined(__clang__)
#define SIMD_SHUFFLE(a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
#define SIMD_SHUFFLE(a, b, ...) __builtin_shuffle(a, b, ::simd::u32x8{__VA_ARGS__})
#endif

SIMD_INLINE u32x8 load8(const uint32_t* p) {
    u32x8 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
SIMD_INLINE void store8(uint32_t* p, u32x8 v) { __builtin_memcpy(p, &v, sizeof v); }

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

}  // namespace simd
