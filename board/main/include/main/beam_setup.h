#pragma once
#include <cstdint>

#include "engine/beam_engine.h"
#include "src/ctrl_params.h"

// What a beamforming engine needs for one start-up cycle: the run parameters, the
// derived lengths, the delay table and the compensation table.
BeamSetup make_beam_setup(const ctrl_params_t& params, uint32_t pdm_length, uint32_t eth_out_len,
                          const uint32_t* beam_delays, uint32_t max_delay, const float* comptab,
                          float inv_treshold, float log_db = 0.0f,
                          beam_imaging imaging = beam_imaging::das);
