#pragma once
#include <cstdint>

#include "hardware/hardware.h"

// packetize: a plain copy of one block of hw::kBlockWords 32-bit words from the
// microphone stream, word 0 first; every word unchanged.
void packetize(const uint32_t* A, uint32_t* B);
