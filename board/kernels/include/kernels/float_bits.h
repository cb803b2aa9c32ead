#pragma once
#include <cstdint>

// An IEEE-754 single-precision value from its bit pattern, evaluated at compile time.
// Exact for normal numbers and zeros (the only kinds the coefficient tables and the
// chirp generator use).
constexpr float float_from_bits(uint32_t bits)
{
    const uint32_t exp_field = (bits >> 23) & 0xFFu;
    const uint32_t mant = bits & 0x7FFFFFu;
    if (exp_field == 0 && mant == 0)
        return (bits >> 31) ? -0.0f : 0.0f;
    double v = 1.0 + static_cast<double>(mant) / 8388608.0;  // 1.m, exact in double
    int e = static_cast<int>(exp_field) - 127;
    for (; e > 0; --e)
        v *= 2.0;
    for (; e < 0; ++e)
        v /= 2.0;
    return static_cast<float>((bits >> 31) ? -v : v);
}
