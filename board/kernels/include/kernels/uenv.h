#pragma once
#include <cstdint>

// Envelope sums are 40-bit unsigned values, modulo 2^40.
constexpr uint64_t kEnvSumMask = (uint64_t{1} << 40) - 1;

void uenvs(const int32_t* pcm_in, uint32_t* env_out, uint32_t pcm_len, uint32_t win,
           uint32_t sub_f);
void uenv(const int32_t* pcm_in, uint32_t* env_out, uint32_t pcm_len, uint32_t win);
