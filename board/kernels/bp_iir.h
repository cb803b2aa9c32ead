#pragma once
#include <cstdint>

// NUM, DEN, NL, DL tables and iir_df2_sos: declared and defined by the kernels.
// TODO(kernels)

void bp_iir(const int32_t* pcm_in, int32_t* pcm_out, uint32_t pcm_offset, uint32_t pcm_len);
