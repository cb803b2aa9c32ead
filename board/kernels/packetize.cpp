/*
 * Copies one fixed-size block; both pointers must cover hw::kBlockWords words.
 */
#include "kernels/packetize.h"

void packetize(const uint32_t* A, uint32_t* B)
{
    for (uint32_t i = 0; i < hw::kBlockWords; ++i)
        B[i] = A[i];
}
