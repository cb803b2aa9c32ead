/*
 * Passes each accelerator call on to a software kernel in the same thread, so the output is in the
 * caller's memory when the stub returns. Pointers and lengths go through unchecked, and sizing the
 * buffers is up to the caller. Only the peak search does more than forward, as it works on local
 * copies of its peak fields.
 */
#include "offload/stubs.h"

#include "kernels/bf_adjust_phase.h"
#include "kernels/bf_dec2sum.h"
#include "kernels/bp_iir.h"
#include "kernels/convert.h"
#include "kernels/logcomp.h"
#include "kernels/findmax.h"
#include "kernels/uenv.h"

namespace offload {

void _p0_bf_adjust_phase_1_noasync(const uint32_t* mic_in, const uint32_t* delays,
                                   uint32_t* delayed_mic_out, uint32_t len) {
    bf_adjust_phase(mic_in, delays, delayed_mic_out, len);
}

void _p0_bf_dec2stream_1_noasync(const uint32_t* mic_signal, int32_t* pcm_stream_out,
                                 uint32_t len, uint32_t cic_order, uint32_t max_delay) {
    bf_dec2stream(mic_signal, pcm_stream_out, len, cic_order, max_delay);
}

void _p0_bf_sumstream_1_noasync(const int32_t* bf_stream_in, int32_t* bf_stream_sum_out,
                                uint32_t len, uint32_t mic_num, uint32_t max_delay) {
    bf_sumstream(bf_stream_in, bf_stream_sum_out, len, mic_num, max_delay);
}

void _p0_bp_iir_1_noasync(const int32_t* pcm_in, int32_t* pcm_out, uint32_t pcm_offset,
                          uint32_t pcm_len) {
    bp_iir(pcm_in, pcm_out, pcm_offset, pcm_len);
}

void _p0_uenvs_1_noasync(const int32_t* pcm_in, uint32_t* env_out, uint32_t pcm_len,
                         uint32_t win, uint32_t sub_f) {
    // Signed samples go in and unsigned envelope values come out, the type that the peak search
    // and both 8-bit conversions read.
    uenvs(pcm_in, env_out, pcm_len, win, sub_f);
}

void _p0_findMax_1_noasync(const uint32_t* env_in, uint32_t* env_out, uint32_t env_len,
                           uint32_t max_start, uint32_t row, uint32_t* max_val,
                           uint16_t* max_row, uint16_t* max_col) {
    // The peak fields travel to the accelerator and back.
    uint32_t val = *max_val;
    // All three fields are read before the kernel runs, so the caller must set them before the
    // first call; a peak from an earlier call is handed in this way.
    uint16_t r = *max_row;
    uint16_t c = *max_col;
    // The kernel sees only the locals, and the caller's fields change once it has returned.
    findMax(env_in, env_out, env_len, max_start, row, &val, &r, &c);
    *max_val = val;
    *max_row = r;
    *max_col = c;
}

void _p0_toImgComp_1_noasync(const uint32_t* in, uint8_t* out_r, uint32_t len,
                             uint32_t normalize, const float* comp_in, float treshold,
                             float inv_treshold, uint32_t ncmin, uint32_t ncmax) {
    // The threshold and its inverse arrive as separate values; nothing here checks that they
    // match.
    toImgComp(in, out_r, len, normalize, comp_in, treshold, inv_treshold, ncmin, ncmax);
}

void _p0_logcomp2char_1_noasync(const uint32_t* in, uint8_t* out_r, uint32_t pcm_len,
                                float alpha, float beta) {
    logcomp2char(in, out_r, pcm_len, alpha, beta);
}

}  // namespace offload
