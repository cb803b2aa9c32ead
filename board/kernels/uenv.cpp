#include "kernels/uenv.h"

#include "kernels/delay_buffer.h"

namespace {

// |x| as unsigned 32-bit: |-2147483648| is 2147483648.
inline uint32_t magnitude(int32_t x)
{
    const uint32_t u = static_cast<uint32_t>(x);
    return x < 0 ? 0u - u : u;
}

// One step of the running window sum. While the window fills (i < win) the magnitude is
// added and passed through the delay line; afterwards the magnitude that entered `win`
// steps earlier leaves. The sum is kept modulo 2^40.
inline uint64_t window_step(delayBuffer<uint32_t>& line, uint64_t acc, uint32_t ain, uint32_t i,
                            uint32_t win)
{
    if (i < win) {
        acc = (acc + ain) & kEnvSumMask;
        line.getDelayed(ain);
    } else {
        const uint32_t tmp = line.getDelayed(ain);
        acc = (acc + ain - tmp) & kEnvSumMask;  // unsigned: wraps, then cut to 40 bits
    }
    return acc;
}

// acc / win, quotient truncated, low 32 bits. A window of 0 keeps the sum at 0 (every
// magnitude leaves in the step it enters), so its quotient is defined as 0.
inline uint32_t window_mean(uint64_t acc, uint32_t win)
{
    return win == 0 ? 0u : static_cast<uint32_t>(acc / win);
}

}  // namespace

void uenvs(const int32_t* pcm_in, uint32_t* env_out, uint32_t pcm_len, uint32_t win,
           uint32_t sub_f)
{
    delayBuffer<uint32_t> delayBuf(win);
    uint64_t acc = 0;
    uint32_t sf_cnt = 0;
    uint32_t out = 0;
    for (uint32_t i = 0; i < pcm_len; ++i) {
        if (sf_cnt == sub_f)
            sf_cnt = 0;
        const uint32_t ain = magnitude(pcm_in[i]);
        acc = window_step(delayBuf, acc, ain, i, win);
        if (sf_cnt == 0)
            env_out[out++] = window_mean(acc, win);
        ++sf_cnt;
    }
}

void uenv(const int32_t* pcm_in, uint32_t* env_out, uint32_t pcm_len, uint32_t win)
{
    delayBuffer<uint32_t> delayBuf(win);
    uint64_t acc = 0;
    for (uint32_t i = 0; i < pcm_len; ++i) {
        acc = window_step(delayBuf, acc, magnitude(pcm_in[i]), i, win);
        env_out[i] = window_mean(acc, win);
    }
}
