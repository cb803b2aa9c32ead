#pragma once
#include <cstdint>

#include "kernels/float_bits.h"

// Coefficient tables of the band-pass: rows 0 and 2 hold the input gains of the two
// sections, rows 1 and 3 their b0 b1 b2 (NUM) and a0 a1 a2 (DEN), row 4 the output gain
// (not applied).
constexpr float NUM[5][3] = {
    {float_from_bits(0x3E63CD71u), 0.0f, 0.0f},  // 0.22246338
    {1.0f, 0.0f, -1.0f},
    {float_from_bits(0x3E63CD71u), 0.0f, 0.0f},  // 0.22246338
    {1.0f, 0.0f, -1.0f},
    {1.0f, 0.0f, 0.0f},
};
constexpr float DEN[5][3] = {
    {1.0f, 0.0f, 0.0f},
    {1.0f, float_from_bits(0xBF865497u), float_from_bits(0x3F378E32u)},  // -1.0494565, 0.7170135
    {1.0f, 0.0f, 0.0f},
    {1.0f, float_from_bits(0xBEE78E4Cu), float_from_bits(0x3F2A8494u)},  // -0.4522575, 0.6660855
    {1.0f, 0.0f, 0.0f},
};

// iir_df2_sos: one second-order section in direct form II, single precision.
// Gain g = NUM[id][0], (b0 b1 b2) = NUM[id + 1], (a0 a1 a2) = DEN[id + 1]; an id above 3
// is reduced modulo 4 so that row id + 1 always exists. step(x), each operation rounded
// to float in exactly this order and grouping (no fused multiply-add):
//   d[2] = d[1]; d[1] = d[0];
//   d[0] = a0 * ((g * x - d[1] * a1) - d[2] * a2);
//   return (d[0] * b0 + d[1] * b1) + d[2] * b2;
class iir_df2_sos {
public:
    uint32_t id;
    float d[3];

    explicit iir_df2_sos(uint32_t id_) : id(id_), d{0.0f, 0.0f, 0.0f} {}

    float step(float x)
    {
        const uint32_t r = id & 3u;
        const float g = NUM[r][0];
        const float* b = NUM[r + 1];
        const float* a = DEN[r + 1];
        d[2] = d[1];
        d[1] = d[0];
        const float gx = g * x;
        const float p1 = d[1] * a[1];
        const float s1 = gx - p1;
        const float p2 = d[2] * a[2];
        const float s2 = s1 - p2;
        d[0] = a[0] * s2;
        const float q0 = d[0] * b[0];
        const float q1 = d[1] * b[1];
        const float t1 = q0 + q1;
        const float q2 = d[2] * b[2];
        return t1 + q2;
    }
};

// Float to signed 32-bit by truncation toward zero; NaN gives 0, values at or beyond
// the range saturate at INT32_MIN / INT32_MAX.
int32_t float_to_i32_trunc(float v);

// bp_iir: fourth-order band-pass (26 kHz to 42 kHz at 192 kHz), two iir_df2_sos sections
// (id 0 then id 2) created at rest in every call. Every input is read. Samples with an
// index below pcm_offset give 0 and do not advance the sections. Otherwise the sample is
// converted to float (round to nearest), passed through section 1 and section 2, and the
// result truncated toward zero to signed 32-bit; a result at or beyond the 32-bit range
// saturates at INT32_MIN / INT32_MAX and a NaN gives 0.
void bp_iir(const int32_t* pcm_in, int32_t* pcm_out, uint32_t pcm_offset, uint32_t pcm_len);
