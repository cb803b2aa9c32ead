#pragma once
#include <cstdint>

#include "hardware/hardware.h"

// One capture block: 2500 PDM words, 0.52 ms of sound at the 4.8 MHz PDM clock.
constexpr uint32_t kCaptureBlockWords = hw::kBlockWords;

// Bit 29 of a PDM word: the microphone interface's status flag (failed chirp capture
// when set in the last word of a frame).
constexpr uint32_t kCaptureStatusBit = 0x20000000u;

// capture: a plain copy of one block of kCaptureBlockWords 32-bit words, word 0 first;
// every word unchanged, status bit included.
void capture(const uint32_t* data, uint32_t* storage);
