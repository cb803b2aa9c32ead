#include "kernels/logcomp.h"

#include <cmath>

#include "kernels/convert.h"

namespace {

// outf = log10(float(v) + 1) * alpha + beta, single precision in this order.
inline float log_level(uint32_t v, float alpha, float beta)
{
    const float x = static_cast<float>(v) + 1.0f;
    const float l = std::log10(x);
    const float scaled = l * alpha;
    return scaled + beta;
}

}  // namespace

// logcomp: trunc(outf) as unsigned 32-bit. A negative or NaN outf gives 0 (values in
// (-1, 0) truncate to 0 anyway); an outf at or above 2^32 saturates at UINT32_MAX.
void logcomp(const uint32_t* in, uint32_t* out, uint32_t pcm_len, float alpha, float beta)
{
    for (uint32_t i = 0; i < pcm_len; ++i)
        out[i] = float_to_u32_trunc(log_level(in[i], alpha, beta));
}

// logcomp2char: 255 when outf > 255, else the low 8 bits of trunc(outf); a negative or
// NaN outf gives 0.
void logcomp2char(const uint32_t* in, uint8_t* out, uint32_t pcm_len, float alpha, float beta)
{
    for (uint32_t i = 0; i < pcm_len; ++i) {
        const float outf = log_level(in[i], alpha, beta);
        out[i] = outf > 255.0f ? uint8_t{255} : static_cast<uint8_t>(float_to_u32_trunc(outf));
    }
}
