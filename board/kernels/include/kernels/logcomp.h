#pragma once
#include <cstdint>

void logcomp(const uint32_t* in, uint32_t* out, uint32_t pcm_len, float alpha, float beta);
void logcomp2char(const uint32_t* in, uint8_t* out, uint32_t pcm_len, float alpha, float beta);
