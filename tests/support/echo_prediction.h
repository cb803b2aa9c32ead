#pragma once
// Where the beamformer puts the echo of a simulated reflector, in PDM clocks after
// the chirp start, for the default configuration and the simulated transducer
// (a 40 kHz resonator of Q 10 driven by the 10 cm chirp).
//
// For the peak of row k:
//   two-way path to the array centre (transmitter to reflector R, back to
//   microphone 12 at the origin: 2R / 343 m/s)
// + the steering delay of microphone 12 in row k, less its index (table - 12): the
//   steered beam lines every microphone up with the centre one so delayed
// + 48 clocks, the CIC's group delay ((25 - 1) x 4 / 2)
// + the band-pass group delay at 40 kHz (beam samples x 25)
// + where the moving average of the echo's envelope peaks (envelope_peak_clocks:
//   the transducer's build-up, the drive's length and the window).
// Range bin = clocks / 25 / env_sf.

constexpr double kPdmClockHz = 4800000.0;
constexpr double kSoundSpeed = 343.0;
constexpr double kPiDouble = 3.14159265358979323846;

// Group delay, in beam samples, of the band-pass (two sections
// g (1 - z^-2) / (1 + a1 z^-1 + a2 z^-2)) at frequency f of the 192 kHz beam signal.
double bandpass_group_delay(double f);

// Where, after the start of an echo, the 50-sample moving average of its envelope
// peaks, in PDM clocks.
double envelope_peak_clocks();

// The predicted clock of the echo peak of a reflector at `range` metres in a row
// whose centre microphone has the finished delay-table entry `centre_delay`.
double echo_peak_clocks(double range, uint32_t centre_delay);
