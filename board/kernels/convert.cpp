/*
 * Scales 32-bit values to bytes, either against a per-element compensation value or linearly
 * between two bounds. Both array loops share linear_byte, while the compensated path stays in
 * float until float_to_u32_trunc narrows it.
 */
#include "kernels/convert.h"

#include <cmath>

uint32_t float_to_u32_trunc(float v)
{
    // Both range checks have to precede the cast, which is undefined for NaN and for values that
    // do not fit.
    if (std::isnan(v) || v <= -1.0f)
        return 0;
    if (v >= 4294967296.0f)
        return UINT32_MAX;
    return static_cast<uint32_t>(v);  // (-1, 2^32): truncates toward zero
}

namespace {

// The linear scaling of one value (the contract is in the header).
inline uint8_t linear_byte(uint32_t v, uint32_t ncmin, uint32_t ncmax)
{
    if (v < ncmin)
        return 0;
    if (v > ncmax)
        return 255;
    if (ncmax == 0)
        return 0;
    // With ncmin 100 and ncmax 200, v = 150 gives 50 * 255 / 200 = 63.
    return static_cast<uint8_t>(((v - ncmin) * 255u) / ncmax);
}

}  // namespace

void toImgComp(const uint32_t* in, uint8_t* out, uint32_t len, uint32_t normalize,
               const float* comp_in, float treshold, float inv_treshold, uint32_t ncmin,
               uint32_t ncmax)
{
    for (uint32_t i = 0; i < len; ++i) {
        const uint32_t utmp = in[i];
        const float comp_tmp = comp_in[i];
        if (normalize == 1) {
            float tmp = static_cast<float>(utmp) / comp_tmp;
            // A NaN fails both clamp comparisons, so it travels unchanged to float_to_u32_trunc.
            if (tmp < treshold)
                tmp = treshold;
            if (tmp > 1.0f)
                tmp = 1.0f;
            const float span = tmp - treshold;
            const float scaled = span * 255.0f;
            const float level = scaled * inv_treshold;
            out[i] = static_cast<uint8_t>(float_to_u32_trunc(level));
        } else {
            out[i] = linear_byte(utmp, ncmin, ncmax);
        }
    }
}

void toImg(const uint32_t* in, uint8_t* out, uint32_t min, uint32_t max, uint32_t len)
{
    for (uint32_t i = 0; i < len; ++i)
        out[i] = linear_byte(in[i], min, max);
}
