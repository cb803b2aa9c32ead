#pragma once
#include <cstdint>

// Two's complement arithmetic modulo 2^32 on signed registers, done in unsigned so that
// no signed overflow can occur.
inline int32_t wrap_add32(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrap_sub32(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// The order a CIC_Decimator set to `order` works with: the low 3 bits of `order`,
// clamped to 1..4 (0 acts as 1, 5..7 act as 4).
inline uint32_t cic_effective_order(uint32_t order)
{
    const uint32_t o = order & 7u;
    return o < 1 ? 1u : (o > 4 ? 4u : o);
}

// CIC_Decimator: cascaded integrator-comb decimator of order 1..4, decimation 25 (one
// comb() per 25 integrator() calls), differential delay 1. A PDM bit 1 counts +1, a 0
// counts -1. All registers are signed 32-bit and wrap modulo 2^32; the output of order N
// lies within +-25^N, so the wrap never shows in a result.
// The order field is 3 bits wide; orders outside 1..4 are clamped when the comb reads
// the registers: 0 acts as order 1, 5..7 act as order 4.
class CIC_Decimator {
public:
    uint8_t cic_order = 4;  // 3-bit
    int32_t y[4] = {};      // y[s]: output of integrator stage s + 1
    int32_t z[5] = {};      // z[0]: comb input, z[s]: output of comb stage s
    int32_t z_old[5] = {};  // comb values of the previous comb step

    CIC_Decimator() = default;

    // Order = low 3 bits of `order`; every register to 0.
    void setOrder(uint32_t order)
    {
        cic_order = static_cast<uint8_t>(order & 7u);
        for (int s = 0; s < 4; ++s)
            y[s] = 0;
        for (int s = 0; s < 5; ++s)
            z[s] = z_old[s] = 0;
    }

    // All four integrator stages run, whatever the order, each on the value just updated.
    void integrator(bool bit_in)
    {
        y[0] = wrap_add32(y[0], bit_in ? 1 : -1);
        y[1] = wrap_add32(y[1], y[0]);
        y[2] = wrap_add32(y[2], y[1]);
        y[3] = wrap_add32(y[3], y[2]);
    }

    // All four comb stages run; the result is the output of comb stage N.
    int32_t comb()
    {
        const uint32_t n = effective_order();
        z[0] = y[n - 1];
        for (int s = 0; s < 4; ++s)
            z[s + 1] = wrap_sub32(z[s], z_old[s]);
        for (int s = 0; s < 5; ++s)
            z_old[s] = z[s];
        return z[n];
    }

    uint32_t effective_order() const { return cic_effective_order(cic_order); }
};

// pdmsum32: adds all 32 bits of a word to a 5-bit remainder and returns the carry
// (bit 5 of the 6-bit sum); the remainder keeps the low 5 bits.
class pdmsum32 {
public:
    uint8_t acc = 0;  // 5-bit

    pdmsum32() = default;

    bool sum(uint32_t a)
    {
        uint32_t c = 0;
        for (uint32_t v = a; v != 0; v &= v - 1)
            ++c;
        const uint32_t r = c + acc;  // at most 32 + 31 = 63
        acc = static_cast<uint8_t>(r & 0x1Fu);
        return ((r >> 5) & 1u) != 0;
    }
};

// bf_dec2stream: 25 CIC decimators (order = low 3 bits of cic_order, see CIC_Decimator
// for orders outside 1..4), one per microphone bit 0..24. Word i is integrated into all
// 25 decimators only when i > max_delay (strict); output element i is always the comb()
// of decimator i mod 25, so element 25n + m is sample n of microphone m. One output per
// input word; every output before the integration starts is 0. Bits 25..31 are ignored.
void bf_dec2stream(const uint32_t* mic_signal, int32_t* pcm_stream_out, uint32_t len,
                   uint32_t cic_order, uint32_t max_delay);

// bf_sumstream: for every complete group of 25 inputs, the sum of its first
// min(mic_num, 25) elements, leaving out inputs whose index is below max_delay (the
// start index, a plain >= test). Signed 32-bit sum, wrapping modulo 2^32. Writes
// floor(len / 25) outputs; a trailing incomplete group is read and dropped.
void bf_sumstream(const int32_t* bf_stream_in, int32_t* bf_stream_sum_out, uint32_t len,
                  uint32_t mic_num, uint32_t max_delay);

// bf_sum2dec: one pdmsum32 (remainder 0 at the start) requantises each whole 32-bit
// word to one PDM bit, which feeds one order-4 CIC_Decimator; after every 25 words its
// comb() is the next output. Reads 25 words per output, in order. Every bit of every
// word counts (no start index, no microphone count).
void bf_sum2dec(const uint32_t* mic_signal, int32_t* pcm_bf_out, uint32_t pcm_len);
