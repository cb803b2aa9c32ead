/*
 * Declares two moving-average kernels; env_out needs room for up to pcm_len entries.
 */
#pragma once
#include <cstdint>

void uenvs(const int32_t* pcm_in, uint32_t* env_out, uint32_t pcm_len, uint32_t win,
           uint32_t sub_f);
void uenv(const int32_t* pcm_in, uint32_t* env_out, uint32_t pcm_len, uint32_t win);
