#pragma once
// The transmitter's emission as the simulated array hears it, private to the
// platform.
// - Drive: a burst word (bit 14) drives the transducer at +1 (bit 0 set) or -1; the
//   lead-in and zero words drive 0. The 100 M words/s drive is averaged over each
//   PDM clock period (a box filter, integrated exactly over the fractional word
//   boundaries), which gives the drive at the 4.8 MHz clock.
// - Transducer: a resonant band-pass around 40 kHz, Q 10 (hw::kTransducerResonanceHz,
//   hw::kTransducerQ: a 4 kHz wide air transducer), one second-order section (unity
//   gain at resonance, bilinear design, double precision), scaled by pi/4 so that a
//   long 40 kHz square drive, whose fundamental is 4/pi, settles at amplitude 1.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// The emission table of a burst of `words` transmit words: index 0 the clock before
// the emission starts, index j + 1 the emission at PDM clock j after the burst's
// first word, up to where the transducer has rung down below 1e-5 of full scale for
// a whole carrier period (and never after 10 ms), then one 0 after the last sample.
// A burst that drives nothing gives {0, 0}.
void transducer_emission(const uint16_t* burst, std::size_t words, std::vector<float>& emission);

}  // namespace platform
