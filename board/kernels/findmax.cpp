/*
 * Copies one row while carrying a running peak through the three in/out pointers, so successive
 * calls search several rows; the caller must initialise all three before the first call.
 */
#include "kernels/findmax.h"

void findMax(const uint32_t* env_in, uint32_t* env_out, uint32_t env_len, uint32_t max_start,
             uint32_t row, uint32_t* max_val, uint16_t* max_row, uint16_t* max_col)
{
    uint32_t mval = *max_val;
    uint32_t mrow = *max_row;
    uint32_t mcol = *max_col;
    for (uint32_t i = 0; i < env_len; ++i) {
        const uint32_t tmp = env_in[i];
        if (i > max_start && tmp > mval) {
            mval = tmp;
            mcol = i;
            mrow = row;
        }
        env_out[i] = tmp;
    }
    *max_val = mval;
    *max_row = static_cast<uint16_t>(mrow);
    *max_col = static_cast<uint16_t>(mcol);
}
