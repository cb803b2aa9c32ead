#include "main/beam_setup.h"

BeamSetup make_beam_setup(const ctrl_params_t& params, uint32_t pdm_length, uint32_t eth_out_len,
                          const uint32_t* beam_delays, uint32_t max_delay, const float* comptab,
                          float inv_treshold, float board_log_db, beam_imaging imaging) {
    BeamSetup s;
    s.beam_delays = beam_delays;
    s.directions = params.directions;
    s.pdm_length = pdm_length;
    s.pcm_length = params.pcm_length;
    s.cic_order = params.cic_order;
    s.mic_num = params.mic_num;
    s.max_delay = max_delay;
    s.env_win = params.env_win;
    s.env_sf = params.env_sf;
    s.normalize = params.normalize;
    s.comptab = comptab;
    s.treshold = params.treshold;
    s.inv_treshold = inv_treshold;
    s.minval = params.minval;
    s.maxval = params.maxval;
    s.eth_out_len = eth_out_len;
    s.log_db = board_log_db;
    s.imaging = imaging;
    derive_beam_setup(s);
    return s;
}
