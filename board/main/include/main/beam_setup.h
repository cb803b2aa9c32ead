#pragma once
#include "engine/beam_engine.h"
#include "src/ctrl_params.h"

// The beam parameters of a run configuration and the program's display settings
// (SONARRAY_LOG_DB, SONARRAY_IMAGING).
BeamParams beam_params_of(const ctrl_params_t& params, float log_db = 0.0f,
                          beam_imaging imaging = beam_imaging::das);

// What a beamforming engine needs for one start-up cycle: the setup of the run
// configuration over the cycle's delay and compensation tables.
BeamSetup make_beam_setup(const ctrl_params_t& params, const BeamTables& tables,
                          float log_db = 0.0f, beam_imaging imaging = beam_imaging::das);
