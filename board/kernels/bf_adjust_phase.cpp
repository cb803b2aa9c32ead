/*
 * Delays each microphone's bit separately through one shared ring of words.
 */
#include "kernels/bf_adjust_phase.h"

#include "kernels/delay_buffer.h"

void bf_adjust_phase(const uint32_t* mic_in, const uint32_t* delays, uint32_t* delayed_mic_out,
                     uint32_t len)
{
    constexpr uint32_t kRingMask = delayBuffer<bool>::kSize - 1;
    uint32_t ring[delayBuffer<bool>::kSize] = {};
    uint32_t d[hw::kMics];
    for (uint32_t k = 0; k < hw::kMics; ++k)
        d[k] = static_cast<uint16_t>(delays[k]) & kRingMask;

    for (uint32_t j = 0; j < len; ++j) {
        ring[j & kRingMask] = mic_in[j] & hw::kMicMask;
        uint32_t out = 0;
        for (uint32_t k = 0; k < hw::kMics; ++k)
            out |= ring[(j - d[k]) & kRingMask] & (1u << k);
        delayed_mic_out[j] = out;
    }
}
