#pragma once
// The beamforming chain written again the way a user of Debian's signal-processing
// libraries would write it, to set the engine beside: the same frame of PDM words in,
// a polar picture (directions x range bins of envelope values, in the engine's units)
// and its peak cell out.
//  - the liquid-dsp chain: liquid-dsp's own objects. Each microphone's +-1 stream once
//    through a Kaiser-windowed firdecim (decimation 25); per direction, each
//    microphone through an fdelay by its delay (in beam samples, fractional) and the
//    25 summed; the board's band-pass as an iirfilt of second-order sections,
//    magnitudes through a rectangular firfilt (the envelope window), every env_sf-th
//    value kept.
//  - the FFTW chain: a plain integer CIC decimator per microphone, once; then steering in
//    the frequency domain with FFTW: one real FFT per microphone, per direction the
//    microphones' spectra turned by their delays' phases and summed, the band-pass's
//    frequency response applied, and one inverse FFT of the positive half (the
//    analytic beam, whose magnitude is its envelope), smoothed by the envelope window.
// Both take microphone m's sample n at PDM word 25 n + m as the board's decimators
// hand them out, so that a delay table steers them as it steers the engine.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/beam_engine.h"

namespace peer {

// The part of a setup the chains read.
struct PeerSetup {
    const uint32_t* delays = nullptr;  // directions rows of 25 delays (PDM clocks)
    uint32_t directions = 0, pcm_length = 0, frame_words = 0, max_delay = 0;
    uint32_t env_win = 50, env_sf = 2, peak_start = 0;
};
PeerSetup peer_setup(const BeamSetup& s, uint32_t frame_words);

// directions x bins envelope values, row by row, and the first largest value past
// peak_start (the engine's peak rule).
struct Picture {
    uint32_t directions = 0, bins = 0;
    std::vector<float> env;
    uint32_t peak_row = 0, peak_col = 0;
    void find_peak(uint32_t peak_start);
};

// A peer chain: form() draws one frame's picture.
class Chain {
public:
    virtual ~Chain() = default;
    virtual void form(const uint32_t* frame, Picture& out) = 0;
};
std::unique_ptr<Chain> make_liquid_chain(const PeerSetup& s);
std::unique_ptr<Chain> make_fftw_chain(const PeerSetup& s);

// A peer's picture against the engine's packet: the correlation of its rows' bytes
// (the engine's linear scaling between minval and maxval applied to the peer's values)
// with the packet's rows over the range bins every direction has in full, and the
// engine's peak cell from the packet's header.
struct Agreement {
    double correlation = 0;
    uint32_t engine_row = 0, engine_col = 0;
    uint32_t peer_row = 0, peer_col = 0;
    bool same_peak() const;  // same row, column within one bin
};
Agreement compare(const BeamSetup& s, const uint8_t* packet, const Picture& p);

}  // namespace peer
