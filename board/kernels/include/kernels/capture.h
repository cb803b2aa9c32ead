#pragma once
#include <cstdint>

#include "hardware/hardware.h"

// capture: a plain copy of one capture block (hw::kBlockWords 32-bit words, 0.52 ms
// of sound at the 4.8 MHz PDM clock), word 0 first; every word unchanged, the status
// bit (hw::kStatusBit) included.
void capture(const uint32_t* data, uint32_t* storage);
