#pragma once
// Exact integer division by a divisor fixed in advance: a multiply by a reciprocal
// and one correction step, in place of a hardware divide (x86-64: 20-40 cycles for a
// 64-bit one) or a library call (the Cortex-A9 has no divide instruction).
#include <cstdint>

namespace fastbeam {

// floor(x / d) for 32-bit x and d >= 1.
//   m = floor((2^32 - 1) / d) >= 2^32 / d - 1, so x m / 2^32 lies in (x/d - 1, x/d]:
//   the estimate q = floor(x m / 2^32) is floor(x/d) or one less, q d <= x, and
//   x - q d < 2d; one step adds the missing 1. x m < 2^64: no overflow.
struct Divider32 {
    uint32_t d = 1;
    uint32_t m = 0xFFFFFFFFu;
    Divider32() = default;
    explicit Divider32(uint32_t divisor) : d(divisor), m(0xFFFFFFFFu / divisor) {}
    uint32_t quotient(uint32_t x) const {
        uint32_t q = static_cast<uint32_t>((uint64_t{x} * m) >> 32);
        if (x - q * d >= d)
            ++q;
        return q;
    }
};

// floor(a / d) for a < 2^40 and 1 <= d <= 2^11, as two 32-bit divisions by d in long
// division by 2^20 digits: q1 = floor(hi / d), then the remainder (< 2^11) and the low
// 20 bits (< 2^31 together) give the low digit. Low 32 bits of the quotient.
inline uint32_t quotient40_by_digits(const Divider32& div, uint64_t a) {
    const uint32_t hi = static_cast<uint32_t>(a >> 20);
    const uint32_t lo = static_cast<uint32_t>(a) & 0xFFFFFu;
    const uint32_t q1 = div.quotient(hi);
    const uint32_t r1 = hi - q1 * div.d;
    return (q1 << 20) + div.quotient((r1 << 20) | lo);
}

#if defined(__SIZEOF_INT128__)
// The same with one 64 x 64 -> 128-bit multiply where the machine has it:
//   m = floor((2^64 - 1) / d), estimate floor(a m / 2^64) in {q - 1, q}, one step.
struct Divider64 {
    uint64_t d = 1;
    uint64_t m = ~uint64_t{0};
    Divider64() = default;
    explicit Divider64(uint32_t divisor) : d(divisor), m(~uint64_t{0} / divisor) {}
    uint64_t quotient(uint64_t a) const {
        uint64_t q = static_cast<uint64_t>((static_cast<unsigned __int128>(a) * m) >> 64);
        if (a - q * d >= d)
            ++q;
        return q;
    }
};
#endif

// floor(a / d) for the envelope: a < 2^40, 1 <= d <= 2047; low 32 bits.
struct EnvelopeDivider {
    Divider32 d32;
#if defined(__SIZEOF_INT128__)
    Divider64 d64;
#endif
    EnvelopeDivider() = default;
    explicit EnvelopeDivider(uint32_t d)
        : d32(d)
#if defined(__SIZEOF_INT128__)
        , d64(d)
#endif
    {}
    uint32_t quotient(uint64_t a) const {
#if defined(__SIZEOF_INT128__)
        return static_cast<uint32_t>(d64.quotient(a));
#else
        return quotient40_by_digits(d32, a);
#endif
    }
};

}  // namespace fastbeam
