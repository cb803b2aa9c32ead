#pragma once
// Offload stubs of the direction chain: the seven kernels that form one pipeline in
// the logic, called in this order for every direction. In this software offload
// layer a transfer is the kernel reading or writing the caller's memory directly;
// the stubs keep the calling convention of the accelerator interface (scalars by
// value, the peak fields sent and received back) so that the pipeline code is the
// same for either.
#include <cstdint>

namespace offload {

void _p0_bf_adjust_phase_1_noasync(const uint32_t* mic_in, const uint32_t* delays,
                                   uint32_t* delayed_mic_out, uint32_t len);
void _p0_bf_dec2stream_1_noasync(const uint32_t* mic_signal, int32_t* pcm_stream_out,
                                 uint32_t len, uint32_t cic_order, uint32_t max_delay);
void _p0_bf_sumstream_1_noasync(const int32_t* bf_stream_in, int32_t* bf_stream_sum_out,
                                uint32_t len, uint32_t mic_num, uint32_t max_delay);
void _p0_bp_iir_1_noasync(const int32_t* pcm_in, int32_t* pcm_out, uint32_t pcm_offset,
                          uint32_t pcm_len);
void _p0_uenvs_1_noasync(const int32_t* pcm_in, uint32_t* env_out, uint32_t pcm_len,
                         uint32_t win, uint32_t sub_f);
void _p0_findMax_1_noasync(const uint32_t* env_in, uint32_t* env_out, uint32_t env_len,
                           uint32_t max_start, uint32_t row, uint32_t* max_val,
                           uint16_t* max_row, uint16_t* max_col);
void _p0_toImgComp_1_noasync(const uint32_t* in, uint8_t* out_r, uint32_t len,
                             uint32_t normalize, const float* comp_in, float treshold,
                             float inv_treshold, uint32_t ncmin, uint32_t ncmax);
void _p0_logcomp2char_1_noasync(const uint32_t* in, uint8_t* out_r, uint32_t pcm_len,
                                float alpha, float beta);

}  // namespace offload
