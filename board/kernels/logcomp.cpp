/*
 * Compresses values logarithmically to 32-bit words or bytes and derives the coefficients for a
 * decibel range. log_level serves both kernels and the coefficient search, so beta is tuned
 * against the same rounding the kernels produce.
 */
#include "kernels/logcomp.h"

#include <cmath>
#include <limits>

#include "kernels/convert.h"

namespace {

// outf = log10(float(v) + 1) * alpha + beta, single precision in this order.
inline float log_level(uint32_t v, float alpha, float beta)
{
    // Adding 1 maps v = 0 to log10(1) = 0, so outf is beta instead of minus infinity.
    const float x = static_cast<float>(v) + 1.0f;
    const float l = std::log10(x);
    const float scaled = l * alpha;
    return scaled + beta;
}

}  // namespace

void logcomp(const uint32_t* in, uint32_t* out, uint32_t pcm_len, float alpha, float beta)
{
    for (uint32_t i = 0; i < pcm_len; ++i)
        out[i] = float_to_u32_trunc(log_level(in[i], alpha, beta));
}

void logcomp2char(const uint32_t* in, uint8_t* out, uint32_t pcm_len, float alpha, float beta)
{
    for (uint32_t i = 0; i < pcm_len; ++i) {
        const float outf = log_level(in[i], alpha, beta);
        // The test against 255 comes before narrowing, since 256 cut to a byte would be 0.
        out[i] = outf > 255.0f ? uint8_t{255} : static_cast<uint8_t>(float_to_u32_trunc(outf));
    }
}

log_db_coefficients log_db_coefficients_for(float db, uint32_t maxval)
{
    log_db_coefficients c;
    // For db = 51 and maxval = 999, alpha is 100, top 3 and beta about -45, so v = 99 gives about
    // 155.
    c.alpha = (255.0f * 20.0f) / db;
    const float top = std::log10(static_cast<float>(maxval) + 1.0f);
    c.beta = 255.0f - c.alpha * top;
    // A few steps at most: the two roundings above are each within half a step.
    for (int i = 0; i < 64 && !(log_level(maxval, c.alpha, c.beta) >= 255.0f); ++i)
        c.beta = std::nextafter(c.beta, std::numeric_limits<float>::infinity());
    return c;
}
