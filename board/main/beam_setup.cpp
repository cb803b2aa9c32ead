/*
 * Flattens a run configuration into the engine's parameters and pairs them with the cycle's
 * tables.
 */
#include "main/beam_setup.h"

BeamParams beam_params_of(const ctrl_params_t& params, float log_db, beam_imaging imaging) {
    BeamParams p;
    p.directions = params.directions;
    p.pcm_length = params.pcm_length;
    p.cic_order = params.cic_order;
    p.mic_num = params.mic_num;
    p.env_win = params.env_win;
    p.env_sf = params.env_sf;
    p.normalize = params.normalize;
    p.treshold = params.treshold;
    p.minval = params.minval;
    p.maxval = params.maxval;
    // These two are arguments, not fields of params: a caller that omits them gets 0 and das.
    p.log_db = log_db;
    p.imaging = imaging;
    return p;
}

BeamSetup make_beam_setup(const ctrl_params_t& params, const BeamTables& tables, float log_db,
                          beam_imaging imaging) {
    return make_beam_setup(beam_params_of(params, log_db, imaging), tables);
}
