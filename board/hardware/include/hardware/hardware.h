#pragma once
// The board's fixed hardware figures, named once: the microphone array, its PDM
// clock, the capture block, the transmitter's word clock and the processor clock.
// Header-only, standard library only; every board library may use it.
#include <cstdint>

namespace hw {

// Microphones of the array: bits 0..24 of a PDM word are microphones 0..24.
constexpr uint32_t kMics = 25;

// The microphone interface delivers one PDM word per clock of this rate.
constexpr uint32_t kPdmClockHz = 4800000;

// PDM clocks per beam sample: the decimators turn 4.8 MHz into 192 kHz.
constexpr uint32_t kDecimation = 25;
constexpr uint32_t kBeamRateHz = kPdmClockHz / kDecimation;

// One capture block: the PDM words one capture request moves, and its bytes.
constexpr uint32_t kBlockWords = 2500;
constexpr uint32_t kBlockBytes = kBlockWords * sizeof(uint32_t);

// The transmitter takes one chirp word per tick of this clock; the chirp generator
// counts its periods in these ticks.
constexpr uint32_t kTxClockHz = 100000000;

// Speed of sound in air that the timing and the steering delays assume.
constexpr uint32_t kSoundCmPerS = 34300;

// The processor's cycle counter (the Cortex-A9 at 666.67 MHz).
constexpr uint64_t kCpuClockHz = 666666667;

}  // namespace hw
