#pragma once
#include <cstdint>

// CIC_Decimator, pdmsum32: declared and defined by the kernels.
// TODO(kernels): class definitions.

void bf_dec2stream(const uint32_t* mic_signal, int32_t* pcm_stream_out, uint32_t len,
                   uint32_t cic_order, uint32_t max_delay);
void bf_sumstream(const int32_t* bf_stream_in, int32_t* bf_stream_sum_out, uint32_t len,
                  uint32_t mic_num, uint32_t max_delay);
void bf_sum2dec(const uint32_t* mic_signal, int32_t* pcm_bf_out, uint32_t pcm_len);
