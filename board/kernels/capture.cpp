/*
 * Copies one block of 2500 words; both arrays must hold that many.
 */
#include "kernels/capture.h"

void capture(const uint32_t* data, uint32_t* storage)
{
    for (uint32_t i = 0; i < hw::kBlockWords; ++i)
        storage[i] = data[i];
}
