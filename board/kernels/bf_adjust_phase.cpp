#include "kernels/bf_adjust_phase.h"

// bf_adjust_phase: the 25 one-bit delay lines, held as one ring of 2048 masked words.
// Delay d_k = delays[k] narrowed to 16 bits, then its low 11 bits (2048 acts as 0,
// 2049 as 1, 65541 as 5). Input word j is reduced to bits 0..24 and stored at ring
// index j mod 2048 before output word j is formed (store before read, so a delay of 0
// passes the word through). Bit k of output word j is bit k of the ring entry at index
// (j - d_k) mod 2048, which is input word j - d_k for j >= d_k. For j < d_k that entry
// has not been written in this call: the ring is cleared at the start of every call,
// so those bits are 0. Bits 25..31 of every output word are 0. Input words are read
// once, in order, each before the output word of the same index is written.
void bf_adjust_phase(const uint32_t* mic_in, const uint32_t* delays, uint32_t* delayed_mic_out,
                     uint32_t len)
{
    constexpr uint32_t kRingMask = delayBuffer<bool>::kSize - 1;
    uint32_t ring[delayBuffer<bool>::kSize] = {};
    uint32_t d[kMicCount];
    for (uint32_t k = 0; k < kMicCount; ++k)
        d[k] = static_cast<uint16_t>(delays[k]) & kRingMask;

    for (uint32_t j = 0; j < len; ++j) {
        ring[j & kRingMask] = mic_in[j] & kMicArrayMask;
        uint32_t out = 0;
        for (uint32_t k = 0; k < kMicCount; ++k)
            out |= ring[(j - d[k]) & kRingMask] & (1u << k);
        delayed_mic_out[j] = out;
    }
}
