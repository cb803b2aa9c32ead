#pragma once
#include "src/ctrl_params.h"

// Releases the previous compensation table and takes pcm_length / env_sf floats for
// `comptab` from the offload layer's uncached memory, filled by fillCompTable.
// Returns 1 when the memory cannot be taken.
int takeCompTable(const ctrl_params_t& params);
