#pragma once
#include <cstdint>

// delayBuffer<T>: circular delay line of 2048 elements with 11-bit top/bottom
// indices (declared and defined here; the template is used with 1-bit elements by
// bf_adjust_phase and with uint32_t by uenvs).
// TODO(kernels): template definition.

// bf_adjust_phase: delays bit k of every word by delays[k] mod 2048 words.
void bf_adjust_phase(const uint32_t* mic_in, const uint32_t* delays, uint32_t* delayed_mic_out,
                     uint32_t len);
