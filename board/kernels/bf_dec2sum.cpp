/*
 * Turns one-bit microphone words into decimated samples in two ways. bf_dec2stream filters each
 * microphone separately and interleaves the results, a layout bf_sumstream can add up into one
 * value per group; bf_sum2dec adds the microphones first and needs just one decimator.
 */
#include "kernels/bf_dec2sum.h"

#include "hardware/hardware.h"

// The microphones' samples interleave: one per microphone in every group of 25 words,
// which is also the decimation factor.
static_assert(hw::kMics == hw::kDecimation, "one interleaved group per beam sample");

void bf_dec2stream(const uint32_t* mic_signal, int32_t* pcm_stream_out, uint32_t len,
                   uint32_t cic_order, uint32_t max_delay)
{
    CIC_Decimator dec[hw::kMics];
    for (uint32_t b = 0; b < hw::kMics; ++b)
        dec[b].setOrder(cic_order & 7u);

    uint32_t dec_idx = 0;
    for (uint32_t i = 0; i < len; ++i) {
        if (dec_idx == hw::kMics)
            dec_idx = 0;
        const uint32_t word = mic_signal[i];
        if (i > max_delay) {
            for (uint32_t b = 0; b < hw::kMics; ++b)
                dec[b].integrator(((word >> b) & 1u) != 0);
        }
        // One comb runs per word, in turn, so each microphone's comb runs once in 25 words:
        // microphone 0 at words 0, 25, 50.
        pcm_stream_out[i] = dec[dec_idx].comb();
        ++dec_idx;
    }
}

void bf_sumstream(const int32_t* bf_stream_in, int32_t* bf_stream_sum_out, uint32_t len,
                  uint32_t mic_num, uint32_t max_delay)
{
    uint32_t mic_cnt = 0;
    int32_t acc = 0;
    uint32_t out = 0;
    for (uint32_t j = 0; j < len; ++j) {
        if (mic_cnt == hw::kMics)
            mic_cnt = 0;
        const int32_t in = bf_stream_in[j];
        if (j >= max_delay && mic_cnt < mic_num)
            acc = wrap_add32(acc, in);
        // The sum goes out at the group's last slot even when mic_num is smaller. A partial final
        // group writes nothing: 60 inputs give 2 sums.
        if (mic_cnt == hw::kMics - 1) {
            bf_stream_sum_out[out++] = acc;
            acc = 0;
        }
        ++mic_cnt;
    }
}

// Reads 25 words per output, so mic_signal must hold pcm_len x 25.
void bf_sum2dec(const uint32_t* mic_signal, int32_t* pcm_bf_out, uint32_t pcm_len)
{
    pdmsum32 adder;
    CIC_Decimator dec;
    dec.setOrder(4);
    const uint32_t* word = mic_signal;
    for (uint32_t n = 0; n < pcm_len; ++n) {
        for (uint32_t k = 0; k < hw::kMics; ++k)
            dec.integrator(adder.sum(*word++));
        pcm_bf_out[n] = dec.comb();
    }
}
