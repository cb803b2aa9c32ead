/*
 * Filters samples through two cascaded sections in float, each keeping its state from sample to
 * sample.
 */
#include "kernels/bp_iir.h"

#include <cmath>
#include <cstdint>

int32_t float_to_i32_trunc(float v)
{
    if (std::isnan(v))
        return 0;
    // 2^31 itself must saturate, since casting an out-of-range float is undefined.
    if (v >= 2147483648.0f)
        return INT32_MAX;
    if (v <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(v);  // in range: truncates toward zero
}

void bp_iir(const int32_t* pcm_in, int32_t* pcm_out, uint32_t pcm_offset, uint32_t pcm_len)
{
    iir_df2_sos iir_s1(0);
    iir_df2_sos iir_s2(2);
    for (uint32_t i = 0; i < pcm_len; ++i) {
        const int32_t sample = pcm_in[i];
        int32_t output = 0;
        // Samples before pcm_offset give zero and leave the filter state untouched.
        if (i >= pcm_offset) {
            const float tmp = iir_s1.step(static_cast<float>(sample));
            output = float_to_i32_trunc(iir_s2.step(tmp));
        }
        pcm_out[i] = output;
    }
}
