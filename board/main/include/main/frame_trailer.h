#pragma once
// The frame trailer of a start-up cycle: the scale that turns range bins and rows
// into metres and degrees, and the levels behind the image bytes.
#include <cstdint>
#include <string>

#include "hardware/hardware.h"
#include "sonar/trailer.h"
#include "src/ctrl_params.h"

// The chain's delay from the chirp start to the envelope peak of an echo, in PDM
// clocks, less the two-way path. Each term follows one stage's arithmetic:
//   steering   the delay-table entry of the centre microphone less its index
//              (every microphone of a row is lined up with it; it is the same in
//              every row, the centre microphone being 100 m from every far point)
//   decimator  12 x cic_order: the middle of the CIC's window of 24 N + 1 words
//   echo       where the echo's envelope peaks after the band-pass and the
//              env_win-sample moving average: a modelled echo (the burst driven
//              from the end of the 101-word lead-in for length x period words of
//              the 100 MHz transmitter clock, the transducer's envelope building up
//              and ringing down with tau = 2 Q / (2 pi f0), the carrier at the chirp
//              frequency) run through the chain's own band-pass and envelope kernels,
//              its largest value taken; the mean over 16 positions of the echo
//              between two samples (the largest value hops between the ripple tops
//              of the rectified carrier as the echo moves)
struct chain_delay {
    double steering = 0, decimator = 0, echo = 0;
    double total() const { return steering + decimator + echo; }
};
chain_delay derive_chain_delay(const ctrl_params_t& params, const chirp_t& chirp,
                               uint32_t centre_delay);

// Group delay of the band-pass, in beam samples, at `hz` of the 192 kHz beam signal.
double bandpass_group_delay_samples(double hz);

// Metres per bin and the range of bin 0: bin c is taken at beam sample c x env_sf,
// i.e. 25 c env_sf clocks after the chirp start, and holds the echo from
// (clocks - chain delay) x c / 2 / 4.8 MHz.
struct range_scale {
    double bin_m = 0;
    double range0_m = 0;
};
range_scale derive_range_scale(const ctrl_params_t& params, const chain_delay& delay);

// The whole trailer of a cycle (sequence and capture time 0: set per frame).
// Rows: angle of row 0 = fi0 and the step the delay table steers by
// (steering_step_deg: -2 fi0 / (directions - 1), sign included; 0 for one row), in
// the picture's convention: positive on the right, microphone 0's side.
sonar::frame_trailer make_cycle_trailer(const ctrl_params_t& params, const chirp_t& chirp,
                                        uint32_t centre_delay);

// The line after the parameter report: the trailer's size and scale, or "off".
std::string format_trailer_line(uint32_t trailer_len, const sonar::frame_trailer& t);
void print_trailer_line(uint32_t trailer_len, const sonar::frame_trailer& t);

// Where the microphones' words come from on this platform: a replayed dump when one
// is named (SONARRAY_REPLAY, `replay` not empty), otherwise the emulated array hearing
// a simulated scene.
sonar::frame_source source_of(const std::string& replay);

// The start-up report's line that says so, so that simulated reflectors are never
// taken for real ones (`replay` and `scene` the files SONARRAY_REPLAY and
// SONARRAY_SCENE name, empty when not set):
//   "                  microphones: emulated array hearing the built-in scene (simulated echoes)"
//   "                  microphones: emulated array hearing the scene FILE (simulated echoes)"
//   "                  microphones: replay of the dump FILE (recorded words, not live)"
//   "                  microphones: the board's own capture"
std::string format_source_line(sonar::frame_source source, const std::string& replay,
                               const std::string& scene);
void print_source_line(sonar::frame_source source, const std::string& replay,
                       const std::string& scene);
