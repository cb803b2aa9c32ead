#include "kernels/packetize.h"

#include "kernels/capture.h"

void packetize(const uint32_t* A, uint32_t* B)
{
    for (uint32_t i = 0; i < kCaptureBlockWords; ++i)
        B[i] = A[i];
}
