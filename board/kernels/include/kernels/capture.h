#pragma once
#include <cstdint>

#include "hardware/hardware.h"

// One capture block: 2500 PDM words, 0.52 ms of sound at the 4.8 MHz PDM clock.
constexpr uint32_t kCaptureBlockWords = hw::kBlockWords;
// Bit 29 of a PDM word: the microphone interface's status flag (failed chirp capture
// when set in the last word of a frame).
constexpr uint32_t kCaptureStatusBit = 0x20000000u;

// capture: copies words 0..2499 of data to words 0..2499 of storage, in order.
void capture(const uint32_t* data, uint32_t* storage);
