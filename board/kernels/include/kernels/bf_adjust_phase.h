#pragma once
#include <cstdint>

#include "hardware/hardware.h"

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
                     uint32_t len);
