#include "kernels/capture.h"

// capture: a plain copy of one block of kCaptureBlockWords 32-bit words, word 0 first;
// every word unchanged, status bit included.
void capture(const uint32_t* data, uint32_t* storage)
{
    for (uint32_t i = 0; i < kCaptureBlockWords; ++i)
        storage[i] = data[i];
}
