#pragma once
// The board's fixed hardware figures, named once: the microphone array and its
// geometry, the PDM word and its clock, the capture block, the transmitter's word
// clock and transducer, and the processor clock.
// Header-only, standard library only; every board library may use it.
#include <cstdint>

namespace hw {

// Microphones of the array: bits 0..24 of a PDM word are microphones 0..24.
constexpr uint32_t kMics = 25;
// The microphone bits of a PDM word (0x01FFFFFF).
constexpr uint32_t kMicMask = (1u << kMics) - 1u;
// The middle microphone (12), which sits on the transmitter's axis: x = 0.
constexpr uint32_t kCentreMic = kMics / 2;

// The array lies along x: microphone m at x = kMic0XMm - m x kMicPitchMm (mm), so
// microphone 0 at +45.6 mm, kCentreMic pitches from the axis.
constexpr double kMicPitchMm = 3.8;  // mm between neighbouring microphones
constexpr double kMic0XMm = 45.6;    // mm, microphone 0's x

// Bit 29 of a PDM word: the microphone interface's status flag (a failed chirp
// capture when set in the last word of a frame).
constexpr uint32_t kStatusBit = 1u << 29;

// The microphone interface delivers one PDM word per clock of this rate (Hz).
constexpr uint32_t kPdmClockHz = 4800000;

// PDM clocks per beam sample: the decimators turn 4.8 MHz into 192 kHz.
constexpr uint32_t kDecimation = 25;
constexpr uint32_t kBeamRateHz = kPdmClockHz / kDecimation;

// One capture block: the PDM words one capture request moves, and its bytes.
constexpr uint32_t kBlockWords = 2500;
constexpr uint32_t kBlockBytes = kBlockWords * sizeof(uint32_t);

// The transmitter takes one chirp word per tick of this clock (Hz); the chirp
// generator counts its periods in these ticks.
constexpr uint32_t kTxClockHz = 100000000;

// The transmitter's transducer: a resonator at this frequency (Hz) and quality
// factor, whose envelope builds up and rings down with the time constant
// 2 Q / (2 pi f0). The emulated array drives it; the range scale takes the echo's
// build-up from it.
constexpr double kTransducerResonanceHz = 40000.0;  // Hz
constexpr double kTransducerQ = 10.0;               // no unit

// Speed of sound in air that the timing and the steering delays assume (cm/s), and
// the same in m/s.
constexpr uint32_t kSoundCmPerS = 34300;
constexpr double kSoundMps = kSoundCmPerS / 100.0;

// The processor's cycle counter (the Cortex-A9 at 666.67 MHz), Hz.
constexpr uint64_t kCpuClockHz = 666666667;

}  // namespace hw
