#pragma once
#include "src/ctrl_params.h"

// Releases the board's previous compensation table and takes pcm_length / env_sf
// floats for board.comp_table from the offload layer's uncached memory, filled by
// fillCompTable (which also sets board.inv_treshold).
// Returns 1 when the memory cannot be taken.
int takeCompTable(const ctrl_params_t& params);
