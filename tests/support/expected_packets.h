#pragma once
// What sonarray must send for the frames of a dump under a configuration: the
// start-up tables derived here exactly as the board program derives them, and
// each frame run through the reference beamformer.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/beam_engine.h"
#include "main/beam_delays.h"
#include "sonar/trailer.h"
#include "src/ctrl_params.h"

using Packet = std::vector<uint8_t>;
using Words = std::vector<uint32_t>;

class ExpectedPackets {
public:
    // `config` is the text of a sonarray.cfg; `scratch_dir` a folder to read it from.
    ExpectedPackets(const std::string& scratch_dir, const std::string& config);

    uint32_t frame_words() const { return derived_.cnt * 2500u; }
    uint32_t blen() const { return derived_.blen; }
    const ctrl_params_t& params() const { return params_; }
    const run_derivation& derived() const { return derived_; }

    // The packet of a frame from the reference engine (or the fast one); log_db > 0 and
    // imaging as SONARRAY_LOG_DB and SONARRAY_IMAGING set them.
    Packet packet(const Words& frame, float log_db = 0.0f, beam_imaging imaging = beam_imaging::das,
                  bool fast = false) const;
    // The trailer of the cycle (sequence and capture time 0).
    sonar::frame_trailer trailer() const;

private:
    ctrl_params_t params_;
    run_derivation derived_;
    std::vector<uint32_t> delays_;
    std::vector<float> comptab_;
    float inv_treshold_ = 0.0f;
    uint32_t max_delay_ = 0;
};

// Frame n (from 0) of a start-up cycle replaying `dump`: the next frame_words words,
// wrapping at the end of the dump.
Words replay_frame(const Words& dump, uint32_t n, uint32_t frame_words);
