#include "kernels/bf_dec2sum.h"

#include "hardware/hardware.h"

namespace {
// The microphones' samples interleave: one per microphone in every group of 25 words,
// which is also the decimation factor.
constexpr uint32_t kStreams = hw::kMics;
static_assert(hw::kMics == hw::kDecimation, "one interleaved group per beam sample");
}

// bf_dec2stream: 25 CIC decimators (order = low 3 bits of cic_order, see CIC_Decimator
// for orders outside 1..4), one per microphone bit 0..24. Word i is integrated into all
// 25 decimators only when i > max_delay (strict); output element i is always the comb()
// of decimator i mod 25, so element 25n + m is sample n of microphone m. One output per
// input word; every output before the integration starts is 0. Bits 25..31 are ignored.
void bf_dec2stream(const uint32_t* mic_signal, int32_t* pcm_stream_out, uint32_t len,
                   uint32_t cic_order, uint32_t max_delay)
{
    CIC_Decimator dec[kStreams];
    for (uint32_t b = 0; b < kStreams; ++b)
        dec[b].setOrder(cic_order & 7u);

    uint32_t dec_idx = 0;
    for (uint32_t i = 0; i < len; ++i) {
        if (dec_idx == kStreams)
            dec_idx = 0;
        const uint32_t word = mic_signal[i];
        if (i > max_delay) {
            for (uint32_t b = 0; b < kStreams; ++b)
                dec[b].integrator(((word >> b) & 1u) != 0);
        }
        pcm_stream_out[i] = dec[dec_idx].comb();
        ++dec_idx;
    }
}

// bf_sumstream: for every complete group of 25 inputs, the sum of its first
// min(mic_num, 25) elements, leaving out inputs whose index is below max_delay (the
// start index, a plain >= test). Signed 32-bit sum, wrapping modulo 2^32. Writes
// floor(len / 25) outputs; a trailing incomplete group is read and dropped.
void bf_sumstream(const int32_t* bf_stream_in, int32_t* bf_stream_sum_out, uint32_t len,
                  uint32_t mic_num, uint32_t max_delay)
{
    uint32_t mic_cnt = 0;
    int32_t acc = 0;
    uint32_t out = 0;
    for (uint32_t j = 0; j < len; ++j) {
        if (mic_cnt == kStreams)
            mic_cnt = 0;
        const int32_t in = bf_stream_in[j];
        if (j >= max_delay && mic_cnt < mic_num)
            acc = wrap_add32(acc, in);
        if (mic_cnt == kStreams - 1) {
            bf_stream_sum_out[out++] = acc;
            acc = 0;
        }
        ++mic_cnt;
    }
}

// bf_sum2dec: one pdmsum32 (remainder 0 at the start) requantises each whole 32-bit
// word to one PDM bit, which feeds one order-4 CIC_Decimator; after every 25 words its
// comb() is the next output. Reads 25 words per output, in order. Every bit of every
// word counts (no start index, no microphone count).
void bf_sum2dec(const uint32_t* mic_signal, int32_t* pcm_bf_out, uint32_t pcm_len)
{
    pdmsum32 adder;
    CIC_Decimator dec;
    dec.setOrder(4);
    const uint32_t* word = mic_signal;
    for (uint32_t n = 0; n < pcm_len; ++n) {
        for (uint32_t k = 0; k < kStreams; ++k)
            dec.integrator(adder.sum(*word++));
        pcm_bf_out[n] = dec.comb();
    }
}
