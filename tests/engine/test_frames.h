#pragma once
// Frames and setups for exercising the beamformers: PDM frames of a simulated scene
// (echo bursts from given angles through a first-order sigma-delta modulator per
// microphone), random words, constant words; and a BeamSetup with its delay table and
// compensation table.
#include <cstdint>
#include <vector>

#include "engine/beam_engine.h"

namespace testframes {

struct Echo {
    float angle_deg;   // positive: towards microphone 24
    uint32_t start;    // first PDM word of the burst at the array centre
    uint32_t length;   // burst length in PDM words
    double amplitude;  // 0..1 of full scale
};

// `words` PDM words with the echoes (40 kHz bursts) plus a little noise on every
// microphone; bits 25..31 carry random junk (bit 29 included).
std::vector<uint32_t> scene_frame(uint32_t words, const std::vector<Echo>& echoes,
                                  uint32_t seed);
// Uniformly random 32-bit words.
std::vector<uint32_t> random_frame(uint32_t words, uint32_t seed);
// Every word the same.
std::vector<uint32_t> constant_frame(uint32_t words, uint32_t word);

// Run parameters of one configuration: the beam parameters (25 directions of 2000
// samples unless set otherwise; treshold is taken only with normalize), and the
// delay table from the array geometry (fi0, directions) unless `table` is given
// (directions x 25 entries), the compensation curve (Y0, V0) with normalize.
struct Params : BeamParams {
    Params() {
        directions = 25;
        pcm_length = 2000;
    }
    float fi0 = -50.0f, Y0 = 0, V0 = 0;
    std::vector<uint32_t> table;
};

// A BeamSetup that owns its tables (movable: the tables keep their place).
struct OwnedSetup {
    OwnedSetup(std::vector<uint32_t> delay_table, uint32_t max_delay, std::vector<float> comp,
               float inv_treshold, const BeamParams& params);
    OwnedSetup(OwnedSetup&&) = default;
    OwnedSetup(const OwnedSetup&) = delete;

    std::vector<uint32_t> delays;
    std::vector<float> comptab;
    BeamSetup setup;
    uint32_t packet_bytes() const { return 17 + setup.directions * setup.eth_out_len; }
};
OwnedSetup make_setup(const Params& p);

// A packet buffer with its fixed header fields written and every other byte `fill`.
std::vector<uint8_t> blank_packet(const OwnedSetup& s, uint8_t fill, uint32_t guard);

}  // namespace testframes
