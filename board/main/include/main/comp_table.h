#pragma once
#include "main/board_state.h"

// Releases the board's previous compensation table and takes derived.eth_out_len
// floats (one per range bin) for board.comp_table from the offload layer's uncached
// memory, filled by fillCompTable from board.params (which also sets
// board.inv_treshold). Returns 1 when the memory cannot be taken.
int takeCompTable(board_state& board);
